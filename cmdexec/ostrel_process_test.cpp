// Ostrel.exe run as the product runs it: installed in the product's folder,
// started with the command line the managers proxy writes, over the stand-in
// Mossbridge.dll registered in the common components folder, alone or
// several at once. The test reads the exit code, the clipboard (from this
// process, another than Ostrel's, which also holds it against Ostrel) and
// the trace log (also held open by a viewer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdexec/cmdexec_test_support.h"
#include "cmdexec/session_password_converter.h"
#include "platform/base/utf.h"
#include "platform/testing/clipboard_text.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"
#include "startup/startup_list.h"

namespace {

constexpr char16_t kProduct[] = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";
constexpr char kProductHost[] = "/drive_c/Program Files (x86)/Brenmark/Vaultkeep";
constexpr char kBaseFolderHost[] = "/drive_c/ProgramData/Brenmark/Vaultkeep/OnlineBackup";
constexpr char kLogHost[] = "/drive_c/ProgramData/Brenmark/Vaultkeep/Logs/Ostrel.log";
constexpr char16_t kCommonComponents[] = u"Software\\Brenmark\\Vaultkeep\\CommonComponents";
constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "S3cret-pw";
constexpr char16_t kBox[] = u"00112233445566778899AABBCCDDEEFF";

std::string Encoded(const std::string& password) {
  QStorage::ConverterEncode converter(1);
  const std::u16string wide = platform::ToUtf16(password);
  std::string out(converter.EncodedLength(wide), '\0');
  out.resize(converter.Encode(out.data(), out.size(), wide));
  return out;
}

class OstrelProcessTest : public cmdexec_testing::SessionSettingTest {
 protected:
  void SetUp() override {
    SessionSettingTest::SetUp();
    // The program and its resource package, as the product installs them.
    WriteHostFile(root() + kProductHost + "/Ostrel.exe", "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(std::u16string(kProduct) + u"\\Ostrel.exe", OSTREL_PATH), 0u);
    std::filesystem::copy_file(std::filesystem::path(OSTREL_PATH).parent_path() / "Ostrel.dat",
                               root() + kProductHost + "/Ostrel.dat");
    InstallMossbridge(MOSSBRIDGE_PATH);
    WriteConfig("<OBSessionUsername>" + std::string(kUser) + "</OBSessionUsername><OBSessionPassword>" +
                Encoded(kPassword) + "</OBSessionPassword>");
    platform::testing::PutOnClipboard(u"sentinel");
  }

  // Mossbridge.dll in the product's Sync folder, named by the common
  // components folder; the file stands for `built`.
  void InstallMossbridge(const std::string& built) {
    const std::u16string path = std::u16string(kProduct) + u"\\Sync\\Mossbridge.dll";
    WriteHostFile(root() + kProductHost + "/Sync/Mossbridge.dll", "the installed copy");
    ASSERT_EQ(platform::RecordInstalledProgram(path, built), 0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCommonComponents, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Mossbridge.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void UnregisterMossbridge() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCommonComponents, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, u"Mossbridge.dll");
    RegCloseKey(key);
    std::filesystem::remove(root() + kProductHost + "/Sync/Mossbridge.dll");
  }

  void WriteConfig(const std::string& children) {
    WriteHostFile(root() + kBaseFolderHost + "/config.xml",
                  "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ArchivingStorageSystemConfiguration>" +
                      children + "</ArchivingStorageSystemConfiguration>\r\n");
  }
  void WriteScript(const std::string& script) { WriteHostFile(root() + "/product/mossbridge.txt", script); }

  // Starts the installed program with these arguments; its process, or null.
  static HANDLE Start(const std::u16string& arguments) {
    std::u16string line = u"\"" + std::u16string(kProduct) + u"\\Ostrel.exe\"" + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << "not started: " << GetLastError();
      return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
  }
  // The exit code of a started program, once it has ended (a minute at most).
  static DWORD Finish(HANDLE process) {
    if (process == nullptr) return 0xFFFFFFFF;
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }
  // Runs the installed program with these arguments; its exit code.
  static DWORD Run(const std::u16string& arguments) { return Finish(Start(arguments)); }

  static std::string Wide(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
  }
  std::string Log() const { return platform::testing::ReadHostFile(root() + kLogHost); }
  // The log's error records (level 4), each its message.
  std::vector<std::string> LoggedErrors() const {
    std::vector<std::string> messages;
    const std::string log = Log();
    for (std::size_t at = log.find("level=\"4\""); at != std::string::npos; at = log.find("level=\"4\"", at + 1)) {
      const std::size_t start = log.find("message=\"", at) + 9;
      messages.push_back(log.substr(start, log.find('"', start) - start));
    }
    return messages;
  }
};

constexpr char kLink[] = "https://links.example.com/s/k7\xE2\x82\xAC\xC5\x82";  // "...k7€ł"
const std::string kFileRule = std::string("link\t") + platform::ToUtf8(kBox) +
                              "\tfile\tSYNC:\\Docs\\My file.txt\t" + kLink + "\n";
const std::string kLoginRule = std::string("login\t") + kUser + "\t" + kPassword + "\n";
const std::u16string kFileArguments = std::u16string(u" /command:get_public_link /box:") + kBox +
                                      u" /path:\"SYNC:\\Docs\\My file.txt\" /type:file";

TEST_F(OstrelProcessTest, TheLinkOfAFileIsLeftOnTheClipboardInBothTextFormats) {
  WriteScript(kLoginRule + kFileRule);
  EXPECT_EQ(Run(kFileArguments), 0u);
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), Wide(platform::ToUtf16(kLink)));
  // By the ANSI code page: the euro sign has a place there, the l with a
  // stroke has none.
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_TEXT), std::string("https://links.example.com/s/k7\x80?", 32) + '\0');
  const std::string log = Log();
  EXPECT_NE(log.find("<log"), std::string::npos);
  EXPECT_EQ(log.find("<event"), std::string::npos) << "nothing traced on success:\n" << log;
}

TEST_F(OstrelProcessTest, APathEndingInABackslashTakesTheRestOfTheLineAndTheItemCountsAsAFolder) {
  WriteScript(kLoginRule + "link\t" + platform::ToUtf8(kBox) +
              "\tfolder\tSYNC:\\Docs\" /type:file\thttps://links.example.com/f/docs\n");
  EXPECT_EQ(Run(std::u16string(u" /command:get_public_link /box:") + kBox + u" /path:\"SYNC:\\Docs\\\" /type:file"),
            0u);
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), Wide(u"https://links.example.com/f/docs"));
}

TEST_F(OstrelProcessTest, EveryFailureEndsWithExitCodeOneAnErrorRecordAndTheClipboardUntouched) {
  struct Case {
    const char* what;
    std::string config;  // "-": no config.xml; else the settings, empty for none
    std::string script;
    const char* mossbridge;  // "registered", "absent", or a built library it stands for
    std::u16string arguments;
    std::string traced;  // what the error record must hold
  } cases[] = {
      {"no config.xml", "-", kLoginRule + kFileRule, "registered", kFileArguments,
       "message=\"Error while opening configuration file .\""},
      {"no session in config.xml", "", kLoginRule + kFileRule, "registered", kFileArguments,
       "The user name or password is incorrect."},
      {"a refused login", "<OBSessionUsername>mallory</OBSessionUsername>", kLoginRule + kFileRule, "registered",
       kFileArguments, "The user name or password is incorrect."},
      {"a missing item", "same", kLoginRule, "registered", kFileArguments, "The item is not in the synced folder."},
      {"a file asked for as a folder", "same", kLoginRule + kFileRule, "registered",
       std::u16string(u" /command:get_public_link /box:") + kBox + u" /path:\"SYNC:\\Docs\\My file.txt\" /type:File",
       "The item is not in the synced folder."},
      {"no box and no path: asked for with empty texts", "same", kLoginRule + kFileRule, "registered",
       u" /command:get_public_link", "The item is not in the synced folder."},
      {"a network failure", "same", kLoginRule + kFileRule + "fail\tGetPublicLink\tnetwork\n", "registered",
       kFileArguments, "The online storage cannot be reached."},
      {"no Mossbridge.dll anywhere", "same", kLoginRule + kFileRule, "absent", kFileArguments,
       "module=\"20\" code=\"4001\""},
      {"a Mossbridge.dll without its entry points", "same", kLoginRule + kFileRule, STAND_IN_LIBRARY_PATH,
       kFileArguments, "module=\"20\" code=\"4002\""},
      {"an unknown command", "same", kLoginRule + kFileRule, "registered", u" /command:GET_PUBLIC_LINK",
       "Command 'GET_PUBLIC_LINK' is not found."},
      {"no arguments at all", "same", kLoginRule + kFileRule, "registered", u"", "Command '' is not found."},
      {"a malformed command line", "same", kLoginRule + kFileRule, "registered", u" command:get_public_link \"",
       "Command '' is not found."},
  };
  const std::string settings = "<OBSessionUsername>" + std::string(kUser) + "</OBSessionUsername><OBSessionPassword>" +
                               Encoded(kPassword) + "</OBSessionPassword>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(root() + kLogHost);
    if (c.config == "-") {
      std::filesystem::remove_all(root() + kBaseFolderHost);
    } else {
      WriteConfig(c.config == "same" ? settings : c.config);
    }
    WriteScript(c.script);
    if (std::string(c.mossbridge) == "absent") {
      UnregisterMossbridge();
    } else {
      InstallMossbridge(std::string(c.mossbridge) == "registered" ? MOSSBRIDGE_PATH : c.mossbridge);
    }
    platform::testing::PutOnClipboard(u"sentinel");
    EXPECT_EQ(Run(c.arguments), 1u);
    EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), Wide(u"sentinel"));
    const std::string log = Log();
    EXPECT_NE(log.find("<event id=\"1\" level=\"4\""), std::string::npos) << log;
    EXPECT_NE(log.find(c.traced), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password is never traced";
    EXPECT_EQ(log.find(Encoded(kPassword)), std::string::npos) << "nor its stored form";
  }
}

TEST_F(OstrelProcessTest, AClipboardHeldByAnotherWindowFailsTheCommand) {
  WriteScript(kLoginRule + kFileRule);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(Run(kFileArguments), 1u);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_NE(Log().find("The public link has not been copied to the Clipboard."), std::string::npos) << Log();
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), Wide(u"sentinel"));
}

TEST_F(OstrelProcessTest, AClipboardHeldForAMomentStillGetsTheLink) {
  WriteScript(kLoginRule + kFileRule);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE ostrel = Start(kFileArguments);
  // Long enough for the program to meet the held clipboard, well inside the
  // time it keeps trying.
  Sleep(700);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(Finish(ostrel), 0u) << Log();
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), Wide(platform::ToUtf16(kLink)));
}

// The log is appended to and shared: a log viewer holding it open does not
// keep a run's error out, and an earlier run's error stays.
TEST_F(OstrelProcessTest, AHeldLogStillGetsTheErrorAndKeepsTheEarlierOnes) {
  WriteScript(kLoginRule);
  EXPECT_EQ(Run(kFileArguments), 1u);
  HANDLE viewer = CreateFileW(u"C:\\ProgramData\\Brenmark\\Vaultkeep\\Logs\\Ostrel.log", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Run(u" /command:show_link"), 1u);
  EXPECT_EQ(Run(kFileArguments), 1u);
  CloseHandle(viewer);
  EXPECT_EQ(LoggedErrors(), (std::vector<std::string>{"The item is not in the synced folder.",
                                                      "Command 'show_link' is not found.",
                                                      "The item is not in the synced folder."}));
  const std::string log = Log();
  for (const char* id : {"<event id=\"1\"", "<event id=\"2\"", "<event id=\"3\""}) {
    EXPECT_NE(log.find(id), std::string::npos) << id << " in\n" << log;
  }
}

// Requests at once meet a clipboard held by another window. Held for a
// moment, they all wait for it and then put their links there in turn, the
// last one staying; held for longer than they wait, every one fails and
// every failure is in the log.
TEST_F(OstrelProcessTest, RequestsAtOnceEachEndWithTheirLinkOrTheirLoggedError) {
  for (const int count : {2, 8}) {
    std::string script = kLoginRule;
    std::vector<std::u16string> links, arguments;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      links.push_back(u"https://links.example.com/s/My report " + platform::ToUtf16(n));
      arguments.push_back(std::u16string(u" /command:get_public_link /box:") + kBox + u" /path:\"SYNC:\\Docs\\My report " +
                          platform::ToUtf16(n) + u".txt\" /type:file");
      script += "link\t" + platform::ToUtf8(kBox) + "\tfile\tSYNC:\\Docs\\My report " + n + ".txt\t" +
                platform::ToUtf8(links.back()) + "\n";
    }
    WriteScript(script);
    for (const bool moment : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (moment ? " requests, the clipboard held for a moment"
                                                   : " requests, the clipboard held throughout"));
      std::filesystem::remove(root() + kLogHost);
      platform::testing::PutOnClipboard(u"sentinel");
      ASSERT_TRUE(OpenClipboard(nullptr));
      std::vector<HANDLE> runs;
      for (const std::u16string& line : arguments) runs.push_back(Start(line));
      if (moment) {
        Sleep(500);
        ASSERT_TRUE(CloseClipboard());
      }
      std::vector<DWORD> codes;
      for (HANDLE run : runs) codes.push_back(Finish(run));
      if (!moment) ASSERT_TRUE(CloseClipboard());
      EXPECT_EQ(codes, std::vector<DWORD>(count, moment ? 0u : 1u));
      const std::vector<std::string> errors = LoggedErrors();
      if (moment) {
        EXPECT_TRUE(errors.empty()) << Log();
        const std::u16string last = platform::testing::ClipboardText();
        EXPECT_NE(std::find(links.begin(), links.end(), last), links.end()) << platform::ToUtf8(last);
      } else {
        EXPECT_EQ(errors, std::vector<std::string>(count, "The public link has not been copied to the Clipboard."))
            << Log();
        EXPECT_EQ(platform::testing::ClipboardText(), u"sentinel");
      }
    }
  }
}

TEST_F(OstrelProcessTest, WithoutItsCatalogueTheProgramDoesNotStart) {
  WriteScript(kLoginRule + kFileRule);
  std::filesystem::remove(root() + kProductHost + "/Ostrel.dat");
  EXPECT_EQ(Run(kFileArguments), static_cast<DWORD>(Common::kCatalogueExitCode));
  EXPECT_EQ(Log(), "") << "it stops before the entry opens its log";
  EXPECT_EQ(cmdexec_testing::ClipboardBytes(CF_UNICODETEXT), Wide(u"sentinel"));
}

}  // namespace

