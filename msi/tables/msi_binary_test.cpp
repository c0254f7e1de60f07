// Binary rows over packages built with msibuild: loaded rows leave their
// streams alone, added libraries commit their files' bytes (read back with
// msiinfo extract and compared with cmp), and packages without the table.
#include "msi/tables/msi_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_custom_action.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/msi/testing/msi_fixture.h"

namespace {

const char kStoredBytes[] = "stored\0library\0bytes";

// A DOS header whose e_lfanew names a PE signature, then bytes past it: what
// the layer's library loader accepts as a program image.
std::string ProgramImage(char fill) {
  std::string image(300, fill);
  image[0] = 'M';
  image[1] = 'Z';
  image.replace(60, 4, std::string("\x40\0\0\0", 4));
  image.replace(64, 4, std::string("PE\0\0", 4));
  image[100] = '\0';
  return image;
}

bool IsGeneratedName(const std::u16string& name) {
  return name.size() == 33 && name[0] == u'_' && std::all_of(name.begin() + 1, name.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
         });
}

// The codes of the thrown error and its causes, outermost first.
const auto& Codes = Msi::testing::Chain;

class MsiBinaryTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("b", {Msi::testing::kPropertyTable,
                               "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')"});
    std::string idt = root() + "/idt";
    std::filesystem::create_directories(idt + "/Binary");
    std::ofstream(idt + "/Binary.idt") << "Name\tData\ns72\tv0\nBinary\tName\nLib\tlib.bin\n";
    WriteHost(idt + "/Binary/lib.bin", std::string(kStoredBytes, sizeof kStoredBytes - 1));
    ImportTable("b", idt + "/Binary.idt");
  }

  static void WriteHost(const std::string& host_path, const std::string& bytes) {
    std::ofstream(host_path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // C:\src\<name> with the bytes; its Windows path.
  std::u16string Source(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(root() + "/drive_c/src");
    WriteHost(root() + "/drive_c/src/" + name, bytes);
    return u"C:\\src\\" + std::u16string(name.begin(), name.end());
  }
  // Extracts the stream of the Binary row with msiinfo and compares it with
  // the host file using cmp; the test fails when they differ.
  void ExpectStreamIs(const std::u16string& row, const std::string& host_file, const std::string& package = "b") {
    std::string out = root() + "/extracted.bin";
    Run(std::string(MSIINFO_PATH) + " extract " + Quote(PackageHostPath(package)) + " " +
        Quote("Binary." + std::string(row.begin(), row.end())) + " > " + Quote(out) + " && cmp " + Quote(out) + " " +
        Quote(host_file));
  }

  std::u16string path_;
};

TEST_F(MsiBinaryTest, LoadedRowsLeaveTheirStreamsAlone) {
  std::string stored = root() + "/idt/Binary/lib.bin";
  std::map<std::string, std::string> before = DumpPackage("b");
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::MsiBinary* lib = package->GetBinary(u"Lib");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->Name(), u"Lib");
    EXPECT_EQ(lib->Data(), u"");  // the stream is not read into the object
    EXPECT_EQ(package->GetBinary(u"Lib"), lib);
    EXPECT_EQ(package->GetBinary(u"Absent"), nullptr);
    // Neither setter registers the row: the commit writes nothing.
    lib->SetData(Source("other.bin", "other bytes"));
    lib->SetName(u"Renamed");
    package->Commit();
  }
  EXPECT_EQ(DumpPackage("b"), before);
  ExpectStreamIs(u"Lib", stored);
}

TEST_F(MsiBinaryTest, AddedLibrariesCommitTheirFilesOnce) {
  std::u16string source = Source("actions.dll", ProgramImage('a'));
  std::string host_source = root() + "/drive_c/src/actions.dll";
  std::string first = root() + "/first.dll";
  std::filesystem::copy_file(host_source, first);
  std::u16string name;
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::IMsiDll* dll = package->AddBinary(source);
    ASSERT_NE(dll, nullptr);
    name = dll->Name();
    EXPECT_TRUE(IsGeneratedName(name)) << std::string(name.begin(), name.end());
    EXPECT_EQ(dll->Data(), source);
    EXPECT_EQ(package->FindBinary(name), dll);
    EXPECT_EQ(package->FindBinary(u"Lib"), nullptr);  // only the package's own additions
    EXPECT_EQ(package->BinaryKeys(), std::vector<std::u16string>{name});
    // The same library a second time.
    EXPECT_EQ(Codes([&] { package->AddBinary(source); }), std::vector<std::uint32_t>{51});
    EXPECT_EQ(package->BinaryKeys().size(), 1u);

    package->Commit();
    // The source changes after the commit: committing again does not read it.
    WriteHost(host_source, ProgramImage('b'));
    package->Commit();
    std::unique_ptr<Msi::CADll> loaded = package->OpenCADll(name);
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->module, nullptr);
    EXPECT_EQ(package->OpenCADll(u"Lib"), nullptr);  // no program image
    EXPECT_EQ(package->OpenCADll(u"Absent"), nullptr);
  }
  ExpectStreamIs(name, first);
  ExpectStreamIs(u"Lib", root() + "/idt/Binary/lib.bin");
  {
    // Naming the file again is a new source: the next commit writes it.
    auto package = Msi::MsiPackage::Create(path_, false);
    Msi::IMsiDll* dll = package->AddBinary(Source("second.dll", "second"));
    package->Commit();
    dll->SetData(source);
    package->Commit();
    name = dll->Name();
  }
  ExpectStreamIs(name, host_source);
}

TEST_F(MsiBinaryTest, PackagesWithoutTheTablesAreLeftWithout) {
  std::u16string bare = BuildPackage("bare", {Msi::testing::kPropertyTable});
  const std::string tables = ListTables("bare");
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only);
    auto package = Msi::MsiPackage::Create(bare, read_only);
    EXPECT_EQ(package->GetBinary(u"Lib"), nullptr);
    EXPECT_EQ(package->GetCustomAction(u"Act"), nullptr);
    EXPECT_FALSE(package->CustomActions()->IsValid());
    if (!read_only) package->Commit();
  }
  EXPECT_EQ(ListTables("bare"), tables);

  // The first library added brings its table.
  std::u16string source = Source("lib.dll", "library");
  std::u16string name;
  {
    auto package = Msi::MsiPackage::Create(bare, false);
    name = package->AddBinary(source)->Name();
    package->Commit();
  }
  EXPECT_NE(ListTables("bare").find("Binary"), std::string::npos);
  ExpectStreamIs(name, root() + "/drive_c/src/lib.dll", "bare");
}

}  // namespace
