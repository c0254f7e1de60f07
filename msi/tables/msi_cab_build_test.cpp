// Cabinets added to packages built with msibuild and built by the commit
// with makecab.exe: the Media rows, the cabinet files beside the package
// and the streams in it as gcab lists them and msiextract extracts them,
// the directive file the maker reads, and the failures of each step.
#include "msi/tables/msi_cab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/cabinet_maker.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

using Msi::testing::Chain;
using Msi::testing::Codes;
using Msi::testing::CodeOf;
using Rows = std::vector<std::vector<std::string>>;

class MsiCabBuildTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    maker_.Work(root());
    path_ = BuildPackage("p", {Msi::testing::kPropertyTable,
                               "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')"});
    package_ = Msi::MsiPackage::Create(path_, false);
    package_->CreateRootDirectory();
    feature_ = package_->AddFeature(u"Main", u"Main", nullptr);
  }
  void TearDown() override {
    package_.reset();
    MsiTest::TearDown();
  }
  // A new file of a component of its own, with a source of that content.
  Msi::MsiFile* NewFile(const std::string& name, const std::string& content) {
    WriteHostFile(root() + "/drive_c/src dir/" + name, content);
    char id[64];
    std::snprintf(id, sizeof id, "{00000000-0000-0000-0000-%012d}", ++components_);
    Msi::IMsiFileComponent* component = feature_->AddFileComponent(platform::ToUtf16(id));
    Msi::MsiFile* file = component->KeyPath();
    file->SetFileName(platform::ToUtf16(name));
    file->SetSourcePath(u"C:\\src dir\\" + platform::ToUtf16(name));
    sources_[platform::ToUtf8(file->File())] = content;
    names_[platform::ToUtf8(file->File())] = name;
    return file;
  }
  std::vector<std::string> Listed(const std::string& cabinet) {
    std::vector<std::string> names;
    std::string listing = Run(std::string(GCAB_PATH) + " -t " + Quote(cabinet));
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) names.push_back(listing.substr(start, end - start));
    }
    return names;
  }
  // The keys of the files, in the order of their Sequence numbers.
  std::vector<std::string> InSequence(std::vector<std::string> keys) {
    std::map<std::string, int> sequence;
    for (const auto& row : ExportRows(ExportTable("p", "File"))) sequence[row[0]] = std::stoi(row[7]);
    std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) { return sequence[a] < sequence[b]; });
    return keys;
  }
  // What msiextract takes out of the package, by file name.
  std::map<std::string, std::string> Extracted() {
    const std::string out = root() + "/extracted";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    Run(std::string(MSIEXTRACT_PATH) + " -C " + Quote(out) + " " + Quote(PackageHostPath("p")));
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = platform::testing::ReadHostFile(entry.path().string());
    }
    return files;
  }
  std::map<std::string, std::string> Sources() const {
    std::map<std::string, std::string> files;
    for (const auto& [key, content] : sources_) files[names_.at(key)] = content;
    return files;
  }
  void ExpectNoWorkFiles() {
    for (const char* name : {"~_tmp_ddf_file_name.ddf", "setup.rpt", "setup.inf"}) {
      EXPECT_FALSE(std::filesystem::exists(maker_.WorkFolder() + "/" + name)) << name;
    }
  }

  Msi::testing::CabinetMaker maker_;
  std::u16string path_;
  std::unique_ptr<Msi::MsiPackage> package_;
  Msi::MsiFeature* feature_ = nullptr;
  std::map<std::string, std::string> sources_;
  std::map<std::string, std::string> names_;
  int components_ = 0;
};

TEST_F(MsiCabBuildTest, CabinetsBesideThePackageHoldTheirFilesInSequenceOrder) {
  Msi::IMsiCab* one = package_->AddCab(u"one.cab");
  Msi::IMsiCab* two = package_->AddCab(u"two.cab");
  EXPECT_EQ(one->DiskId(), u"1");
  EXPECT_EQ(two->DiskId(), u"2");
  EXPECT_TRUE(one->IsExternal());
  std::vector<std::string> first, second;
  for (const char* name : {"b.txt", "a.txt"}) {
    Msi::MsiFile* file = NewFile(name, std::string("content of ") + name);
    one->AddFile(*file);
    first.push_back(platform::ToUtf8(file->File()));
  }
  for (const char* name : {"big.bin", "c.txt", "blank name.txt"}) {
    Msi::MsiFile* file = NewFile(name, name == std::string("big.bin") ? std::string(100000, '\7') : name);
    two->AddFile(*file);
    second.push_back(platform::ToUtf8(file->File()));
  }
  package_->Commit();
  ExpectNoWorkFiles();

  EXPECT_EQ(ExportRows(ExportTable("p", "Media")),
            (Rows{{"1", "2", "", "one.cab", "", ""}, {"2", "5", "", "two.cab", "", ""}}));
  EXPECT_EQ(InSequence(first), first);
  EXPECT_EQ(InSequence(second), second);
  EXPECT_EQ(Listed(root() + "/drive_c/pkg/one.cab"), first);
  EXPECT_EQ(Listed(root() + "/drive_c/pkg/two.cab"), second);
  EXPECT_EQ(Extracted(), Sources());
}

TEST_F(MsiCabBuildTest, AnEmbeddedCabinetIsAStreamOfThePackage) {
  Msi::IMsiCab* cab = package_->AddCab(u"data.cab");
  package_->EmbedCab(cab);
  EXPECT_FALSE(cab->IsExternal());
  std::vector<std::string> keys;
  for (const char* name : {"x.txt", "y.txt"}) {
    Msi::MsiFile* file = NewFile(name, std::string(name) + " bytes");
    cab->AddFile(*file);
    keys.push_back(platform::ToUtf8(file->File()));
  }
  package_->Commit();
  ExpectNoWorkFiles();
  EXPECT_EQ(ExportRows(ExportTable("p", "Media")), (Rows{{"1", "2", "", "#data.cab", "", ""}}));
  // The file beside the package is gone; the stream holds the cabinet.
  EXPECT_FALSE(std::filesystem::exists(root() + "/drive_c/pkg/data.cab"));
  const std::map<std::string, std::string> dump = DumpPackage("p");
  auto stream = std::find_if(dump.begin(), dump.end(), [](const auto& e) { return e.first.find("data.cab") != std::string::npos; });
  ASSERT_NE(stream, dump.end());
  const std::string copy = root() + "/copy.cab";
  WriteHostFile(copy, stream->second);
  EXPECT_EQ(Listed(copy), keys);
  EXPECT_EQ(Extracted(), Sources());

  // A second commit builds it again, into the same stream.
  Msi::MsiFile* z = NewFile("z.txt", "late");
  cab->AddFile(*z);
  package_->Commit();
  EXPECT_EQ(ExportRows(ExportTable("p", "Media")), (Rows{{"1", "3", "", "#data.cab", "", ""}}));
  EXPECT_EQ(Extracted(), Sources());
}

TEST_F(MsiCabBuildTest, TheDirectiveFileTheMakerReads) {
  Msi::IMsiCab* cab = package_->AddCab(u"d.cab");
  Msi::MsiFile* file = NewFile("one.txt", "1");
  cab->AddFile(*file);
  // Kept for reading: its deletion fails.
  platform::InjectFaultForTesting("DeleteFileW", ERROR_ACCESS_DENIED, {1, true});
  package_->Commit();
  platform::ClearFaultsForTesting();
  EXPECT_EQ(platform::testing::ReadHostFile(maker_.WorkFolder() + "/~_tmp_ddf_file_name.ddf"),
            ".OPTION EXPLICIT\r\n"
            ".Set UniqueFiles=\"ON\"\r\n"
            ".Set MaxDiskSize=0\r\n"
            ".Set MaxCabinetSize=0\r\n"
            ";.Set GenerateInf=OFF\r\n"
            ";.Set CompressionType=LZX\r\n"
            ".Set Compress=ON\r\n"
            ".Set CabinetNameTemplate=d.cab\r\n"
            ".Set DiskDirectory1=C:\\pkg\r\n"
            "\"C:\\src dir\\one.txt\" " + platform::ToUtf8(file->File()) + "\r\n");
}

TEST_F(MsiCabBuildTest, ACabinetWithoutFilesIsBuiltEmpty) {
  package_->AddCab(u"empty.cab");
  package_->Commit();
  EXPECT_TRUE(std::filesystem::exists(root() + "/drive_c/pkg/empty.cab"));
  EXPECT_TRUE(Listed(root() + "/drive_c/pkg/empty.cab").empty());
  EXPECT_EQ(ExportRows(ExportTable("p", "Media")), (Rows{{"1", "0", "", "empty.cab", "", ""}}));
}

TEST_F(MsiCabBuildTest, AddingCabinetsAndTheirNames) {
  Msi::IMsiCab* one = package_->AddCab(u"one.cab");
  EXPECT_EQ(CodeOf([&] { package_->AddCab(u"one.cab"); }), 92u);
  package_->EmbedCab(one);
  EXPECT_EQ(CodeOf([&] { package_->EmbedCab(nullptr); }), 91u);
  Msi::IMsiCab* two = package_->AddCab(u"two.cab");
  EXPECT_EQ(two->DiskId(), u"2");
  two->Remove();
  EXPECT_EQ(package_->MediaKeys(), std::vector<std::u16string>{u"1"});
  EXPECT_EQ(package_->GetCab(u"2"), nullptr);
  // The counter goes on: a disk id is never given twice.
  EXPECT_EQ(package_->AddCab(u"three.cab")->DiskId(), u"3");
  Msi::MsiCab stray(package_.get(), u"9", u"stray.cab", Msi::MsiCab::kDirectiveFile);
  EXPECT_EQ(CodeOf([&] { stray.Remove(); }), 91u);
}

TEST_F(MsiCabBuildTest, ANameThatAMediaRowHoldsWithItsMarkIsTaken) {
  package_.reset();
  ImportTables("p", {"DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource\ni2\ti2\tL64\tS255\tS32\tS72\n"
                     "Media\tDiskId\n1\t0\t\t#data.cab\t\t\n2\t0\t\tother.cab\t\t\n"});
  package_ = Msi::MsiPackage::Create(path_, false);
  EXPECT_EQ(CodeOf([&] { package_->AddCab(u"data.cab"); }), 92u);
  EXPECT_EQ(CodeOf([&] { package_->AddCab(u"other.cab"); }), 92u);
  EXPECT_EQ(package_->AddCab(u"new.cab")->DiskId(), u"3");
  // Committing the rows read builds nothing.
  package_.reset();
  package_ = Msi::MsiPackage::Create(path_, false);
  const std::map<std::string, std::string> before = DumpPackage("p");
  package_->Commit();
  EXPECT_EQ(DumpPackage("p"), before);
  EXPECT_FALSE(std::filesystem::exists(root() + "/drive_c/pkg/other.cab"));
}

TEST_F(MsiCabBuildTest, AStepThatFailsFailsTheCommit) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Codes chain;
  };
  Msi::MsiFile* current = nullptr;
  Msi::IMsiCab* cab = nullptr;
  const Case cases[] = {
      {"the directive file cannot be made",
       [] { platform::InjectFaultForTesting("CreateFileW", ERROR_ACCESS_DENIED, {1, true}); },
       {14, 16, 90}},
      {"the maker cannot be started",
       [] { platform::InjectFaultForTesting("CreateProcessW", ERROR_FILE_NOT_FOUND, {1, true}); }, {14, 16, 1200}},
      {"a source path the directive file cannot hold",
       [&] {
         WriteHostFile(root() + "/drive_c/src dir/\xE2\x82\xAC.txt", "euro");
         current->SetSourcePath(u"C:\\src dir\\\u20AC.txt");
       },
       {14, 16, 90}},
      {"the maker makes no cabinet",
       [&] {
         cab->Remove();
         package_->AddCab(u"bad|name.cab")->AddFile(*current);
       },
       {14, 16, 94}},
      {"the stream cannot be written",
       [&] {
         package_->EmbedCab(package_->GetCab(u"1"));
         platform::InjectFaultForTesting("MsiRecordSetStreamW", ERROR_FUNCTION_FAILED, {1, true});
       },
       {14, 16, 93}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    package_.reset();
    maker_.Work(root());
    std::filesystem::remove(root() + "/drive_c/pkg/one.cab");
    std::filesystem::remove(PackageHostPath("p"));
    path_ = BuildPackage("p", {Msi::testing::kPropertyTable});
    package_ = Msi::MsiPackage::Create(path_, false);
    package_->CreateRootDirectory();
    feature_ = package_->AddFeature(u"Main", u"Main", nullptr);
    cab = package_->AddCab(u"one.cab");
    current = NewFile("f1.txt", "1");
    cab->AddFile(*current);
    c.arrange();
    Codes chain = Chain([&] { package_->Commit(); });
    // A failure of the system comes with its code as the cause.
    if (chain.size() > c.chain.size()) chain.resize(c.chain.size());
    EXPECT_EQ(chain, c.chain);
    platform::ClearFaultsForTesting();
    ExpectNoWorkFiles();
    sources_.clear();
    names_.clear();
  }
}

}  // namespace
