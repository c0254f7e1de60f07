// The browser opener: the shell's open verb, the rundll32 fallback after
// access denied, the error of a refused address, and no program taken from
// the user's registry hive.
#include "installer/engine/browser_opener.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/file_object.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/registry/registry.h"

namespace {

class BrowserOpenerTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    platform::SetVersionRecordForTesting(platform::VersionRecord{});
    PlatformTest::TearDown();
  }
};

constexpr char16_t kAddress[] = u"https://www.example.com/support?q=Setup";

TEST_F(BrowserOpenerTest, AnAddressGoesToTheShellsOpenVerbAsItStands) {
  EXPECT_FALSE(NorvaleInstaller::OpenUrlInDefaultBrowser(kAddress));
  auto journal = platform::ShellJournalForTesting();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].verb, u"open");
  EXPECT_EQ(journal[0].file, kAddress);
  EXPECT_EQ(journal[0].parameters, u"");
  EXPECT_EQ(journal[0].show, SW_SHOWNORMAL);
}

TEST_F(BrowserOpenerTest, TheUsersOwnBrowserChoiceIsNeverStarted) {
  // A hive entry that names a program of the user's choosing; on Windows 8
  // the opener once started it, even from an elevated installer.
  platform::SetVersionRecordForTesting(platform::VersionRecord{.major = 6, .minor = 2, .build = 9200});
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t prog_id[] = u"PlantedHTML";
  RegSetValueExW(key, u"ProgId", 0, REG_SZ, reinterpret_cast<const BYTE*>(prog_id), sizeof prog_id);
  RegCloseKey(key);

  EXPECT_FALSE(NorvaleInstaller::OpenUrlInDefaultBrowser(kAddress));
  auto journal = platform::ShellJournalForTesting();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].file, kAddress);
}

TEST_F(BrowserOpenerTest, AccessDeniedFallsBackToTheUrlProtocolHandler) {
  // The address is refused once; the fallback names rundll32, which this
  // machine does not have, so its "file not found" is the cause.
  platform::ScopedFault refused("ShellExecuteW", ERROR_ACCESS_DENIED);
  Common::Error error = NorvaleInstaller::OpenUrlInDefaultBrowser(kAddress);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.GetCode(), file_error::kFileNotFound);
  EXPECT_EQ(error.GetCause().GetCode(), Common::kErrorSystemCode);
  EXPECT_EQ(error.GetCause().Node()->size, 0x80070000u | SE_ERR_FNF);
  EXPECT_EQ(platform::FaultCallCountForTesting("ShellExecuteW"), 2u);
}

TEST_F(BrowserOpenerTest, TheFallbackStartsTheSystemFoldersHandlerNeverOneBesideTheInstaller) {
  // The installer runs from a download folder that also holds a file named
  // like the handler host.
  std::filesystem::create_directories(root() + "/drive_c/Downloads");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Downloads/rundll32.exe");
  platform::SetProgramPathForTesting(root() + "/drive_c/Downloads/Palisor.exe");
  {
    platform::ScopedFault refused("ShellExecuteW", ERROR_ACCESS_DENIED);
    Common::Error error = NorvaleInstaller::OpenUrlInDefaultBrowser(kAddress);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCause().Node()->size, 0x80070000u | SE_ERR_FNF);
  }
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Windows/system32/rundll32.exe");
  {
    platform::ScopedFault refused("ShellExecuteW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(NorvaleInstaller::OpenUrlInDefaultBrowser(kAddress));
  }
  platform::SetProgramPathForTesting("");
  // The handler was started as a program, so nothing reached the journal.
  EXPECT_TRUE(platform::ShellJournalForTesting().empty());
}

TEST_F(BrowserOpenerTest, AShellFailureIsAnErrorWithTheShellsResultAsCause) {
  struct Case {
    DWORD error;
    std::uint32_t cause;
    std::uint64_t calls;
  };
  for (Case c : {Case{ERROR_FILE_NOT_FOUND, SE_ERR_FNF, 1}, Case{ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED, 2}}) {
    SCOPED_TRACE(c.error);
    platform::ClearFaultsForTesting();
    platform::ScopedFault always("ShellExecuteW", c.error, {.persistent = true});
    Common::Error error = NorvaleInstaller::OpenUrlInDefaultBrowser(kAddress);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), file_error::kFileNotFound);
    ASSERT_EQ(error.GetCause().GetCode(), Common::kErrorSystemCode);
    EXPECT_EQ(error.GetCause().Node()->size, 0x80070000u | c.cause);
    EXPECT_EQ(platform::FaultCallCountForTesting("ShellExecuteW"), c.calls);
  }
  EXPECT_TRUE(platform::ShellJournalForTesting().empty());
}

}  // namespace
