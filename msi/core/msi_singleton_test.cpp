// Table-description singletons: one object per class, retried after a failed
// construction, refused after destruction; the start-up step and the small
// accessors over a description.
#include "msi/core/msi_singleton.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "msi/core/table_descriptions.h"

namespace {

// Checks the life cycle of table-description singletons through two probe classes and the start-up
// step. ProbeDescription can be told to throw from its constructor, so a test can fail one
// construction and watch the next Instance call try again. ExitProbeDescription serves a death
// test, where an exit handler asks for the instance after it has been destroyed. The probes report
// through static counters and flags, which last for the whole process and are shared by whatever
// test runs in it.
class ProbeDescription : public Msi::MsiTableDescription, public Msi::Singleton<ProbeDescription> {
 public:
  ProbeDescription() : MsiTableDescription(u"Probe") {
    ++attempts;
    if (fail_next) {
      // Cleared before the throw, so one setting fails one construction and the retry gets
      // through.
      fail_next = false;
      throw Msi::Error(0x1234567800000001, 99);
    }
    AddColumn(0, u"Key", u"CHAR(8) NOT NULL PRIMARY KEY");
  }
  static inline bool fail_next = false;
  static inline int attempts = 0;
};

class ExitProbeDescription : public Msi::MsiTableDescription, public Msi::Singleton<ExitProbeDescription> {
 public:
  ExitProbeDescription() : MsiTableDescription(u"ExitProbe") { ++constructed; }
  static inline int constructed = 0;
};

TEST(MsiSingletonTest, OneObjectRetriedAfterAFailedConstruction) {
  ProbeDescription::fail_next = true;
  EXPECT_THROW(Msi::Singleton<ProbeDescription>::Instance(), Msi::Error);
  EXPECT_EQ(Msi::FindTableDescription(u"Probe"), nullptr);  // nothing half-made stays findable
  ProbeDescription& made = Msi::Singleton<ProbeDescription>::Instance();
  // One attempt threw and one succeeded, which makes 2; the further Instance call below must not
  // raise it.
  EXPECT_EQ(ProbeDescription::attempts, 2);
  EXPECT_EQ(&Msi::Singleton<ProbeDescription>::Instance(), &made);
  EXPECT_EQ(ProbeDescription::attempts, 2);
  EXPECT_EQ(Msi::FindTableDescription(u"Probe"), &made);
  {
    // Another object of the class comes and goes; the singleton stays usable.
    ProbeDescription other;
  }
  EXPECT_EQ(&Msi::Singleton<ProbeDescription>::Instance(), &made);
  EXPECT_EQ(Msi::FindTableDescription(u"Probe"), &made);
}

void UseAfterExit() {
  // Taken before the call: an unchanged count afterwards shows that the refusal came before any
  // constructor ran.
  int constructed = ExitProbeDescription::constructed;
  try {
    Msi::Singleton<ExitProbeDescription>::Instance();
  } catch (const Msi::Error& e) {
    if (e.GetCode() == 2 && e.Node()->line_tag() == 0x9FA539F5393E5A02 &&
        ExitProbeDescription::constructed == constructed) {
      // An exit handler is already running, where calling std::exit again is undefined; std::_Exit
      // ends the process at once with the status the parent test looks for.
      std::_Exit(42);
    }
  }
  // Reached when Instance returns an object or raises some other Msi::Error, so both count as
  // failure.
  std::_Exit(1);
}

TEST(MsiSingletonDeathTest, RefusedAfterDestructionAtExit) {
  // The check is registered before the description is made, so it runs
  // after the description's exit-time destruction.
  EXPECT_EXIT(
      {
        std::atexit(UseAfterExit);
        Msi::Singleton<ExitProbeDescription>::Instance();
        std::exit(0);
      },
      testing::ExitedWithCode(42), "");
}

TEST(MsiSingletonTest, StartUpMakesEveryDescription) {
  Msi::CreateTableDescriptions();
  // The order matters as well as the content, since the whole list is compared with the creation
  // order below; a new description needs its name at the matching position.
  const char16_t* names[] = {
      u"Feature", u"Directory", u"Registry", u"Component", u"FeatureComponents", u"File", u"Shortcut",
      u"Binary", u"Media", u"Property", u"CustomAction", u"MsiFileHash", u"Extension", u"MIME", u"Verb",
      u"Class", u"ProgId", u"AppId", u"Icon", u"ODBCDataSource", u"TypeLib", u"MsiAssembly",
      u"MsiAssemblyName", u"Font", u"Environment", u"DuplicateFile", u"ServiceInstall", u"ODBCTranslator",
      u"ODBCSourceAttribute", u"ODBCDriver", u"ODBCAttribute", u"IniFile", u"MoveFile", u"IsolatedComponent",
      u"CreateFolder", u"InstallExecuteSequence", u"Upgrade", u"RestrictedProducts", u"Control", u"ComboBox",
      u"RadioButton", u"Dialog", u"UpgradeNonMsi", u"ImageFamilies", u"UpgradedImages", u"TargetImages",
      u"UpgradedFiles_OptionalData", u"Properties", u"PatchSequence", u"PatchMetadata"};
  for (const char16_t* name : names) {
    SCOPED_TRACE(testing::Message() << "table " << std::string(name, name + std::char_traits<char16_t>::length(name)));
    EXPECT_NE(Msi::FindTableDescription(name), nullptr);
  }
  // Made in this order, so destroyed at exit in the reverse one.
  EXPECT_EQ(Msi::TableDescriptionOrderForTesting(), std::vector<std::u16string>(std::begin(names), std::end(names)));
  // A second run makes nothing new.
  const Msi::MsiTableDescription* feature = Msi::FindTableDescription(u"Feature");
  Msi::CreateTableDescriptions();
  EXPECT_EQ(Msi::FindTableDescription(u"Feature"), feature);
  EXPECT_EQ(feature, &Msi::Singleton<Msi::FeatureTableDescription>::Instance());
}

TEST(MsiSingletonTest, NameAndRowField) {
  EXPECT_EQ(Msi::TableName<Msi::FeatureTableDescription>(), u"Feature");
  EXPECT_EQ(&Msi::TableName<Msi::FeatureTableDescription>(), &Msi::TableName<Msi::FeatureTableDescription>());
  Msi::MsiColumnList columns;
  for (const char16_t* n : {u"Value", u"Property"}) {  // not the description's order
    Msi::MsiColumn c = Msi::MsiColumn::FromTypeCode(u"s72");
    c.name = n;
    columns.Add(c);
  }
  Msi::MsiRow row(2, &columns);
  row.Value(u"Value") = u"1.0";
  // Index 1 counts in the description, where it stands for Value; taken as a row position it would
  // reach Property, which was never filled.
  EXPECT_EQ(Msi::RowField<Msi::PropertyTableDescription>(row, 1), u"1.0");
  EXPECT_THROW(Msi::RowField<Msi::PropertyTableDescription>(row, 2), Msi::DbError);
}

}  // namespace
