// Dialog and Control rows with the radio-button and combo-box kinds over the
// package of model_rows_package.h: the control-type table, the controls a
// dialog loads and their kinds, the tab chain (closed into a loop there),
// the references between controls, the items and their keys, the add
// operations, and the failures of a row whose type is unknown.
#include "msi/tables/msi_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msi/core/digest_key.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_combo_box.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/msi_radio_group.h"
#include "msi/tables/testing/model_rows_package.h"
#include "platform/base/utf.h"

namespace {

using Msi::testing::CodeOf;
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::u16string> Names(std::unique_ptr<Msi::IMsiIterator<Msi::IMsiControl>> it) {
  std::vector<std::u16string> names;
  for (; it->IsValid(); it->Next()) names.push_back(it->Current()->Control());
  return names;
}

class MsiDialogTest : public Msi::testing::ModelRowsTest {
 protected:
  void SetUp() override {
    ModelRowsTest::SetUp();
    Open(false);
    setup_ = package_->GetDialog(u"Setup");
    ASSERT_NE(setup_, nullptr);
  }
  Msi::MsiControl* Control(const char16_t* dialog, const char16_t* name) {
    return package_->GetControl(Msi::MsiControl::KeyOf(dialog, name));
  }
  Msi::MsiDialog* setup_ = nullptr;
};

TEST(MsiControlTypeTest, NamesAndFlagsMapOneToOne) {
  const std::pair<const char16_t*, std::uint32_t> types[] = {
      {u"Billboard", 0x1},        {u"Bitmap", 0x2},         {u"CheckBox", 0x4},          {u"ComboBox", 0x8},
      {u"DirectoryCombo", 0x10},  {u"DirectoryList", 0x20}, {u"Edit", 0x40},             {u"GroupBox", 0x80},
      {u"Icon", 0x100},           {u"Line", 0x200},         {u"ListBox", 0x400},         {u"ListView", 0x800},
      {u"MaskedEdit", 0x1000},    {u"PathEdit", 0x2000},    {u"ProgressBar", 0x4000},    {u"PushButton", 0x8000},
      {u"RadioButtonGroup", 0x10000}, {u"ScrollableText", 0x20000}, {u"SelectionTree", 0x40000},
      {u"Text", 0x80000},         {u"VolumeCostList", 0x100000}, {u"VolumeSelectCombo", 0x200000},
  };
  for (const auto& [name, flag] : types) {
    SCOPED_TRACE(platform::ToUtf8(name));
    EXPECT_EQ(Msi::MsiControl::ParseType(name), flag);
    EXPECT_EQ(Msi::MsiControl::FormatType(flag), name);
  }
  for (const char16_t* name : {u"combobox", u"ComboBox ", u"", u"Pushbutton"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    EXPECT_EQ(CodeOf([&] { Msi::MsiControl::ParseType(name); }), 121u);
  }
  for (std::uint32_t flag : {0u, 0x3u, 0x8008u, 0x400000u, 0x80000000u}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(CodeOf([&] { Msi::MsiControl::FormatType(flag); }), 121u);
  }
}

TEST_F(MsiDialogTest, ADialogLoadsItsControlsByKind) {
  EXPECT_EQ(setup_->Dialog(), u"Setup");
  EXPECT_EQ(setup_->HCentering(), 50);
  EXPECT_EQ(setup_->VCentering(), 50);
  EXPECT_EQ(setup_->Width(), 370);
  EXPECT_EQ(setup_->Height(), 270);
  EXPECT_EQ(setup_->Attributes(), 3);
  EXPECT_EQ(setup_->Title(), u"[ProductName] Setup");
  EXPECT_FALSE(setup_->IsRegistered());

  // Every Control row of the dialog is loaded, also one off the tab chain.
  for (const auto& row : ExportRows(ExportTable("rows", "Control"))) {
    SCOPED_TRACE(row[0] + "/" + row[1]);
    Msi::MsiControl* control = Control(platform::ToUtf16(row[0]).c_str(), platform::ToUtf16(row[1]).c_str());
    if (row[0] != "Setup") continue;  // Plain is loaded with its own dialog
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(Msi::MsiControl::FormatType(control->Type()), platform::ToUtf16(row[2]));
    EXPECT_EQ(control->X(), std::stoi(row[3]));
    EXPECT_EQ(control->Height(), std::stoi(row[6]));
    EXPECT_EQ(control->Attributes(), std::stoi(row[7]));
    EXPECT_EQ(control->Help(), platform::ToUtf16(row[11]));
    EXPECT_EQ(control->Dialog(), setup_);
    EXPECT_EQ(control->Key(), Msi::MsiControl::KeyOf(u"Setup", control->Control()));
    EXPECT_FALSE(control->IsRegistered());
    EXPECT_EQ(dynamic_cast<Msi::IMsiRadioGroup*>(control) != nullptr, row[2] == "RadioButtonGroup");
    EXPECT_EQ(dynamic_cast<Msi::IMsiComboBox*>(control) != nullptr, row[2] == "ComboBox");
  }
  EXPECT_EQ(Control(u"Setup", u"Banner")->Width(), 370);
  EXPECT_EQ(Control(u"Setup", u"Mode")->Property(), package_->GetProperty(u"MODE"));
  EXPECT_EQ(Control(u"Setup", u"Next")->Property(), nullptr);

  // A null Attributes reads as 0, on a dialog and on a control.
  Msi::MsiDialog* plain = package_->GetDialog(u"Plain");
  EXPECT_EQ(plain->Attributes(), 0);
  EXPECT_EQ(Control(u"Plain", u"Only")->Attributes(), 0);
  EXPECT_EQ(package_->GetDialog(u"Missing"), nullptr);
  EXPECT_EQ(package_->GetDialog(u""), nullptr);
}

TEST_F(MsiDialogTest, TheTabChainIsWalkedOnceInOrder) {
  EXPECT_EQ(setup_->ControlFirst(), Control(u"Setup", u"Back"));
  EXPECT_EQ(setup_->ControlDefault(), Control(u"Setup", u"Next"));
  EXPECT_EQ(setup_->ControlCancel(), Control(u"Setup", u"Cancel"));
  // Cancel leads back to Back: the chain is a loop, and the walk ends there.
  EXPECT_EQ(Control(u"Setup", u"Cancel")->ControlNext(), Control(u"Setup", u"Back"));
  EXPECT_EQ(Control(u"Setup", u"Banner")->ControlNext(), nullptr);

  struct Case {
    std::uint32_t mask;
    std::vector<std::u16string> names;
  };
  const Case cases[] = {
      {Msi::MsiControl::kTypePushButton, {u"Back", u"Next", u"Cancel"}},
      {0xFFFFFFFF, {u"Back", u"Title", u"Mode", u"Drive", u"Next", u"Cancel"}},
      {Msi::MsiControl::kTypeText | Msi::MsiControl::kTypeComboBox, {u"Title", u"Drive"}},
      {Msi::MsiControl::kTypeBitmap, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(Names(setup_->Controls(c.mask)), c.names);
  }
  EXPECT_EQ(Names(setup_->RadioGroups()), std::vector<std::u16string>{u"Mode"});
  EXPECT_EQ(Names(setup_->ComboBoxes()), std::vector<std::u16string>{u"Drive"});

  // A dialog whose chain is one control without a next one; no cancel.
  Msi::MsiDialog* plain = package_->GetDialog(u"Plain");
  EXPECT_EQ(Names(plain->Controls(0xFFFFFFFF)), std::vector<std::u16string>{u"Only"});
  EXPECT_EQ(plain->ControlCancel(), nullptr);
  EXPECT_EQ(plain->ControlDefault(), nullptr);

  // An iterator keeps the list it was made with.
  auto buttons = setup_->Controls(Msi::MsiControl::kTypePushButton);
  ASSERT_NE(setup_->AddPushButton(u"Help"), nullptr);
  EXPECT_EQ(Names(std::move(buttons)), (std::vector<std::u16string>{u"Back", u"Next", u"Cancel"}));
}

TEST_F(MsiDialogTest, RadioButtonsAreTheItemsOfTheGroupsProperty) {
  auto* group = dynamic_cast<Msi::IMsiRadioGroup*>(Control(u"Setup", u"Mode"));
  ASSERT_NE(group, nullptr);
  Rows buttons;
  for (bool more = group->First(); more; group->Next(), more = group->IsValid()) {
    Msi::IMsiRadioButton* b = group->Current();
    ASSERT_NE(b, nullptr);
    buttons.push_back({std::to_string(b->Order()), platform::ToUtf8(b->Value()), std::to_string(b->Y()),
                       platform::ToUtf8(b->Text()), platform::ToUtf8(b->Help())});
  }
  EXPECT_EQ(buttons, (Rows{{"1", "Typical", "0", "&Typical", ""},
                           {"2", "Custom", "15", "&Custom", ""},
                           {"3", "Complete", "30", "C&omplete", "Everything"}}));
  EXPECT_FALSE(group->IsValid());
  EXPECT_EQ(group->Current(), nullptr);

  // Choosing a button sets the property, which the next commit writes.
  group->First();
  group->Next();
  Msi::IMsiRadioButton* custom = group->Current();
  Msi::MsiProperty* mode = package_->GetProperty(u"MODE");
  ASSERT_FALSE(mode->IsRegistered());
  group->Select(custom);
  EXPECT_EQ(mode->Value(), u"Custom");
  EXPECT_TRUE(mode->IsRegistered());

  auto* box = dynamic_cast<Msi::IMsiComboBox*>(Control(u"Setup", u"Drive"));
  ASSERT_NE(box, nullptr);
  std::vector<std::u16string> texts;
  for (box->First(); box->IsValid(); box->Next()) texts.push_back(box->Current()->Text());
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Drive C", u"Drive D"}));
  box->First();
  box->Next();
  box->Select(box->Current());
  package_->Commit();
  package_.reset();
  const Rows properties = ExportRows(ExportTable("rows", "Property"));
  EXPECT_NE(std::find(properties.begin(), properties.end(), std::vector<std::string>{"MODE", "Custom"}), properties.end());
  EXPECT_NE(std::find(properties.begin(), properties.end(), std::vector<std::string>{"DRIVE", "D"}), properties.end());
}

TEST_F(MsiDialogTest, ItemKeysDigestThePropertyAndTheOrdersBytes) {
  using Msi::DigestPart;
  Msi::MsiRadioButton* first = package_->GetRadioButton(Msi::DigestKey({DigestPart::Text(u"MODE"), DigestPart::Integer(1)}));
  Msi::MsiRadioButton* second = package_->GetRadioButton(Msi::DigestKey({DigestPart::Text(u"MODE"), DigestPart::Integer(2)}));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Value(), u"Typical");
  EXPECT_NE(first->Key(), second->Key());
  // The order enters as four bytes, not as its text.
  EXPECT_NE(first->Key(), Msi::DigestKey({DigestPart::Text(u"MODE"), DigestPart::Text(u"1")}));
  EXPECT_NE(package_->GetComboBoxValue(Msi::DigestKey({DigestPart::Text(u"DRIVE"), DigestPart::Integer(1)})), nullptr);
  // OTHER's row is in the table, but no control shows that property.
  EXPECT_EQ(package_->GetRadioButton(Msi::DigestKey({DigestPart::Text(u"OTHER"), DigestPart::Integer(1)})), nullptr);

  // A row read from its text form: an order written "01" reads as 1, and
  // the object then matches only the row that says "1".
  Msi::MsiTable& table = package_->Database().GetTable(u"RadioButton");
  Msi::MsiRow* row = table.NewRow();
  first->WriteRow(*row);
  row->Value(u"Order") = u"01";
  Msi::MsiRadioButton reader;
  reader.ReadRow(*row);
  EXPECT_EQ(reader.Order(), 1);
  EXPECT_FALSE(reader.MatchesRow(*row));
  row->Value(u"Order") = u"1";
  EXPECT_TRUE(reader.MatchesRow(*row));
  row->Value(u"Order") = u"-1";
  Msi::MsiRadioButton negative;
  negative.ReadRow(*row);
  EXPECT_EQ(negative.Key(), Msi::DigestKey({DigestPart::Text(u"MODE"), DigestPart::Integer(-1)}));
  for (const char16_t* bad : {u"", u"x1"}) {
    row->Value(u"Order") = bad;
    Msi::MsiRadioButton refused;
    EXPECT_EQ(CodeOf([&] { refused.ReadRow(*row); }), 5u);
  }
}

TEST_F(MsiDialogTest, AddedControlsLiveInMemoryOnly) {
  const std::map<std::string, std::string> before = DumpPackage("rows");
  // A name the dialog has already: nothing is added.
  Msi::MsiControl* next = Control(u"Setup", u"Next");
  EXPECT_EQ(setup_->AddPushButton(u"Next"), nullptr);
  EXPECT_EQ(Control(u"Setup", u"Next"), next);
  EXPECT_EQ(next->Type(), Msi::MsiControl::kTypePushButton);

  Msi::IMsiControl* help = setup_->AddPushButton(u"Help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->Type(), 0x8000u);
  EXPECT_EQ(help->Dialog(), setup_);
  EXPECT_EQ(Control(u"Setup", u"Help"), help);
  Msi::IMsiControl* line = setup_->AddLine(u"Rule");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Type(), Msi::MsiControl::kTypeLine);

  Msi::IMsiProperty* drive = package_->FindProperty(u"DRIVE", false);
  Msi::IMsiComboBox* box = setup_->AddComboBox(u"Drive2", drive);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Type(), Msi::MsiControl::kTypeComboBox);
  ASSERT_TRUE(box->IsValid());
  EXPECT_EQ(box->Current()->Value(), u"C");
  EXPECT_EQ(setup_->AddComboBox(u"Drive2", drive), nullptr);
  // Not in the control map: a kind added to a dialog lives in its own.
  EXPECT_EQ(Control(u"Setup", u"Drive2"), nullptr);

  Msi::IMsiRadioGroup* group = setup_->AddRadioButtonGroup(u"Mode2", package_->FindProperty(u"MODE", false));
  ASSERT_NE(group, nullptr);
  int buttons = 0;
  for (; group->IsValid(); group->Next()) ++buttons;
  EXPECT_EQ(buttons, 3);
  Msi::IMsiRadioGroup* lonely = setup_->AddRadioButtonGroup(u"Mode3", nullptr);
  ASSERT_NE(lonely, nullptr);
  EXPECT_FALSE(lonely->IsValid());
  EXPECT_EQ(lonely->Current(), nullptr);

  // A new dialog of a new name; one of a name the package has is refused.
  Msi::IMsiDialog* added = package_->AddDialog(u"Extra");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(package_->GetDialog(u"Extra"), added);
  EXPECT_EQ(CodeOf([&] { package_->AddDialog(u"Setup"); }), 130u);
  EXPECT_EQ(CodeOf([&] { package_->AddDialog(u"Extra"); }), 130u);
  std::vector<std::u16string> dialogs;
  for (auto it = package_->Dialogs(); it->IsValid(); it->Next()) dialogs.push_back(it->Current()->Dialog());
  std::sort(dialogs.begin(), dialogs.end());
  EXPECT_EQ(dialogs, (std::vector<std::u16string>{u"Extra", u"Plain", u"Setup"}));

  package_->Commit();
  package_.reset();
  EXPECT_EQ(DumpPackage("rows"), before);
}

TEST_F(MsiDialogTest, AControlOfAnUnknownTypeFailsItsDialog) {
  package_.reset();
  ImportTables("rows", {Msi::testing::Idt({"Dialog_|Control|Type|X|Y|Width|Height|Attributes|Property|Text|Control_Next|Help",
                                           "s72|s50|s20|i2|i2|i2|i2|I4|S50|L0|S50|L50", "Control|Dialog_|Control",
                                           "Setup|Back|PushButton|180|243|56|17|3||< Back||",
                                           "Plain|Only|combobox|10|10|80|15|||||"})});
  Open(true);
  EXPECT_EQ(CodeOf([&] { package_->GetDialog(u"Plain"); }), 121u);
  EXPECT_NE(package_->GetDialog(u"Setup"), nullptr);
  EXPECT_EQ(CodeOf([&] { package_->Dialogs(); }), 121u);
}

}  // namespace
