// Tests of the system modules' export tables.
#include "platform/win32/system_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_info.h"

namespace platform {
namespace {

TEST(SystemModulesTest, FindsExportsByModuleAndName) {
  HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleA("kernel32"), kernel32);
  EXPECT_EQ(LoadLibraryA("Kernel32.dll"), kernel32);
  EXPECT_TRUE(FreeLibrary(kernel32));
  FARPROC p = GetProcAddress(kernel32, "GetNativeSystemInfo");
  ASSERT_NE(p, nullptr);
  SYSTEM_INFO info{};
  ExportAs<void (*)(LPSYSTEM_INFO)>(p)(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);

  EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(SystemModulesTest, AHiddenExportIsMissingUntilRestored) {
  HMODULE advapi = GetModuleHandleA("advapi32");
  {
    ScopedHiddenExport hidden("ADVAPI32.dll", "CheckTokenMembership");
    EXPECT_EQ(GetProcAddress(advapi, "CheckTokenMembership"), nullptr);
    EXPECT_NE(GetProcAddress(advapi, "SetEntriesInAclW"), nullptr);
  }
  EXPECT_NE(GetProcAddress(advapi, "CheckTokenMembership"), nullptr);
}

class LibraryFileTest : public testing::PlatformTest {};

TEST_F(LibraryFileTest, LoadsProgramImagesByPathWithoutRunningThem) {
  std::string image(128, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[60] = 64;  // e_lfanew
  image.replace(64, 4, std::string("PE\0\0", 4));
  std::filesystem::create_directories(root() + "/drive_c");
  std::ofstream(root() + "/drive_c/lib.dll", std::ios::binary) << image;
  std::string wrong = image;
  wrong[64] = 'X';
  std::ofstream(root() + "/drive_c/text.dll", std::ios::binary) << wrong;

  HMODULE lib = LoadLibraryW(u"C:\\lib.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(LoadLibraryW(u"c:\\LIB.DLL"), lib);  // the same file, counted twice
  EXPECT_EQ(GetProcAddress(lib, "Anything"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_FALSE(FreeLibrary(lib));  // the last free unloaded it
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(LoadLibraryW(u"kernel32.dll"), GetModuleHandleA("kernel32"));
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  const Case cases[] = {{u"C:\\text.dll", ERROR_BAD_EXE_FORMAT}, {u"C:\\missing.dll", ERROR_MOD_NOT_FOUND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(LoadLibraryW(c.path), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
}  // namespace platform
