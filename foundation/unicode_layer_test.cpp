// Tests of the Unicode layer on the NT family and on Windows 9x.
#include "foundation/unicode_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/processes/process_table.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/file_dialog.h"

namespace {

// Runs calls through the object that Windows::GetLayer returns and compares the answers with
// direct system calls, fixed texts and error codes. Two fixtures share the work: this one starts
// the layer on the machine as PlatformTest sets it up, and the one derived from it first installs
// a Windows 98 version record, so that a Layer9x results. The kind of layer and the table of
// optional functions are settled when the layer starts, so a test that hides an export or changes
// the version must call Restart afterwards and use the pointer it returns. The 9x tests check text
// conversion by results, and check which ANSI function a slot uses by making that function fail
// with a known error. TearDown undoes the process-wide changes and starts the layer once more for
// whatever runs next.
class UnicodeLayerTest : public platform::testing::PlatformTest {
 protected:
  // The base class goes first because the layer is started on the machine that PlatformTest
  // prepares.
  void SetUp() override {
    PlatformTest::SetUp();
    Restart();
  }
  // The order matters: exports and system information are put back before the layer starts again,
  // so the layer left behind reflects the restored machine and not the one this test simulated.
  // The base class is torn down last, after the calls that still use its platform.
  void TearDown() override {
    // A null value deletes the variable. The environment belongs to the process, so a value left
    // here would be seen by later tests.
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
  // Layer9x derives from LayerNT, so the pointer type says nothing about the kind of layer; only
  // the dynamic cast tells them apart.
  EXPECT_EQ(dynamic_cast<Windows::Layer9x*>(layer), nullptr);
  // U+0101 does not exist in code page 1252, so this text comes back whole only if no conversion
  // to that code page takes place. The count of 2 below leaves out the terminator.
  ASSERT_TRUE(layer->SetEnvironmentVariableW(u"F3_LAYER_VAR", u"\u0101\u20ac"));
  WCHAR buf[8];
  EXPECT_EQ(layer->GetEnvironmentVariableW(u"F3_LAYER_VAR", buf, 8), 2u);
  EXPECT_EQ(std::u16string(buf), u"\u0101\u20ac");
  SYSTEM_INFO info{};
  layer->GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  PVOID old = nullptr;
  // The value stored in old is the state that the revert call needs, so the two calls form a pair
  // around the same variable.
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
  // The key is reopened with the system's own function, so finding it proves that the slot wrote
  // to the same registry and not to a store of the layer's own.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD read = 0;
  DWORD type = 0;
  // The size goes in as the capacity in bytes and comes back as the bytes written, so it must be
  // set before the query.
  DWORD size = sizeof read;
  EXPECT_EQ(layer->RegQueryValueExW(key, u"v", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(read, written);
  RegCloseKey(key);
}

TEST_F(UnicodeLayerTest, MissingOptionalFunctionsFallBack) {
  // The exports are hidden before Restart because the optional functions are looked up when the
  // layer starts. Hiding them afterwards would leave the pointers already found in place.
  platform::HideExportForTesting("kernel32", "GetNativeSystemInfo");
  platform::HideExportForTesting("kernel32", "Wow64DisableWow64FsRedirection");
  platform::HideExportForTesting("kernel32", "Wow64RevertWow64FsRedirection");
  platform::HideExportForTesting("advapi32", "RegDeleteKeyExW");
  Windows::LayerNT* layer = Restart();
  EXPECT_EQ(Windows::Optional().GetNativeSystemInfo, nullptr);
  SYSTEM_INFO info{};
  layer->GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);  // GetSystemInfo's answer
  // A recognizable value, so that the check after the call can show that the failing fallback left
  // the caller's variable untouched.
  PVOID old = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(0x1234));
  EXPECT_FALSE(layer->Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(old, reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(0x1234)));
  EXPECT_FALSE(layer->Wow64RevertWow64FsRedirection(old));
  // Neither failing call may have changed the real redirection state, even though the layer
  // reported failure to its caller.
  EXPECT_FALSE(platform::Wow64FsRedirectionDisabled());
  // Without RegDeleteKeyExW the deletion goes to slot 43, in the default view.
  EXPECT_EQ(Windows::Optional().RegDeleteKeyExW, nullptr);
  HKEY key = nullptr;
  // The key is made with the direct function, so only the deletion depends on the layer.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The call names the 64-bit view, but the fallback has no way to pass that on. It still succeeds
  // because the key was created in the default view.
  EXPECT_EQ(layer->RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\F3Layer", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Every supported Windows exports the optional functions; a slot whose
// function a system would lack answers ERROR_CALL_NOT_IMPLEMENTED.
TEST_F(UnicodeLayerTest, SlotsOfMissingOptionalFunctionsAnswerNotImplemented) {
  // Checked before hiding, so that the null pointer found after Restart can only come from the
  // hidden export.
  EXPECT_NE(Windows::Optional().CredDeleteW, nullptr);
  platform::HideExportForTesting("advapi32", "CredDeleteW");
  Windows::LayerNT* layer = Restart();
  EXPECT_EQ(Windows::Optional().CredDeleteW, nullptr);
  // Clearing the last error first shows that the code read below was set by this call and is not
  // left over from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(layer->CredDeleteW(u"target", 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(UnicodeLayerTest, TheSaveFileSlotShowsTheSystemsChooser) {
  Windows::LayerNT* layer = Restart();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs", nullptr));
  // The chooser is modal, so the hook plays the user while GetSaveFileNameW is running: it types a
  // name into the edit field and presses OK. Without it, nothing in this test would close the
  // window.
  platform::SetFileDialogHookForTesting([](HWND chooser) {
    SetWindowTextW(GetDlgItem(chooser, edt1), u"report");
    SendMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
  });
  // The buffer carries the proposed name in and the chosen path out, so the typed "report" must
  // replace "installer_logs.zip" entirely.
  WCHAR file[MAX_PATH] = u"installer_logs.zip";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrInitialDir = u"C:\\Logs";
  dialog.lpstrDefExt = u"zip";
  dialog.Flags = OFN_NOCHANGEDIR;
  EXPECT_TRUE(layer->GetSaveFileNameW(&dialog));
  // The hook is process-wide state, so it is removed as soon as the one dialog that needs it has
  // closed.
  platform::SetFileDialogHookForTesting(nullptr);
  // The path is put together from three sources: the initial folder C:\Logs, the typed name
  // "report", and the default extension "zip", which is added because the typed name has none.
  EXPECT_EQ(std::u16string(file), u"C:\\Logs\\report.zip");
  // A wrong structure size is refused before a chooser is needed. The common dialogs report their
  // errors through CommDlgExtendedError and not through GetLastError.
  dialog.lStructSize = 0;
  EXPECT_FALSE(layer->GetSaveFileNameW(&dialog));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(UnicodeLayerTest, ProcessSlotsAnswerAsTheSystemDoes) {
  Windows::LayerNT* layer = Restart();
  struct Case {
    const char* name;
    // Both members take the buffer first and its capacity second, whatever order the real function
    // uses, and return the count of characters. GetUserNameW returns only success and puts its
    // count in a variable, so its lambdas hand back that variable, or 0 on failure.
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
    // A zero from both sides would compare equal, so failure is ruled out before the counts are
    // compared.
    ASSERT_NE(got, 0u);
    EXPECT_EQ(got, c.system(direct, 300));
    EXPECT_EQ(std::u16string(through_layer), std::u16string(direct));
  }

  // A library file that is not there, and a program that is not there.
  SetLastError(0);
  EXPECT_EQ(layer->LoadLibraryW(u"C:\\missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  HMODULE kernel = layer->LoadLibraryW(u"kernel32.dll");
  // The module is already loaded, so loading it again gives the same handle and adds one
  // reference, which the FreeLibrary below gives back.
  EXPECT_EQ(kernel, GetModuleHandleA("kernel32"));
  if (kernel != nullptr) FreeLibrary(kernel);
  // CreateProcessW may write into its command line, so the text is kept in a string that can be
  // modified and not passed as a literal.
  std::u16string command = u"C:\\missing.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  SetLastError(0);
  // With no application name, the program is taken from the start of the command line, so this
  // path is what the system fails to find.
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
  // ShellExecuteExW reports a failure twice, as the last error and as a small code in hInstApp,
  // and both must pass through the layer. ShellExecuteW above has only the small code, returned in
  // the shape of a handle.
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
  // The comparison is for equality and not for a single bit, because setting attributes replaces
  // the whole set: only the hidden flag may be left.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  // One file matches the pattern, so the second step of the search already has to report the end.
  EXPECT_FALSE(layer->FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  ASSERT_TRUE(layer->MoveFileExW(u"C:\\dir\\x.tmp", u"C:\\dir\\y.tmp", 0));
  // Copies, moves, full names and temporary names reach their functions.
  ASSERT_TRUE(layer->CopyFileW(u"C:\\dir\\y.tmp", u"C:\\dir\\copy.tmp", TRUE));
  // TRUE asks the copy to fail if the target exists. The first call made copy.tmp, so the same
  // call now has to be refused.
  EXPECT_FALSE(layer->CopyFileW(u"C:\\dir\\y.tmp", u"C:\\dir\\copy.tmp", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(layer->MoveFileW(u"C:\\dir\\copy.tmp", u"C:\\dir\\moved.tmp"));
  WCHAR full[MAX_PATH] = {};
  LPWSTR part = nullptr;
  // The ".." is resolved as text alone, so the folder "sub" need not exist. The result
  // C:\dir\moved.tmp has 7 characters up to the last backslash and 9 after it, which makes 16
  // without the terminator.
  EXPECT_EQ(layer->GetFullPathNameW(u"C:\\dir\\sub\\..\\moved.tmp", MAX_PATH, full, &part), 16u);
  EXPECT_EQ(std::u16string(full), u"C:\\dir\\moved.tmp");
  // The part pointer points into the full buffer, at the character after the last backslash.
  EXPECT_EQ(std::u16string(part), u"moved.tmp");
  WCHAR temp[MAX_PATH] = {};
  // A unique number of 0 lets the system choose one and create the file under that name, so the
  // file has to be deleted again further down.
  EXPECT_NE(Windows::LayerGetTempFileName(u"C:\\dir", u"msi", 0, temp), 0u);
  EXPECT_NE(layer->GetFileAttributesW(temp), INVALID_FILE_ATTRIBUTES) << "the name's file is made";
  WCHAR drives[16] = {};
  EXPECT_EQ(layer->GetLogicalDriveStringsW(16, drives), 8u);
  // Both strings are built with a length because the list contains nulls. Built from a bare
  // pointer, they would end after the first drive.
  EXPECT_EQ(std::u16string(drives, 8), std::u16string(u"C:\\\0Z:\\\0", 8));
  WCHAR system[MAX_PATH] = {};
  EXPECT_EQ(layer->GetSystemDirectoryW(system, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(system), u"C:\\Windows\\system32");
  // The cast gives both list elements the same type. The array temp would otherwise decay to a
  // non-const pointer, and the element type of the list could not be deduced.
  for (const char16_t* name : {u"C:\\dir\\moved.tmp", static_cast<const char16_t*>(temp)}) {
    EXPECT_TRUE(layer->DeleteFileW(name));
  }
  EXPECT_TRUE(Windows::LayerDeleteFile(u"C:\\dir\\y.tmp"));
  EXPECT_FALSE(layer->DeleteFileW(u"C:\\dir\\y.tmp"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A folder can be removed only when it is empty, so this also shows that the renamed, moved and
  // temporary files are all gone.
  EXPECT_TRUE(layer->RemoveDirectoryW(u"C:\\dir"));
  EXPECT_EQ(layer->GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
}

// Runs tests against the layer made for Windows 98. TearDown is inherited, and its reset of the
// system information also takes away the version record installed here.
class UnicodeLayer9xTest : public UnicodeLayerTest {
 protected:
  // Calls PlatformTest::SetUp directly and passes over the parent fixture's version, which would
  // start a layer for the NT family first. The version record has to be in place before Restart,
  // because that is when the kind of layer is chosen.
  void SetUp() override {
    PlatformTest::SetUp();
    platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
    layer_ = Restart();
  }
  // Set by SetUp from the running layer and not deleted by the fixture. It is typed as the base
  // class, so the tests call the same wide slots as on NT.
  Windows::LayerNT* layer_ = nullptr;
};

TEST_F(UnicodeLayer9xTest, Windows98GetsTheAnsiLayer) {
  EXPECT_NE(dynamic_cast<Windows::Layer9x*>(layer_), nullptr);
}

TEST_F(UnicodeLayer9xTest, EnvironmentPassesThroughTheAnsiCodePage) {
  ASSERT_TRUE(layer_->SetEnvironmentVariableW(u"F3_LAYER_VAR", u"caf\u00e9 \u0101"));
  WCHAR buf[16];
  // The text "café ?" has 6 characters and the terminator is not counted. When the buffer is too
  // small, the answer is the size needed with the terminator, hence 7 in the two calls further
  // down.
  EXPECT_EQ(layer_->GetEnvironmentVariableW(u"F3_LAYER_VAR", buf, 16), 6u);
  EXPECT_EQ(std::u16string(buf), u"caf\u00e9 ?");  // U+0101 has no place in code page 1252
  WCHAR small[3] = {u'x', u'y', 0};
  EXPECT_EQ(layer_->GetEnvironmentVariableW(u"F3_LAYER_VAR", small, 3), 7u);
  EXPECT_EQ(std::u16string(small), u"xy");  // a short buffer is left alone
  EXPECT_EQ(layer_->GetEnvironmentVariableW(u"F3_LAYER_VAR", nullptr, 0), 7u);
}

TEST_F(UnicodeLayer9xTest, FilesAndModulePathGoThroughAnsiNames) {
  // The host names the file in UTF-8, where é is the two bytes C3 A9, while code page 1252 has the
  // single byte E9. The open below succeeds only if the slot's conversion leads back to the same
  // character.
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
  // The owner gets every permission, execution included, so that the start fails because of the
  // file's content and not because it may not be run.
  std::filesystem::permissions(root() + "/drive_c/caf\xC3\xA9/tool.exe", std::filesystem::perms::owner_all);
  std::u16string line = u"\"C:\\caf\u00e9\\tool.exe\" /quiet";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The title is filled in so that the startup structure also carries text for the slot to deal
  // with. The field is not const, hence the cast.
  startup.lpTitle = const_cast<LPWSTR>(u"title");
  PROCESS_INFORMATION information{};
  SetLastError(0);
  EXPECT_FALSE(layer_->CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\caf\u00e9",
                                      &startup, &information));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  std::u16string missing = u"C:\\caf\u00e9\\missing.exe";
  // The same folder with a name that is not there gives a different error from the case above,
  // which shows that the earlier call did find its file.
  EXPECT_FALSE(layer_->CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                      &information));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(layer_->LoadLibraryW(u"kernel32.dll"), GetModuleHandleA("kernel32"));
  // The file exists but is no library, so the error must again be about its format. The missing
  // name below gives ERROR_MOD_NOT_FOUND instead.
  EXPECT_EQ(layer_->LoadLibraryW(u"C:\\caf\u00e9\\tool.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(layer_->LoadLibraryW(u"C:\\caf\u00e9\\missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(UnicodeLayer9xTest, SystemMessagesAreTerminatedAndNeverOverrun) {
  LPWSTR allocated = nullptr;
  // With the allocate flag, the buffer parameter is really the address of a pointer that receives
  // the new block, which is why it is cast. The caller owns that block and frees it with
  // LocalFree.
  DWORD n = layer_->FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                   ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_GT(n, 0u);
  WCHAR wide[256];
  // The direct wide call gives the reference text. The counts must match as well, since each of
  // these characters takes one byte in the ANSI form.
  ASSERT_EQ(::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, wide, 256, nullptr), n);
  EXPECT_EQ(std::u16string(allocated), std::u16string(wide));
  LocalFree(allocated);

  WCHAR small[8];
  // The slot is told that there is room for 7 characters, so index 7 lies just past the end and
  // this marker shows whether anything was written there.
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
    // The files are created with the direct wide function, so that their true names are known
    // before the layer has to find them.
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
  // The first match arrives with FindFirstFileW itself, so it goes into the list before the loop
  // collects the others.
  std::vector<std::u16string> names{found.cFileName};
  EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  while (layer_->FindNextFileW(find, &found)) names.emplace_back(found.cFileName);
  // The loop ends on any failure, so this check separates the proper end of the search from an
  // error on the way.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"n\u00e4me.txt", u"second.txt"}));
  EXPECT_EQ(layer_->FindFirstFileW(u"C:\\caf\u00e9\\*.doc", &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(layer_->GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  // The folder exists, but it is not the root of a drive, and GetDriveTypeW accepts only roots.
  EXPECT_EQ(layer_->GetDriveTypeW(u"C:\\caf\u00e9\\"), DRIVE_NO_ROOT_DIR);

  // A read-only file is not deleted; a folder with entries is not removed.
  EXPECT_FALSE(Windows::LayerDeleteFile(file));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(layer_->RemoveDirectoryW(folder));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // Setting the normal attribute replaces the set and so clears the read-only flag, without which
  // the deletion that was refused above could not succeed now.
  ASSERT_TRUE(layer_->SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(Windows::LayerDeleteFile(file));
  EXPECT_TRUE(layer_->DeleteFileW(u"C:\\caf\u00e9\\second.txt"));
  EXPECT_TRUE(layer_->RemoveDirectoryW(folder));
  EXPECT_EQ(layer_->GetFileAttributesW(folder), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A character code page 1252 lacks becomes "?", which no file name holds.
  EXPECT_FALSE(layer_->CreateDirectoryW(u"C:\\\u0416", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // The direct wide function can express the real name, so it confirms that the refused call did
  // not create the folder in some other way.
  EXPECT_EQ(::GetFileAttributesW(u"C:\\\u0416"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(UnicodeLayer9xTest, DirectorySlotsCallTheAnsiFunctions) {
  ASSERT_TRUE(::CreateDirectoryW(u"C:\\d", nullptr));
  WIN32_FIND_DATAW found{};
  // This search is opened with the wide function before any fault is set, because the
  // FindNextFileA case needs a valid handle to work on. It is closed after the loop.
  HANDLE find = ::FindFirstFileW(u"C:\\*", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // Pairs an ANSI function with a slot that should end in it. A slot proves the link by failing
  // when exactly that function is made to fail.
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
    // The fault lasts until the end of this turn of the loop. Each call runs only while its
    // function fails, so C:\d is never really removed and the later cases can still use it.
    platform::ScopedFault fault(c.ansi, ERROR_NOT_READY);
    SetLastError(0);
    EXPECT_FALSE(c.call());
    // The injected code has to arrive unchanged, so a slot may not overwrite the last error while
    // it cleans up after the failure.
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  }
  FindClose(find);
}

TEST_F(UnicodeLayer9xTest, AMoveItCannotPerformFails) {
  SetLastError(0);
  // The whole request is refused, and the plain part of the move is not carried out either. The
  // code is ERROR_CALL_NOT_IMPLEMENTED, while the plain move below gets as far as noticing that
  // C:\a does not exist.
  EXPECT_FALSE(layer_->MoveFileExW(u"C:\\a", u"C:\\b", 0x1 | 0x4));  // replace, delay until reboot
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // A plain move goes to MoveFileA, with its names in the ANSI code page.
  SetLastError(0);
  EXPECT_FALSE(layer_->MoveFileExW(u"C:\\a", u"C:\\b", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(::CreateDirectoryW(u"C:\\caf\u00e9", nullptr));
  // Both names hold a character outside ASCII, so source and target each have to be converted. The
  // results are checked with the direct wide functions.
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
  // The answer is Intel here, where the test for the NT family gets AMD64, because the machine now
  // passes for Windows 98.
  layer_->GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  PVOID old = nullptr;
  EXPECT_FALSE(layer_->Wow64DisableWow64FsRedirection(&old));  // 32-bit Windows
}

}  // namespace

namespace {

// Copies an exact number of characters, so nulls inside a list are kept and a buffer without a
// terminator can be read.
std::u16string LayerText(const WCHAR* buffer, std::size_t length) { return std::u16string(buffer, length); }

// The 9x layer gives the same texts as the wide functions for names code
// page 1252 holds, with the counts of the ANSI functions (one byte per
// character there).
TEST_F(UnicodeLayer9xTest, PathSlotsGiveWhatTheWideFunctionsGive) {
  ASSERT_TRUE(::CreateDirectoryW(u"C:\\caf\u00e9", nullptr));
  // The current directory is set through the layer, and it is also the base for the relative name
  // that the GetFullPathNameW case resolves. Both results therefore contain the é.
  ASSERT_TRUE(layer_->SetCurrentDirectoryW(u"C:\\caf\u00e9"));
  ASSERT_TRUE(::SetEnvironmentVariableW(u"F3_LAYER_VAR", u"na\u00efve"));
  using Slot = std::function<DWORD(LPWSTR, DWORD)>;
  // Holds one call in two forms, through the layer and directly, with the same parameter order so
  // that one loop can compare them all.
  struct Case {
    const char* name;
    Slot layer;
    Slot wide;
  } cases[] = {
      {"GetCurrentDirectoryW", [&](LPWSTR b, DWORD n) { return layer_->GetCurrentDirectoryW(n, b); },
       [](LPWSTR b, DWORD n) { return ::GetCurrentDirectoryW(n, b); }},
      {"GetTempPathW", [&](LPWSTR b, DWORD n) { return layer_->GetTempPathW(n, b); },
       [](LPWSTR b, DWORD n) { return ::GetTempPathW(n, b); }},
      {"GetSystemDirectoryW", [&](LPWSTR b, DWORD n) { return layer_->GetSystemDirectoryW(b, n); },
       [](LPWSTR b, DWORD n) { return ::GetSystemDirectoryW(b, n); }},
      {"GetWindowsDirectoryW", [&](LPWSTR b, DWORD n) { return layer_->GetWindowsDirectoryW(b, n); },
       [](LPWSTR b, DWORD n) { return ::GetWindowsDirectoryW(b, n); }},
      {"GetShortPathNameW", [&](LPWSTR b, DWORD n) { return layer_->GetShortPathNameW(u"C:\\caf\u00e9", b, n); },
       [](LPWSTR b, DWORD n) { return ::GetShortPathNameW(u"C:\\caf\u00e9", b, n); }},
      {"GetFullPathNameW", [&](LPWSTR b, DWORD n) { return layer_->GetFullPathNameW(u"n\u00e4me.txt", n, b, nullptr); },
       [](LPWSTR b, DWORD n) { return ::GetFullPathNameW(u"n\u00e4me.txt", n, b, nullptr); }},
      {"ExpandEnvironmentStringsW",
       [&](LPWSTR b, DWORD n) { return layer_->ExpandEnvironmentStringsW(u"%F3_LAYER_VAR%\\x", b, n); },
       [](LPWSTR b, DWORD n) { return ::ExpandEnvironmentStringsW(u"%F3_LAYER_VAR%\\x", b, n); }},
      // A list: every drive, not only the first.
      {"GetLogicalDriveStringsW", [&](LPWSTR b, DWORD n) { return layer_->GetLogicalDriveStringsW(n, b); },
       [](LPWSTR b, DWORD n) { return ::GetLogicalDriveStringsW(n, b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WCHAR got[MAX_PATH] = {}, expected[MAX_PATH] = {};
    const DWORD n = c.layer(got, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n, c.wide(expected, MAX_PATH));
    // The comparison covers the full count, nulls included. For the drive list this reaches every
    // drive, and for ExpandEnvironmentStringsW, whose count includes the terminator, it compares
    // the terminator too.
    EXPECT_EQ(LayerText(got, n), LayerText(expected, n));
    // Too short: the size needed, the caller's buffer left as it was.
    WCHAR small[3] = {u'#', u'#', u'#'};
    // Three characters are too few for any of these results. For C:\café both sides have to answer
    // 8, which is 7 characters and the terminator.
    EXPECT_EQ(c.layer(small, 3), c.wide(nullptr, 0));
    EXPECT_EQ(LayerText(small, 3), u"###");
  }

  WCHAR full[MAX_PATH];
  LPWSTR part = nullptr;
  // The ANSI function finds the file name within an ANSI text, so the pointer given to the caller
  // has to refer to the matching place in the wide buffer instead.
  ASSERT_GT(layer_->GetFullPathNameW(u"n\u00e4me.txt", MAX_PATH, full, &part), 0u);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"n\u00e4me.txt");

  WCHAR temp[MAX_PATH];
  UINT unique = layer_->GetTempFileNameW(u"C:\\caf\u00e9", u"f3", 0, temp);
  ASSERT_NE(unique, 0u);
  // The first 10 characters are fixed: 8 for "C:\café\" and 2 for the prefix "f3". What follows
  // depends on the number the system chose and is not compared.
  EXPECT_EQ(std::u16string(temp).substr(0, 10), u"C:\\caf\u00e9\\f3");
  EXPECT_NE(::GetFileAttributesW(temp), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(layer_->GetTempFileNameW(u"C:\\nowhere", u"f3", 0, temp), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(UnicodeLayer9xTest, RegistrySlotsConvertNamesAndTextValues) {
  HKEY key = nullptr;
  // Creating the deeper key also creates the missing one above it, so "Café" can be opened on its
  // own afterwards.
  ASSERT_EQ(layer_->RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Caf\u00e9\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(layer_->RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Caf\u00e9", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const std::u16string sz = u"na\u00efve", expand = u"%TEMP%\\\u00e9";
  // The length is given because the text contains nulls: a, é, null, b, null and the final null
  // make 6 units. Without it the string would stop after the é.
  const std::u16string multi(u"a\u00e9\0b\0\0", 6);
  struct Value {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  // Turns text into the bytes the wide registry functions use, low byte first, so é becomes E9 00.
  // The multi-string already carries its own terminators, so it is passed with terminated set to
  // false.
  auto text = [](const std::u16string& t, bool terminated) {
    std::vector<BYTE> bytes;
    for (char16_t c : t) bytes.insert(bytes.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  const Value values[] = {
      {u"s\u00e9", REG_SZ, text(sz, true)},
      {u"e", REG_EXPAND_SZ, text(expand, true)},
      {u"m", REG_MULTI_SZ, text(multi, false)},
      {u"d", REG_DWORD, {7, 0, 0, 0}},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.type);
    ASSERT_EQ(layer_->RegSetValueExW(key, v.name, 0, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
    // Stored as the wide function would have stored it.
    std::vector<BYTE> stored(64);
    DWORD type = 0, size = static_cast<DWORD>(stored.size());
    // Reading with the direct function checks the stored form on its own. Reading only through the
    // layer could hide two conversion errors that cancel each other out.
    ASSERT_EQ(::RegQueryValueExW(key, v.name, nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(std::vector<BYTE>(stored.begin(), stored.begin() + size), v.bytes);

    // Read back through the layer, asked with and without the type.
    for (DWORD hint : {v.type, static_cast<DWORD>(REG_NONE)}) {
      // The buffer is two bytes longer than the size the slot is told, and filled with 0xEE, so a
      // write past the stated end would show.
      std::vector<BYTE> read(v.bytes.size() + 2, 0xEE);
      // The type variable goes in as the stored type on one pass and as REG_NONE on the other. The
      // bytes must be the same both times, so the conversion may not depend on what the caller put
      // there.
      type = hint;
      size = static_cast<DWORD>(v.bytes.size());
      ASSERT_EQ(layer_->RegQueryValueExW(key, v.name, nullptr, &type, read.data(), &size), ERROR_SUCCESS);
      EXPECT_EQ(size, v.bytes.size());
      EXPECT_EQ(std::vector<BYTE>(read.begin(), read.begin() + size), v.bytes);
      EXPECT_EQ(read[v.bytes.size()], 0xEE);  // nothing written beyond what the caller gave
    }
    // One byte too few must be refused, and the size reported has to be the wide one. "naïve" with
    // its terminator takes 6 bytes in the ANSI form but 12 here, so an 11-byte buffer would hold
    // the ANSI text and is still too short.
    size = static_cast<DWORD>(v.bytes.size() - 1);
    std::vector<BYTE> short_buffer(size);
    EXPECT_EQ(layer_->RegQueryValueExW(key, v.name, nullptr, &type, short_buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, v.bytes.size());
    size = 0;
    // Without a buffer the call only asks for the size, which counts as success and not as
    // ERROR_MORE_DATA.
    EXPECT_EQ(layer_->RegQueryValueExW(key, v.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, v.bytes.size());
  }

  // Enumeration names and counts are characters, as the wide functions give
  // them; text data comes back wide.
  WCHAR name[64];
  // Goes in as the capacity including the terminator and comes back as the length without it, so
  // it can be used directly as the length of the text.
  DWORD name_size = 64;
  ASSERT_EQ(layer_->RegEnumKeyExW(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(LayerText(name, name_size), u"Sub");
  for (DWORD index = 0;; ++index) {
    // The previous call replaced the capacity with the length of the name it found, so it has to
    // be set again on each turn.
    name_size = 64;
    std::vector<BYTE> data(64);
    DWORD type = 0, data_size = static_cast<DWORD>(data.size());
    LONG rc = layer_->RegEnumValueW(key, index, name, &name_size, nullptr, &type, data.data(), &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) {
      // The end may come only after all the values written above have been seen: with 4 values,
      // the first index that fails is 4.
      EXPECT_EQ(index, std::size(values));
      break;
    }
    ASSERT_EQ(rc, ERROR_SUCCESS);
    const std::u16string found = LayerText(name, name_size);
    SCOPED_TRACE(testing::Message() << "value " << index);
    // The values are looked up by name, so the test does not depend on the order in which the
    // registry lists them.
    auto v = std::find_if(std::begin(values), std::end(values), [&](const Value& x) { return found == x.name; });
    ASSERT_NE(v, std::end(values));
    EXPECT_EQ(type, v->type);
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + data_size), v->bytes);
  }
  EXPECT_EQ(layer_->RegDeleteValueW(key, u"s\u00e9"), ERROR_SUCCESS);
  // The second deletion of the same name must fail, which shows that the first one converted the
  // name and removed the real value.
  EXPECT_EQ(layer_->RegDeleteValueW(key, u"s\u00e9"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(layer_->RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Caf\u00e9\\Sub"), ERROR_SUCCESS);
  EXPECT_EQ(layer_->RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Caf\u00e9\\Sub", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(UnicodeLayer9xTest, LocaleUserAndFormatSlotsWidenTheAnsiTexts) {
  WCHAR text[32];
  // The locale functions count the terminator, so "1252" gives 5. The same number has to come back
  // below, where a null buffer only asks for the size.
  EXPECT_EQ(layer_->GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE, text, 32), 5);
  EXPECT_EQ(std::u16string(text), u"1252");
  EXPECT_EQ(layer_->GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE, nullptr, 0), 5);

  SYSTEMTIME march{};
  march.wYear = 2024;
  march.wMonth = 3;
  march.wDay = 5;
  // "März": the umlaut is one byte in code page 1252.
  EXPECT_EQ(layer_->GetDateFormatW(0x0407, 0, &march, u"MMMM", text, 32), 5);
  EXPECT_EQ(std::u16string(text), u"M\u00e4rz");
  EXPECT_EQ(layer_->GetDateFormatW(0x0407, 0, &march, u"MMMM", nullptr, 0), 5);
  march.wHour = 13;
  march.wMinute = 7;
  // The colon is quoted in the format so that it is taken literally. "13:07" with its terminator
  // makes 6, and the minute 7 is padded to two digits by "mm".
  EXPECT_EQ(layer_->GetTimeFormatW(0x0409, 0, &march, u"HH':'mm", text, 32), 6);
  EXPECT_EQ(std::u16string(text), u"13:07");

  WCHAR user[64], expected[64];
  DWORD size = 64, expected_size = 64;
  ASSERT_TRUE(layer_->GetUserNameW(user, &size));
  ASSERT_TRUE(::GetUserNameW(expected, &expected_size));
  EXPECT_EQ(std::u16string(user), std::u16string(expected));
  EXPECT_EQ(size, expected_size);
  // One character cannot hold the name and its terminator. The size that comes back has to equal
  // the one reported on success, since this function counts the terminator in both cases.
  size = 1;
  EXPECT_FALSE(layer_->GetUserNameW(user, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, expected_size);

  size = 64;
  // On success this function reports the length without the terminator, unlike GetUserNameW, so
  // the size can serve as the length of the text.
  ASSERT_TRUE(layer_->GetComputerNameW(user, &size));
  EXPECT_EQ(LayerText(user, size), u"WORKSTATION");
  // "WORKSTATION" has 11 letters, so this buffer is short by just the terminator. The size needed
  // is then 12, and the error differs from the one GetUserNameW gives.
  size = 11;
  EXPECT_FALSE(layer_->GetComputerNameW(user, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 12u);
}

TEST_F(UnicodeLayer9xTest, ShellLibraryAndToolHelpSlotsGoThroughTheAnsiForms) {
  WriteHostFile(root() + "/drive_c/caf\xC3\xA9/read me.txt", "a");
  WriteHostFile(root() + "/drive_c/caf\xC3\xA9/b.txt", "b");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = u"open";
  info.lpFile = u"C:\\caf\u00e9\\read me.txt";
  info.nShow = 1;
  ASSERT_TRUE(layer_->ShellExecuteExW(&info));
  // The shell functions return a number in the shape of a handle, where values up to 32 are errors
  // and larger ones mean success.
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(info.hInstApp), 32u);
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(layer_->ShellExecuteW(nullptr, u"print", u"C:\\caf\u00e9\\b.txt", nullptr,
                                                               nullptr, 1)),
            32u);
  std::vector<platform::ShellJournalEntry> journal = platform::ShellJournalForTesting();
  // The journal shows what reached the shell after the conversion. Exactly two entries must be
  // there, in the order of the calls, with the é and the space in the file name intact.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].file, u"C:\\caf\u00e9\\read me.txt");
  EXPECT_EQ(journal[1].verb, u"print");
  EXPECT_EQ(journal[1].file, u"C:\\caf\u00e9\\b.txt");

  EXPECT_EQ(layer_->LoadLibraryExW(u"kernel32.dll", nullptr, 0), GetModuleHandleA("kernel32"));

  // This process, found through the ANSI tool-help functions.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // The structure size has to be set before the first call, because the tool-help functions check
  // it.
  entry.dwSize = sizeof entry;
  std::u16string own;
  // The loop runs through the whole snapshot, since the place of this process in it is not known.
  // If it is not found, own stays empty and the comparison below fails.
  for (BOOL more = layer_->Process32FirstW(snapshot, &entry); more; more = layer_->Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) own = entry.szExeFile;
  }
  CloseHandle(snapshot);
  std::optional<platform::ProcessRecord> record = platform::FindProcess(GetCurrentProcessId());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(own, record->image_name);
}

TEST_F(UnicodeLayer9xTest, VersionSlotsGiveTheAnsiTexts) {
  WriteHostFile(root() + "/drive_c/tool.exe", "not a PE file");
  // The registered version entry is a tab-separated line with the path, the language and code page
  // block, the name of the string and its value. It supplies the information for tool.exe, which
  // has no version resource of its own.
  WriteHostFile(root() + "/file_versions.txt", "C:\\tool.exe\t040904e4\tCompanyName\tCaf\xC3\xA9 Works\n");
  DWORD handle = 0;
  DWORD size = layer_->GetFileVersionInfoSizeW(u"C:\\tool.exe", &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(layer_->GetFileVersionInfoW(u"C:\\tool.exe", handle, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(layer_->VerQueryValueW(block.data(), u"\\StringFileInfo\\040904e4\\CompanyName", &value, &length));
  ASSERT_NE(value, nullptr);
  // The slot hands back the ANSI text as it stands in the block, with é as the single byte E9, so
  // the caller must not read it as wide text. The pointer leads into the block, which has to
  // outlive it.
  EXPECT_EQ(std::string(static_cast<const char*>(value)), "Caf\xE9 Works");
  ASSERT_TRUE(layer_->VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // One translation entry is two 16-bit numbers, the language and the code page, which makes 4
  // bytes.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(layer_->GetFileVersionInfoSizeW(u"C:\\missing.exe", &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(UnicodeLayer9xTest, EverySlotWithAnAnsiFormCallsIt) {
  WCHAR buffer[MAX_PATH];
  // Used as both input and output by the user and computer name cases. They set it again in their
  // lambdas because each lambda runs twice and the first call changes it.
  DWORD size = MAX_PATH;
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\F3", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD value = 1;
  ASSERT_EQ(::RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  // Shared by both tool-help cases. Process32First has to come before Process32Next in the list,
  // because the second continues where the first left off.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  WriteHostFile(root() + "/drive_c/x.txt", "x");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = u"C:\\x.txt";
  SYSTEMTIME time{};
  time.wYear = 2024;
  time.wMonth = 1;
  time.wDay = 1;
  auto ok = [](bool b) { return b; };
  struct Case {
    const char* ansi;
    std::function<bool()> call;  // true when the slot succeeded
  } cases[] = {
      {"GetCurrentDirectoryA", [&] { return ok(layer_->GetCurrentDirectoryW(MAX_PATH, buffer) != 0); }},
      {"SetCurrentDirectoryA", [&] { return ok(layer_->SetCurrentDirectoryW(u"C:\\") != FALSE); }},
      {"GetTempPathA", [&] { return ok(layer_->GetTempPathW(MAX_PATH, buffer) != 0); }},
      {"GetTempFileNameA", [&] { return ok(layer_->GetTempFileNameW(u"C:\\", u"x", 0, buffer) != 0); }},
      {"GetLogicalDriveStringsA", [&] { return ok(layer_->GetLogicalDriveStringsW(MAX_PATH, buffer) != 0); }},
      {"GetSystemDirectoryA", [&] { return ok(layer_->GetSystemDirectoryW(buffer, MAX_PATH) != 0); }},
      {"GetWindowsDirectoryA", [&] { return ok(layer_->GetWindowsDirectoryW(buffer, MAX_PATH) != 0); }},
      {"GetShortPathNameA", [&] { return ok(layer_->GetShortPathNameW(u"C:\\", buffer, MAX_PATH) != 0); }},
      {"GetFullPathNameA", [&] { return ok(layer_->GetFullPathNameW(u"x", MAX_PATH, buffer, nullptr) != 0); }},
      {"ExpandEnvironmentStringsA", [&] { return ok(layer_->ExpandEnvironmentStringsW(u"x", buffer, MAX_PATH) != 0); }},
      {"LoadLibraryExA", [&] { return ok(layer_->LoadLibraryExW(u"kernel32.dll", nullptr, 0) != nullptr); }},
      {"GetUserNameA", [&] { return ok((size = MAX_PATH, layer_->GetUserNameW(buffer, &size) != FALSE)); }},
      {"GetComputerNameA", [&] { return ok((size = MAX_PATH, layer_->GetComputerNameW(buffer, &size) != FALSE)); }},
      {"GetLocaleInfoA", [&] { return ok(layer_->GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE, buffer, 32) != 0); }},
      {"GetDateFormatA", [&] { return ok(layer_->GetDateFormatW(0x0409, 0, &time, u"yyyy", buffer, 32) != 0); }},
      {"GetTimeFormatA", [&] { return ok(layer_->GetTimeFormatW(0x0409, 0, &time, u"HH", buffer, 32) != 0); }},
      {"ShellExecuteA", [&] {
         return ok(reinterpret_cast<ULONG_PTR>(layer_->ShellExecuteW(nullptr, nullptr, u"C:\\x.txt", nullptr, nullptr, 1)) > 32);
       }},
      {"ShellExecuteExA", [&] { return ok(layer_->ShellExecuteExW(&info) != FALSE); }},
      {"Process32First", [&] { return ok(layer_->Process32FirstW(snapshot, &entry) != FALSE); }},
      {"Process32Next", [&] { return ok(layer_->Process32NextW(snapshot, &entry) != FALSE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    // The call first has to succeed without a fault. Otherwise the failure that follows could come
    // from a bad argument and would not prove that the slot uses the named function.
    EXPECT_TRUE(c.call());
    platform::ScopedFault fault(c.ansi, ERROR_NOT_READY);
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  }
  // The registry slots answer the error as their result.
  DWORD type = 0, data = 0, data_size = 4;
  WCHAR name[16];
  DWORD name_size = 16;
  HKEY opened = nullptr;
  // Separate from Case because these slots return the error code directly, so the code itself is
  // compared and not the last error.
  struct RegistryCase {
    const char* ansi;
    std::function<LONG()> call;
  } registry_cases[] = {
      {"RegOpenKeyExA", [&] { return layer_->RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\F3", 0, KEY_READ, &opened); }},
      {"RegCreateKeyExA", [&] {
         return layer_->RegCreateKeyExW(key, u"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
       }},
      {"RegSetValueExA", [&] { return layer_->RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4); }},
      {"RegQueryValueExA", [&] {
         return layer_->RegQueryValueExW(key, u"v", nullptr, &type, reinterpret_cast<BYTE*>(&data), &data_size);
       }},
      {"RegEnumKeyExA", [&] {
         name_size = 16;
         return layer_->RegEnumKeyExW(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"RegEnumValueA", [&] {
         name_size = 16;
         return layer_->RegEnumValueW(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"RegDeleteKeyA", [&] { return layer_->RegDeleteKeyW(key, u"k"); }},
      {"RegDeleteValueA", [&] { return layer_->RegDeleteValueW(key, u"v"); }},
  };
  // The cases build on each other: RegCreateKeyExA makes the subkey k that the key enumeration
  // finds and RegDeleteKeyA removes, and the value v has to last until the final case. The fault
  // comes first here, because a deletion succeeds only once.
  for (const RegistryCase& c : registry_cases) {
    SCOPED_TRACE(c.ansi);
    {
      // The inner block ends the fault before the same call is made again, this time expected to
      // succeed.
      platform::ScopedFault fault(c.ansi, ERROR_NOT_READY);
      EXPECT_EQ(c.call(), static_cast<LONG>(ERROR_NOT_READY));
    }
    EXPECT_EQ(c.call(), ERROR_SUCCESS);
    // Only the open and create cases set this handle. Clearing it after closing keeps the
    // following cases from closing it a second time.
    if (opened != nullptr) RegCloseKey(opened), opened = nullptr;
  }
  CloseHandle(snapshot);
  RegCloseKey(key);
}

}  // namespace
