// Tests of the start-up list: clean-ups at exit, and a built program beside a
// good or a damaged catalogue.
#include "startup/startup_list.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/platform_test.h"

namespace Common {
namespace {

// Tests the list inside this process and, through RunProbe, a built program run as a child with a
// catalogue of the test's choosing. RunProbe lays out a folder, runs the copy through the shell
// and hands back the exit code with both output streams. The damaged catalogues are made by
// altering a copy of the good one, so each differs from it in a single respect.
class StartupListTest : public platform::testing::PlatformTest {
 protected:
  // Runs the probe from a folder of its own with `catalogue` beside it (or
  // none); returns its exit code and fills its output and error text.
  int RunProbe(const std::string* catalogue, std::string* out, std::string* err) {
    std::string folder = root() + "/probe";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(CATALOGUE_PROBE_PATH, folder + "/catalogue_probe",
                               std::filesystem::copy_options::overwrite_existing);
    // The folder is used again by each call within a test, so without this the "missing" case
    // would find the catalogue left by the case before it.
    std::filesystem::remove(folder + "/Palisor.msg");
    if (catalogue != nullptr) WriteHostFile(folder + "/Palisor.msg", *catalogue);
    // Single quotes keep a folder with blanks in one piece for the shell; the path itself must
    // hold no single quote.
    std::string command = "'" + folder + "/catalogue_probe' >'" + folder + "/out.txt' 2>'" + folder + "/err.txt'";
    int status = std::system(command.c_str());
    *out = Slurp(folder + "/out.txt");
    *err = Slurp(folder + "/err.txt");
    // system returns a wait status, not the exit code: on Linux an exit with 3 arrives as 768. A
    // shell that did not exit normally gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(StartupListTest, StepsRunInOrder) {
  std::string order;
  RunStartupList({{"first", [&] { order += "1"; }}, {"second", [&] { order += "2"; }}});
  EXPECT_EQ(order, "12");
}

TEST_F(StartupListTest, CleanupsRunInReverseOrderAtExit) {
  auto first = [] { std::fputs("first\n", stderr); };
  auto second = [] { std::fputs("second\n", stderr); };
  // The statement runs in a child process, so std::exit can run the clean-ups without ending the
  // tests. The pattern is matched against the child's stderr, which is why both clean-ups write
  // there.
  EXPECT_EXIT(
      {
        RegisterExitCleanup(first);
        RegisterExitCleanup(second);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "second\nfirst\n");
}

TEST_F(StartupListTest, BuiltProgramStartsWithItsCatalogue) {
  std::string good = Slurp(PALISOR_CATALOGUE_PATH);
  ASSERT_FALSE(good.empty());
  std::string out, err;
  EXPECT_EQ(RunProbe(&good, &out, &err), 0) << err;
  EXPECT_EQ(out, "The end of the file has been reached.\n");
}

TEST_F(StartupListTest, BuiltProgramEndsWithExitCodeThreeBesideADamagedCatalogue) {
  std::string good = Slurp(PALISOR_CATALOGUE_PATH);
  std::string wrong_count = good;
  wrong_count[0] = static_cast<char>(wrong_count[0] + 1);
  std::string truncated = good.substr(0, good.size() - 3);
  std::string bad_offset = good;
  bad_offset[8] = bad_offset[9] = bad_offset[10] = bad_offset[11] = '\xFF';
  struct Case {
    const char* name;
    const std::string* catalogue;
    const char* reason;
  };
  const Case cases[] = {
      {"one entry more", &wrong_count, "the entry count differs"},
      {"short block", &truncated, "the text block is short"},
      {"offset outside", &bad_offset, "an offset lies outside"},
      {"missing", nullptr, "the file cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    EXPECT_EQ(RunProbe(c.catalogue, &out, &err), kCatalogueExitCode);
    // The probe prints after RunStartupList returns, so empty output shows that it ended within
    // the catalogue step.
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("\"Palisor.msg\""), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace Common
