// The merge manager over the merge-module automation object of mergemod.dll
// and packages built with msibuild and gcab: registration of the system's
// library when the ProgID is unknown (and only of that one), a merge as
// msiinfo exports it, the object's errors read back as records and their
// texts, and the printed failures.
#include "msi/core/merge_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msi/core/testing/merge_object.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/com/prog_id.h"
#include "platform/msi/testing/merge_packages.h"
#include "platform/testing/std_capture.h"

namespace {

using platform::testing::Id;
using platform::testing::Idt;
using platform::testing::Rows;
using platform::testing::Sorted;

TEST(MergeErrorTextTest, LinesForWhatTheErrorNames) {
  struct Case {
    std::uint32_t type;
    const char16_t* database_table;
    const char16_t* module_table;
    std::uint16_t language;
    const char16_t* path;
    const char16_t* text;
  };
  const Case cases[] = {
      {6, u"File", u"", 1033, u"C:\\out\\a.txt",
       u" Type = FILE_CREATE\n DatabaseTable = File\n Language = 1033\n Path = C:\\out\\a.txt\n"},
      {4, u"Property", u"Property", 0, u"", u" Type = TABLE_MERGE\n DatabaseTable = Property\n ModuleTable = Property\n Language = 0\n"},
      {1, u"", u"", 1031, u"", u" Type = LANGUAGE_USUPPORTED\n Language = 1031\n"},
      {14, u"", u"", 1, u"", u" Type = PLATFORM_MISMATHCED\n Language = 1\n"},
      {0, u"", u"Component", 1033, u"", u" ModuleTable = Component\n Language = 1033\n"},
      {15, u"", u"", 1033, u"", u" Type = 15\n Language = 1033\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Msi::MergeError error;
    error.type = c.type;
    error.database_table = c.database_table;
    error.module_table = c.module_table;
    error.language = c.language;
    error.path = c.path;
    error.database_keys = {u"not", u"in", u"the", u"text"};
    EXPECT_EQ(error.Text(), c.text);
    // Made once: later changes do not show.
    error.path = u"changed";
    EXPECT_EQ(error.Text(), c.text);
  }
}

class MergeManagerTest : public platform::testing::MergePackagesTest {
 protected:
  static bool Registered() {
    CLSID clsid;
    return SUCCEEDED(CLSIDFromProgID(u"Msm.Merge2.1", &clsid));
  }
};

TEST_F(MergeManagerTest, TheSystemsLibraryRegistersTheObjectAndMerges) {
  Msi::testing::InstallMergeObject();
  ASSERT_FALSE(Registered());
  platform::testing::StdCapture out(1);
  {
    Msi::MergeManager merge;
    EXPECT_TRUE(merge.OpenDatabase(u"C:\\pkg\\product.msi"));
    EXPECT_TRUE(merge.OpenModule(u"C:\\pkg\\module.msi", 1033));
    EXPECT_TRUE(merge.Merge(u"Main", u"INSTALLDIR"));
    EXPECT_TRUE(merge.Errors().empty());
    EXPECT_TRUE(merge.CloseModule());
    EXPECT_TRUE(merge.CloseDatabase());
  }
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(Registered());
  EXPECT_EQ(Table("FeatureComponents"), Sorted({{"Main", "Core"}, {"Main", Id("ModComp")}}));
  EXPECT_EQ(Table("File").size(), 4u);
  // Registered, it is made without the library being registered again.
  Msi::MergeManager again;
  EXPECT_TRUE(again.OpenDatabase(u"C:\\pkg\\product.msi"));
  EXPECT_TRUE(again.CloseDatabase());
}

TEST_F(MergeManagerTest, ALibraryOutsideTheSystemFolderIsNeverTaken) {
  // Where the current folder is, and the library beside the program.
  Msi::testing::InstallMergeObject(u"C:\\work");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(root() + "/drive_c/work");
  std::vector<bool> results;
  std::string printed;
  {
    // gtest writes its own failures to standard output: none inside.
    platform::testing::StdCapture out(1);
    {
      Msi::MergeManager merge;
      results = {merge.OpenDatabase(u"C:\\pkg\\product.msi"), merge.OpenModule(u"C:\\pkg\\module.msi", 1033),
                 merge.Merge(u"Main", u"INSTALLDIR"), merge.CloseModule(), merge.CloseDatabase()};
    }
    printed = out.Text();
  }
  std::filesystem::current_path(saved);
  EXPECT_EQ(results, std::vector<bool>(5, false));
  EXPECT_EQ(printed,
            "MSI Merge Module error: Unable to register mergemod.dll\n"
            "MSI Merge Module error: Unable to OpenDatabase. MergeManager has not initialized.\n"
            "MSI Merge Module error: Unable to OpenModule. MergeManager has not initialized.\n"
            // These three go on to the call, which fails and has its errors
            // collected: that fails too.
            "MSI Merge Module error: Unable to Merge. MergeManager has not initialized.\n"
            "MSI Merge Module error: Unable to Invoke. MergeManager has not initialized\n"
            "MSI Merge Module error: Unable to InvokeProperty. MergeManager has not initialized\n"
            "MSI Merge Module error: Unable to GetErrors.\n"
            "MSI Merge Module error: Unable to CloseModule. MergeManager has not initialized.\n"
            "MSI Merge Module error: Unable to Invoke. MergeManager has not initialized\n"
            "MSI Merge Module error: Unable to InvokeProperty. MergeManager has not initialized\n"
            "MSI Merge Module error: Unable to GetErrors.\n"
            "MSI Merge Module error: Unable to CloseDatabase. MergeManager has not initialized.\n"
            "MSI Merge Module error: Unable to Invoke. MergeManager has not initialized\n"
            "MSI Merge Module error: Unable to InvokeProperty. MergeManager has not initialized\n"
            "MSI Merge Module error: Unable to GetErrors.\n");
  EXPECT_FALSE(Registered());
}

TEST_F(MergeManagerTest, ConflictsComeBackAsErrorRecords) {
  Msi::testing::InstallMergeObject();
  ImportTables("module", {Idt({"Property|Value", "s72|l0", "Property|Property", "ProductName|Gadget", "ModProp|on"})});
  Msi::MergeManager merge;
  ASSERT_TRUE(merge.OpenDatabase(u"C:\\pkg\\product.msi"));
  ASSERT_TRUE(merge.OpenModule(u"C:\\pkg\\module.msi", 1033));
  EXPECT_FALSE(merge.Merge(u"Main", u"INSTALLDIR"));
  std::vector<Msi::MergeError> errors = merge.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, 4u);
  EXPECT_EQ(errors[0].database_table, u"Property");
  EXPECT_EQ(errors[0].database_keys, std::vector<std::u16string>{u"ProductName"});
  EXPECT_EQ(errors[0].module_table, u"Property");
  EXPECT_EQ(errors[0].module_keys, std::vector<std::u16string>{u"ProductName"});
  EXPECT_EQ(errors[0].language, 1033);
  EXPECT_EQ(merge.Error(0).Text(), u" Type = TABLE_MERGE\n DatabaseTable = Property\n ModuleTable = Property\n Language = 1033\n");
  {
    platform::testing::StdCapture out(1);
    EXPECT_EQ(merge.Error(1).type, 0u);
    EXPECT_EQ(out.Text(), "MSI Merge Module error:\n Unable GetError due to invalid index 1 passed.\n Error count = 1\n");
  }
  // A language the module does not serve.
  EXPECT_TRUE(merge.CloseModule());
  EXPECT_FALSE(merge.OpenModule(u"C:\\pkg\\module.msi", 1031));
  ASSERT_EQ(merge.Errors().size(), 1u);
  EXPECT_EQ(merge.Errors()[0].type, 1u);
  EXPECT_EQ(merge.Errors()[0].language, 1031);
  EXPECT_TRUE(merge.CloseDatabase());
}

TEST_F(MergeManagerTest, CreationFailuresArePrinted) {
  Msi::testing::InstallMergeObject();
  struct Case {
    const char* function;
    std::uint32_t error;
    const char* line;
  };
  const Case cases[] = {
      {"CLSIDFromProgID", 0x80040151u, "MSI Merge Module error: Unable to write the registry\n"},
      {"CoCreateInstance", 0x80004005u, "MSI Merge Module error: Unable to create instance of the MsmMerge COM object\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    platform::InjectFaultForTesting(c.function, c.error, {1, true});
    platform::testing::StdCapture out(1);
    {
      Msi::MergeManager merge;
      platform::ClearFaultsForTesting();
      EXPECT_FALSE(merge.OpenDatabase(u"C:\\pkg\\product.msi"));
    }
    EXPECT_EQ(out.Text(), std::string(c.line) +
                              "MSI Merge Module error: Unable to OpenDatabase. MergeManager has not initialized.\n");
  }
}

}  // namespace
