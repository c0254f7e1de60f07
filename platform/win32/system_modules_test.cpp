// Tests of the system modules' export tables.
#include "platform/win32/system_modules.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
