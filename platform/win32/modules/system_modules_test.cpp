// Tests of the system modules' export tables.
#include "platform/win32/modules/system_modules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/win32.h"

namespace platform {
namespace {

// Exercises module lookup, loading and export lookup through the Windows calls themselves,
// checking the last error right after the failures. The SystemModulesTest cases need only the
// built-in export tables. The LibraryFileTest cases work on real files: what they write under
// root() + "/drive_c" is what the loader sees as drive C:, and the built probe library serves as a
// library of ours. Loads are counted for the whole process, so the library cases balance their
// loads of the probe with FreeLibrary; a leftover count would keep it loaded and change what a
// later load does.
TEST(SystemModulesTest, FindsExportsByModuleAndName) {
  HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleA("kernel32"), kernel32);
  EXPECT_EQ(LoadLibraryA("Kernel32.dll"), kernel32);
  // Gives back the load above. The handle is still used below, because freeing a system module
  // does not unload it.
  EXPECT_TRUE(FreeLibrary(kernel32));
  FARPROC p = GetProcAddress(kernel32, "GetNativeSystemInfo");
  ASSERT_NE(p, nullptr);
  // Calling through the pointer shows that the entry is a working function of the expected type,
  // which a non-null check alone would not.
  SYSTEM_INFO info{};
  ExportAs<void (*)(LPSYSTEM_INFO)>(p)(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);

  EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// The optional functions a program binds by name at start-up, each to the
// function it stands for. shell32's SHGetPathFromIDListW belongs to the shell
// namespace, above this library, and is tested with it.
TEST(SystemModulesTest, EveryOptionalFunctionIsExportedByItsModule) {
  // One expected export: GetProcAddress of `name` in `module` must give exactly the address in
  // `function`.
  struct Case {
    const char* module;
    const char* name;
    FARPROC function;
  };
  // Brings functions of different signatures to the one pointer type the table can hold. The
  // results are only compared here, never called.
  auto entry = [](auto* f) { return reinterpret_cast<FARPROC>(f); };
  const Case cases[] = {
      {"shell32", "SHGetFileInfoW", entry(&SHGetFileInfoW)},
      {"shell32", "Shell_NotifyIconW", entry(&Shell_NotifyIconW)},
      {"version", "VerQueryValueW", entry(&VerQueryValueW)},
      {"version", "GetFileVersionInfoSizeW", entry(&GetFileVersionInfoSizeW)},
      {"version", "GetFileVersionInfoW", entry(&GetFileVersionInfoW)},
      {"kernel32", "Process32FirstW", entry(&Process32FirstW)},
      {"kernel32", "Process32NextW", entry(&Process32NextW)},
      {"kernel32", "Module32FirstW", entry(&Module32FirstW)},
      {"kernel32", "Process32First", entry(&Process32First)},
      {"kernel32", "Process32Next", entry(&Process32Next)},
      {"kernel32", "Module32First", entry(&Module32First)},
      {"kernel32", "Wow64DisableWow64FsRedirection", entry(&Wow64DisableWow64FsRedirection)},
      {"kernel32", "Wow64RevertWow64FsRedirection", entry(&Wow64RevertWow64FsRedirection)},
      {"kernel32", "GetNativeSystemInfo", entry(&GetNativeSystemInfo)},
      {"advapi32", "CredWriteW", entry(&CredWriteW)},
      {"advapi32", "CredReadW", entry(&CredReadW)},
      {"advapi32", "CredDeleteW", entry(&CredDeleteW)},
      {"advapi32", "CredFree", entry(&CredFree)},
      {"advapi32", "CredEnumerateW", entry(&CredEnumerateW)},
      {"advapi32", "CredMarshalCredentialW", entry(&CredMarshalCredentialW)},
      {"advapi32", "CredUnmarshalCredentialW", entry(&CredUnmarshalCredentialW)},
      {"advapi32", "RegDeleteKeyExW", entry(&RegDeleteKeyExW)},
  };
  for (const Case& c : cases) {
    // Failures then name the row, such as "shell32!SHGetFileInfoW".
    SCOPED_TRACE(std::string(c.module) + "!" + c.name);
    HMODULE module = GetModuleHandleA(c.module);
    ASSERT_NE(module, nullptr);
    // Comparing addresses, not just testing for null, also catches a name bound to the wrong
    // function, such as CredReadW leading to CredWriteW.
    EXPECT_EQ(GetProcAddress(module, c.name), c.function);
  }
}

TEST(SystemModulesTest, AHiddenExportIsMissingUntilRestored) {
  HMODULE advapi = GetModuleHandleA("advapi32");
  {
    // The name given here differs in case and extension from the one the handle was found by, yet
    // must reach the same table. The inner block ends the hiding: the destructor restores the
    // exports before the last check.
    ScopedHiddenExport hidden("ADVAPI32.dll", "CheckTokenMembership");
    EXPECT_EQ(GetProcAddress(advapi, "CheckTokenMembership"), nullptr);
    // Hiding one name must leave the module's other exports in place.
    EXPECT_NE(GetProcAddress(advapi, "SetEntriesInAclW"), nullptr);
  }
  EXPECT_NE(GetProcAddress(advapi, "CheckTokenMembership"), nullptr);
}

class LibraryFileTest : public testing::PlatformTest {};

TEST_F(LibraryFileTest, LoadsProgramImagesByPathWithoutRunningThem) {
  // The least that passes for a PE image: "MZ" at 0, the header offset 64 in byte 60
  // (little-endian, its upper bytes zero), and the signature in bytes 64 to 67. The explicit
  // length 4 keeps the two null bytes, at which a plain literal would be cut off.
  std::string image(128, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[60] = 64;  // e_lfanew
  image.replace(64, 4, std::string("PE\0\0", 4));
  std::filesystem::create_directories(root() + "/drive_c");
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // it is loaded.
  std::ofstream(root() + "/drive_c/lib.dll", std::ios::binary) << image;
  std::string wrong = image;
  // Differs from the good image in one byte, so the refusal below can come only from the
  // signature.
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
  // A file that exists but is no image and a file that is missing must give different errors.
  const Case cases[] = {{u"C:\\text.dll", ERROR_BAD_EXE_FORMAT}, {u"C:\\missing.dll", ERROR_MOD_NOT_FOUND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(LoadLibraryW(c.path), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(LibraryFileTest, LibrariesOfOursLoadRunAndExportTheirFunctions) {
  // The loader takes Windows paths, while the build supplies a host path. The same string is later
  // compared with what GetModuleFileNameW reports.
  const std::u16string path = HostToWindowsPath(LIBRARY_PROBE_PATH);
  HMODULE lib = LoadLibraryW(path.c_str());
  ASSERT_NE(lib, nullptr) << GetLastError();
  using Started = int (*)();
  using Add = int (*)(int, int);
  // These pointers lead into the library's code and may be called only while it is loaded, so the
  // calls all come before the final FreeLibrary.
  auto started = ExportAs<Started>(GetProcAddress(lib, "ProbeStarted"));
  auto add = ExportAs<Add>(GetProcAddress(lib, "ProbeAdd"));
  ASSERT_NE(started, nullptr);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(started(), 42) << "its start-up ran";
  EXPECT_EQ(add(40, 2), 42);
  using Count = int (*)();
  auto attached = ExportAs<Count>(GetProcAddress(lib, "ProbeAttachCalls"));
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached(), 1) << "DllMain ran for the first load";
  EXPECT_EQ(GetProcAddress(lib, "NotExported"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  WCHAR name[MAX_PATH] = {};
  // The returned length leaves out the terminating null, hence equal to path.size().
  EXPECT_EQ(GetModuleFileNameW(lib, name, MAX_PATH), path.size());
  EXPECT_EQ(std::u16string(name), path);
  // The second load gives the same handle and brings the count to 2, which the two FreeLibrary
  // calls below take back to 0.
  EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), lib);
  EXPECT_EQ(attached(), 1) << "and not for a second load of the same file";
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(GetModuleFileNameW(lib, name, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // A DllMain that refuses the attach fails the load.
  ::setenv("PROBE_REFUSE_ATTACH", "1", 1);
  // Depends on the library being fully unloaded above: DllMain is asked only on a first load, so
  // with a count left over the refusal would never happen.
  EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  ::unsetenv("PROBE_REFUSE_ATTACH");

  // Loaded as data, it is only a file: nothing of it is found.
  HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(GetProcAddress(data, "ProbeAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(data));
  // This flag is none of those the header defines, and the call fails although the path is good.
  EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, 0x00000100), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadLibraryExW(path.c_str(), INVALID_HANDLE_VALUE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A program file is no library.
  EXPECT_EQ(LoadLibraryW(HostToWindowsPath(PROCESS_PROBE_PATH).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(LibraryFileTest, AnAddressLeadsToTheLibraryHoldingIt) {
  const std::u16string path = HostToWindowsPath(LIBRARY_PROBE_PATH);
  HMODULE lib = LoadLibraryW(path.c_str());
  ASSERT_NE(lib, nullptr) << GetLastError();
  // With FROM_ADDRESS the name parameter carries an address, so the function pointer is cast to a
  // string type; it is not text.
  auto code = reinterpret_cast<LPCWSTR>(GetProcAddress(lib, "ProbeAdd"));
  ASSERT_NE(code, nullptr);
  HMODULE found = nullptr;
  // Leaves the count at 1. The next call, without UNCHANGED_REFCOUNT, makes it 2, so the first
  // FreeLibrary below keeps the library and the second unloads it.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 code, &found));
  EXPECT_EQ(found, lib);
  // Without UNCHANGED_REFCOUNT the answer is a load of the caller's own.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, code, &found));
  EXPECT_TRUE(FreeLibrary(lib));
  WCHAR name[MAX_PATH] = {};
  EXPECT_EQ(GetModuleFileNameW(lib, name, MAX_PATH), path.size()) << "still loaded for the second holder";
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(GetModuleFileNameW(lib, name, MAX_PATH), 0u);

  struct Case {
    DWORD flags;
    LPCWSTR address;
    DWORD error;
  };
  // Static storage gives an address inside the test program itself, which belongs to no loaded
  // library.
  static int program_data = 0;
  const Case cases[] = {
      {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&program_data), ERROR_MOD_NOT_FOUND},
      {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, nullptr, ERROR_MOD_NOT_FOUND},
      {GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, u"kernel32", ERROR_INVALID_PARAMETER},
      {0x100, u"kernel32", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Starts from a non-null value, so that the null check below proves the failing call cleared
    // the result and did not merely leave it alone.
    found = lib;
    EXPECT_FALSE(GetModuleHandleExW(c.flags, c.address, &found));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_FALSE(GetModuleHandleExW(0, u"kernel32", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(GetModuleHandleExW(0, u"kernel32", &found));
  EXPECT_EQ(found, GetModuleHandleA("kernel32"));
}

TEST_F(LibraryFileTest, BareNamesComeFromTheProgramsFolderTheSystemFolderThenPathNeverTheCurrentDirectory) {
  // The program's folder, as an installed program sees it.
  std::filesystem::create_directories(root() + "/drive_c/App");
  std::filesystem::create_directories(root() + "/drive_c/Work");
  WriteHostFile(root() + "/drive_c/App/Program.exe", "");
  SetProgramPathForTesting(root() + "/drive_c/App/Program.exe");
  // A loadable library, so that the failure below comes from the search and not from the file's
  // format.
  std::filesystem::copy_file(LIBRARY_PROBE_PATH, root() + "/drive_c/Work/Planted.dll");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root() + "/drive_c/Work");
  // Without this the failed load would prove nothing: the planted file must really be in the
  // current directory as the layer sees it.
  ASSERT_EQ(CurrentDirectory(), u"C:\\Work");
  EXPECT_EQ(LoadLibraryW(u"Planted.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  std::filesystem::current_path(before);

  // Beside the program: an installed copy recorded as standing for the built
  // library, without its extension in the call.
  WriteHostFile(root() + "/drive_c/App/Corvane.dll", "the installed copy");
  // The file's own content is plain text and could not be loaded; the record makes the built probe
  // run in its place, while the module keeps the installed path as its name.
  ASSERT_EQ(RecordInstalledProgram(u"C:\\App\\Corvane.dll", LIBRARY_PROBE_PATH), 0u);
  HMODULE beside = LoadLibraryW(u"corvane");
  ASSERT_NE(beside, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(beside, "ProbeAdd"), nullptr);
  WCHAR name[MAX_PATH] = {};
  GetModuleFileNameW(beside, name, MAX_PATH);
  EXPECT_EQ(std::u16string(name), u"C:\\App\\Corvane.dll");
  EXPECT_TRUE(FreeLibrary(beside));

  // Then the system folder.
  std::filesystem::copy_file(LIBRARY_PROBE_PATH, root() + "/drive_c/Windows/system32/Mossbridge.dll");
  HMODULE system = LoadLibraryW(u"Mossbridge.dll");
  ASSERT_NE(system, nullptr) << GetLastError();
  GetModuleFileNameW(system, name, MAX_PATH);
  EXPECT_EQ(std::u16string(name), u"C:\\Windows\\system32\\Mossbridge.dll");
  EXPECT_TRUE(FreeLibrary(system));

  // Then the folders of PATH that have a drive letter, in order; the host's
  // own entries lead nowhere.
  std::filesystem::create_directories(root() + "/drive_c/Tools");
  std::filesystem::create_directories(root() + "/drive_c/Later");
  // Two copies, so that the path reported afterwards shows which PATH entry won.
  std::filesystem::copy_file(LIBRARY_PROBE_PATH, root() + "/drive_c/Tools/OnPath.dll");
  std::filesystem::copy_file(LIBRARY_PROBE_PATH, root() + "/drive_c/Later/OnPath.dll");
  const char* host_path = std::getenv("PATH");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = host_path != nullptr ? host_path : "";
  // Fails before PATH is changed, so the later success can be due only to the added entries.
  EXPECT_EQ(LoadLibraryW(u"OnPath.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  ::setenv("PATH", (saved + ";Tools;C:\\Tools;C:\\Later").c_str(), 1);
  // "Tools" has no drive letter and is passed over; C:\Tools then wins over C:\Later. PATH is put
  // back before the assertion, which could leave the test early.
  HMODULE on_path = LoadLibraryW(u"OnPath.dll");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_NE(on_path, nullptr) << GetLastError();
  GetModuleFileNameW(on_path, name, MAX_PATH);
  EXPECT_EQ(std::u16string(name), u"C:\\Tools\\OnPath.dll");
  EXPECT_TRUE(FreeLibrary(on_path));
  SetProgramPathForTesting("");
}

TEST(SystemModulesTest, ExportsAreFoundByNameNotByOrdinal) {
  HMODULE kernel32 = GetModuleHandleA("kernel32");
  // A "name" below 0x10000 is taken as an export number, so the value 1 is never read as a string.
  // kernel32 exports nothing under it.
  EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<LPCSTR>(1)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

}  // namespace
}  // namespace platform
