// Starting programs and opening documents through the shell.
#include "platform/win32/modules/shell.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/modules/shell_folders.h"
#include "platform/win32/processes/process.h"

namespace platform {
namespace {

// Gives each test a program and a document on the C: drive. The program is a link to the probe
// binary, whose parameters "exit 9" make it end with code 9.
class ShellTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directories(root() + "/drive_c/Tools");
    std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
    WriteHostFile(root() + "/drive_c/Docs/readme.txt", "read me");
  }
  // ShellExecuteW returns a number dressed as an instance handle: above 32 means success, and
  // lower values are the SE_ERR codes.
  static std::uintptr_t Code(HINSTANCE instance) { return reinterpret_cast<std::uintptr_t>(instance); }
};

TEST_F(ShellTest, WellKnownFoldersByTheirIds) {
  struct Case {
    int id;
    HRESULT result;
    std::u16string path;
  } cases[] = {
      {CSIDL_COMMON_APPDATA, 0, u"C:\\ProgramData"},
      {CSIDL_SYSTEM, 0, u"C:\\Windows\\system32"},
      {CSIDL_PROGRAM_FILES, 0, u"C:\\Program Files (x86)"},
      {CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_CREATE, 0, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_PERSONAL, 0, u"C:\\Users\\User\\Documents"},
      {CSIDL_DESKTOPDIRECTORY, 0, u"C:\\Users\\User\\Desktop"},
      {CSIDL_APPDATA, 0, u"C:\\Users\\User\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, 0, u"C:\\Users\\User\\AppData\\Local"},
      {0x0002, static_cast<HRESULT>(0x80004001u), u""},  // the user's start-menu programs: not served
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The buffer starts as "x", so the empty path expected for the id that is not served proves
    // that the function cleared it.
    WCHAR path[MAX_PATH] = {u'x'};
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.id, nullptr, SHGFP_TYPE_CURRENT, path), c.result);
    EXPECT_EQ(std::u16string(path), c.path);
  }
}

TEST_F(ShellTest, AProgramIsStartedWithItsParametersAndItsProcessHandedBack) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"C:\\Tools\\Probe.exe";
  info.lpParameters = u"exit 9";
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_GT(Code(info.hInstApp), 32u);
  ASSERT_NE(info.hProcess, nullptr);
  // The exit code is final only once the process has ended, so the wait has to come before
  // GetExitCodeProcess.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 9u);
  // SEE_MASK_NOCLOSEPROCESS hands the process handle to the caller, who must close it.
  CloseHandle(info.hProcess);

  // The 32-bit record's size is taken too; without the mask no handle comes back.
  SHELLEXECUTEINFOW narrow = {};
  // In a 32-bit process the record has 15 members of 4 bytes each, which makes 60. The object
  // passed here still has this build's own layout; only the stated size differs.
  narrow.cbSize = 60;
  narrow.fMask = SEE_MASK_NO_CONSOLE;
  narrow.lpVerb = u"open";
  narrow.lpFile = u"C:\\Tools\\Probe.exe";
  narrow.lpParameters = u"exit 0";
  ASSERT_TRUE(ShellExecuteExW(&narrow));
  EXPECT_EQ(narrow.hProcess, nullptr);
  // A null verb on a program starts it, just as "open" does above.
  EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, u"C:\\Tools\\Probe.exe", u"exit 0", nullptr, SW_HIDE)), 32u);
  EXPECT_TRUE(ShellJournalForTesting().empty()) << "programs are started, not journalled";
}

TEST_F(ShellTest, DocumentsAddressesAndOtherVerbsGoToTheJournal) {
  EXPECT_GT(Code(ShellExecuteW(nullptr, u"print", u"C:\\Docs\\readme.txt", nullptr, nullptr, SW_SHOW)), 32u);
  EXPECT_GT(Code(ShellExecuteW(nullptr, u"open", u"https://example.com/support", nullptr, nullptr, SW_SHOWNORMAL)),
            32u);
  // The bare name is found through the directory argument. The journal keeps both as they were
  // passed instead of a joined path, and a null verb is kept as an empty string.
  EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, u"readme.txt", nullptr, u"C:\\Docs", SW_SHOWDEFAULT)), 32u);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"properties";
  info.lpFile = u"C:\\Tools\\Probe.exe";
  info.lpParameters = u"exit 1";
  info.nShow = SW_SHOWNORMAL;
  // The file is a program, yet the verb decides: "properties" succeeds with a journal entry, and
  // no process handle comes back although the mask asks for one.
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr) << "a verb without a program starts nothing";
  std::vector<ShellJournalEntry> journal = ShellJournalForTesting();
  // This has to be an ASSERT, because the loop below indexes expected[] by the journal's size.
  // Entries are compared in the order of the calls.
  ASSERT_EQ(journal.size(), 4u);
  struct Expected {
    const char16_t* verb;
    const char16_t* file;
    const char16_t* parameters;
    const char16_t* directory;
    int show;
  } expected[] = {
      {u"print", u"C:\\Docs\\readme.txt", u"", u"", SW_SHOW},
      {u"open", u"https://example.com/support", u"", u"", SW_SHOWNORMAL},
      {u"", u"readme.txt", u"", u"C:\\Docs", SW_SHOWDEFAULT},
      {u"properties", u"C:\\Tools\\Probe.exe", u"exit 1", u"", SW_SHOWNORMAL},
  };
  for (std::size_t i = 0; i < journal.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal[i].verb, expected[i].verb);
    EXPECT_EQ(journal[i].file, expected[i].file);
    EXPECT_EQ(journal[i].parameters, expected[i].parameters);
    EXPECT_EQ(journal[i].directory, expected[i].directory);
    EXPECT_EQ(journal[i].show, expected[i].show);
  }
}

TEST_F(ShellTest, FailuresCarryTheShellsCodesAndTheLastError) {
  struct Case {
    const char16_t* file;
    std::uintptr_t code;
    DWORD error;
  } cases[] = {
      {u"C:\\Docs\\missing.txt", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {u"C:\\NoFolder\\missing.txt", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools\\Missing.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {u"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The names are plain ASCII, so copying them unit by unit into a narrow string loses nothing.
    SCOPED_TRACE(std::string(c.file, c.file + std::char_traits<char16_t>::length(c.file)));
    EXPECT_EQ(Code(ShellExecuteW(nullptr, u"open", c.file, nullptr, nullptr, SW_SHOWNORMAL)), c.code);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // The verb stays null here while the call above passes "open", so both forms and both entry
    // points must agree on the failure.
    info.lpFile = c.file;
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), c.error);
    // The Ex form reports failure in three places: the FALSE result, the last error, and the
    // shell's code in hInstApp.
    EXPECT_EQ(Code(info.hInstApp), c.code);
  }
  SHELLEXECUTEINFOW bad = {};
  // A size that matches no known layout is refused before the valid file name can count.
  bad.cbSize = 12;
  bad.lpFile = u"C:\\Docs\\readme.txt";
  EXPECT_FALSE(ShellExecuteExW(&bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ShellExecuteExW(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The fault lasts until the end of the test, so it comes after the other calls. The document
  // exists, so the access error can come only from the fault.
  ScopedFault fault("ShellExecuteW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Code(ShellExecuteW(nullptr, u"open", u"C:\\Docs\\readme.txt", nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<std::uintptr_t>(SE_ERR_ACCESSDENIED));
  // None of the failed calls may leave a journal entry.
  EXPECT_TRUE(ShellJournalForTesting().empty());
}

TEST_F(ShellTest, ACopyTakesFilesAndFoldersIntoTheDestinationAndReplacesOnlyWhenAllowed) {
  WriteHostFile(root() + "/drive_c/Docs/Album/a/b.txt", "deep");
  // Runs one FO_COPY and returns its code. The shell takes each path argument as a list of
  // null-ended strings closed by one more null, hence the two nulls appended. The abort flag goes
  // in as TRUE, so reading FALSE afterwards shows that the call reset it.
  auto copy = [](const std::u16string& from, const std::u16string& to, WORD flags, BOOL* aborted) {
    const std::u16string source = from + std::u16string(2, u'\0');
    const std::u16string target = to + std::u16string(2, u'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_COPY;
    op.pFrom = source.c_str();
    op.pTo = target.c_str();
    op.fFlags = flags;
    op.fAnyOperationsAborted = TRUE;
    int result = SHFileOperationW(&op);
    *aborted = op.fAnyOperationsAborted;
    return result;
  };
  BOOL aborted = TRUE;
  // Neither C:\Shared nor Public exists yet, so the copy has to make the destination folders
  // first.
  EXPECT_EQ(copy(u"C:\\Docs\\readme.txt", u"C:\\Shared\\Public", FOF_NOCONFIRMMKDIR, &aborted), 0);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(testing::ReadHostFile(root() + "/drive_c/Shared/Public/readme.txt"), "read me");
  // A folder is copied under its own name into the destination, giving Public\Album with its whole
  // subtree.
  EXPECT_EQ(copy(u"C:\\Docs\\Album", u"C:\\Shared\\Public", 0, &aborted), 0);
  EXPECT_EQ(testing::ReadHostFile(root() + "/drive_c/Shared/Public/Album/a/b.txt"), "deep");

  // An existing target stays unless the caller said yes to everything.
  WriteHostFile(root() + "/drive_c/Docs/readme.txt", "second");
  // A skipped file is no error: the result is 0 and only the abort flag tells. FOF_ALLOWUNDO does
  // not count as consent to replace; FOF_NOCONFIRMATION below does.
  EXPECT_EQ(copy(u"C:\\Docs\\readme.txt", u"C:\\Shared\\Public", FOF_ALLOWUNDO, &aborted), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(testing::ReadHostFile(root() + "/drive_c/Shared/Public/readme.txt"), "read me");
  EXPECT_EQ(copy(u"C:\\Docs\\readme.txt", u"C:\\Shared\\Public", FOF_NOCONFIRMATION, &aborted), 0);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(testing::ReadHostFile(root() + "/drive_c/Shared/Public/readme.txt"), "second");

  EXPECT_EQ(copy(u"C:\\Docs\\missing.txt", u"C:\\Shared", 0, &aborted), static_cast<int>(ERROR_FILE_NOT_FOUND));
  {
    // The inner block ends the fault before the move is tried, so the move's error is its own.
    ScopedFault fault("SHFileOperationW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(copy(u"C:\\Docs\\readme.txt", u"C:\\Shared", 0, &aborted), static_cast<int>(ERROR_ACCESS_DENIED));
  }
  SHFILEOPSTRUCTW move{};
  move.wFunc = FO_MOVE;
  // The paths are null too, yet the answer names the operation that is not served.
  EXPECT_EQ(SHFileOperationW(&move), static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED));
}

TEST_F(ShellTest, ACopyStopsBelowItsDepthBound) {
  std::string deep = root() + "/drive_c/Deep";
  // The source path stays short, 7 + 66 * 2 + 9 = 148 characters, well under 260. The refusal
  // therefore comes from the 66 nested levels and not from the length of the path.
  for (int i = 0; i < 66; ++i) deep += "/d";
  WriteHostFile(deep + "/leaf.txt", "leaf");
  const std::u16string source = std::u16string(u"C:\\Deep") + std::u16string(2, u'\0');
  const std::u16string target = std::u16string(u"C:\\Copy") + std::u16string(2, u'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_COPY;
  op.pFrom = source.c_str();
  op.pTo = target.c_str();
  EXPECT_EQ(SHFileOperationW(&op), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
}  // namespace platform
