// The resource copier: what it copies where, in blocks; the errors that end a
// run; and the clean-up that takes away only its own copies.
#include "installer/engine/file_copier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "fs/file_object.h"
#include "fs/memory_file.h"
#include "fs/winnt_dir.h"
#include "installer/engine/probe_paths_test_support.h"
#include "installer/engine/temp_dir.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "startup/catalogue_loader.h"

namespace NorvaleInstaller {
namespace {

// Checks the copier with resources held in memory: a hook answers its open requests from one
// static table, which a test fills before it starts a run. CopyAndWait lets the copier's thread
// finish, and the test then compares the files in the temporary folder with their sources, or the
// error with the expected code. The copier and the temporary folder are process-wide, so tear-down
// discards both and the next test begins with new ones. Clean-up at a real exit and a thread that
// cannot start are tried in a separate probe program.
std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The second term tells the blocks apart. The first repeats every 256 bytes and the block size,
  // 102400, is a multiple of 256, so alone it would make all blocks equal. With it, byte 0 is 0
  // and byte 102400 is 424 modulo 256, or 168, so a repeated or swapped block shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + i / 241);
  return bytes;
}

// The resources the hook serves while a test runs: name -> content, and the
// position at which reads of a resource fail.
struct Resources {
  std::map<std::string, std::string> files;
  std::map<std::string, std::uint64_t> fail_reads_at;
};

// The copier's thread reads this table through the hook without a lock, so a test changes it only
// before Start or after Wait.
Resources& TheResources() {
  static Resources resources;
  return resources;
}

// A null answer makes CopyOne end the run with the open error. Otherwise the caller owns the new
// file; CopyOne keeps it in a unique_ptr.
i_file* OpenTestResource(const char* name) {
  Resources& resources = TheResources();
  auto found = resources.files.find(name);
  if (found == resources.files.end()) return nullptr;
  auto* file = new memory_file(std::vector<std::uint8_t>(found->second.begin(), found->second.end()));
  auto fail = resources.fail_reads_at.find(name);
  if (fail != resources.fail_reads_at.end()) file->fail_reads_at(fail->second);
  return file;
}

std::string HostPath(const std::u16string& windows_path) { return platform::MapPath(windows_path).host; }

class FileCopierTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    previous_hook_ = Common::SetResourceOpenHook(&OpenTestResource);
  }
  void TearDown() override {
    // The copier goes first: its destructor joins the thread, which may still be using the hook
    // and the table, and deletes the copies while their folder exists. Resetting the others
    // earlier would pull them from under a running copy.
    FileCopier::ResetForTesting();
    TempDir::ResetForTesting();
    platform::ClearFaultsForTesting();
    Common::SetResourceOpenHook(previous_hook_);
    TheResources() = Resources();
    for (const std::string& path : current_folder_files_) std::filesystem::remove(path);
    PlatformTest::TearDown();
  }

  // Copies and waits; answers the run's error.
  static Common::Error CopyAndWait(const std::vector<std::u16string>& names) {
    FileCopier& copier = FileCopier::Instance();
    copier.Start(names);
    copier.Wait();
    // Run stores its error before it sets the event, so after Wait this is the outcome of the run
    // just started. An empty error converts to false, hence EXPECT_FALSE for success.
    return copier.GetLastError();
  }

  static std::string CopyText(const std::u16string& name) {
    return platform::testing::ReadHostFile(HostPath(FileCopier::GetCopyPath(name)));
  }
  static bool CopyExists(const std::u16string& name) {
    return std::filesystem::exists(HostPath(FileCopier::GetCopyPath(name)));
  }

  // A name no other test process uses: the current folder is the host's,
  // shared by the test processes that run at the same time.
  static std::u16string OwnName(const char* stem) {
    return platform::ToUtf16(std::string(stem) + "-" + std::to_string(::getpid()) + ".rtf");
  }

  // A file of that name in the process's current folder.
  std::string InCurrentFolder(const std::u16string& name, const std::string& content) {
    std::unique_ptr<winnt_dir> current(create_current_dir());
    const std::string host = HostPath(std::u16string(current->path()) + name);
    WriteHostFile(host, content);
    // The current folder outlives the test, so the file is listed for TearDown to remove.
    current_folder_files_.push_back(host);
    return host;
  }

  Common::ResourceOpenHook previous_hook_ = nullptr;
  std::vector<std::string> current_folder_files_;
};

TEST_F(FileCopierTest, CopiesEveryNamedResourceWholeIntoTheTemporaryFolderAroundTheBlockSize) {
  struct Case {
    const char16_t* name;
    std::size_t size;
  };
  // The copy loop goes on only after a full block. A file of exactly one block therefore needs a
  // second read that returns 0 bytes, one byte more makes that read return 1, and the last case,
  // 307717 bytes, takes three full reads and one of 517. The empty file must still be created.
  const Case cases[] = {
      {u"empty.rtf", 0},
      {u"one.rtf", 1},
      {u"short.rtf", FileCopier::kBlockSize - 1},
      {u"license.rtf", FileCopier::kBlockSize},
      {u"long.rtf", FileCopier::kBlockSize + 1},
      {u"qcep.rtf", 3 * FileCopier::kBlockSize + 517},
  };
  std::vector<std::u16string> names;
  for (const Case& c : cases) {
    TheResources().files[platform::ToUtf8(c.name)] = Bytes(c.size);
    names.push_back(c.name);
  }
  EXPECT_FALSE(CopyAndWait(names));

  const std::u16string folder = TempDir::Instance().GetPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    // The name can be appended directly because the folder's path already ends with its separator.
    EXPECT_EQ(FileCopier::GetCopyPath(c.name), folder + c.name);
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes.
    EXPECT_TRUE(CopyText(c.name) == Bytes(c.size));
  }
}

TEST_F(FileCopierTest, TheCopiesNeverGoToTheCurrentFolder) {
  const std::u16string name = OwnName("license");
  TheResources().files[platform::ToUtf8(name)] = "{\\rtf1 licence}";
  // The same name exists in both places, so a copy written to the current folder would replace
  // this text.
  const std::string theirs = InCurrentFolder(name, "the user's own file");
  EXPECT_FALSE(CopyAndWait({name}));
  EXPECT_EQ(platform::testing::ReadHostFile(theirs), "the user's own file");
  EXPECT_EQ(CopyText(name), "{\\rtf1 licence}");
}

TEST_F(FileCopierTest, AnErrorEndsTheRunSignalsItsEndAndLeavesTheLaterNamesUncopied) {
  struct Case {
    const char* what;
    std::uint32_t code;
    const char* fault;  // a layer function that fails, or null
  };
  const Case cases[] = {
      {"missing resource", file_error::kOpen, nullptr},
      {"read error", file_error::kRead, nullptr},
      {"copy cannot be made", file_error::kWrite, "CreateFileW"},
      {"copy cannot be written", file_error::kWrite, "WriteFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TheResources() = Resources();
    TheResources().files["license.rtf"] = "first";
    TheResources().files["qcep.rtf"] = Bytes(2 * FileCopier::kBlockSize);
    TheResources().files["after.rtf"] = "after";
    std::vector<std::u16string> names = {u"qcep.rtf", u"after.rtf"};
    if (c.code == file_error::kOpen) names[0] = u"absent.rtf";
    // The failing position is 102410, inside the second block, so the first block has already been
    // written when the error comes.
    if (c.code == file_error::kRead) TheResources().fail_reads_at["qcep.rtf"] = FileCopier::kBlockSize + 10;
    // An earlier run's copy, made before the fault is armed, stays as it was.
    FileCopier& copier = FileCopier::Instance();
    copier.Start({u"license.rtf"});
    copier.Wait();
    if (c.fault != nullptr) platform::InjectFaultForTesting(c.fault, ERROR_ACCESS_DENIED, {.persistent = true});

    Common::Error error = CopyAndWait(names);
    // The fault is lifted before the checks and the clean-up, so that it affects the failing run
    // alone.
    platform::ClearFaultsForTesting();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), c.code);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, FileErrorText(c.code));
    EXPECT_EQ(CopyText(u"license.rtf"), "first");
    EXPECT_FALSE(CopyExists(u"after.rtf"));
    // Removes this case's copies; otherwise the next case could find a leftover license.rtf and
    // pass without having copied it.
    FileCopier::ResetForTesting();
  }
}

TEST_F(FileCopierTest, TheOpenErrorCarriesItsCatalogueText) {
  Common::Error error = CopyAndWait({u"absent.rtf"});
  std::u16string text;
  error.GetText(text);
  // The literal fixes the wording itself, whereas a comparison with FileErrorText would follow any
  // change of the catalogue.
  EXPECT_EQ(platform::ToUtf8(text), "Error occurred while opening the file.");
  // A later run that succeeds clears it.
  TheResources().files["license.rtf"] = "x";
  EXPECT_FALSE(CopyAndWait({u"license.rtf"}));
}

TEST_F(FileCopierTest, TheCleanUpDeletesOnlyTheFilesTheCopierWrote) {
  const std::u16string own = OwnName("license");
  TheResources().files[platform::ToUtf8(own)] = "licence";
  TheResources().files["qcep.rtf"] = "programme";
  const std::string in_current = InCurrentFolder(own, "the user's own file");
  // Another file of the temporary folder with a name in the list, whose copy
  // fails before it is made.
  const std::u16string folder = TempDir::Instance().GetPath();
  const std::string other = WriteHostFile(HostPath(folder + u"absent.rtf"), "someone else's");

  EXPECT_FALSE(CopyAndWait({own, u"qcep.rtf"}));
  // This run reuses the copier, and Start does not empty its list of written files, so the
  // clean-up below still covers the copies of the first run.
  EXPECT_TRUE(CopyAndWait({u"absent.rtf"}));
  ASSERT_TRUE(CopyExists(own));
  ASSERT_TRUE(CopyExists(u"qcep.rtf"));

  FileCopier::ResetForTesting();
  EXPECT_FALSE(CopyExists(own));
  EXPECT_FALSE(CopyExists(u"qcep.rtf"));
  EXPECT_EQ(platform::testing::ReadHostFile(other), "someone else's");
  EXPECT_EQ(platform::testing::ReadHostFile(in_current), "the user's own file");
}

TEST_F(FileCopierTest, TheCleanUpWithoutAnyRunDoesNothing) {
  FileCopier::Instance();
  FileCopier::ResetForTesting();
  // The clean-up takes files only; the folder belongs to TempDir and stays.
  EXPECT_TRUE(std::filesystem::exists(HostPath(TempDir::Instance().GetPath())));
}

TEST_F(FileCopierTest, AProcessThatEndsTakesItsCopiesAndTheirFolderWithIt) {
  // The mode is appended to the command line, hence its leading blank. In the second mode the
  // probe ends in the middle of a copy, so the exit handler has to stop the thread before it
  // deletes the partial file.
  for (const char* mode : {"", " running"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> paths =
        NorvaleInstaller::testing::ProbePaths(std::string(FILE_COPIER_PROBE_PATH) + mode);
    // One path for the folder and one for each of the two copies. A probe that failed early would
    // print fewer, and the loop below would then prove nothing.
    ASSERT_EQ(paths.size(), 3u);
    for (const std::string& path : paths) {
      EXPECT_FALSE(std::filesystem::exists(HostPath(platform::ToUtf16(path)))) << path;
    }
  }
}

TEST_F(FileCopierTest, ARunWhoseThreadCannotStartEndsAtOnceWithTheError) {
  // A process of its own, whose thread pool has no worker parked yet.
  std::FILE* pipe = ::popen((std::string("timeout 20 ") + FILE_COPIER_PROBE_PATH + " nothread").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  // The result is kept and checked after pclose, so the pipe is closed even when no line came.
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // If Wait never returned, timeout would end the probe after 20 seconds with a status other than
  // 0, and the test would fail here instead of hanging.
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "error:" + std::to_string(Common::kErrorThreadStartFailed) + "\n");
}

}  // namespace
}  // namespace NorvaleInstaller
