// The extraction of the package into the private temporary folder (from the
// current folder and from the resource package), its progress, stop and
// failures; the folder's clean-up; the checking step; and the Windows
// Installer version check.
#include "installer/engine/operation_extract.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/guid_text.h"
#include "fs/winnt_dir.h"
#include "installer/engine/operations_test_support.h"
#include "installer/engine/probe_paths_test_support.h"
#include "installer/engine/temp_dir.h"
#include "installer/engine/windows_installer_version.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/system_modules.h"

namespace NorvaleInstaller {
namespace {

using testing::RecordingObserver;

// Runs the extraction against a file system mapped to host files, then compares the copies byte
// for byte and the recorded observer calls as exact sequences. The fixture plants a source file in
// the current folder, a test runs the operation on it, and Windows paths are mapped back to host
// paths to see what is on disk. TempDir is shared by the whole process, and resetting it runs its
// clean-up, so tests use the reset both to check deletion and to start afresh. Injected faults
// last as long as their scope. The closing tests cover the checking step and the Windows Installer
// version check.
std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The first term repeats every 256 bytes, and a chunk of 102400 is 400 such blocks, so alone it
  // would make all chunks alike. The second term shifts them: byte 0 is 0, but byte 102400 is 407
  // modulo 256, that is 151, so a repeated or swapped chunk shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class ExtractTest : public testing::OperationsTest {
 protected:
  void TearDown() override {
    // The temporary folder's object outlives a test, so without the reset its folder and files
    // would carry over into the next one.
    TempDir::ResetForTesting();
    for (const std::string& path : current_folder_files_) std::filesystem::remove(path);
    OperationsTest::TearDown();
  }

  // A file of that content in the process's current folder (which the
  // file-system model fixes at its first use), under a name no other test
  // process uses.
  std::u16string InCurrentFolder(const std::string& content) {
    // Counts calls within the process, so a test may plant several files without overwriting one.
    static std::atomic<int> serial{0};
    const std::string name = "extract-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".msi";
    std::unique_ptr<winnt_dir> current(create_current_dir());
    // The name is appended without a separator, which relies on the directory's path ending in
    // one.
    const std::string host = platform::MapPath(std::u16string(current->path()) + platform::ToUtf16(name)).host;
    WriteHostFile(host, content);
    current_folder_files_.push_back(host);
    return platform::ToUtf16(name);
  }

  // Reads the host file behind the Windows path, so the check does not go through the directory
  // classes that made the copy.
  static std::string HostText(const std::u16string& windows_path) {
    return platform::testing::ReadHostFile(platform::MapPath(windows_path).host);
  }
  static bool HostExists(const std::u16string& windows_path) {
    return std::filesystem::exists(platform::MapPath(windows_path).host);
  }

  // GoogleTest builds a new fixture for each test, so the recorded calls start empty.
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::vector<std::string> current_folder_files_;
};

TEST_F(ExtractTest, ThePackageGoesToTheTemporaryFolderInChunksAndTheSharedPathNamesIt) {
  // Two full chunks and a rest of 45200 bytes, so the third read is short and ends the copy.
  const std::string content = Bytes(250000);
  const std::u16string name = InCurrentFolder(content);
  auto package_path = std::make_shared<std::u16string>();
  OperationExtract extract(observer_, name, package_path, true);
  extract.Run(CreateStopedState());

  const std::u16string folder = TempDir::Instance().GetPath();
  EXPECT_EQ(folder.back(), u'\\');
  EXPECT_EQ(*package_path, folder + name);
  EXPECT_EQ(HostText(*package_path), content);
  // Integer division gives the positions: 102400 * 100 / 250000 is 40, 204800 gives 81 and 250000
  // gives 100. The second 100 is the report made after the loop.
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Message:Extracting...", "Cancel:1", "Range:0,100",
                                                          "Position:40", "Position:81", "Position:100",
                                                          "Position:100"}));
  // The folder is under the temporary folder, named by a new GUID.
  WCHAR temporary[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temporary);
  const std::u16string base = temporary;
  // 36 characters of GUID text and the closing backslash.
  ASSERT_EQ(folder.size(), base.size() + 37);
  EXPECT_EQ(folder.substr(0, base.size()), base);
  GUID guid{};
  EXPECT_TRUE(Common::GuidFromText(&guid, platform::ToUtf8(folder.substr(base.size(), 36)).c_str()));

  // At the end of the process the package and its folder go.
  TempDir::ResetForTesting();
  EXPECT_FALSE(HostExists(*package_path));
  EXPECT_FALSE(HostExists(folder));
}

TEST_F(ExtractTest, AKnownPackageFolderTakesTheCopyAndKeepsTheSharedText) {
  const std::string content = Bytes(1000);
  const std::u16string name = InCurrentFolder(content);
  std::filesystem::create_directories(root() + "/drive_c/pkg");
  // Text that is not empty is taken as the target folder, which has to exist already.
  auto package_path = std::make_shared<std::u16string>(u"C:\\pkg");
  // A null stop state is allowed and means that the run cannot be stopped.
  OperationExtract(observer_, name, package_path, true).Run(nullptr);
  EXPECT_EQ(*package_path, u"C:\\pkg");
  EXPECT_EQ(HostText(u"C:\\pkg\\" + name), content);
  // Not registered with the temporary folder: it stays.
  TempDir::ResetForTesting();
  EXPECT_TRUE(HostExists(u"C:\\pkg\\" + name));
}

TEST_F(ExtractTest, ThePackageCanComeFromTheResourcePackage) {
  const std::string content = Bytes(102400);  // exactly one chunk: a second, empty read ends the copy
  const std::string staging = root() + "/staging";
  WriteHostFile(staging + "/QuillonHarborlineOEM.msi", content);
  // Zipping from inside the staging folder stores the entry under its bare name, which is the name
  // the operation asks for.
  ASSERT_EQ(std::system(("cd '" + staging + "' && " ZIP_PATH " -q -X '" + app_ + "/Palisor.dat' QuillonHarborlineOEM.msi").c_str()),
            0);
  Forget();
  auto package_path = std::make_shared<std::u16string>();
  OperationExtract(observer_, u"QuillonHarborlineOEM.msi", package_path, false).Run(nullptr);
  EXPECT_EQ(HostText(*package_path), content);
  // The full first read reports 100, the empty second read reports 100 again, and the report after
  // the loop is the third.
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Message:Extracting...", "Cancel:1", "Range:0,100",
                                                          "Position:100", "Position:100", "Position:100"}));
}

TEST_F(ExtractTest, AStopBetweenChunksLeavesAPartialCopyForTheCleanUp) {
  const std::u16string name = InCurrentFolder(Bytes(250000));
  auto stopped = CreateStopedState();
  // The first position is reported once the first chunk is written, so the stop is seen at the top
  // of the next pass, before a second read.
  observer_->on_position = [&](std::int32_t) { stopped->Stop(); };
  auto package_path = std::make_shared<std::u16string>();
  OperationExtract(observer_, name, package_path, true).Run(stopped);
  EXPECT_EQ(HostText(*package_path).size(), 102400u);
  // No closing 100 follows: a stopped copy leaves the progress where it was.
  EXPECT_EQ(observer_->Calls(),
            (std::vector<std::string>{"Message:Extracting...", "Cancel:1", "Range:0,100", "Position:40"}));
  TempDir::ResetForTesting();
  EXPECT_FALSE(HostExists(*package_path));

  // Stopped before it began: nothing is made.
  auto untouched = std::make_shared<std::u16string>();
  // The state is still stopped from the run above, so this one returns before it fills the shared
  // text.
  OperationExtract(observer_, name, untouched, true).Run(stopped);
  EXPECT_TRUE(untouched->empty());
}

TEST_F(ExtractTest, FailuresNameThePackageAndCarryTheFileError) {
  // Runs one extraction that must fail, checks the code and the module of its cause, and returns
  // the error text for callers that compare it. A run that does not throw is recorded as a failure
  // and yields an empty string.
  auto expect_failure = [&](const std::u16string& name, std::shared_ptr<std::u16string> path, bool from_current,
                            std::uint32_t code, std::uint32_t cause_module) {
    try {
      OperationExtract(observer_, name, std::move(path), from_current).Run(nullptr);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), code);
      EXPECT_EQ(Common::ErrorModule(error.GetCause().GetCode()), cause_module);
      std::u16string text;
      error.GetText(text);
      return platform::ToUtf8(text);
    }
    return std::string();
  };
  const std::u16string present = InCurrentFolder("package");
  {
    SCOPED_TRACE("an empty file name");
    // The empty name is rejected before the copy step that wraps errors, so this error has its own
    // code and no cause, which reads as module 0.
    EXPECT_EQ(expect_failure(u"", nullptr, true, kErrorInvalidParameters, 0), "The parameters are not valid.");
  }
  {
    SCOPED_TRACE("no such file in the current folder");
    // With a null path the operation makes its own empty text, so the target is the temporary
    // folder and only the source can be at fault.
    EXPECT_EQ(expect_failure(u"absent.msi", nullptr, true, kErrorExtractFailed, 4),
              "Cannot extract msi file absent.msi.");
  }
  {
    SCOPED_TRACE("no resource package");
    expect_failure(u"QuillonHarborlineOEM.msi", nullptr, false, kErrorExtractFailed, 4);
  }
  {
    SCOPED_TRACE("a package folder that does not exist");
    // The source opens here; creating the target is what fails.
    expect_failure(present, std::make_shared<std::u16string>(u"C:\\missing"), true, kErrorExtractFailed, 4);
  }
  {
    SCOPED_TRACE("a read that fails");
    // Opening and creating still succeed, so the failure arises inside the copy loop. The fault
    // ends with this block and does not reach the next case.
    platform::ScopedFault fault("ReadFile", ERROR_IO_DEVICE);
    expect_failure(present, nullptr, true, kErrorExtractFailed, 4);
  }
  {
    SCOPED_TRACE("a write that fails");
    platform::ScopedFault fault("WriteFile", ERROR_ACCESS_DENIED);
    expect_failure(present, nullptr, true, kErrorExtractFailed, 4);
  }
}

TEST_F(ExtractTest, ATemporaryFolderWithoutADirectoryObjectFailsTheExtraction) {
  const std::u16string name = InCurrentFolder("package");
  {
    // The folder's path is asked for before the copy step, so its error arrives with its own code
    // and not as kErrorExtractFailed.
    platform::ScopedFault fault("GetTempPathW", ERROR_ACCESS_DENIED);
    try {
      OperationExtract(observer_, name, nullptr, true).Run(nullptr);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), kErrorTempDirFailed);
    }
  }
  // A later use makes the folder after all.
  auto package_path = std::make_shared<std::u16string>();
  OperationExtract(observer_, name, package_path, true).Run(nullptr);
  EXPECT_EQ(HostText(*package_path), "package");
}

TEST_F(ExtractTest, WhatCannotBeDeletedAtTheEndGoesAtTheNextRestart) {
  const std::u16string name = InCurrentFolder("package");
  auto package_path = std::make_shared<std::u16string>();
  OperationExtract(observer_, name, package_path, true).Run(nullptr);
  TempDir::Instance().AddFile(u"");  // ignored
  TempDir::Instance().AddFile(*package_path);  // kept once
  // Taken before the reset, which gives up the folder this path belongs to.
  const std::u16string folder = TempDir::Instance().GetPath();
  {
    // Both faults must be in force during the reset, because that is when the deletions are tried.
    platform::ScopedFault file("DeleteFileW", ERROR_ACCESS_DENIED);
    platform::ScopedFault dir("RemoveDirectoryW", ERROR_DIR_NOT_EMPTY);
    TempDir::ResetForTesting();
  }
  // Both are listed for deletion (an empty target) at the next restart.
  HKEY key = nullptr;
  // Asks for the 64-bit view of the registry, whatever the bitness of the test.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  std::vector<char16_t> data(4096);
  // The size is in bytes: 8192 for 4096 characters going in, and the length of the stored value
  // coming out, hence the halving in the loop below.
  DWORD size = static_cast<DWORD>(data.size() * 2), type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::vector<std::u16string> entries;
  // The value is a run of zero-terminated strings. Each step skips one string and its terminator,
  // so an empty string advances by one and is kept as an entry.
  for (std::size_t i = 0; i < size / 2;) {
    std::u16string entry(data.data() + i);
    entries.push_back(entry);
    i += entry.size() + 1;
  }
  // The folder is listed without its closing backslash.
  std::u16string folder_without_slash = folder.substr(0, folder.size() - 1);
  // Each path is followed by its empty target, and the last empty entry is the terminator of the
  // whole list. The file comes before its folder, since a folder must be empty to be removed. One
  // file entry shows that the second AddFile added nothing.
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"\\??\\" + *package_path, u"", u"\\??\\" + folder_without_slash,
                                                  u"", u""}));
  EXPECT_TRUE(HostExists(*package_path));
}

TEST_F(ExtractTest, AProcessThatEndsTakesItsFolderAndFilesWithIt) {
  // A separate program makes the folder and file and ends, which tests the clean-up at a real
  // process exit instead of the reset used elsewhere.
  const std::vector<std::string> paths = NorvaleInstaller::testing::ProbePaths(TEMP_DIR_PROBE_PATH);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_FALSE(HostExists(platform::ToUtf16(paths[1])));
  EXPECT_FALSE(HostExists(platform::ToUtf16(paths[0])));
  // It was there: the folder sits under this machine's temporary folder.
  WCHAR temporary[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temporary);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(paths[0].rfind(platform::ToUtf8(temporary), 0), 0u);
}

TEST_F(ExtractTest, TheCheckingStepOnlyShowsItself) {
  OperationRestrictions restrictions(observer_);
  restrictions.Run(nullptr);
  EXPECT_EQ(restrictions.GetRollback(), nullptr);
  // The step reports 2 and then 100 with no work between them.
  EXPECT_EQ(observer_->Calls(), (std::vector<std::string>{"Message:Checking...", "Cancel:1", "Range:0,100",
                                                          "Position:2", "Position:100"}));
  OperationRestrictions(nullptr).Run(nullptr);  // no observer: nothing to tell
}

TEST_F(ExtractTest, WindowsInstallerFromVersionThreePointOneIsSufficient) {
  struct Case {
    const char* version;
    // The first two cases sit on either side of the 3.1 limit; 4.5 shows that a higher major
    // version passes with any minor one, and 2.0 that a lower one fails.
    bool sufficient;
  } cases[] = {{"3.0.3790", false}, {"3.1.4000", true}, {"4.5.6001", true}, {"2.0.2600", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    WriteHostFile(root() + "/msi/version", c.version);
    // A new object for each case, made after the version file is rewritten.
    EXPECT_EQ(WindowsInstallerVersion().IsSufficient(), c.sufficient);
  }
  // Without the export the version cannot be asked for, and that counts as not sufficient.
  platform::ScopedHiddenExport missing("msi.dll", "DllGetVersion");
  EXPECT_FALSE(WindowsInstallerVersion().IsSufficient());
}

}  // namespace
}  // namespace NorvaleInstaller
