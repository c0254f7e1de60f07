// Tests of the Unicode layer on the NT family and on Windows 9x.
#include "foundation/unicode_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/paths.h"
#include "platform/win32/win32.h"

namespace {

class UnicodeLayerTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Restart();
  }
  void TearDown() override {
    SetEnvironmentVariableW(u"F3_LAYER_VAR", nullptr);
    platform::RestoreExportsForTesting();
    platform::ResetSystemInfoForTesting();
    Windows::StartUnicodeLayer();
    PlatformTest::TearDown();
  }
  // The layer as a program starting on this machine now would make it.
  static Windows::LayerNT* Restart() {
    Windows::StartUnicodeLayer();
    return Windows::GetLayer();
  }
};

TEST_F(UnicodeLayerTest, NtFamilyGetsTheWideLayer) {
  Windows::LayerNT* layer = Restart();
  EXPECT_EQ(dynamic_cast<Windows::Layer9x*>(layer), nullptr);
  ASSERT_TRUE(layer->SetEnvironmentVariableW(u"F3_LAYER_VAR", u"\u0101\u20ac"));
  WCHAR buf[8];
  EXPECT_EQ(layer->GetEnvironmentVariableW(u"F3_LAYER_VAR", buf, 8), 2u);
  EXPECT_EQ(std::u16string(buf), u"\u0101\u20ac");
  SYSTEM_INFO info{};
  layer->GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  PVOID old = nullptr;
  ASSERT_TRUE(layer->Wow64DisableWow64FsRedirection(&old));
  EXPECT_TRUE(layer->Wow64RevertWow64FsRedirection(old));

  // The registry slots reach the machine's registry.
  HKEY key = nullptr;
  ASSERT_EQ(layer->RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
            ERROR_SUCCESS);
  const DWORD written = 0x01020304;
  ASSERT_EQ(layer->RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written), sizeof written),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD read = 0;
  DWORD type = 0;
  DWORD size = sizeof read;
  EXPECT_EQ(layer->RegQueryValueExW(key, u"v", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(read, written);
  RegCloseKey(key);
}

TEST_F(UnicodeLayerTest, MissingOptionalFunctionsFallBack) {
  platform::HideExportForTesting("kernel32", "GetNativeSystemInfo");
  platform::HideExportForTesting("kernel32", "Wow64DisableWow64FsRedirection");
  platform::HideExportForTesting("kernel32", "Wow64RevertWow64FsRedirection");
  platform::HideExportForTesting("advapi32", "RegDeleteKeyExW");
  Windows::LayerNT* layer = Restart();
  EXPECT_EQ(Windows::Optional().GetNativeSystemInfo, nullptr);
  SYSTEM_INFO info{};
  layer->GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);  // GetSystemInfo's answer
  PVOID old = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(0x1234));
  EXPECT_FALSE(layer->Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(old, reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(0x1234)));
  EXPECT_FALSE(layer->Wow64RevertWow64FsRedirection(old));
  EXPECT_FALSE(platform::Wow64FsRedirectionDisabled());
  // Without RegDeleteKeyExW the deletion goes to slot 43, in the default view.
  EXPECT_EQ(Windows::Optional().RegDeleteKeyExW, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(layer->RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(UnicodeLayerTest, UnservedSlotsAnswerNotImplemented) {
  Windows::LayerNT* layer = Restart();
  SetLastError(0);
  EXPECT_EQ(layer->RegisterClassExW(nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  SetLastError(0);
  EXPECT_FALSE(layer->CredDeleteW(u"target", 1, 0));  // not exported here
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(UnicodeLayerTest, ProcessSlotsAnswerAsTheSystemDoes) {
  Windows::LayerNT* layer = Restart();
  struct Case {
    const char* name;
    std::function<DWORD(LPWSTR, DWORD)> slot, system;
  } cases[] = {
      {"GetCurrentDirectoryW", [&](LPWSTR b, DWORD n) { return layer->GetCurrentDirectoryW(n, b); },
       [](LPWSTR b, DWORD n) { return GetCurrentDirectoryW(n, b); }},
      {"GetTempPathW", [&](LPWSTR b, DWORD n) { return layer->GetTempPathW(n, b); },
       [](LPWSTR b, DWORD n) { return GetTempPathW(n, b); }},
      {"GetWindowsDirectoryW", [&](LPWSTR b, DWORD n) { return DWORD{layer->GetWindowsDirectoryW(b, n)}; },
       [](LPWSTR b, DWORD n) { return DWORD{GetWindowsDirectoryW(b, n)}; }},
      {"GetUserNameW",
       [&](LPWSTR b, DWORD n) { return layer->GetUserNameW(b, &n) ? n : DWORD{0}; },
       [](LPWSTR b, DWORD n) { return GetUserNameW(b, &n) ? n : DWORD{0}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t through_layer[300] = {}, direct[300] = {};
    DWORD got = c.slot(through_layer, 300);
    ASSERT_NE(got, 0u);
    EXPECT_EQ(got, c.system(direct, 300));
    EXPECT_EQ(std::u16string(through_layer), std::u16string(direct));
  }

  // A library file that is not there, and a program that is not there.
  SetLastError(0);
  EXPECT_EQ(layer->LoadLibraryW(u"C:\\missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  HMODULE kernel = layer->LoadLibraryW(u"kernel32.dll");
  EXPECT_EQ(kernel, GetModuleHandleA("kernel32"));
  if (kernel != nullptr) FreeLibrary(kernel);
  std::u16string command = u"C:\\missing.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  SetLastError(0);
  EXPECT_FALSE(layer->CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &information));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(layer->LoadLibraryExW(u"C:\\missing.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The shell's slots, for a document that is not there.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(
                layer->ShellExecuteW(nullptr, u"open", u"C:\\missing.txt", nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<std::uintptr_t>(SE_ERR_FNF));
  SHELLEXECUTEINFOW execution{};
  execution.cbSize = sizeof execution;
  execution.lpFile = u"C:\\missing.txt";
  SetLastError(0);
  EXPECT_FALSE(layer->ShellExecuteExW(&execution));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(execution.hInstApp), static_cast<std::uintptr_t>(SE_ERR_FNF));
}

TEST_F(UnicodeLayerTest, FileSlotsReachTheFileFunctions) {
  Windows::LayerNT* layer = Restart();
  ASSERT_TRUE(layer->CreateDirectoryW(u"C:\\dir", nullptr));
  EXPECT_NE(layer->GetFileAttributesW(u"C:\\dir") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  HANDLE h = layer->CreateFileW(u"C:\\dir\\x.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(layer->SetFileAttributesW(u"C:\\dir\\x.tmp", FILE_ATTRIBUTE_HIDDEN));
  WIN32_FIND_DATAW data{};
  HANDLE find = layer->FindFirstFileW(u"C:\\dir\\*.tmp", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"x.tmp");
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(layer->FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  ASSERT_TRUE(layer->MoveFileExW(u"C:\\dir\\x.tmp", u"C:\\dir\\y.tmp", 0));
  // Copies, moves, full names and temporary names reach their functions.
  ASSERT_TRUE(layer->CopyFileW(u"C:\\dir\\y.tmp", u"C:\\dir\\copy.tmp", TRUE));
  EXPECT_FALSE(layer->CopyFileW(u"C:\\dir\\y.tmp", u"C:\\dir\\copy.tmp", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(layer->MoveFileW(u"C:\\dir\\copy.tmp", u"C:\\dir\\moved.tmp"));
  WCHAR full[MAX_PATH] = {};
  LPWSTR part = nullptr;
  EXPECT_EQ(layer->GetFullPathNameW(u"C:\\dir\\sub\\..\\moved.tmp", MAX_PATH, full, &part), 16u);
  EXPECT_EQ(std::u16string(full), u"C:\\dir\\moved.tmp");
  EXPECT_EQ(std::u16string(part), u"moved.tmp");
  WCHAR temp[MAX_PATH] = {};
  EXPECT_NE(Windows::LayerGetTempFileName(u"C:\\dir", u"msi", 0, temp), 0u);
  EXPECT_NE(layer->GetFileAttributesW(temp), INVALID_FILE_ATTRIBUTES) << "the name's file is made";
  WCHAR drives[16] = {};
  EXPECT_EQ(layer->GetLogicalDriveStringsW(16, drives), 8u);
  EXPECT_EQ(std::u16string(drives, 8), std::u16string(u"C:\\\0Z:\\\0", 8));
  WCHAR system[MAX_PATH] = {};
  EXPECT_EQ(layer->GetSystemDirectoryW(system, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(system), u"C:\\Windows\\system32");
  for (const char16_t* name : {u"C:\\dir\\moved.tmp", static_cast<const char16_t*>(temp)}) {
    EXPECT_TRUE(layer->DeleteFileW(name));
  }
  EXPECT_TRUE(Windows::LayerDeleteFile(u"C:\\dir\\y.tmp"));
  EXPECT_FALSE(layer->DeleteFileW(u"C:\\dir\\y.tmp"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(layer->RemoveDirectoryW(u"C:\\dir"));
  EXPECT_EQ(layer->GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
}

class UnicodeLayer9xTest : public UnicodeLayerTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
    layer_ = Restart();
  }
  Windows::LayerNT* layer_ = nullptr;
};

TEST_F(UnicodeLayer9xTest, Windows98GetsTheAnsiLayer) {
  EXPECT_NE(dynamic_cast<Windows::Layer9x*>(layer_), nullptr);
}

TEST_F(UnicodeLayer9xTest, EnvironmentPassesThroughTheAnsiCodePage) {
  ASSERT_TRUE(layer_->SetEnvironmentVariableW(u"F3_LAYER_VAR", u"caf\u00e9 \u0101"));
  WCHAR buf[16];
  EXPECT_EQ(layer_->GetEnvironmentVariableW(u"F3_LAYER_VAR", buf, 16), 6u);
  EXPECT_EQ(std::u16string(buf), u"caf\u00e9 ?");  // U+0101 has no place in code page 1252
  WCHAR small[3] = {u'x', u'y', 0};
  EXPECT_EQ(layer_->GetEnvironmentVariableW(u"F3_LAYER_VAR", small, 3), 7u);
  EXPECT_EQ(std::u16string(small), u"xy");  // a short buffer is left alone
  EXPECT_EQ(layer_->GetEnvironmentVariableW(u"F3_LAYER_VAR", nullptr, 0), 7u);
}

TEST_F(UnicodeLayer9xTest, FilesAndModulePathGoThroughAnsiNames) {
  WriteHostFile(root() + "/drive_c/caf\xC3\xA9.txt", "data");
  HANDLE file = layer_->CreateFileW(u"C:\\caf\u00e9.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  WCHAR wide[MAX_PATH];
  WCHAR expected[MAX_PATH];
  DWORD n = layer_->GetModuleFileNameW(nullptr, wide, MAX_PATH);
  DWORD m = ::GetModuleFileNameW(nullptr, expected, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, m);  // an ASCII path: bytes and units agree
  EXPECT_EQ(std::u16string(wide), std::u16string(expected));
}

TEST_F(UnicodeLayer9xTest, ProgramsAndLibrariesStartThroughAnsiNames) {
  // A file that is there but no program: found by its converted name, it
  // fails for what it is, not for its name.
  WriteHostFile(root() + "/drive_c/caf\xC3\xA9/tool.exe", "not a program");
  std::filesystem::permissions(root() + "/drive_c/caf\xC3\xA9/tool.exe", std::filesystem::perms::owner_all);
  std::u16string line = u"\"C:\\caf\u00e9\\tool.exe\" /quiet";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpTitle = const_cast<LPWSTR>(u"title");
  PROCESS_INFORMATION information{};
  SetLastError(0);
  EXPECT_FALSE(layer_->CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\caf\u00e9",
                                      &startup, &information));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  std::u16string missing = u"C:\\caf\u00e9\\missing.exe";
  EXPECT_FALSE(layer_->CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                      &information));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(layer_->LoadLibraryW(u"kernel32.dll"), GetModuleHandleA("kernel32"));
  EXPECT_EQ(layer_->LoadLibraryW(u"C:\\caf\u00e9\\tool.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(layer_->LoadLibraryW(u"C:\\caf\u00e9\\missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(UnicodeLayer9xTest, SystemMessagesAreTerminatedAndNeverOverrun) {
  LPWSTR allocated = nullptr;
  DWORD n = layer_->FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                   ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_GT(n, 0u);
  WCHAR wide[256];
  ASSERT_EQ(::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, wide, 256, nullptr), n);
  EXPECT_EQ(std::u16string(allocated), std::u16string(wide));
  LocalFree(allocated);

  WCHAR small[8];
  small[7] = u'#';
  EXPECT_EQ(layer_->FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 7, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[7], u'#');
}

// Names code page 1252 holds keep whole through the ANSI functions.
TEST_F(UnicodeLayer9xTest, DirectorySlotsGoThroughAnsiNames) {
  const char16_t* folder = u"C:\\caf\u00e9";
  ASSERT_TRUE(layer_->CreateDirectoryW(folder, nullptr));
  EXPECT_EQ(layer_->GetFileAttributesW(folder), FILE_ATTRIBUTE_DIRECTORY);
  for (const char16_t* name : {u"C:\\caf\u00e9\\n\u00e4me.txt", u"C:\\caf\u00e9\\second.txt"}) {
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  const char16_t* file = u"C:\\caf\u00e9\\n\u00e4me.txt";
  ASSERT_TRUE(layer_->SetFileAttributesW(file, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(layer_->GetFileAttributesW(file) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);

  WIN32_FIND_DATAW found{};
  HANDLE find = layer_->FindFirstFileW(u"C:\\caf\u00e9\\*.txt", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> names{found.cFileName};
  EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  while (layer_->FindNextFileW(find, &found)) names.emplace_back(found.cFileName);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"n\u00e4me.txt", u"second.txt"}));
  EXPECT_EQ(layer_->FindFirstFileW(u"C:\\caf\u00e9\\*.doc", &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(layer_->GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(layer_->GetDriveTypeW(u"C:\\caf\u00e9\\"), DRIVE_NO_ROOT_DIR);

  // A read-only file is not deleted; a folder with entries is not removed.
  EXPECT_FALSE(Windows::LayerDeleteFile(file));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(layer_->RemoveDirectoryW(folder));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(layer_->SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(Windows::LayerDeleteFile(file));
  EXPECT_TRUE(layer_->DeleteFileW(u"C:\\caf\u00e9\\second.txt"));
  EXPECT_TRUE(layer_->RemoveDirectoryW(folder));
  EXPECT_EQ(layer_->GetFileAttributesW(folder), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A character code page 1252 lacks becomes "?", which no file name holds.
  EXPECT_FALSE(layer_->CreateDirectoryW(u"C:\\\u0416", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(::GetFileAttributesW(u"C:\\\u0416"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(UnicodeLayer9xTest, DirectorySlotsCallTheAnsiFunctions) {
  ASSERT_TRUE(::CreateDirectoryW(u"C:\\d", nullptr));
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW(u"C:\\*", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  struct Case {
    const char* ansi;
    std::function<bool()> call;  // true when the slot succeeded
  } cases[] = {
      {"CreateDirectoryA", [&] { return layer_->CreateDirectoryW(u"C:\\e", nullptr) != FALSE; }},
      {"RemoveDirectoryA", [&] { return layer_->RemoveDirectoryW(u"C:\\d") != FALSE; }},
      {"GetFileAttributesA", [&] { return layer_->GetFileAttributesW(u"C:\\d") != INVALID_FILE_ATTRIBUTES; }},
      {"SetFileAttributesA", [&] { return layer_->SetFileAttributesW(u"C:\\d", FILE_ATTRIBUTE_HIDDEN) != FALSE; }},
      {"DeleteFileA", [&] { return Windows::LayerDeleteFile(u"C:\\d") != FALSE; }},
      {"FindFirstFileA", [&] { return layer_->FindFirstFileW(u"C:\\*", &found) != INVALID_HANDLE_VALUE; }},
      {"FindNextFileA", [&] { return layer_->FindNextFileW(find, &found) != FALSE; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    platform::ScopedFault fault(c.ansi, ERROR_NOT_READY);
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  }
  FindClose(find);
}

TEST_F(UnicodeLayer9xTest, AMoveItCannotPerformFails) {
  SetLastError(0);
  EXPECT_FALSE(layer_->MoveFileExW(u"C:\\a", u"C:\\b", 0x1 | 0x4));  // replace, delay until reboot
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // A plain move goes to MoveFileA, with its names in the ANSI code page.
  SetLastError(0);
  EXPECT_FALSE(layer_->MoveFileExW(u"C:\\a", u"C:\\b", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(::CreateDirectoryW(u"C:\\caf\u00e9", nullptr));
  ASSERT_TRUE(layer_->MoveFileExW(u"C:\\caf\u00e9", u"C:\\na\u00efve", 0));
  EXPECT_NE(::GetFileAttributesW(u"C:\\na\u00efve"), INVALID_FILE_ATTRIBUTES);
  HANDLE h = ::CreateFileW(u"C:\\na\u00efve\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  ASSERT_TRUE(layer_->CopyFileW(u"C:\\na\u00efve\\f.txt", u"C:\\na\u00efve\\g.txt", TRUE));
  EXPECT_NE(::GetFileAttributesW(u"C:\\na\u00efve\\g.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(UnicodeLayer9xTest, InheritedSlotsStayWide) {
  SYSTEM_INFO info{};
  layer_->GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  PVOID old = nullptr;
  EXPECT_FALSE(layer_->Wow64DisableWow64FsRedirection(&old));  // 32-bit Windows
}

}  // namespace
