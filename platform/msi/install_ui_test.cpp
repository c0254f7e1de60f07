// The installer's per-process settings: internal user-interface level,
// external handlers, the log and the installer version.
#include "platform/msi/install_ui.h"

#include <gtest/gtest.h>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"

namespace {

// Exercises the process-wide installer settings through the public setters, checking both what a
// call answers and what CurrentUiSettings then reports. The settings outlive a single test, so the
// fixture resets them before and after each one, while the base fixture is up. Within a test the
// calls build on one another, so their order matters. The last test reaches the same functions
// through LoadLibraryW and GetProcAddress and shows that they act on the same state.
class InstallUiTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::msi::ResetUiSettingsForTesting();
  }
  void TearDown() override {
    platform::msi::ResetUiSettingsForTesting();
    PlatformTest::TearDown();
  }
};

// Only the addresses of these handlers matter: the tests register and compare them but start no
// install that would call them.
int WINAPI FirstStringHandler(LPVOID, UINT, LPCWSTR) { return 1; }
int WINAPI SecondStringHandler(LPVOID, UINT, LPCWSTR) { return 2; }
int WINAPI FirstRecordHandler(LPVOID, UINT, MSIHANDLE) { return 1; }

TEST_F(InstallUiTest, InternalLevelIsOnePerProcessAndRefusesUnknownLevels) {
  EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_DEFAULT);
  EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr), INSTALLUILEVEL_DEFAULT);
  EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_NONE);
  // The level is a plain int so that the table can hold values with no enumerator, such as 6 and
  // -1; the cast happens at the call.
  struct Case {
    int level;
    INSTALLUILEVEL answer;
  };
  // The rows run in order and share state. The level is NONE on entry and the first three rows are
  // refused, so the fourth still answers NONE. It stores 3 | 0x40 = 0x43, flag included, which the
  // fifth row gets back.
  const Case cases[] = {
      {6, INSTALLUILEVEL_NOCHANGE},
      {-1, INSTALLUILEVEL_NOCHANGE},
      {INSTALLUILEVEL_ENDDIALOG, INSTALLUILEVEL_NOCHANGE},  // a flag alone is no level
      {INSTALLUILEVEL_BASIC | INSTALLUILEVEL_PROGRESSONLY, INSTALLUILEVEL_NONE},
      {INSTALLUILEVEL_FULL, static_cast<INSTALLUILEVEL>(INSTALLUILEVEL_BASIC | INSTALLUILEVEL_PROGRESSONLY)},
      {INSTALLUILEVEL_DEFAULT, INSTALLUILEVEL_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(MsiSetInternalUI(static_cast<INSTALLUILEVEL>(c.level), nullptr), c.answer);
  }
  EXPECT_EQ(platform::msi::CurrentUiSettings().level, INSTALLUILEVEL_DEFAULT);
}

TEST_F(InstallUiTest, HandlersAnswerThePreviousOne) {
  int context = 0;
  EXPECT_EQ(MsiSetExternalUIW(&FirstStringHandler, INSTALLLOGMODE_PROGRESS, &context), nullptr);
  // 0x7FFF sets bits 0 to 14, one for each message kind up to INSTALLLOGMODE_SHOWDIALOG.
  EXPECT_EQ(MsiSetExternalUIW(&SecondStringHandler, 0x7FFF, &context), &FirstStringHandler);
  platform::msi::UiSettings s = platform::msi::CurrentUiSettings();
  EXPECT_EQ(s.string_filter, 0x7FFFu);
  EXPECT_EQ(s.string_context, &context);
  EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), &SecondStringHandler);

  // Starts out non-null so that the null check below proves the call wrote to it.
  INSTALLUI_HANDLER_RECORD previous = &FirstRecordHandler;
  EXPECT_EQ(MsiSetExternalUIRecord(&FirstRecordHandler, INSTALLLOGMODE_FILESINUSE, &context, &previous),
            ERROR_SUCCESS);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(MsiSetExternalUIRecord(nullptr, 0, nullptr, &previous), ERROR_SUCCESS);
  EXPECT_EQ(previous, &FirstRecordHandler);
  EXPECT_EQ(MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(InstallUiTest, LogSettings) {
  // 0x1FDF is bits 0 to 12 without bit 5 (INSTALLLOGMODE_FILESINUSE, 0x20): 0x1FFF - 0x20.
  EXPECT_EQ(MsiEnableLogW(0x1FDF, u"C:\\logs\\setup.log", INSTALLLOGATTRIBUTES_APPEND), ERROR_SUCCESS);
  platform::msi::UiSettings s = platform::msi::CurrentUiSettings();
  EXPECT_EQ(s.log_mode, 0x1FDFu);
  EXPECT_EQ(s.log_file, u"C:\\logs\\setup.log");
  EXPECT_EQ(s.log_attributes, INSTALLLOGATTRIBUTES_APPEND);

  EXPECT_EQ(MsiEnableLogW(INSTALLLOGMODE_ERROR, nullptr, 0), ERROR_INVALID_PARAMETER);
  // Attribute 4 is bit 2, just past the two defined flags, 1 and 2.
  EXPECT_EQ(MsiEnableLogW(INSTALLLOGMODE_ERROR, u"C:\\x.log", 4), ERROR_INVALID_PARAMETER);
  // Windows allows no "|" in a file name.
  EXPECT_EQ(MsiEnableLogW(INSTALLLOGMODE_ERROR, u"C:\\bad|name.log", 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platform::msi::CurrentUiSettings().log_file, u"C:\\logs\\setup.log");  // refused calls change nothing

  // Mode 0 is the one mode accepted without a file, and it also clears the stored path.
  EXPECT_EQ(MsiEnableLogW(0, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(platform::msi::CurrentUiSettings().log_mode, 0u);
  EXPECT_TRUE(platform::msi::CurrentUiSettings().log_file.empty());
}

TEST_F(InstallUiTest, VersionIsWindows7sUnlessTheMachineSaysOtherwise) {
  DLLVERSIONINFO info{sizeof(DLLVERSIONINFO), 0, 0, 0, 0};
  ASSERT_EQ(DllGetVersion(&info), 0);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.dwPlatformID, DLLVER_PLATFORM_NT);

  platform::msi::SetInstallerVersionForTesting({3, 1, 4000});
  ASSERT_EQ(DllGetVersion(&info), 0);
  EXPECT_EQ(info.dwMajorVersion, 3u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 4000u);

  // The structure is five DWORDs, 20 bytes, so this claims 16. 0x80070057 is E_INVALIDARG.
  info.cbSize = sizeof(DLLVERSIONINFO) - 4;
  EXPECT_EQ(DllGetVersion(&info), static_cast<HRESULT>(0x80070057u));
  EXPECT_EQ(DllGetVersion(nullptr), static_cast<HRESULT>(0x80070057u));
}

// Programs reach the entry points older installers lack through the system
// folder's msi.dll and GetProcAddress; a test can make one absent.
TEST_F(InstallUiTest, SystemModuleExportsTheLateBoundEntryPoints) {
  HMODULE msi = LoadLibraryW(u"C:\\Windows\\system32\\msi.dll");
  ASSERT_NE(msi, nullptr);
  // Another letter case, the SysWOW64 folder and the bare name without extension all have to give
  // the same module handle.
  EXPECT_EQ(LoadLibraryW(u"C:\\WINDOWS\\SysWOW64\\Msi.dll"), msi);
  EXPECT_EQ(LoadLibraryW(u"msi"), msi);
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\msi.dll"), nullptr);  // not the system folder: no such file
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  auto record = platform::ExportAs<UINT(WINAPI*)(INSTALLUI_HANDLER_RECORD, DWORD, LPVOID, PINSTALLUI_HANDLER_RECORD)>(
      GetProcAddress(msi, "MsiSetExternalUIRecord"));
  ASSERT_NE(record, nullptr);
  int context = 0;
  EXPECT_EQ(record(&FirstRecordHandler, INSTALLLOGMODE_FILESINUSE, &context, nullptr), ERROR_SUCCESS);
  // The handler set through the exported pointer shows up in the settings, so the export and the
  // direct call share one state.
  EXPECT_EQ(platform::msi::CurrentUiSettings().record_handler, &FirstRecordHandler);
  auto version = platform::ExportAs<HRESULT(WINAPI*)(DLLVERSIONINFO*)>(GetProcAddress(msi, "DllGetVersion"));
  ASSERT_NE(version, nullptr);
  DLLVERSIONINFO info{sizeof(DLLVERSIONINFO), 0, 0, 0, 0};
  EXPECT_EQ(version(&info), 0);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(GetProcAddress(msi, "MsiNoSuchFunction"), nullptr);
  {
    // Hides this one export until the block ends; DllGetVersion stays reachable meanwhile, and the
    // check after the block finds the hidden one back.
    platform::ScopedHiddenExport older_installer("msi.dll", "MsiSetExternalUIRecord");
    EXPECT_EQ(GetProcAddress(msi, "MsiSetExternalUIRecord"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddress(msi, "DllGetVersion"), nullptr);
  }
  EXPECT_NE(GetProcAddress(msi, "MsiSetExternalUIRecord"), nullptr);
  EXPECT_TRUE(FreeLibrary(msi));
}

}  // namespace
