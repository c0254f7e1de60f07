// The Windows Installer log of one install call and its summary copy.
#include "installer/engine/msi_log_holder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/engine/engine_error.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/install_ui.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"

namespace instmsi {
namespace {

namespace fs = std::filesystem;
using platform::ToUtf16;
using platform::ToUtf8;
using platform::testing::ReadHostFile;

// A UTF-16 file's text.
std::u16string Utf16Text(const std::string& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

// The lines of an error written into the log: its text, then its Win32
// cause's system text indented below it.
void ExpectErrorLines(const std::u16string& text, const std::u16string& first_line) {
  SCOPED_TRACE(ToUtf8(text));
  ASSERT_EQ(text.rfind(u"Error: " + first_line + u"\r\n  ", 0), 0u);
  std::u16string cause = text.substr(first_line.size() + 11);
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(cause.find(u"\r\n"), cause.size() - 2);
}

std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

class MsiLogHolderTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    platform::msi::ResetUiSettingsForTesting();
    fs::create_directories(root() + "/drive_c/logs");
  }
  void TearDown() override {
    platform::msi::ResetUiSettingsForTesting();
    PlatformTest::TearDown();
  }
  std::string LogHost() const { return root() + "/drive_c/logs/msi.log"; }
  std::string LogsFolder() const { return root() + "/drive_c/ProgramData/Brenmark/Vaultkeep/Logs"; }
  // The summary copies in the logs folder.
  std::vector<fs::path> Summaries() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(LogsFolder(), ec)) files.push_back(e.path());
    return files;
  }

  const std::u16string log_path_ = u"C:\\logs\\msi.log";
};

TEST_F(MsiLogHolderTest, LogsForTheHoldersLifeAndAppends) {
  {
    MsiLogHolder holder(log_path_.c_str());
    platform::msi::UiSettings s = platform::msi::CurrentUiSettings();
    EXPECT_EQ(s.log_mode, 0x1FDFu);
    EXPECT_EQ(s.log_file, log_path_);
    EXPECT_EQ(s.log_attributes, INSTALLLOGATTRIBUTES_APPEND);
  }
  EXPECT_EQ(platform::msi::CurrentUiSettings().log_mode, 0u);
  EXPECT_TRUE(platform::msi::CurrentUiSettings().log_file.empty());
}

TEST_F(MsiLogHolderTest, AFailureToLogIsWrittenIntoTheLogFile) {
  {
    platform::ScopedFault refused("MsiEnableLogW", ERROR_INVALID_PARAMETER);
    MsiLogHolder holder(log_path_.c_str());
  }
  ExpectErrorLines(Utf16Text(ReadHostFile(LogHost())), u"Failed to enable MSI log.");
}

TEST_F(MsiLogHolderTest, ErrorChainsAreIndentedLineByLine) {
  WriteHostFile(LogHost(), Utf16Bytes(u"earlier lines\r\n"));
  Common::Error innermost(0x1234000000000004, Common::MakeErrorCode(4, 9), u"The disk is full.");
  Common::Error inner(0x1234000000000001, Common::MakeErrorCode(4, 7), u"The file cannot be opened.");
  inner.SetCause(innermost);
  Common::Error silent(0x1234000000000002, Common::MakeErrorCode(4, 8));  // no text: no line
  silent.SetCause(inner);
  Common::Error outer(0x1234000000000003, Common::MakeErrorCode(0x62, 2), u"Installation has failed.");
  outer.SetCause(silent);
  MsiLogHolder writer(log_path_.c_str());
  writer.SetKind(4);
  writer.WriteErrorToLog(outer);
  EXPECT_EQ(ReadHostFile(LogHost()),
            Utf16Bytes(u"earlier lines\r\nError: Installation has failed.\r\n  The file cannot be opened.\r\n"
                       u"    The disk is full.\r\n"));
}

// Which runs leave a summary, and what it says of them.
TEST_F(MsiLogHolderTest, SummaryOfEachKindOfRun) {
  struct Case {
    std::int32_t kind;
    std::uint32_t result;  // 0xFFFFFFFF: none stored
    bool written;
    const char16_t* name;
    const char16_t* caption;
    const char16_t* message;
    const char16_t* details;  // "{0}" stands for the summary's own path
  };
  const Case cases[] = {
      {0, 0, true, u"ERROR_SUCCESS", u"Installation complete",
       u"Brenmark Vaultkeep 2015 build 18.0.6036 has been successfully installed.",
       u"The installation details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {0, 3010, true, u"ERROR_SUCCESS_REBOOT_REQUIRED", u"Installation complete",
       u"Brenmark Vaultkeep 2015 build 18.0.6036 has been successfully installed.",
       u"The installation details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {0, 1602, false, u"", u"", u"", u""},
      {0, 1603, false, u"", u"", u"", u""},
      {0, 0xFFFFFFFF, false, u"", u"", u"", u""},
      {1, 1603, true, u"", u"Update failed", u"Update of Brenmark Vaultkeep to build 18.0.6036 has failed.",
       u"The update details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {1, 1602, true, u"ERROR_INSTALL_USEREXIT", u"Update canceled",
       u"Update of Brenmark Vaultkeep to build 18.0.6036 has been canceled.",
       u"The update details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {1, 0, true, u"ERROR_SUCCESS", u"Update complete",
       u"Brenmark Vaultkeep has been successfully updated to build 18.0.6036.",
       u"The update details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {3, 0, true, u"ERROR_SUCCESS", u"Repair complete",
       u"Repair of Brenmark Vaultkeep 2015 build 18.0.6036 has been successfully repaired.",
       u"The repair details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {3, 1602, true, u"ERROR_INSTALL_USEREXIT", u"Repair canceled",
       u"Repair of Brenmark Vaultkeep 2015 build 18.0.6036 has been canceled.",
       u"The repair details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {3, 0xFFFFFFFF, true, u"ERROR_INSTALLATION_FAILED", u"Repair failed",
       u"Repair of Brenmark Vaultkeep 2015 build 18.0.6036 has failed.",
       u"The repair details have been saved to log. &lt;a href='{0}'>View log&lt;/a>"},
      {4, 0, true, u"ERROR_SUCCESS", u"", u"", u""},
      {2, 0, true, u"ERROR_SUCCESS", u"", u"", u""},
  };
  // Bytes of any kind are copied as they stand.
  const std::string log = Utf16Bytes(u"=== Logging started ===\r\n<&>\"") + std::string("\x00\xff", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " result " << c.result);
    fs::remove_all(LogsFolder());
    fs::create_directories(LogsFolder());
    WriteHostFile(LogHost(), log);
    {
      MsiLogHolder holder(log_path_.c_str());
      if (c.result != 0xFFFFFFFF) holder.SetResult(c.result);
      holder.SetKind(c.kind);
    }
    std::vector<fs::path> files = Summaries();
    ASSERT_EQ(files.size(), c.written ? 1u : 0u);
    if (!c.written) continue;
    std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("installer-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("installer-").size() + 36 + 4) << name;
    std::u16string windows = u"C:\\ProgramData\\Brenmark\\Vaultkeep\\Logs\\" + ToUtf16(name);
    std::u16string details = c.details;
    if (std::size_t at = details.find(u"{0}"); at != std::u16string::npos) details.replace(at, 3, windows);
    std::string expected = std::string("\xff\xfe", 2) +
                           Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\" ?>\r\n<msi_log result=\"" +
                                      std::u16string(c.name) + u"\" caption=\"" + c.caption + u"\" message=\"" +
                                      c.message + u"\" details=\"" + details + u"\">\r\n<content>\r\n\r\n") +
                           log + Utf16Bytes(u"</content>");
    EXPECT_EQ(ReadHostFile(files[0].string()), expected);
  }
}

TEST_F(MsiLogHolderTest, NothingToCopyOrNowhereToCopyItTo) {
  fs::create_directories(LogsFolder());
  {
    // An empty log: no summary.
    WriteHostFile(LogHost(), "");
    MsiLogHolder holder(log_path_.c_str());
    holder.SetResult(0);
  }
  EXPECT_TRUE(Summaries().empty());
  EXPECT_EQ(ReadHostFile(LogHost()), "");
  {
    // No log at all: the error makes one.
    MsiLogHolder holder(log_path_.c_str());
    holder.SetResult(0);
    fs::remove(LogHost());
  }
  ExpectErrorLines(Utf16Text(ReadHostFile(LogHost())), u"Failed to find MSI log file 'C:\\logs\\msi.log'.");
  EXPECT_TRUE(Summaries().empty());
  {
    // No logs folder: the copy cannot be made, which the log records.
    fs::remove_all(root() + "/drive_c/ProgramData/Brenmark");
    WriteHostFile(LogHost(), Utf16Bytes(u"log\r\n"));
    MsiLogHolder holder(log_path_.c_str());
    holder.SetResult(0);
  }
  std::u16string text = Utf16Text(ReadHostFile(LogHost()));
  ASSERT_EQ(text.rfind(u"log\r\n", 0), 0u);
  text = text.substr(5);
  std::size_t end = text.find(u"\r\n");
  ASSERT_NE(end, std::u16string::npos);
  std::u16string line = text.substr(0, end);
  EXPECT_EQ(line.rfind(u"Error: Failed to create copy of MSI log file "
                       u"'C:\\ProgramData\\Brenmark\\Vaultkeep\\Logs\\installer-", 0), 0u) << ToUtf8(line);
  EXPECT_EQ(line.substr(line.size() - 6), u".log'.") << ToUtf8(line);
  ExpectErrorLines(u"Error: x\r\n" + text.substr(end + 2), u"x");
}

}  // namespace
}  // namespace instmsi
