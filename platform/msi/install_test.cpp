// Installs of real packages built with msibuild and gcab: install, upgrade,
// repair, change, removal, the messages the handlers receive, the log, the
// session of a running install, and the scenario's results with their
// rollback.
#include "platform/msi/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/install_package.h"
#include "platform/msi/install_ui.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/product_info.h"
#include "platform/msi/record.h"
#include "platform/msi/session.h"
#include "platform/msi/testing/install_fixture.h"
#include "platform/testing/pe_image.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using platform::ToUtf8;
using platform::ToUtf16;

using platform::testing::kAgentFolder;
using platform::testing::kAgentUpgradeCode;
// Installs, upgrades, repairs and removes small packages in a test environment, then compares
// files, registry values, product records, messages and return codes with expectations. The
// fixture registers Handlers as the external UI; it records what arrives and answers as the test
// has set it. MachineState folds the observable state into one string, which makes a rollback a
// comparison of two strings. Where a test loops over cases, it brings the machine back to its
// starting point in each round. The condition tests at the end call EvaluateCondition directly,
// without an install.
constexpr const char* kUpgradeCode = kAgentUpgradeCode;
constexpr const char* kCodeV1 = "{A1000000-0000-4000-8000-000000000001}";
constexpr const char* kCodeV2 = "{A2000000-0000-4000-8000-000000000002}";
constexpr const char16_t* kFolder = kAgentFolder;
constexpr const char16_t* kAgentKey = u"Software\\Maker\\Agent";

// One message as the string handler got it. The kind is the type shifted right by 24 bits, so
// comparisons shift the INSTALLMESSAGE_ constants the same way.
struct Message {
  UINT kind;  // the top byte
  std::u16string text;
};

// What the handlers saw and how they answer.
struct Handlers {
  std::vector<Message> messages;
  std::vector<std::vector<std::u16string>> files_in_use;  // record fields 0..n
  int progress_reply = 1;      // the answer to progress messages
  // The default 5 is Ignore, which lets the install go on where the error allows it; 2 is Cancel,
  // 3 Abort and 4 Retry.
  int error_reply = 5;         // to errors
  int record_reply = 1;        // to files-in-use records
  // Counted from 1 among the progress messages alone. The default -1 matches no count and so never
  // cancels.
  int cancel_at_progress = -1; // answer Cancel to the n-th progress message
  std::function<void()> on_error;  // runs before an error is answered
  int cancel_from = -1;        // answer Cancel to the n-th message of any kind and all after it
  // Asked at each message until it is true; the message's number then.
  std::function<bool()> landed;
  // Stays -1 until `landed` first returns true, and is not changed after that.
  int landed_at = -1;

  // Records the message first and chooses the reply afterwards, so messages answered with Cancel
  // are in the list as well.
  static int WINAPI OnText(LPVOID context, UINT type, LPCWSTR text) {
    auto* self = static_cast<Handlers*>(context);
    UINT kind = type >> 24;
    self->messages.push_back({kind, text != nullptr ? std::u16string(text) : u""});
    // Message numbers start at 1, as the current message has already been added.
    const int number = static_cast<int>(self->messages.size());
    if (self->landed && self->landed_at < 0 && self->landed()) self->landed_at = number;
    // Takes precedence over the replies below: once it applies, on_error is not run and
    // progress_reply and error_reply are not used.
    if (self->cancel_from > 0 && number >= self->cancel_from) return 2;
    if (kind == (INSTALLMESSAGE_PROGRESS >> 24)) {
      int n = 0;
      // Includes the message being answered, so cancel_at_progress = 1 cancels the very first one.
      for (const auto& m : self->messages) n += m.kind == kind;
      return n == self->cancel_at_progress ? 2 : self->progress_reply;
    }
    if (kind == (INSTALLMESSAGE_ERROR >> 24)) {
      // Runs before the reply, so a test can change the machine and then answer Retry.
      if (self->on_error) self->on_error();
      return self->error_reply;
    }
    return 1;
  }
  static int WINAPI OnRecord(LPVOID context, UINT type, MSIHANDLE record) {
    auto* self = static_cast<Handlers*>(context);
    std::vector<std::u16string> fields;
    // The field count leaves out field 0, hence the <= to take fields 0 to n.
    for (UINT i = 0; i <= MsiRecordGetFieldCount(record); ++i) {
      char16_t buffer[256] = {};
      DWORD size = 256;
      MsiRecordGetStringW(record, i, buffer, &size);
      fields.emplace_back(buffer, size);
    }
    self->files_in_use.push_back(fields);
    (void)type;
    return self->record_reply;
  }

  // Takes the full INSTALLMESSAGE_ constant and shifts it itself. The text needs to match only at
  // its start, so an empty `start` finds any message of that kind.
  bool Saw(UINT kind, const std::u16string& start) const {
    for (const auto& m : messages) {
      if (m.kind == kind >> 24 && m.text.rfind(start, 0) == 0) return true;
    }
    return false;
  }
};

class InstallTest : public platform::testing::AgentPackageTest {
 protected:
  void SetUp() override {
    AgentPackageTest::SetUp();
    platform::msi::ResetUiSettingsForTesting();
    // The built-in interface is silenced so that the handler registered next is what answers the
    // messages.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIW(&Handlers::OnText, 0x7FFF, &handlers_);
  }
  void TearDown() override {
    // The hook's context points at a local of the test body and the UI handler at handlers_, so
    // both are withdrawn before those objects are gone.
    platform::msi::SetInstallHookForTesting(nullptr, nullptr);
    platform::msi::ResetUiSettingsForTesting();
    AgentPackageTest::TearDown();
  }

  static bool KeyExists(const std::u16string& key) {
    HKEY k = nullptr;
    // Looks in the 32-bit view of the registry, the same view in which the removal test creates
    // its key.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(k);
    return true;
  }
  // Returns a failure as text such as "error 1605", the code for an unknown product. A test can
  // thus check for a missing product and for a version with the same string comparison.
  static std::string Info(const std::string& code, const char16_t* property) {
    std::u16string c = ToUtf16(code);
    char16_t buffer[512] = {};
    DWORD size = 512;
    UINT r = MsiGetProductInfoW(c.c_str(), property, buffer, &size);
    if (r != ERROR_SUCCESS) return "error " + std::to_string(r);
    return ToUtf8(std::u16string(buffer, size));
  }
  static INSTALLSTATE Feature(const std::string& code, const char16_t* feature) {
    return MsiQueryFeatureStateW(ToUtf16(code).c_str(), feature);
  }
  void Scenario(const std::string& text) { WriteScenario(text); }
  static UINT InstallPackage(const std::u16string& package, const char16_t* command_line = u"") {
    return MsiInstallProductW(package.c_str(), command_line);
  }
  // The machine's state an install may change: files, registry values, store.
  std::string MachineState() {
    // Nine fields joined by bars: three files, three registry values, the versions of both
    // products and whether the folder exists. Tests compare it with literals, so a change to the
    // order or number of fields must be carried over to them.
    std::string state;
    for (const char16_t* f : {u"main.exe", u"readme.txt", u"extra.dat"}) {
      state += FileText(std::u16string(kFolder) + f) + "|";
    }
    state += RegText(kAgentKey, u"Version") + "|" + RegText(kAgentKey, u"Folder") + "|" +
             RegText(std::u16string(kAgentKey) + u"\\Docs", u"Count") + "|";
    state += Info(kCodeV1, u"VersionString") + "|" + Info(kCodeV2, u"VersionString");
    // The overload with an error code is used so that a failed lookup counts as no folder instead
    // of throwing.
    std::error_code ec;
    state += fs::exists(HostOf(kFolder), ec) ? "|folder" : "|no folder";
    return state;
  }

  // Registered by address in SetUp. Tests reset it by assigning a fresh Handlers, which keeps the
  // address and with it the registration.
  Handlers handlers_;
};

TEST_F(InstallTest, InstallsFilesRegistryAndTheProductRecord) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  ASSERT_EQ(MsiEnableLogW(0x1FDF, u"C:\\logs\\install.log", 0), ERROR_SUCCESS);
  // The folder is made only after logging was enabled, so enabling it must not depend on the
  // folder; the log is read back at the end of the test.
  fs::create_directories(root() + "/drive_c/logs");
  ASSERT_EQ(InstallPackage(package, u"PIDKEY=1"), ERROR_SUCCESS);

  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), "main program v1");
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"readme.txt"), "read me v1");
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"extra.dat"), "<none>");  // level 3 is above INSTALLLEVEL
  EXPECT_EQ(RegText(kAgentKey, u"Version"), "1.0.0");
  EXPECT_EQ(RegText(kAgentKey, u"Folder"), ToUtf8(kFolder));
  EXPECT_EQ(RegText(std::u16string(kAgentKey) + u"\\Docs", u"Count"), "#3");

  EXPECT_EQ(Info(kCodeV1, u"InstalledProductName"), "Backup Agent");
  EXPECT_EQ(Info(kCodeV1, u"VersionString"), "1.0.0");
  EXPECT_EQ(Info(kCodeV1, u"AssignmentType"), "1");
  EXPECT_EQ(Info(kCodeV1, u"ProductID"), "12345-OEM");
  EXPECT_EQ(Info(kCodeV1, u"Publisher"), "Maker");
  // The installer keeps its own copy of the package. It must lie in the Installer folder and equal
  // the original byte for byte.
  std::string cached = Info(kCodeV1, u"LocalPackage");
  EXPECT_EQ(cached.rfind("C:\\Windows\\Installer\\", 0), 0u) << cached;
  EXPECT_EQ(FileText(ToUtf16(cached)), FileText(package));
  EXPECT_EQ(Feature(kCodeV1, u"Main"), INSTALLSTATE_LOCAL);
  EXPECT_EQ(Feature(kCodeV1, u"Docs"), INSTALLSTATE_LOCAL);
  EXPECT_EQ(Feature(kCodeV1, u"Extras"), INSTALLSTATE_ABSENT);
  // Room for a product code of 38 characters and its terminator.
  char16_t related[39] = {};
  ASSERT_EQ(MsiEnumRelatedProductsW(ToUtf16(kUpgradeCode).c_str(), 0, 0, related), ERROR_SUCCESS);
  EXPECT_EQ(ToUtf8(related), kCodeV1);

  // The messages, in the order Windows Installer sends them.
  ASSERT_FALSE(handlers_.messages.empty());
  EXPECT_EQ(handlers_.messages.front().kind, INSTALLMESSAGE_INITIALIZE >> 24);
  EXPECT_EQ(handlers_.messages.back().kind, INSTALLMESSAGE_TERMINATE >> 24);
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_COMMONDATA, u"1: 0 2: 1033 3: 1252 "));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 1 "));
  // The total can be split as 16 * 1000 + 52 + 3 * 50 = 16202. The 50 is the step in the next
  // expectation, and the 20 after that is the size main.exe shows in its action data.
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_PROGRESS, u"1: 0 2: 16202 3: 0 4: 1 "));  // 16 actions, 52 bytes, 3 rows
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_PROGRESS, u"1: 1 2: 50 3: 1 "));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_PROGRESS, u"1: 2 2: 20 "));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ACTIONSTART, u"Action "));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ACTIONDATA, u"File: main.exe,  Directory: C:\\Program Files (x86)\\Agent\\,  Size: 20"));
  EXPECT_FALSE(handlers_.Saw(INSTALLMESSAGE_ACTIONDATA, u"File: extra.dat"));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_INFO, u"Product: Backup Agent -- Installation completed successfully."));
  // The action's name stands behind a changing prefix in the text, so it is searched for inside
  // the message; Saw compares only the start.
  bool files_started = false;
  for (const auto& m : handlers_.messages) {
    if (m.kind == INSTALLMESSAGE_ACTIONSTART >> 24 && m.text.find(u": InstallFiles. Copying new files") != std::u16string::npos) {
      files_started = true;
    }
  }
  EXPECT_TRUE(files_started);

  // The log: UTF-16 without byte-order mark.
  std::string raw = FileText(u"C:\\logs\\install.log");
  std::string log;
  // Keeps the low byte of each UTF-16 unit, which is enough for the ASCII phrases looked for
  // below. An odd byte at the end would be ignored.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) log.push_back(raw[i]);
  EXPECT_EQ(log.rfind("=== Logging started: ", 0), 0u);
  EXPECT_NE(log.find("Product: Backup Agent -- Installation completed successfully."), std::string::npos);
  EXPECT_NE(log.find("Property(S): ProductVersion = 1.0.0"), std::string::npos);
  EXPECT_NE(log.find("MainEngineThread is returning 0"), std::string::npos);
  EXPECT_NE(log.find("=== Logging stopped: "), std::string::npos);
}

TEST_F(InstallTest, RemovalTakesAwayWhatTheInstallPutThereAndNothingElse) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  // A value the machine had before, in a key the package also writes.
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS);
  const char16_t mine[] = u"x";
  // The size includes the terminating null, which belongs to a REG_SZ value.
  RegSetValueExW(k, u"Mine", 0, REG_SZ, reinterpret_cast<const BYTE*>(mine), sizeof mine);
  RegCloseKey(k);
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  // Read while the product is still installed; after the removal the query fails and the path
  // would be lost.
  std::string cached = Info(kCodeV1, u"LocalPackage");
  // A file the package knows nothing of, in the product's folder. It must survive the removal and
  // so keeps the folder in place.
  std::ofstream(HostOf(std::u16string(kFolder) + u"user.txt")) << "the user's";

  ASSERT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_SUCCESS);
  EXPECT_EQ(Info(kCodeV1, u"VersionString"), "error 1605");
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), "<none>");
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"readme.txt"), "<none>");
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"user.txt"), "the user's");
  EXPECT_EQ(FileText(ToUtf16(cached)), "<none>");
  EXPECT_EQ(RegText(kAgentKey, u"Version"), "<none>");
  EXPECT_EQ(RegText(kAgentKey, u"Mine"), "x");
  EXPECT_FALSE(KeyExists(std::u16string(kAgentKey) + u"\\Docs"));  // made by the install, now empty
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_INFO, u"Product: Backup Agent -- Removal completed successfully."));

  // With nothing of the user's left, the folders go too.
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  // The second way to remove: by product code and a wanted state of absent, without naming the
  // package.
  ASSERT_EQ(MsiConfigureProductExW(ToUtf16(kCodeV1).c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, u""),
            ERROR_SUCCESS);
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), "<none>");
  // With the user's file gone, another install and removal shows that the removal itself deletes
  // the folder once nothing else is in it.
  fs::remove(HostOf(std::u16string(kFolder) + u"user.txt"));
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  ASSERT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_SUCCESS);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(HostOf(kFolder), ec));
}

TEST_F(InstallTest, ChangeAndRepair) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);

  // One command line adds a feature and removes another; Main is not named and must stay as it is.
  ASSERT_EQ(InstallPackage(package, u"ADDLOCAL=Extras REMOVE=Docs"), ERROR_SUCCESS);
  EXPECT_EQ(Feature(kCodeV1, u"Extras"), INSTALLSTATE_LOCAL);
  EXPECT_EQ(Feature(kCodeV1, u"Docs"), INSTALLSTATE_ABSENT);
  EXPECT_EQ(Feature(kCodeV1, u"Main"), INSTALLSTATE_LOCAL);
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"extra.dat"), "extra data v1");
  // Both the file and the registry value of Docs go, while the Version value checked below
  // remains.
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"readme.txt"), "<none>");
  EXPECT_EQ(RegText(std::u16string(kAgentKey) + u"\\Docs", u"Count"), "<none>");
  EXPECT_EQ(RegText(kAgentKey, u"Version"), "1.0.0");

  // A repair lays the files of the installed features down again, and no others.
  fs::remove(HostOf(std::u16string(kFolder) + u"main.exe"));
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL REINSTALLMODE=omus"), ERROR_SUCCESS);
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), "main program v1");
  // Docs was removed above, so a repair of all features must not bring its file back.
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"readme.txt"), "<none>");
  EXPECT_EQ(Feature(kCodeV1, u"Docs"), INSTALLSTATE_ABSENT);

  // Through the cached package, every feature locally.
  ASSERT_EQ(MsiConfigureProductExW(ToUtf16(kCodeV1).c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_LOCAL, nullptr),
            ERROR_SUCCESS);
  // Docs had been absent since the REMOVE=Docs above; asking for the whole product locally
  // installs it again.
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"readme.txt"), "read me v1");
  EXPECT_EQ(Feature(kCodeV1, u"Docs"), INSTALLSTATE_LOCAL);
}

TEST_F(InstallTest, UpgradeRemovesTheOlderProduct) {
  ASSERT_EQ(InstallPackage(Package("agent1", kCodeV1, "1.0.0", "v1")), ERROR_SUCCESS);
  // Taken before the upgrade, since the older product's record is gone afterwards.
  std::string old_cache = Info(kCodeV1, u"LocalPackage");
  std::u16string v2 = Package("agent2", kCodeV2, "1.5.0", "v2", true);
  ASSERT_EQ(InstallPackage(v2), ERROR_SUCCESS);
  EXPECT_EQ(Info(kCodeV1, u"VersionString"), "error 1605");
  EXPECT_EQ(Info(kCodeV2, u"VersionString"), "1.5.0");
  EXPECT_EQ(FileText(ToUtf16(old_cache)), "<none>");
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), "main program v2");
  EXPECT_EQ(RegText(kAgentKey, u"Version"), "1.5.0");
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ACTIONDATA, u"Found application: " + ToUtf16(kCodeV1)));
  char16_t related[39] = {};
  ASSERT_EQ(MsiEnumRelatedProductsW(ToUtf16(kUpgradeCode).c_str(), 0, 0, related), ERROR_SUCCESS);
  EXPECT_EQ(ToUtf8(related), kCodeV2);
  // Index 0 gave the new product and index 1 ends the list, so the older one is no longer related
  // to the upgrade code.
  EXPECT_EQ(MsiEnumRelatedProductsW(ToUtf16(kUpgradeCode).c_str(), 0, 1, related), ERROR_NO_MORE_ITEMS);
  // Removing the new version leaves nothing of either.
  ASSERT_EQ(InstallPackage(v2, u"REMOVE=ALL"), ERROR_SUCCESS);
  // The first six fields are files and registry values, then both products unknown and no folder:
  // a machine as it was before the first install.
  EXPECT_EQ(MachineState(), "<none>|<none>|<none>|<none>|<none>|<none>|error 1605|error 1605|no folder");
}

TEST_F(InstallTest, ScriptedResultsAndRepliesEndTheInstallAndRollBack) {
  std::u16string v1 = Package("agent1", kCodeV1, "1.0.0", "v1");
  std::u16string v2 = Package("agent2", kCodeV2, "1.5.0", "v2", true);
  // One way for an install to end early: the scripted scenario, the handler's replies and the code
  // the install must return.
  struct Case {
    const char* name;
    std::string scenario;
    int progress_reply, error_reply, cancel_at_progress;
    UINT result;
  };
  const Case cases[] = {
      {"another install running", "result 1618\n", 1, 5, -1, ERROR_INSTALL_ALREADY_RUNNING},
      {"scripted failure", "result 1603\n", 1, 5, -1, ERROR_INSTALL_FAILURE},
      {"another version", "result 1638\n", 1, 5, -1, ERROR_PRODUCT_VERSION},
      {"cancel at the first progress message", "", 1, 5, 1, ERROR_INSTALL_USEREXIT},
      {"cancel at a later progress message", "", 1, 5, 6, ERROR_INSTALL_USEREXIT},
      {"error cancelled", "error Error 1909. Could not create a shortcut.\n", 1, 2, -1, ERROR_INSTALL_FAILURE},
      {"error aborted", "error Error 1909. Could not create a shortcut.\n", 1, 3, -1, ERROR_INSTALL_FAILURE},
      {"fail after its error", "fail Error 1720. A script required for this install to complete could not be run.\n", 1, 5, -1, ERROR_INSTALL_FAILURE},
      {"only the second attempt fails", "attempt 2\nresult 1603\n", 1, 5, -1, ERROR_INSTALL_FAILURE},
  };
  ASSERT_EQ(InstallPackage(v1), ERROR_SUCCESS);  // attempt 1
  const std::string before = MachineState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the count of attempts anew for each case. The last one needs this: its repair is
    // attempt 1, and the upgrade that follows is attempt 2, the one scripted to fail.
    fs::remove(root() + "/msi/attempts");
    Scenario(c.scenario);
    handlers_ = Handlers{};
    handlers_.progress_reply = c.progress_reply;
    handlers_.error_reply = c.error_reply;
    handlers_.cancel_at_progress = c.cancel_at_progress;
    if (std::string(c.name) == "only the second attempt fails") {
      Scenario("attempt 2\nresult 1603\n");
      ASSERT_EQ(InstallPackage(v1, u"REINSTALL=ALL"), ERROR_SUCCESS);  // attempt 1 passes
    }
    EXPECT_EQ(InstallPackage(v2), c.result);
    // Doubles as the precondition of the next case, which again starts with the older product
    // installed.
    EXPECT_EQ(MachineState(), before);  // the older product, its files and its rows as they were
  }
  // An error answered Ignore lets the install go on.
  Scenario("error Error 1909. Could not create a shortcut.\n");
  handlers_ = Handlers{};
  // The fresh handlers answer errors with 5, Ignore, so the same scripted error that failed the
  // install above is now passed over.
  EXPECT_EQ(InstallPackage(v2), ERROR_SUCCESS);
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ERROR, u"Error 1909."));
  EXPECT_EQ(Info(kCodeV2, u"VersionString"), "1.5.0");
}

// A Cancel, whatever message it answers, ends the install with everything
// undone until the script has put the changes in place; from then on the
// installer no longer honours one and the install ends with its own result.
TEST_F(InstallTest, ACancelCountsUntilTheChangesAreInPlaceAndNoLonger) {
  std::u16string v1 = Package("agent1", kCodeV1, "1.0.0", "v1");
  std::u16string v2 = Package("agent2", kCodeV2, "1.5.0", "v2", true);
  ASSERT_EQ(InstallPackage(v1), ERROR_SUCCESS);
  // The state with only the older product installed, which each round starts from and which an
  // honoured Cancel must lead back to.
  const std::string before = MachineState();
  const std::u16string main_exe = std::u16string(kFolder) + u"main.exe";
  // The older product back, the newer gone.
  auto restore = [&] {
    // Must come first: the handlers of the last round may still answer Cancel and would end the
    // installs made here.
    handlers_ = Handlers{};
    if (Info(kCodeV2, u"VersionString") != "error 1605") {
      ASSERT_EQ(MsiConfigureProductExW(ToUtf16(kCodeV2).c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, u""), 0u);
    }
    if (Info(kCodeV1, u"VersionString") == "error 1605") {
      ASSERT_EQ(InstallPackage(v1), ERROR_SUCCESS);
    }
    ASSERT_EQ(MachineState(), before);
  };
  // The message that first finds the newer file in place, and the last one.
  handlers_ = Handlers{};
  // Checked at each message, so landed_at becomes the number of the first message sent with the
  // new file already on disk.
  handlers_.landed = [&] { return FileText(main_exe) == "main program v2"; };
  ASSERT_EQ(InstallPackage(v2), ERROR_SUCCESS);
  const int landed = handlers_.landed_at;
  // The message count of an uncancelled upgrade, which bounds the loop below.
  const int last = static_cast<int>(handlers_.messages.size());
  // Makes sure that at least one round cancels early enough to be honoured.
  ASSERT_GT(landed, 1);
  ASSERT_LE(landed, last);
  restore();
  const std::string after = [&] {
    // EXPECT and not ASSERT, because this lambda returns a string and a fatal assertion can only
    // leave a void function.
    EXPECT_EQ(InstallPackage(v2), ERROR_SUCCESS);
    std::string state = MachineState();
    restore();
    return state;
  }();
  for (int from = 1; from <= last; ++from) {
    SCOPED_TRACE("Cancel from message " + std::to_string(from) + " of " + std::to_string(last) +
                 ", the changes in place at " + std::to_string(landed));
    handlers_ = Handlers{};
    handlers_.cancel_from = from;
    // If the file is in place at message 40, a Cancel from message 39 undoes the upgrade, while
    // one from message 40 comes too late and the install succeeds.
    const bool honoured = from < landed;
    EXPECT_EQ(InstallPackage(v2), honoured ? ERROR_INSTALL_USEREXIT : ERROR_SUCCESS);
    EXPECT_EQ(MachineState(), honoured ? before : after);
    restore();
    // After a failure the machine may not be in its starting state, and the remaining rounds would
    // only repeat the error.
    if (HasFailure()) break;
  }
}

// Failures while the install puts its changes on the machine: what was
// already changed (the older product removed, new files written) is undone.
TEST_F(InstallTest, FailureWhileApplyingUndoesWhatWasDone) {
  std::u16string v1 = Package("agent1", kCodeV1, "1.0.0", "v1");
  std::u16string v2 = Package("agent2", kCodeV2, "1.5.0", "v2", true);
  ASSERT_EQ(InstallPackage(v1), ERROR_SUCCESS);
  const std::string before = MachineState();
  // Guards the comparisons below: if the first install had put nothing there, an unchanged state
  // would prove nothing.
  ASSERT_EQ(before.rfind("main program v1|read me v1|<none>|1.0.0|", 0), 0u) << before;
  std::string cached = Info(kCodeV1, u"LocalPackage");
  // Makes a registry write fail while the upgrade is being applied, which shows up as error 1406.
  platform::InjectFaultForTesting("RegSetValueExW", ERROR_ACCESS_DENIED);
  // The handler answers errors with Ignore here, yet the failed write still ends the install.
  EXPECT_EQ(InstallPackage(v2), ERROR_INSTALL_FAILURE);
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ERROR, u"Error 1406."));
  EXPECT_EQ(MachineState(), before);
  // The older product's cached package is not part of MachineState and is checked on its own.
  EXPECT_EQ(FileText(ToUtf16(cached)), FileText(v1));
  // A package whose cabinet is gone cannot lay its files down.
  Run(std::string(MSIBUILD_PATH) + " " + Quote(PackageHostPath("agent2")) + " -q " +
      Quote("UPDATE `Media` SET `Cabinet`='missing.cab'"));
  // The Media table now names a cabinet that does not exist, so this failure comes from the source
  // files and not from the registry.
  EXPECT_EQ(InstallPackage(v2), ERROR_INSTALL_FAILURE);
  EXPECT_EQ(MachineState(), before);
}

// A cabinet beside the package that is not there is a source file not
// found (1311), and the install fails unless it is put there for a Retry.
TEST_F(InstallTest, AMissingCabinetIsASourceFileNotFound) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  Run(std::string(MSIBUILD_PATH) + " " + Quote(PackageHostPath("agent1")) + " -q " +
      Quote("UPDATE `Media` SET `Cabinet`='data.cab'"));
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE, u"C:\\pkg\\install.log", 0), ERROR_SUCCESS);
  const std::u16string expected = u"Error 1311. Source file not found: C:\\pkg\\data.cab.";
  const std::string empty = MachineState();
  // Both replies end in the same failure; they differ in how often the error is raised before
  // that.
  for (int reply : {2 /* Cancel */, 4 /* Retry, ten times */}) {
    SCOPED_TRACE(reply);
    handlers_ = Handlers{};
    handlers_.error_reply = reply;
    EXPECT_EQ(InstallPackage(package), ERROR_INSTALL_FAILURE);
    int errors = 0;
    for (const auto& m : handlers_.messages) errors += m.kind == INSTALLMESSAGE_ERROR >> 24;
    // Cancel ends the install at the first error. Retry raises it again each time, until the
    // install gives up after ten.
    EXPECT_EQ(errors, reply == 2 ? 1 : 10);
    EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ERROR, expected));
    // A cabinet that is absent must not be reported as one that is damaged.
    EXPECT_FALSE(handlers_.Saw(INSTALLMESSAGE_ERROR, u"Error 1335."));
    EXPECT_EQ(MachineState(), empty);
  }
  std::string raw = FileText(u"C:\\pkg\\install.log"), log;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) log.push_back(raw[i]);
  EXPECT_NE(log.find(ToUtf8(expected)), std::string::npos) << log;
  EXPECT_NE(log.find("MainEngineThread is returning 1603"), std::string::npos) << log;

  // The cabinet put in place before the Retry: the install goes on.
  handlers_ = Handlers{};
  handlers_.error_reply = 4;
  // Runs before the Retry is returned, so the next try finds the cabinet. copy_file throws when
  // the target exists, so this works for one error only, and one is all there should be.
  handlers_.on_error = [&] { fs::copy_file(root() + "/cab-agent1/data.cab", root() + "/drive_c/pkg/data.cab"); };
  EXPECT_EQ(InstallPackage(package), ERROR_SUCCESS);
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), "main program v1");
}

TEST_F(InstallTest, ScriptedMessagesReachTheHandlers) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  Scenario("warning Disk is nearly full.\n"
           "info CA_ERROR_TEXT:Something the product's action says\n"
           "filesinuse {B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}|Close these programs|a.exe|a.exe|b.exe\n"
           "outofdiskspace Out of disk space\n"
           "result 3010\n");
  // The record handler is registered for files-in-use messages alone; the other kinds still go to
  // the string handler.
  MsiSetExternalUIRecord(&Handlers::OnRecord, INSTALLLOGMODE_FILESINUSE, &handlers_, nullptr);
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS_REBOOT_REQUIRED);
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_WARNING, u"Disk is nearly full."));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_INFO, u"CA_ERROR_TEXT:Something the product's action says"));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_OUTOFDISKSPACE, u"Out of disk space"));
  ASSERT_EQ(handlers_.files_in_use.size(), 1u);
  // The bars of the scripted line separate the record's fields, with the part before the first bar
  // as field 0. The repeated a.exe must arrive twice.
  EXPECT_EQ(handlers_.files_in_use[0],
            (std::vector<std::u16string>{u"{B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}", u"Close these programs", u"a.exe",
                                         u"a.exe", u"b.exe"}));
  // The record handler answered, so the string handler was not offered it.
  EXPECT_FALSE(handlers_.Saw(INSTALLMESSAGE_FILESINUSE, u""));
  EXPECT_EQ(Info(kCodeV1, u"VersionString"), "1.0.0");

  // Cancel to the files-in-use record, to the warning: the user ended it.
  for (const char* script : {"filesinuse x|a.exe\n", "warning w\n"}) {
    SCOPED_TRACE(script);
    Scenario(script);
    // Answers the files-in-use record with Cancel, which serves the first of the two scripts.
    handlers_.record_reply = 2;
    // Replaces the string handler by one that answers Cancel to warnings and OK to the rest, which
    // serves the second script. The messages are no longer recorded.
    MsiSetExternalUIW([](LPVOID, UINT type, LPCWSTR) -> int { return (type >> 24) == 2 ? 2 : 1; }, 0x7FFF, nullptr);
    EXPECT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_INSTALL_USEREXIT);
    // The cancelled removal leaves the product installed, which the next round also needs.
    EXPECT_EQ(Info(kCodeV1, u"VersionString"), "1.0.0");
  }
}

// What the hook read from the session. It is copied out because the session ends with the install,
// before the test can check it.
struct SessionSeen {
  std::u16string name, folder, formatted, quoted, file_forms;
  UINT set_result = 0;
};

TEST_F(InstallTest, SessionOfTheRunningInstall) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  Scenario("info hook\n");
  SessionSeen seen;
  platform::msi::SetInstallHookForTesting(
      [](MSIHANDLE session, void* context) {
        // The hook is a plain function pointer and cannot capture, so its results travel through
        // the context.
        auto* s = static_cast<SessionSeen*>(context);
        auto get = [&](const char16_t* name) {
          char16_t buffer[256] = {};
          DWORD size = 256;
          MsiGetPropertyW(session, name, buffer, &size);
          return std::u16string(buffer, size);
        };
        EXPECT_EQ(session, platform::msi::RunningInstallSession());
        s->name = get(u"ProductName");
        s->quoted = get(u"NOTE");
        char16_t buffer[256] = {};
        DWORD size = 256;
        MsiGetTargetPathW(session, u"INSTALLDIR", buffer, &size);
        s->folder.assign(buffer, size);
        // Each call overwrites the size with the length it found, so the full room is given again
        // before the next one.
        size = 256;
        EXPECT_EQ(MsiGetTargetPathW(session, u"NOSUCHDIR", buffer, &size), ERROR_DIRECTORY);
        // Checked twice: by the result code, and by [CUSTOM] in the record formatted below.
        s->set_result = MsiSetPropertyW(session, u"CUSTOM", u"set by action");
        MSIHANDLE record = MsiCreateRecord(1);
        // Field 0 is the template. [1] takes field 1 of the record, while names in brackets are
        // properties of the session.
        MsiRecordSetStringW(record, 0, u"[ProductName] [1] in [INSTALLDIR] ([CUSTOM])");
        MsiRecordSetStringW(record, 1, u"1.0");
        size = 256;
        MsiFormatRecordW(session, record, buffer, &size);
        s->formatted.assign(buffer, size);
        // [#...] asks for the path of a file and [$...] for the folder of a component; both depend
        // on whether the component is being installed.
        MsiRecordSetStringW(record, 0, u"[#main.exe]|[$DocsComp]|[#extra.dat]|[$ExtrasComp]|[#nosuch]");
        size = 256;
        MsiFormatRecordW(session, record, buffer, &size);
        s->file_forms.assign(buffer, size);
        MsiCloseHandle(record);
      },
      &seen);
  // Inside a quoted value a doubled quote stands for one, so the property becomes: say "hi" twice.
  ASSERT_EQ(InstallPackage(package, u"NOTE=\"say \"\"hi\"\" twice\""), ERROR_SUCCESS);
  EXPECT_EQ(seen.name, u"Backup Agent");
  EXPECT_EQ(seen.quoted, u"say \"hi\" twice");
  EXPECT_EQ(seen.folder, kFolder);
  EXPECT_EQ(seen.set_result, ERROR_SUCCESS);
  EXPECT_EQ(seen.formatted, u"Backup Agent 1.0 in C:\\Program Files (x86)\\Agent\\ (set by action)");
  // Files and folders of local components; Extras is not installed.
  EXPECT_EQ(seen.file_forms, u"C:\\Program Files (x86)\\Agent\\main.exe|C:\\Program Files (x86)\\Agent\\|||");
  // Once the install has returned there is no running session, and a property can no longer be
  // read through a handle.
  EXPECT_EQ(platform::msi::RunningInstallSession(), 0u);
  DWORD size = 0;
  EXPECT_EQ(MsiGetPropertyW(1, u"ProductName", nullptr, &size), ERROR_INVALID_HANDLE);
}

// What an install does with a file already at its target: the installer's
// versioning rules, and the REINSTALLMODE letters that override them.
TEST_F(InstallTest, FileVersionsDecideWhetherAFileIsReplaced) {
  using platform::testing::PeWithVersion;
  auto pe = [](std::uint64_t version) { return PeWithVersion({{0x0409, 0x04B0, {{u"FileVersion", u"x"}}}}, version); };
  // Four parts of 16 bits with the major number on top: 0x0001000000000001 is version 1.0.0.1.
  constexpr std::uint64_t k1 = 0x0001000000000000, k1_0_0_1 = 0x0001000000000001, k2 = 0x0002000000000000,
                          k3 = 0x0003000000000000;
  struct Case {
    const char* name;
    std::string existing;         // what stands at the target before; empty: nothing
    std::string package_version;  // main.exe's Version column
    std::uint64_t package_file;   // the version resource of the package's main.exe; 0: a text file
    const char16_t* command_line;
    bool replaced;
  };
  // By default a file is replaced if its version is lower or if it has none. Mode e also replaces
  // an equal version, d any different one and a whatever is there, while p leaves an existing file
  // alone. A file in the package without a version does not replace one that has a version.
  const Case cases[] = {
      {"nothing there", "", "2.0.0.0", k2, u"", true},
      {"older version", pe(k1), "2.0.0.0", k2, u"", true},
      {"newer version", pe(k3), "2.0.0.0", k2, u"", false},
      {"equal version", pe(k2), "2.0.0.0", k2, u"", false},
      {"equal version, mode e", pe(k2), "2.0.0.0", k2, u"REINSTALLMODE=emus", true},
      {"newer version, mode d", pe(k3), "2.0.0.0", k2, u"REINSTALLMODE=dmus", true},
      {"equal version, mode d", pe(k2), "2.0.0.0", k2, u"REINSTALLMODE=dmus", false},
      {"newer version, mode a", pe(k3), "2.0.0.0", k2, u"REINSTALLMODE=amus", true},
      {"older version, mode p", pe(k1), "2.0.0.0", k2, u"REINSTALLMODE=pmus", false},
      {"lowest part higher", pe(k1), "1.0.0.1", k1_0_0_1, u"", true},
      {"lowest part lower", pe(k1_0_0_1), "1.0.0.0", k1, u"", false},
      {"two-part version", pe(k1), "2.0", k2, u"", true},
      {"unversioned file there", "a text", "2.0.0.0", k2, u"", true},
      {"unversioned package file", pe(k1), "", 0, u"", false},
      {"both unversioned", "a text", "", 0, u"", true},
  };
  const std::u16string target = std::u16string(kFolder) + u"main.exe";
  std::map<std::string, std::u16string> packages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Extras extras;
    extras.main_version = c.package_version;
    extras.main_exe = c.package_file != 0 ? pe(c.package_file) : "main program";
    // Cases that share a version column and a file share one package, so each combination is built
    // once.
    std::string key = c.package_version + "/" + std::to_string(c.package_file);
    if (!packages.count(key)) {
      packages[key] = Package("ver" + std::to_string(packages.size()), kCodeV1, "1.0.0", "v", false, extras);
    }
    if (!c.existing.empty()) {
      // The product is not installed yet, so its folder has to be made for the file that stands
      // there first.
      fs::create_directories(HostOf(kFolder));
      std::ofstream(HostOf(target), std::ios::binary) << c.existing;
    }
    ASSERT_EQ(InstallPackage(packages[key], c.command_line), ERROR_SUCCESS);
    EXPECT_EQ(FileText(target), c.replaced ? extras.main_exe : c.existing);
    // The message about copying main.exe must appear exactly when the file is replaced.
    EXPECT_EQ(handlers_.Saw(INSTALLMESSAGE_ACTIONDATA, u"File: main.exe,"), c.replaced);
    // A file the install left alone is not its to take away.
    handlers_ = Handlers{};
    ASSERT_EQ(InstallPackage(packages[key], u"REMOVE=ALL"), ERROR_SUCCESS);
    // A file that was replaced belongs to the product and goes with it; one that was left alone
    // stays as it was.
    EXPECT_EQ(FileText(target), c.replaced ? "<none>" : c.existing);
    // Clears a file the removal kept, so the next case starts with nothing at the target.
    fs::remove(HostOf(target));
  }
}

TEST_F(InstallTest, RepairKeepsANewerFileUnlessAskedToReplaceAll) {
  using platform::testing::PeWithVersion;
  const std::string v2 = PeWithVersion({{0x0409, 0x04B0, {}}}, 0x0002000000000000);
  const std::string v3 = PeWithVersion({{0x0409, 0x04B0, {}}}, 0x0003000000000000);
  Extras extras;
  extras.main_exe = v2;
  extras.main_version = "2.0.0.0";
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1", false, extras);
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  const std::u16string target = std::u16string(kFolder) + u"main.exe";
  std::ofstream(HostOf(target), std::ios::binary | std::ios::trunc) << v3;  // a later fix put there
  fs::remove(HostOf(std::u16string(kFolder) + u"readme.txt"));
  // An ordinary repair restores the missing readme.txt but leaves the newer main.exe in place.
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL"), ERROR_SUCCESS);
  EXPECT_EQ(FileText(target), v3);
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"readme.txt"), "read me v1");
  // The letter a replaces files whatever their version, so this goes back to 2.0.0.0.
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL REINSTALLMODE=amus"), ERROR_SUCCESS);
  EXPECT_EQ(FileText(target), v2);
  // The repaired product still removes whole.
  ASSERT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_SUCCESS);
  EXPECT_EQ(MachineState(), "<none>|<none>|<none>|<none>|<none>|<none>|error 1605|error 1605|no folder");
}

// The older product goes before the new one lays its files down, so even a
// higher version of its file gives way.
TEST_F(InstallTest, UpgradeReplacesTheOlderProductsFilesWhateverTheirVersion) {
  using platform::testing::PeWithVersion;
  Extras older, newer;
  older.main_exe = PeWithVersion({{0x0409, 0x04B0, {}}}, 0x0003000000000000);
  older.main_version = "3.0.0.0";
  newer.main_exe = PeWithVersion({{0x0409, 0x04B0, {}}}, 0x0002000000000000);
  newer.main_version = "2.0.0.0";
  ASSERT_EQ(InstallPackage(Package("agent1", kCodeV1, "1.0.0", "v1", false, older)), ERROR_SUCCESS);
  ASSERT_EQ(InstallPackage(Package("agent2", kCodeV2, "1.5.0", "v2", true, newer)), ERROR_SUCCESS);
  EXPECT_EQ(FileText(std::u16string(kFolder) + u"main.exe"), newer.main_exe);
  EXPECT_EQ(Info(kCodeV1, u"VersionString"), "error 1605");
}

// Which installed products of the upgrade code each Upgrade row finds, at
// the ends of its version range: the ends count only when marked inclusive,
// and the fourth field of a version is not compared.
TEST_F(InstallTest, UpgradeRangeEndsAtTheirBoundaries) {
  // Chosen around the ends 1.0.0 and 2.0.0: below, exactly on, on with a fourth field, and beyond.
  // The expected lists below refer to them by index.
  const char* versions[] = {"0.9.9", "1.0.0", "1.0.0.5", "1.5.0", "2.0.0", "2.0.0.7", "2.0.1"};
  std::vector<std::u16string> codes;
  for (std::size_t i = 0; i < std::size(versions); ++i) {
    platform::msi::InstalledProduct p;
    p.product_code = ToUtf16("{B0000000-0000-4000-8000-00000000000" + std::to_string(i) + "}");
    p.upgrade_code = ToUtf16(kUpgradeCode);
    p.name = u"Older agent";
    p.version = ToUtf16(versions[i]);
    // Only the product's record is registered. Detection needs no files, so no package has to be
    // built for these.
    ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), ERROR_SUCCESS);
    codes.push_back(p.product_code);
  }
  Extras extras;
  const std::string code = kUpgradeCode;
  // The numbers are sums of attribute flags: 2 only detects, 256 includes the lower end and 512
  // the upper. Thus 258 is detection with an inclusive minimum and 514 detection with an inclusive
  // maximum.
  extras.upgrade_rows = {code + "\t1.0.0\t\t\t2\t\tMIN_EXCLUSIVE", code + "\t1.0.0\t\t\t258\t\tMIN_INCLUSIVE",
                         code + "\t\t2.0.0\t\t2\t\tMAX_EXCLUSIVE", code + "\t\t2.0.0\t\t514\t\tMAX_INCLUSIVE"};
  std::u16string package = Package("agent3", kCodeV2, "3.0.0", "v3", false, extras);
  Scenario("info read the properties\n");
  std::map<std::u16string, std::u16string> found;
  // The properties exist only while the install runs, so the hook copies them out.
  platform::msi::SetInstallHookForTesting(
      [](MSIHANDLE session, void* context) {
        auto* out = static_cast<std::map<std::u16string, std::u16string>*>(context);
        for (const char16_t* name : {u"MIN_EXCLUSIVE", u"MIN_INCLUSIVE", u"MAX_EXCLUSIVE", u"MAX_INCLUSIVE"}) {
          char16_t buffer[512] = {};
          DWORD size = 512;
          MsiGetPropertyW(session, name, buffer, &size);
          (*out)[name] = std::u16string(buffer, size);
        }
      },
      &found);
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  // Builds the text a property should hold: the product codes in index order, separated by
  // semicolons.
  auto list = [&](std::vector<int> indexes) {
    std::u16string text;
    for (int i : indexes) text += (text.empty() ? u"" : u";") + codes[static_cast<std::size_t>(i)];
    return text;
  };
  EXPECT_EQ(found[u"MIN_EXCLUSIVE"], list({3, 4, 5, 6}));
  EXPECT_EQ(found[u"MIN_INCLUSIVE"], list({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(found[u"MAX_EXCLUSIVE"], list({0, 1, 2, 3}));
  EXPECT_EQ(found[u"MAX_INCLUSIVE"], list({0, 1, 2, 3, 4, 5}));
  // Detected only: every older product is still installed.
  for (const auto& c : codes) EXPECT_EQ(Info(ToUtf8(c), u"ProductName"), "Older agent");
}

// Messages of a custom action reach the handlers when its action runs, and
// not at all when its condition keeps it from running.
TEST_F(InstallTest, ScriptedMessagesAtANamedAction) {
  Extras extras;
  // Action, condition and sequence number. NOSUCHPROPERTY is never set, so the second condition is
  // false.
  extras.actions = {"CA_AskUser\tNOT Installed\t5100", "CA_Never\tNOSUCHPROPERTY\t5200"};
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1", false, extras);
  Scenario("info sent before finalizing\n"
           "at CA_AskUser\n"
           "user Shall the agent start now?\n"
           "at CA_Never\n"
           "info never sent\n");
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  // Keeps only the messages whose order matters, so the comparison below does not depend on the
  // many others.
  std::vector<std::u16string> order;
  for (const auto& m : handlers_.messages) {
    if (m.kind == INSTALLMESSAGE_USER >> 24) order.push_back(u"user");
    if (m.kind == INSTALLMESSAGE_INFO >> 24 && m.text == u"sent before finalizing") order.push_back(u"default");
    if (m.kind == INSTALLMESSAGE_INFO >> 24 && m.text == u"never sent") order.push_back(u"never");
    if (m.kind == INSTALLMESSAGE_ACTIONSTART >> 24) {
      for (const char16_t* action : {u"CA_AskUser", u"WriteRegistryValues", u"InstallFinalize", u"CA_Never"}) {
        if (m.text.find(u": " + std::u16string(action) + u".") != std::u16string::npos) order.push_back(action);
      }
    }
  }
  // The question comes right after its action has started. The message without an "at" line is
  // sent just before InstallFinalize, and CA_Never yields neither a start nor a message.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"WriteRegistryValues", u"CA_AskUser", u"user", u"default",
                                                u"InstallFinalize"}));
  // Installed now, so the action's condition is false and it asks nothing.
  handlers_ = Handlers{};
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL"), ERROR_SUCCESS);
  EXPECT_FALSE(handlers_.Saw(INSTALLMESSAGE_USER, u""));
  EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_INFO, u"sent before finalizing"));
}

// With a feature-state property the level decides nothing: only the
// features named change, a local one with its parents, a removed one with
// its children; a disabled feature (level 0) is never installed.
TEST_F(InstallTest, FeatureStatePropertiesInstallOnlyTheFeaturesTheyName) {
  Extras tree;
  // Main, Docs and Extras form a chain of parent and child with levels 1, 1 and 3; Off stands
  // apart with level 0.
  tree.feature_rows = {"Main\t\tMain\t\t1\t1\tINSTALLDIR\t0", "Docs\tMain\tDocs\t\t2\t1\tINSTALLDIR\t0",
                       "Extras\tDocs\tExtras\t\t3\t3\tINSTALLDIR\t0", "Off\t\tOff\t\t4\t0\tINSTALLDIR\t0"};
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1", false, tree);
  struct Case {
    const char16_t* command_line;
    const char* files;     // main.exe, readme.txt, extra.dat: 1 there, 0 not
    const char* features;  // Main, Docs, Extras, Off: L local, A absent, V advertised
  };
  // INSTALLLEVEL=3 brings in Extras, but not once ADDLOCAL names a feature. ADDLOCAL=Extras pulls
  // in its parents Docs and Main, and REMOVE=Docs takes its child Extras along. ADDLOCAL=Off and a
  // REINSTALL of a product not yet installed succeed without installing a feature.
  const Case cases[] = {
      {u"", "110", "LLAA"},
      {u"INSTALLLEVEL=3", "111", "LLLA"},
      {u"ADDLOCAL=Main", "100", "LAAA"},
      {u"INSTALLLEVEL=3 ADDLOCAL=Main", "100", "LAAA"},
      {u"ADDLOCAL=Extras", "111", "LLLA"},
      {u"ADDLOCAL=Main,Extras", "111", "LLLA"},
      {u"ADDLOCAL=ALL", "111", "LLLA"},
      {u"ADDLOCAL=Off", "000", "AAAA"},
      {u"ADDLOCAL=ALL REMOVE=Docs", "100", "LAAA"},
      {u"ADVERTISE=Main", "000", "VAAA"},
      {u"REINSTALL=ALL", "000", "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.command_line));
    ASSERT_EQ(InstallPackage(package, c.command_line), ERROR_SUCCESS);
    std::string files;
    for (const char16_t* f : {u"main.exe", u"readme.txt", u"extra.dat"}) {
      files += FileText(std::u16string(kFolder) + f) == "<none>" ? "0" : "1";
    }
    EXPECT_EQ(files, c.files);
    std::string features;
    for (const char16_t* f : {u"Main", u"Docs", u"Extras", u"Off"}) {
      INSTALLSTATE state = Feature(kCodeV1, f);
      // States other than local and advertised are written as A, so an unknown feature would look
      // absent too.
      features += state == INSTALLSTATE_LOCAL ? 'L' : state == INSTALLSTATE_ADVERTISED ? 'V' : 'A';
    }
    EXPECT_EQ(features, c.features);
    // Each command line is meant for a first install, so the product is removed again.
    ASSERT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_SUCCESS);
  }
}

// A feature-state property that names a feature the package lacks ends the
// install with error 2711 before anything is laid down.
TEST_F(InstallTest, AnUnknownFeatureNameFailsTheInstall) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  fs::create_directories(root() + "/drive_c/logs");
  // The first line also names a feature that exists; one unknown name among several is enough to
  // fail.
  for (const char16_t* command_line : {u"ADDLOCAL=Main,Vestrun", u"REMOVE=Vestrun", u"ADVERTISE=Vestrun"}) {
    SCOPED_TRACE(ToUtf8(command_line));
    ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE, u"C:\\logs\\i.log", 0), ERROR_SUCCESS);
    handlers_ = Handlers{};
    EXPECT_EQ(InstallPackage(package, command_line), ERROR_INSTALL_FAILURE);
    EXPECT_TRUE(handlers_.Saw(INSTALLMESSAGE_ERROR, u"Error 2711. The specified Feature name ('Vestrun') not found"));
    // No file may have been copied, not even one of Main, which the first command line names
    // correctly.
    EXPECT_FALSE(handlers_.Saw(INSTALLMESSAGE_ACTIONDATA, u"File: "));
    EXPECT_EQ(MachineState(), "<none>|<none>|<none>|<none>|<none>|<none>|error 1605|error 1605|no folder");
    std::string raw = FileText(u"C:\\logs\\i.log"), log;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) log.push_back(raw[i]);
    EXPECT_NE(log.find("Error 2711. The specified Feature name ('Vestrun') not found in Feature table."),
              std::string::npos) << log;
    EXPECT_NE(log.find("MainEngineThread is returning 1603"), std::string::npos) << log;
  }
}

// Each component's Condition decides whether it is installed; on a later
// install an installed component keeps its state unless it is transitive.
TEST_F(InstallTest, AComponentWhoseConditionIsFalseIsNotInstalled) {
  Extras conditions;
  // The three features are independent and all have level 1, so only the conditions of their
  // components decide what is installed.
  conditions.feature_rows = {"Main\t\tMain\t\t1\t1\tINSTALLDIR\t0", "Docs\t\tDocs\t\t2\t1\tINSTALLDIR\t0",
                             "Extras\t\tExtras\t\t3\t1\tINSTALLDIR\t0"};
  conditions.component_rows = {
      "MainComp\t{C1000000-0000-4000-8000-000000000001}\tINSTALLDIR\t0\tNOT NOMAIN\tmain.exe",
      "DocsComp\t{C2000000-0000-4000-8000-000000000002}\tINSTALLDIR\t0\tDOCS\treadme.txt",
      // Transitive (0x40): its condition is read again on every install.
      "ExtrasComp\t{C3000000-0000-4000-8000-000000000003}\tINSTALLDIR\t64\tEXTRAS = 2\textra.dat"};
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1", false, conditions);
  struct Case {
    const char16_t* command_line;
    const char* files;  // main.exe, readme.txt, extra.dat: 1 there, 0 not
  };
  // NOMAIN=1 turns the first condition false. EXTRAS=3 fails the comparison with 2 and leaves the
  // file out just as an unset property does, and ADDLOCAL=ALL does not override conditions.
  const Case cases[] = {
      {u"", "100"},
      {u"NOMAIN=1 DOCS=1", "010"},
      {u"EXTRAS=2", "101"},
      {u"EXTRAS=3", "100"},
      {u"ADDLOCAL=ALL DOCS=1 EXTRAS=2", "111"},
  };
  auto files = [&] {
    std::string there;
    for (const char16_t* f : {u"main.exe", u"readme.txt", u"extra.dat"}) {
      there += FileText(std::u16string(kFolder) + f) == "<none>" ? "0" : "1";
    }
    return there;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.command_line));
    ASSERT_EQ(InstallPackage(package, c.command_line), ERROR_SUCCESS);
    EXPECT_EQ(files(), c.files);
    ASSERT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_SUCCESS);
  }
  ASSERT_EQ(InstallPackage(package, u"DOCS=1 EXTRAS=2"), ERROR_SUCCESS);
  ASSERT_EQ(files(), "111");
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL"), ERROR_SUCCESS);
  // The repair is run without DOCS and EXTRAS. The readme stays because its component keeps its
  // state; extra.dat goes because its condition is read again and is now false.
  EXPECT_EQ(files(), "110");
  char16_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  EXPECT_EQ(MsiGetComponentPathW(ToUtf16(kCodeV1).c_str(), u"{C3000000-0000-4000-8000-000000000003}", path, &size),
            INSTALLSTATE_ABSENT);
  ASSERT_EQ(InstallPackage(package, u"REMOVE=ALL"), ERROR_SUCCESS);

  // A condition that cannot be read enables nothing.
  conditions.component_rows[1] = "DocsComp\t{C2000000-0000-4000-8000-000000000002}\tINSTALLDIR\t0\tDOCS AND\treadme.txt";
  // "DOCS AND" lacks its right operand. DOCS=1 is passed to show that the unreadable condition,
  // not an unset property, keeps readme.txt away.
  ASSERT_EQ(InstallPackage(Package("agent2", kCodeV2, "1.0.0", "v2", false, conditions), u"DOCS=1"), ERROR_SUCCESS);
  EXPECT_EQ(files(), "100");
}

// A path with no file is a package that cannot be opened (1619); a file
// that is there but no package is an invalid package (1620).
TEST_F(InstallTest, AFileThatIsNoPackageIsAnInvalidPackage) {
  Package("agent1", kCodeV1, "1.0.0", "v1");
  const std::string good = FileText(u"C:\\pkg\\agent1.msi");
  std::string random(4096, '\0');
  // A fixed formula in place of a random source, so each run tests the same bytes.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The compound file's header and first sectors, the rest of it gone.
  std::string damaged = good.substr(0, 1536);
  fs::create_directories(root() + "/drive_c/logs");
  const struct {
    const char* name;
    // Null and an empty string differ: null creates no file, while "" with size 0 creates an empty
    // one.
    const char* content;  // null: no file
    std::size_t size;
    UINT result;
  } cases[] = {
      {"no file", nullptr, 0, ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {"random bytes", random.data(), random.size(), ERROR_INSTALL_PACKAGE_INVALID},
      {"empty", "", 0, ERROR_INSTALL_PACKAGE_INVALID},
      {"a damaged compound file", damaged.data(), damaged.size(), ERROR_INSTALL_PACKAGE_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = root() + "/drive_c/pkg/bad.msi";
    // Without this, the case that needs no file could find one left over.
    fs::remove(host);
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // install opens it.
    if (c.content != nullptr) std::ofstream(host, std::ios::binary).write(c.content, static_cast<std::streamsize>(c.size));
    ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_VERBOSE, u"C:\\logs\\i.log", 0), ERROR_SUCCESS);
    EXPECT_EQ(MsiInstallProductW(u"C:\\pkg\\bad.msi", u""), c.result);
    std::string raw = FileText(u"C:\\logs\\i.log"), log;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) log.push_back(raw[i]);
    // The log must be written even though no package could be opened, and must name the same code
    // as the return value.
    EXPECT_NE(log.find("MainEngineThread is returning " + std::to_string(c.result)), std::string::npos) << log;
  }
}

TEST_F(InstallTest, BadArgumentsPackagesAndCommandLines) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  // A package whose Property table has no rows and therefore no product code.
  std::u16string no_code = BuildPackage("nocode", {"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` "
                                                   "CHAR(0) NOT NULL PRIMARY KEY `Property`)"});
  struct Case {
    const char* name;
    std::u16string package;
    const char16_t* command_line;
    UINT result;
  };
  const Case cases[] = {
      {"no package", u"", u"", ERROR_INVALID_PARAMETER},
      {"missing package", u"C:\\pkg\\missing.msi", u"", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {"no product code", no_code, u"", ERROR_INSTALL_PACKAGE_INVALID},
      {"open quote", package, u"NOTE=\"open", ERROR_INVALID_COMMAND_LINE},
      {"no name", package, u"=x", ERROR_INVALID_COMMAND_LINE},
      {"no equals", package, u"ADDLOCAL", ERROR_INVALID_COMMAND_LINE},
      {"text after a quote", package, u"A=\"x\"y", ERROR_INVALID_COMMAND_LINE},
      {"bad reboot", package, u"REBOOT=Later", ERROR_INVALID_COMMAND_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MsiInstallProductW(c.package.c_str(), c.command_line), c.result);
    // A rejected call must not leave the product installed, even in the cases that pass a good
    // package.
    EXPECT_EQ(Info(kCodeV1, u"VersionString"), "error 1605");
  }
  EXPECT_EQ(InstallPackage(package, u"REBOOT=ReallySuppress"), ERROR_SUCCESS);
  // REBOOT=Force turns a success into the code that asks for a restart.
  EXPECT_EQ(InstallPackage(package, u"REINSTALL=ALL REBOOT=Force"), ERROR_SUCCESS_REBOOT_REQUIRED);
  // The refusals differ: a well-formed code that is not installed is an unknown product, while a
  // malformed code or the state SOURCE is an invalid parameter.
  EXPECT_EQ(MsiConfigureProductExW(ToUtf16(kCodeV2).c_str(), 0, INSTALLSTATE_ABSENT, u""), ERROR_UNKNOWN_PRODUCT);
  EXPECT_EQ(MsiConfigureProductExW(u"{bad}", 0, INSTALLSTATE_ABSENT, u""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiConfigureProductExW(ToUtf16(kCodeV1).c_str(), 0, INSTALLSTATE_SOURCE, u""), ERROR_INVALID_PARAMETER);
}

TEST_F(InstallTest, LogStartsAfreshUnlessAppending) {
  std::u16string package = Package("agent1", kCodeV1, "1.0.0", "v1");
  fs::create_directories(root() + "/drive_c/logs");
  // Counts the opening lines in the log, one for each logged install that is still in the file.
  auto starts = [&] {
    std::string raw = FileText(u"C:\\logs\\i.log"), text;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) text.push_back(raw[i]);
    int n = 0;
    for (std::size_t p = 0; (p = text.find("Logging started", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, u"C:\\logs\\i.log", 0), ERROR_SUCCESS);
  ASSERT_EQ(InstallPackage(package), ERROR_SUCCESS);
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL"), ERROR_SUCCESS);
  // Two installs were logged without appending, so only the second one's opening line is left.
  EXPECT_EQ(starts(), 1);
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, u"C:\\logs\\i.log", INSTALLLOGATTRIBUTES_APPEND), ERROR_SUCCESS);
  ASSERT_EQ(InstallPackage(package, u"REINSTALL=ALL"), ERROR_SUCCESS);
  // One opening line from before and one from the install that appended.
  EXPECT_EQ(starts(), 2);
  // Verbose lines only in verbose mode.
  EXPECT_EQ(FileText(u"C:\\logs\\i.log").find("M\0a\0i\0n\0E", 0), std::string::npos);
}

}  // namespace

namespace {

TEST(InstallConditionTest, ReadsTheInstallersConditions) {
  // The values cover the kinds of operand: text, text that looks like a time, and digits that
  // compare as numbers. "00:00:00" is not empty, so Installed is true.
  const std::map<std::u16string, std::u16string> properties = {
      {u"REMOVE", u"All"}, {u"Installed", u"00:00:00"}, {u"VersionNT", u"601"}, {u"ZERO", u"0"},
      {u"Name", u"Agent"}};
  // The keys carry the sign of the state form. The conditions below spell the states as numbers: 3
  // for local and 2 for absent.
  const std::map<std::u16string, int> states = {{u"&Main", INSTALLSTATE_LOCAL}, {u"!Main", INSTALLSTATE_ABSENT}};
  struct Case {
    const char16_t* condition;
    bool value;
    bool ok;
  };
  // The last three cannot be read, for lack of a closing parenthesis, a closing quote and a right
  // operand. &Other has no entry and counts as -1, so it does not equal 3.
  const Case cases[] = {
      {u"", true, true},
      {u"  ", true, true},
      {u"Installed", true, true},
      {u"NOT Installed", false, true},
      {u"Missing", false, true},
      {u"ZERO", true, true},  // set, whatever its value
      {u"REMOVE=\"ALL\"", false, true},
      {u"REMOVE~=\"ALL\"", true, true},
      {u"NOT REMOVE~=\"ALL\"", false, true},
      {u"VersionNT >= 600", true, true},
      {u"VersionNT < 601", false, true},
      {u"VersionNT <= 601 AND Name = \"Agent\"", true, true},
      {u"Missing OR (Installed AND NOT ZERO)", false, true},
      {u"Name <> \"Other\"", true, true},
      {u"Name = 5", false, true},  // text is never equal to a number
      {u"&Main = 3 AND !Main = 2", true, true},
      {u"&Other = 3", false, true},
      {u"Installed XOR Installed", false, true},
      {u"(Installed", false, false},
      {u"Name = \"open", false, false},
      {u"Installed AND", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.condition));
    bool ok = false;
    bool value = platform::msi::EvaluateCondition(c.condition, properties, states, &ok);
    EXPECT_EQ(ok, c.ok);
    // The value means nothing when the condition could not be read, so it is compared only for
    // readable ones.
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
