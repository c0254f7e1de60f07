// The resource package: its name, the ".dat" file and the appended archive
// packed with Info-ZIP zip, loose files, the current directory, and a real
// start-up that loads the catalogue and "resource.xml" from the package.
#include "startup/resource_package.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fs/i_file.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "startup/resource_xml.h"

namespace {

// Tests the package lookup at two levels. ResourcePackageTest lays out files in a host folder that
// stands for C:\app, names a program there and calls the lookup within the test process.
// PackagedStartupTest copies a built probe program into that folder and runs it as a process of
// its own, comparing its output and exit code. Archives come from the external zip command, so the
// reader is checked against files it had no part in writing.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadAll(i_file* file) {
  std::string out;
  char buffer[4096];
  for (;;) {
    // Zeroed before each read, so a read that leaves the count alone ends the loop instead of
    // appending old bytes again.
    std::uint32_t count = 0;
    file->read(buffer, sizeof buffer, &count);
    if (count == 0) break;
    out.append(buffer, count);
  }
  return out;
}

// Returns the command's exit code, or -1 when it didn't exit normally, for example when a signal
// killed it.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ResourcePackageTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    app_ = root() + "/drive_c/app";
    std::filesystem::create_directories(app_);
    // The holder is shared by the whole process, so an archive or choice left by an earlier test
    // would otherwise answer this one's requests.
    ResetResourcePackageForTesting();
  }
  void TearDown() override {
    platform::SetProgramPathForTesting("");
    // The reset below keeps the module path, so it has to be cleared separately or the next test
    // would look beside this one's library.
    SetResourceModule(u"");
    ResetResourcePackageForTesting();
    PlatformTest::TearDown();
  }

  // A zip archive made by Info-ZIP zip from the named files and contents.
  std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
    // A new folder per call, since zip adds to an existing package.zip and a second archive would
    // carry the first one's members.
    std::string staging = root() + "/staging" + std::to_string(++zips_);
    std::filesystem::create_directories(staging);
    std::string names;
    for (const auto& [name, content] : members) {
      WriteHostFile(staging + "/" + name, content);
      names += " '" + name + "'";
    }
    EXPECT_EQ(Shell("cd '" + staging + "' && " ZIP_PATH " -q -X package.zip" + names), 0);
    return Slurp(staging + "/package.zip");
  }

  // Makes `name` in the app folder the running program.
  void BeProgram(const std::string& name) { platform::SetProgramPathForTesting(app_ + "/" + name); }

  static std::string Open(const char* name) {
    std::unique_ptr<i_file> file(OpenResourceFile(name));
    return file ? ReadAll(file.get()) : "<none>";
  }

  std::string app_;
  int zips_ = 0;
};

// Covers dots in folder names, both separators, a leading dot, several dots and a path with no
// folder.
TEST_F(ResourcePackageTest, PackageNameFromTheLastComponent) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\app\\Palisor.exe", u"C:\\app\\Palisor.dat"},
      {u"C:\\app\\Wendlow_static_standard.exe", u"C:\\app\\Wendlow_static_standard.dat"},
      {u"C:\\app\\tool", u"C:\\app\\tool.dat"},
      {u"C:\\dir.v2\\tool", u"C:\\dir.v2\\tool.dat"},
      {u"C:\\dir.v2/tool", u"C:\\dir.v2/tool.dat"},
      {u"C:\\app\\.hidden", u"C:\\app\\.hidden.dat"},
      {u"C:\\app\\x.tar.gz", u"C:\\app\\x.tar.dat"},
      {u"tool.exe", u"tool.dat"},
  };
  for (const auto& [program, package] : cases) {
    SCOPED_TRACE(platform::ToUtf8(program));
    EXPECT_EQ(ResourcePackagePath(program), package);
  }
}

TEST_F(ResourcePackageTest, DatFileBesideTheProgram) {
  WriteHostFile(app_ + "/Palisor.exe", "MZ not really a program");
  WriteHostFile(app_ + "/Palisor.dat", Zip({{"data.txt", "from the package"}, {"resource.xml", "<resource/>"}}));
  BeProgram("Palisor.exe");
  EXPECT_EQ(Open("data.txt"), "from the package");
  EXPECT_EQ(Open("DATA.TXT"), "from the package") << "names match without case";
  EXPECT_EQ(Open("missing.txt"), "<none>");
  std::unique_ptr<i_file> direct(OpenPackagedFile(u"data.txt"));
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(ReadAll(direct.get()), "from the package");
}

TEST_F(ResourcePackageTest, ArchiveAppendedToTheProgram) {
  // The archive starts 5002 bytes into the file while its own offsets count from 0, so the reader
  // has to allow for the prefix.
  std::string program = std::string("MZ") + std::string(5000, '\x90');
  WriteHostFile(app_ + "/Ostrel.exe", program + Zip({{"data.txt", "appended"}}));
  BeProgram("Ostrel.exe");
  EXPECT_EQ(Open("data.txt"), "appended");
}

TEST_F(ResourcePackageTest, DatFileHidesTheAppendedArchive) {
  WriteHostFile(app_ + "/Palisor.exe", "MZ" + Zip({{"only_appended.txt", "appended"}, {"both.txt", "appended"}}));
  WriteHostFile(app_ + "/Palisor.dat", Zip({{"both.txt", "dat"}}));
  BeProgram("Palisor.exe");
  EXPECT_EQ(Open("both.txt"), "dat");
  // The entry exists only in the program's archive, which isn't consulted for single missing names
  // once the ".dat" file has opened.
  EXPECT_EQ(Open("only_appended.txt"), "<none>");

  // A ".dat" file that is no archive still hides the program's own.
  ResetResourcePackageForTesting();
  WriteHostFile(app_ + "/Palisor.dat", "not a zip archive");
  EXPECT_EQ(Open("both.txt"), "<none>");
}

TEST_F(ResourcePackageTest, ALibraryNamedAsTheModuleServesFromItsOwnPackage) {
  WriteHostFile(app_ + "/Host.exe", "MZ");
  WriteHostFile(app_ + "/Host.dat", Zip({{"resource.xml", "the host's"}}));
  std::filesystem::create_directories(root() + "/drive_c/lib");
  WriteHostFile(root() + "/drive_c/lib/Corvane.dat", Zip({{"resource.xml", "the library's"}}));
  WriteHostFile(root() + "/drive_c/lib/loose.txt", "beside the library");
  BeProgram("Host.exe");
  SetResourceModule(u"C:\\lib\\Corvane.dll");
  EXPECT_EQ(Open("resource.xml"), "the library's");
  // The file does lie in the module's folder, but resource.xml had no loose copy there, which
  // turned loose lookups off.
  EXPECT_EQ(Open("loose.txt"), "<none>") << "the first request settled on the package";

  // Clearing the module path alone would leave the library's archive open and still serving.
  ResetResourcePackageForTesting();
  SetResourceModule(u"");
  EXPECT_EQ(Open("resource.xml"), "the host's");
}

TEST_F(ResourcePackageTest, FirstResourceDecidesWhetherLooseFilesCount) {
  WriteHostFile(app_ + "/Palisor.dat", Zip({{"a.txt", "packaged a"}, {"b.txt", "packaged b"}}));
  WriteHostFile(app_ + "/Palisor.exe", "MZ");
  BeProgram("Palisor.exe");

  // Found loose first: loose files come first from then on.
  WriteHostFile(app_ + "/a.txt", "loose a");
  WriteHostFile(app_ + "/b.txt", "loose b");
  EXPECT_EQ(Open("a.txt"), "loose a");
  EXPECT_EQ(Open("b.txt"), "loose b");

  // Not found loose first: later loose files are ignored.
  ResetResourcePackageForTesting();
  // Only a.txt is removed. The loose b.txt stays on disk, so getting the packaged b below shows
  // that the choice, not a missing file, decides.
  std::filesystem::remove(app_ + "/a.txt");
  EXPECT_EQ(Open("a.txt"), "packaged a");
  EXPECT_EQ(Open("b.txt"), "packaged b");
}

TEST_F(ResourcePackageTest, CurrentDirectoryIsNeverSearched) {
  std::string planted = root() + "/drive_c/downloads";
  WriteHostFile(planted + "/resource.xml", "<resource><string name=\"k\">planted</string></resource>");
  WriteHostFile(planted + "/Palisor.dat", Zip({{"resource.xml", "<resource><string name=\"k\">planted</string></resource>"}}));
  // The process's current directory is the host's working directory.
  std::filesystem::path previous = std::filesystem::current_path();
  // Changes the directory of the whole test process, so the old one is restored at the end.
  std::filesystem::current_path(planted);
  WriteHostFile(app_ + "/Palisor.exe", "MZ");
  BeProgram("Palisor.exe");
  EXPECT_EQ(Open("resource.xml"), "<none>");

  WriteHostFile(app_ + "/Palisor.dat", Zip({{"resource.xml", "<resource><string name=\"k\">ours</string></resource>"}}));
  // The miss above left Palisor.exe open as the archive and settled the choice; the new ".dat"
  // file is seen only after both are dropped.
  ResetResourcePackageForTesting();
  EXPECT_NE(Open("resource.xml").find("ours"), std::string::npos);
  std::filesystem::current_path(previous);
}

// The built start-up: a program copied beside (or carrying) a package that
// holds the catalogue and the binary "resource.xml" the build made.
class PackagedStartupTest : public ResourcePackageTest {
 protected:
  // Runs the program from cwd, which may differ from the program's own folder, with three string
  // names as arguments. Returns standard output, stores the exit code in code and leaves standard
  // error in err.txt for failure messages.
  std::string RunProbe(const std::string& program, const std::string& cwd, int* code) {
    std::string command = "cd '" + cwd + "' && '" + program + "' storage_dir_name demon_server_name nothing >'" +
                          root() + "/out.txt' 2>'" + root() + "/err.txt'";
    *code = Shell(command);
    return Slurp(root() + "/out.txt");
  }
  // Packs the built catalogue and resource.xml under the names the program asks for and returns
  // the archive's host path.
  std::string Members() {
    std::string staging = root() + "/members";
    std::filesystem::create_directories(staging);
    std::filesystem::copy_file(PALISOR_CATALOGUE_PATH, staging + "/Palisor.msg");
    std::filesystem::copy_file(PALISOR_RESOURCE_XML_PATH, staging + "/resource.xml");
    EXPECT_EQ(Shell("cd '" + staging + "' && " ZIP_PATH " -q -X package.zip Palisor.msg resource.xml"), 0);
    return staging + "/package.zip";
  }
  // The first line is message text from the catalogue, the next two are strings from resource.xml,
  // and the last is a name with no string, which prints as "(none)".
  const std::string expected_ =
      "The end of the file has been reached.\n"
      "storage_dir_name=Vaultkeep\n"
      "demon_server_name=VaultkeepDemon\n"
      "nothing=(none)\n";
};

TEST_F(PackagedStartupTest, DatPackageFeedsCatalogueAndStrings) {
  std::string program = app_ + "/Palisor.exe";
  std::filesystem::copy_file(RESOURCE_PROBE_PATH, program);
  std::filesystem::copy_file(Members(), app_ + "/Palisor.dat");
  // A planted catalogue and resource.xml in the current directory are not used.
  std::string planted = root() + "/drive_c/downloads";
  // If the current directory were searched, "planted" would replace the expected storage_dir_name
  // value and the comparison would fail.
  WriteHostFile(planted + "/resource.xml", "<resource><string name=\"storage_dir_name\">planted</string></resource>");
  WriteHostFile(planted + "/Palisor.msg", "planted");
  int code = -1;
  EXPECT_EQ(RunProbe(program, planted, &code), expected_) << Slurp(root() + "/err.txt");
  EXPECT_EQ(code, 0);
}

TEST_F(PackagedStartupTest, AppendedPackageFeedsCatalogueAndStrings) {
  std::string program = app_ + "/Palisor.exe";
  // The shell's redirection creates the joined file without execute permission, hence the chmod
  // before it can be run.
  ASSERT_EQ(Shell("cat '" RESOURCE_PROBE_PATH "' '" + Members() + "' >'" + program + "' && chmod +x '" + program + "'"), 0);
  int code = -1;
  EXPECT_EQ(RunProbe(program, app_, &code), expected_) << Slurp(root() + "/err.txt");
  EXPECT_EQ(code, 0);
}

// With neither a ".dat" file nor an appended archive the probe has no catalogue to load; only its
// exit code, 3, is checked, not what it prints.
TEST_F(PackagedStartupTest, NoCatalogueAnywhereStopsTheProgram) {
  std::string program = app_ + "/Palisor.exe";
  std::filesystem::copy_file(RESOURCE_PROBE_PATH, program);
  int code = -1;
  RunProbe(program, app_, &code);
  EXPECT_EQ(code, 3);
}

}  // namespace
