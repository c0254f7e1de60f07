// CustomAction rows over packages built with msibuild: every row read at open
// as the kind its type gives, the setters and what a commit writes of them,
// and library actions added through the package, read back with msiinfo.
#include "msi/tables/msi_custom_action.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_binary.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/network/rpc.h"

namespace {

struct Row {
  const char* action;
  int type;
  const char* source;
  const char* target;
  bool dll;  // a function of a library in the Binary table
  const char* evaluated = nullptr;  // what a library action's Target makes of the text, when not the text
};

// Types around the library kind: 1 itself, with the "continue" bit (65) and
// the deferred bit (1025); an executable in the Binary table (3), a library
// among the installed files (17), a program in a folder (34), and a library
// in a property (0x31 = 49 has bit 0 set too).
const Row kRows[] = {
    {"Act01", 1, "Lib", "Entry", true},    {"Act03", 3, "Lib", "setup.exe", false},
    {"Act17", 17, "File1", "Entry", false}, {"Act34", 34, "INSTALLDIR", "run.exe", false},
    {"Act49", 49, "PROP", "Entry", false},  {"Act65", 65, "Lib", "Check", true},
    {"Act1025", 1025, "Lib", "[ProductName]", true, "Widget"},
};

std::vector<std::string> Queries() {
  std::vector<std::string> q = {
      Msi::testing::kPropertyTable,
      "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
      "CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)",
      "CREATE TABLE `CustomAction` (`Action` CHAR(72) NOT NULL, `Type` SHORT NOT NULL, `Source` CHAR(72), "
      "`Target` CHAR(255) PRIMARY KEY `Action`)",
  };
  for (const Row& r : kRows) {
    q.push_back(std::string("INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('") +
                r.action + "', " + std::to_string(r.type) + ", '" + r.source + "', '" + r.target + "')");
  }
  return q;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The codes of the thrown error and its causes, outermost first.
const auto& Codes = Msi::testing::Chain;

class MsiCustomActionTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("ca", Queries());
  }
  // The rows of msiinfo's export, without its three header lines.
  std::vector<std::string> ExportedRows() {
    std::istringstream in(ExportTable("ca", "CustomAction"));
    std::vector<std::string> rows;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
      if (n >= 3 && !line.empty()) rows.push_back(line);
    }
    return rows;
  }

  std::u16string path_;
};

TEST_F(MsiCustomActionTest, OpenReadsEveryRowAsItsKind) {
  auto package = Msi::MsiPackage::Create(path_, true);
  // In the table's order, as msiinfo lists it.
  std::vector<std::string> keys;
  for (const std::string& row : ExportedRows()) keys.push_back(row.substr(0, row.find('\t')));
  std::vector<std::string> loaded;
  for (const std::u16string& key : package->CustomActionKeys()) loaded.push_back(Narrow(key));
  EXPECT_EQ(loaded, keys);

  std::size_t walked = 0;
  for (auto it = package->CustomActions(); it->IsValid(); it->Next(), ++walked) {
    Msi::IMsiCustomAction* action = it->Current();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(Narrow(action->Action()), keys[walked]);
  }
  EXPECT_EQ(walked, std::size(kRows));

  for (const Row& r : kRows) {
    SCOPED_TRACE(r.action);
    Msi::MsiCustomAction* action = package->GetCustomAction(std::u16string(r.action, r.action + strlen(r.action)));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->Type(), r.type);
    EXPECT_EQ(action->Continue(), (r.type & 0x40) != 0);
    EXPECT_EQ(action->Number1(), -1);
    EXPECT_EQ(action->Number2(), -1);
    auto* dll = dynamic_cast<Msi::IMsiCustomActionDll*>(action);
    EXPECT_EQ(dll != nullptr, r.dll);
    if (dll != nullptr) {
      EXPECT_EQ(Narrow(dll->Target()), r.evaluated != nullptr ? r.evaluated : r.target);
    }
  }
  EXPECT_EQ(package->GetCustomAction(u"Absent"), nullptr);
}

TEST_F(MsiCustomActionTest, SettersRegisterAndCommitsWriteTheColumns) {
  std::vector<std::string> before = ExportedRows();
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::MsiCustomAction* act65 = package->GetCustomAction(u"Act65");
    act65->SetContinue(false);
    EXPECT_EQ(act65->Type(), 1);
    EXPECT_FALSE(act65->Continue());
    Msi::MsiCustomAction* act01 = package->GetCustomAction(u"Act01");
    act01->SetContinue(true);
    EXPECT_EQ(act01->Type(), 65);
    act01->SetContinue(true);  // set twice is set
    EXPECT_EQ(act01->Type(), 65);
    // Values of the object only: the row is written again, unchanged.
    Msi::MsiCustomAction* act34 = package->GetCustomAction(u"Act34");
    act34->SetNumber1(7);
    act34->SetNumber2(-5);
    act34->SetFlag1(true);
    EXPECT_EQ(act34->Number1(), 7);
    EXPECT_EQ(act34->Number2(), -5);
    EXPECT_TRUE(act34->Flag1());
    EXPECT_FALSE(act34->Flag2());
    EXPECT_TRUE(act34->IsRegistered());
    // The stored target is written, whatever the getter makes of it.
    auto* act1025 = dynamic_cast<Msi::MsiCustomActionDll*>(package->GetCustomAction(u"Act1025"));
    ASSERT_NE(act1025, nullptr);
    act1025->SetTarget(u"[ProductName]Entry");
    EXPECT_EQ(act1025->Target(), u"WidgetEntry");
    package->Commit();
  }
  std::vector<std::string> want = before;
  for (std::string& row : want) {
    if (row == "Act65\t65\tLib\tCheck") row = "Act65\t1\tLib\tCheck";
    if (row == "Act01\t1\tLib\tEntry") row = "Act01\t65\tLib\tEntry";
    if (row == "Act1025\t1025\tLib\t[ProductName]") row = "Act1025\t1025\tLib\t[ProductName]Entry";
  }
  EXPECT_NE(want, before);
  EXPECT_EQ(ExportedRows(), want);
}

TEST_F(MsiCustomActionTest, AddedLibraryActionsCommitTheirRows) {
  std::filesystem::create_directories(root() + "/drive_c/src");
  std::ofstream(root() + "/drive_c/src/check.dll", std::ios::binary) << "library";
  std::u16string action_name;
  std::u16string dll_name;
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::IMsiDll* dll = package->AddBinary(u"C:\\src\\check.dll");
    dll_name = dll->Name();
    Msi::IMsiCustomActionDll* action = package->AddDllCustomAction(u"Check", dll);
    ASSERT_NE(action, nullptr);
    action_name = action->Action();
    EXPECT_EQ(action_name.size(), 33u);
    EXPECT_EQ(action_name[0], u'_');
    EXPECT_EQ(action->Type(), 1);
    EXPECT_EQ(action->Number1(), -1);
    action->SetTarget(u"CheckEntry");
    EXPECT_EQ(action->Target(), u"CheckEntry");
    EXPECT_EQ(package->CustomActionKeys().back(), action_name);
    EXPECT_EQ(package->GetCustomAction(action_name), dynamic_cast<Msi::MsiCustomAction*>(action));

    // The library must be a Binary row of this package.
    EXPECT_EQ(Codes([&] { package->AddDllCustomAction(u"None", nullptr); }), std::vector<std::uint32_t>{50});
    std::u16string other_path = BuildPackage("other", Queries());
    auto other = Msi::MsiPackage::Create(other_path, false);
    Msi::IMsiDll* foreign = other->AddBinary(u"C:\\src\\check.dll");
    EXPECT_EQ(Codes([&] { package->AddDllCustomAction(u"Foreign", foreign); }), std::vector<std::uint32_t>{50});
    EXPECT_EQ(package->CustomActionKeys().size(), std::size(kRows) + 1);
    package->Commit();
  }
  std::vector<std::string> rows = ExportedRows();
  std::string want = Narrow(action_name) + "\t1\t" + Narrow(dll_name) + "\tCheckEntry";
  EXPECT_NE(std::find(rows.begin(), rows.end(), want), rows.end()) << want;
  EXPECT_EQ(rows.size(), std::size(kRows) + 1);

  // Read back, it is a library action like the others of type 1.
  auto package = Msi::MsiPackage::Create(path_, true);
  auto* added = dynamic_cast<Msi::IMsiCustomActionDll*>(package->GetCustomAction(action_name));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Target(), u"CheckEntry");
}

TEST_F(MsiCustomActionTest, TargetEvaluatesTheStoredTextOnEveryCall) {
  auto package = Msi::MsiPackage::Create(path_, true);
  auto* action = dynamic_cast<Msi::MsiCustomActionDll*>(package->GetCustomAction(u"Act1025"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->Target(), u"Widget");
  // Nothing is kept between calls: the package as it is now.
  package->SetProperty(u"ProductName", u"Gadget");
  EXPECT_EQ(action->Target(), u"Gadget");
  // The evaluator's own error, as it raised it.
  action->SetTarget(u"Entry[Missing]");
  EXPECT_EQ(Codes([&] { action->Target(); }), std::vector<std::uint32_t>{101});
  action->SetTarget(u"Entry[\\[]");
  EXPECT_EQ(action->Target(), u"Entry[");
}

TEST_F(MsiCustomActionTest, NewRowsWithoutANameAreNotAdded) {
  auto package = Msi::MsiPackage::Create(path_, false);
  const std::int32_t binaries = Msi::Statistics<Msi::MsiBinary>::LiveCount();
  const std::int32_t actions = Msi::Statistics<Msi::MsiCustomAction>::LiveCount();
  {
    platform::ScopedFault no_guid("UuidCreate", RPC_S_UUID_NO_ADDRESS);
    EXPECT_EQ(Codes([&] { package->AddBinary(u"C:\\src\\check.dll"); }), std::vector<std::uint32_t>{110});
  }
  EXPECT_TRUE(package->BinaryKeys().empty());
  EXPECT_EQ(Msi::Statistics<Msi::MsiBinary>::LiveCount(), binaries);
  Msi::IMsiDll* dll = package->AddBinary(u"C:\\src\\check.dll");  // the failed add did not claim the file
  ASSERT_NE(dll, nullptr);
  {
    platform::ScopedFault no_guid("UuidCreate", RPC_S_UUID_NO_ADDRESS);
    EXPECT_EQ(Codes([&] { package->AddDllCustomAction(u"Check", dll); }), std::vector<std::uint32_t>{110});
  }
  EXPECT_EQ(package->CustomActionKeys().size(), std::size(kRows));
  EXPECT_EQ(Msi::Statistics<Msi::MsiCustomAction>::LiveCount(), actions);
}

}  // namespace
