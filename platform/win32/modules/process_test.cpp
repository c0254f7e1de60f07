// Starting, opening, waiting for, ending and listing processes.
#include "platform/win32/processes/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/modules/ansi.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process_table.h"

// Exercises process creation, opening, waiting, termination and listing with real host processes.
// A probe program is linked into the test machine's drive C, and most tests start it through Start
// or RunToEnd, then check its exit code or the report file it wrote. Other tests launch the same
// probe with posix_spawn, handing on this environment or one of their own, to see how the layer
// treats processes it did not create. Handles gathered in handles_ are closed in TearDown before
// the base fixture is taken down.
extern char** environ;

namespace platform {
namespace {

class ProcessTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The probe as the machine's C:\Tools\Probe.exe.
    std::filesystem::create_directories(root() + "/drive_c/Tools");
    // This is a link and not a copy, so the program has two names: process records give
    // C:\Tools\Probe.exe, while the default window title further down resolves to the built file.
    std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Tools/Probe.exe");
  }
  void TearDown() override {
    // Closing a handle does not end its process, so a test that starts a long sleeper has to
    // terminate it itself.
    for (HANDLE h : handles_) CloseHandle(h);
    PlatformTest::TearDown();
  }

  // Starts a process; false with the last error when the start fails.
  bool Start(std::u16string line, PROCESS_INFORMATION* pi, const char16_t* directory = nullptr,
             void* environment = nullptr, DWORD flags = 0, const char16_t* application = nullptr) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // CreateProcessW takes a writable command line, which is why line is passed by value and its
    // own buffer handed over. An empty line becomes a null pointer, leaving the application name
    // to stand alone.
    if (!CreateProcessW(application, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, flags,
                        environment, directory, &si, pi)) {
      return false;
    }
    // The process handle goes in first and the thread handle second. A test that closes the pair
    // early relies on them being the last two entries.
    handles_.push_back(pi->hProcess);
    handles_.push_back(pi->hThread);
    return true;
  }

  // Starts the line, waits up to 30 seconds and returns the exit code. A failed start is reported
  // as a test failure and gives 0xFFFFFFFF. A wait that times out also fails the test but does not
  // stop it, and the code returned is then STILL_ACTIVE.
  DWORD RunToEnd(const std::u16string& line, const char16_t* directory = nullptr, void* environment = nullptr,
                 DWORD flags = 0) {
    PROCESS_INFORMATION pi = {};
    if (!Start(line, &pi, directory, environment, flags)) {
      ADD_FAILURE() << "start failed: " << GetLastError();
      return 0xFFFFFFFF;
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    return code;
  }

  // The report lies directly under the root, outside drive_c. The tests read it by this host path,
  // while the probe is given the Windows form from ReportArg.
  std::string ReportPath() const { return root() + "/report.txt"; }
  std::u16string ReportArg() const { return HostToWindowsPath(ReportPath()); }

  // A missing file gives an empty list, so a probe that wrote nothing shows up as a mismatch in
  // the caller's comparison. A final newline adds no empty entry.
  std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Handles to close in TearDown. A handle that a test closes itself must be taken out again or
  // never put in.
  std::vector<HANDLE> handles_;
};

// The probe waits for C:\go to appear, so the checks of the running state cannot race with its
// end. Creating the file lets it go.
TEST_F(ProcessTest, AStartedProgramRunsToItsExitCodeAndSignalsBothHandles) {
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(Start(u"C:\\Tools\\Probe.exe await C:\\go", &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  WriteHostFile(root() + "/drive_c/go", "");
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  // The thread handle was waited for first; a zero timeout here shows that the process handle is
  // signalled by then as well.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(RunToEnd(u"\"C:\\Tools\\Probe.exe\" exit 7"), 7u);
  // A name without extension gets ".exe"; the application name alone is the
  // command line.
  EXPECT_EQ(RunToEnd(u"C:\\Tools\\Probe exit 3"), 3u);
  PROCESS_INFORMATION alone = {};
  ASSERT_TRUE(Start(u"", &alone, nullptr, nullptr, 0, u"C:\\Tools\\Probe.exe"));
  ASSERT_EQ(WaitForSingleObject(alone.hProcess, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(alone.hProcess, &code));
  EXPECT_EQ(code, 100u);  // the probe's answer to too few arguments
}

TEST_F(ProcessTest, TheProgramGetsItsArgumentsDirectoryAndEnvironment) {
  std::filesystem::create_directories(root() + "/drive_c/Work Dir");
  ::setenv("PROBE_VALUE", "inherited", 1);
  // Covers the quoting rules: "a b" loses its quotes, c\"d becomes c"d, "" is an empty argument,
  // and the two backslashes after e stay two because no quote follows them.
  std::u16string line = u"\"C:\\Tools\\Probe.exe\" report \"" + ReportArg() + u"\" \"a b\" c\\\"d \"\" e\\\\";
  EXPECT_EQ(RunToEnd(line, u"C:\\Work Dir"), 0u);
  ::unsetenv("PROBE_VALUE");
  std::vector<std::string> expected = {
      "arg:C:\\Tools\\Probe.exe", "arg:report", "arg:" + ReportPath(), "arg:a b", "arg:c\"d", "arg:", "arg:e\\\\",
      "cwd:" + root() + "/drive_c/Work Dir", "env:inherited", "root:" + root()};
  // The report path is given in its Z: form; the probe sees it as written.
  expected[2] = "arg:" + ToUtf8(ReportArg());
  EXPECT_EQ(ReadLines(ReportPath()), expected);

  // An environment block replaces the environment, but the machine's root
  // stays, in both encodings of the block.
  std::u16string wide_block = std::u16string(u"PROBE_VALUE=w\u00e9de") + u'\0' + u"=C:=C:\\" + u'\0' + u'\0';
  // The byte E9 is é in code page 1252 and must reach the program as the UTF-8 bytes C3 A9. The
  // second null ends the block, after the one that ends the entry.
  std::string ansi_block = std::string("PROBE_VALUE=\xe9") + '\0' + '\0';
  // Without CREATE_UNICODE_ENVIRONMENT the block is read as ANSI text, so the flag has to match
  // the encoding of the block beside it.
  struct Case {
    void* block;
    DWORD flags;
    std::string env;
  } cases[] = {
      {wide_block.data(), CREATE_UNICODE_ENVIRONMENT, "env:w\xc3\xa9" "de"},
      {ansi_block.data(), 0, "env:\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    EXPECT_EQ(RunToEnd(u"C:\\Tools\\Probe.exe report " + ReportArg(), nullptr, c.block, c.flags), 0u);
    auto lines = ReadLines(ReportPath());
    // Three arguments (program, mode, file) and then cwd, env and root make six lines, which puts
    // env at index 4 and root at index 5.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], c.env);
    EXPECT_EQ(lines[5], "root:" + root());
  }
}

TEST_F(ProcessTest, TheCommandLineIsTheOneTheProgramWasStartedWith) {
  // Quotes, doubled blanks and backslashes stand as the starter wrote them.
  const std::u16string lines[] = {
      u"\"C:\\Tools\\Probe.exe\"  cmdline  \"" + ReportArg() + u"\" \"a  b\" c\\\"d",
      u"C:\\Tools\\Probe cmdline " + ReportArg(),
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(ToUtf8(line));
    EXPECT_EQ(RunToEnd(line), 0u);
    // The whole file is compared and not its lines, because the probe writes the text without a
    // newline. For the second line this also shows that the added ".exe" does not appear in the
    // command line.
    EXPECT_EQ(testing::ReadHostFile(ReportPath()), ToUtf8(line));
  }
  // A process the layer did not start: its arguments, split back exactly.
  std::vector<std::u16string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // The host separates the arguments with null bytes, so reading up to '\0' yields one argument at
  // a time, blanks included.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(ToUtf16(arg));
  EXPECT_EQ(SplitCommandLine(GetCommandLineW()), args);
  // Compares the two pointers and not the texts: repeated calls must return the same buffer.
  EXPECT_EQ(GetCommandLineW(), GetCommandLineW());
}

TEST_F(ProcessTest, BareNamesComeFromTheSystemFoldersNeverTheCurrentDirectory) {
  std::filesystem::create_directories(root() + "/drive_c/Windows/system32");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Windows/system32/sysprobe.exe");
  std::filesystem::create_symlink(PROCESS_PROBE_PATH, root() + "/drive_c/Windows/winprobe.exe");
  // The name is found although its case differs from the file's and the extension is left out. The
  // next line does the same for a program in the Windows folder itself.
  EXPECT_EQ(RunToEnd(u"SysProbe exit 4"), 4u);
  EXPECT_EQ(RunToEnd(u"winprobe.exe exit 5"), 5u);

  // A program planted in the current directory is not run.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir((root() + "/drive_c/Tools").c_str()), 0);
  PROCESS_INFORMATION pi = {};
  bool started = Start(u"Probe exit 6", &pi);
  // The error is read before chdir and the checks can disturb it. The directory belongs to the
  // whole test process, so it is put back before the outcome is judged.
  DWORD error = GetLastError();
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_FALSE(started);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessTest, StartsFailWithWindowsCodes) {
  WriteHostFile(root() + "/drive_c/Tools/text.exe", "not a program");
  ::chmod((root() + "/drive_c/Tools/text.exe").c_str(), 0755);
  WriteHostFile(root() + "/drive_c/Tools/locked.exe", "not runnable");
  ::chmod((root() + "/drive_c/Tools/locked.exe").c_str(), 0644);
  // A missing file and a missing folder have different codes. The bad image and the bad working
  // directory are tried suspended too, since CreateProcessW itself must report them then, and not
  // a later ResumeThread.
  struct Case {
    std::u16string line;
    const char16_t* directory;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {u"C:\\Tools\\missing.exe", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\NoFolder\\missing.exe", nullptr, 0, ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools\\text.exe", nullptr, 0, ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\Probe.exe exit 1", u"C:\\NoFolder", 0, ERROR_DIRECTORY},
      {u"C:\\Tools\\text.exe", nullptr, CREATE_SUSPENDED, ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\Probe.exe exit 1", u"C:\\NoFolder", CREATE_SUSPENDED, ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    PROCESS_INFORMATION pi = {};
    EXPECT_FALSE(Start(c.line, &pi, c.directory, nullptr, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
  PROCESS_INFORMATION folder = {};
  // A folder given as the application is refused as access denied, not as missing.
  EXPECT_FALSE(Start(u"", &folder, nullptr, nullptr, 0, u"C:\\Tools"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The file exists but has no execute permission. The check is left out for the superuser, to
  // whom the host applies permissions differently.
  if (::geteuid() != 0) {
    PROCESS_INFORMATION pi = {};
    EXPECT_FALSE(Start(u"C:\\Tools\\locked.exe", &pi));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // With neither an application name nor a command line there is nothing to start.
  EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The fault makes an otherwise valid start fail with the chosen code. It lasts until the end of
  // the scope, so it must come after the starts that are meant to reach their own errors.
  ScopedFault fault("CreateProcessW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(Start(u"C:\\Tools\\Probe.exe exit 1", &pi));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(ProcessTest, TheTableKnowsWhatTheLayerStartedAcrossProcesses) {
  // Ended below by TerminateProcess; it must outlive every step before that.
  std::u16string line = u"\"C:\\Tools\\Probe.exe\"  sleep 60000  \"odd  spacing\"";
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(Start(line, &pi));
  auto record = FindProcess(pi.dwProcessId);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->image_name, u"Probe.exe");
  EXPECT_EQ(record->image_path, u"C:\\Tools\\Probe.exe");
  // The doubled blanks must survive: the record holds the line as given, not one put together
  // again from split arguments.
  EXPECT_EQ(record->command_line, line);
  EXPECT_EQ(record->parent, GetCurrentProcessId());
  EXPECT_EQ(record->session, kInteractiveSession);

  // The tool-help list shows it by its Windows name, beside this process.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry = {};
  // One byte short of the record is refused with ERROR_BAD_LENGTH. The same snapshot is then read
  // with the right size, so the refusal must not spoil it.
  entry.dwSize = sizeof entry - 1;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  entry.dwSize = sizeof entry;
  bool found_child = false, found_self = false;
  // The child has to appear with both its Windows name and this process as parent. The walk goes
  // on to the end of the list, because the error that ends it is checked next.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pi.dwProcessId) {
      found_child = std::u16string(entry.szExeFile) == u"Probe.exe" && entry.th32ParentProcessID == GetCurrentProcessId();
    }
    if (entry.th32ProcessID == GetCurrentProcessId()) found_self = entry.szExeFile[0] != 0;
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(found_child);
  EXPECT_TRUE(found_self);
  // A process list has no modules.
  MODULEENTRY32W module = {};
  module.dwSize = sizeof module;
  EXPECT_FALSE(Module32FirstW(snapshot, &module));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(CloseHandle(snapshot));

  // The child's module list starts with its program file, in both forms.
  snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pi.dwProcessId);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  module.dwSize = sizeof module - 1;
  EXPECT_FALSE(Module32FirstW(snapshot, &module));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  module.dwSize = sizeof module;
  // The first entry must be the program file itself. The narrow call below starts again at the
  // same entry of the same snapshot.
  ASSERT_TRUE(Module32FirstW(snapshot, &module));
  EXPECT_EQ(module.th32ProcessID, pi.dwProcessId);
  EXPECT_EQ(std::u16string(module.szModule), u"Probe.exe");
  EXPECT_EQ(std::u16string(module.szExePath), u"C:\\Tools\\Probe.exe");
  MODULEENTRY32 narrow = {};
  narrow.dwSize = sizeof narrow;
  ASSERT_TRUE(Module32First(snapshot, &narrow));
  EXPECT_STREQ(narrow.szModule, "Probe.exe");
  EXPECT_STREQ(narrow.szExePath, "C:\\Tools\\Probe.exe");
  EXPECT_TRUE(CloseHandle(snapshot));
  // This process's own list names its module handle.
  snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  // The snapshot was taken with process id 0, which stands for the calling process, as the id
  // check below confirms.
  ASSERT_TRUE(Module32FirstW(snapshot, &module));
  EXPECT_EQ(module.hModule, GetModuleHandleW(nullptr));
  EXPECT_EQ(module.th32ProcessID, GetCurrentProcessId());
  EXPECT_TRUE(CloseHandle(snapshot));
  // An id that belongs to no process fails when the snapshot is taken. The failure value is
  // INVALID_HANDLE_VALUE, not null.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0xFFFFFFF0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The started program reads the same record of itself.
  std::u16string self = u"C:\\Tools\\Probe.exe self \"" + ReportArg() + u"\"";
  // The probe looks itself up by its own process id, so this shows that a record written by the
  // starter can be read from another process.
  EXPECT_EQ(RunToEnd(self), 0u);
  EXPECT_EQ(ReadLines(ReportPath()),
            (std::vector<std::string>{"image:Probe.exe", "command:" + ToUtf8(self)}));

  // Once the process has ended its record no longer counts.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
  // Passes when there is no record, or one with a different command line. What must not come back
  // is the old record under its id.
  EXPECT_FALSE(FindProcess(pi.dwProcessId).has_value() &&
               FindProcess(pi.dwProcessId)->command_line == line);
}

// Files a record under this process's own id that describes another program. FindProcess must
// notice that it does not belong to the running process and fall back on the host's view, which is
// why started_by_layer is false.
TEST_F(ProcessTest, ARecordOfAnEarlierProcessWithTheSameIdIsIgnored) {
  ProcessRecord fake;
  fake.pid = GetCurrentProcessId();
  fake.image_name = u"Impostor.exe";
  fake.command_line = u"Impostor.exe";
  RecordStartedProcess(fake, 1);
  auto self = FindProcess(GetCurrentProcessId());
  ASSERT_TRUE(self.has_value());
  EXPECT_NE(self->image_name, u"Impostor.exe");
  EXPECT_FALSE(self->started_by_layer);
}

TEST_F(ProcessTest, TerminateEndsAProcessWithTheGivenCode) {
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(Start(u"C:\\Tools\\Probe.exe sleep 30000", &pi));
  // Two handles with complementary rights: this one may query but not terminate, the one opened
  // below may terminate and wait but not query. Each is refused what it was not opened for.
  HANDLE query_only = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(query_only, nullptr);
  handles_.push_back(query_only);
  EXPECT_FALSE(TerminateProcess(query_only, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pi.dwProcessId);
  ASSERT_NE(h, nullptr);
  handles_.push_back(h);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A host exit status carries 8 bits, but a Windows exit code has 32, and 0xFFFFFFFF must be seen
  // in full through the other handles.
  ASSERT_TRUE(TerminateProcess(h, 0xFFFFFFFF));
  EXPECT_EQ(WaitForSingleObject(h, 3000), WAIT_OBJECT_0);
  // Every handle of the process sees the code.
  ASSERT_TRUE(GetExitCodeProcess(query_only, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  // A process that has already ended cannot be ended again. The refusal is ERROR_ACCESS_DENIED
  // even though the handle has the right, and code 2 is not taken.
  EXPECT_FALSE(TerminateProcess(h, 2));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // An open handle keeps the ended process reachable; without one it is gone.
  HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId);
  EXPECT_NE(again, nullptr);
  handles_.push_back(again);

  // Process id 0 cannot be opened and gives the same error as an id that no longer exists.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  PROCESS_INFORMATION ended = {};
  ASSERT_TRUE(Start(u"C:\\Tools\\Probe.exe exit 0", &ended));
  ASSERT_EQ(WaitForSingleObject(ended.hProcess, 30000), WAIT_OBJECT_0);
  DWORD ended_id = ended.dwProcessId;
  CloseHandle(ended.hProcess);
  CloseHandle(ended.hThread);
  // Both handles were closed just above, so the pair that Start appended is dropped; otherwise
  // TearDown would close them a second time.
  handles_.resize(handles_.size() - 2);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, ended_id), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, ProcessesTheLayerDidNotStartAreDescribedAndEndedToo) {
  // Started behind the layer's back: the host's own view is all there is.
  std::vector<std::string> args = {PROCESS_PROBE_PATH, "sleep", "30000", "two words", "quote\"d"};
  // The pointers refer into the strings of args, so args must stay unchanged until the spawn.
  // posix_spawn finds the end of the list by the null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, PROCESS_PROBE_PATH, nullptr, nullptr, argv.data(), environ), 0);

  auto record = FindProcess(static_cast<DWORD>(pid));
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->started_by_layer);
  // Without a record from the layer the name is that of the host file, not Probe.exe.
  EXPECT_EQ(record->image_name, u"process_probe");
  // The host keeps separate arguments, so a command line is built from them with quotes where
  // needed: two words becomes "two words" and quote"d becomes "quote\"d".
  EXPECT_EQ(record->command_line,
            ToUtf16(std::string(PROCESS_PROBE_PATH) + " sleep 30000 \"two words\" \"quote\\\"d\""));
  EXPECT_EQ(record->parent, GetCurrentProcessId());

  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                         static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  handles_.push_back(h);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  // The layer can pass on the code 9 although it did not start the process and the test, as the
  // parent, has not yet collected its status.
  ASSERT_TRUE(TerminateProcess(h, 9));
  EXPECT_EQ(WaitForSingleObject(h, 3000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 9u);
  int status = 0;
  // The test is the parent and must still be able to collect the child, so the wait through the
  // handle may not have reaped it. After this the id is gone from the host as well.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(FindProcess(static_cast<DWORD>(pid)).has_value());
}

TEST_F(ProcessTest, AProcessEndsWithItsLastThreadNotItsFirst) {
  // Started behind the layer's back, so only the host's view of it tells
  // whether it still runs. Its first thread ends at once; the other ends
  // the process after writing C:\outlived.txt.
  const std::string written = root() + "/drive_c/outlived.txt";
  std::vector<std::string> args = {PROCESS_PROBE_PATH, "outlive", "C:\\outlived.txt", "400"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, PROCESS_PROBE_PATH, nullptr, nullptr, argv.data(), environ), 0);
  // Once the first thread has ended, Linux shows the process as a zombie although another thread
  // still runs for about 400 ms. Judging by that state alone would take it for ended.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A check that does not leave the test, so that the child is still collected by waitpid below.
  EXPECT_NE(h, nullptr) << "taken for ended while a thread runs";
  if (h != nullptr) {
    handles_.push_back(h);
    EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    // The file is written just before the process ends, so finding it shows that the wait lasted
    // until the second thread was done.
    EXPECT_TRUE(std::filesystem::exists(written)) << "the wait ended before the last thread did";
  }
  EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(FindProcess(static_cast<DWORD>(pid)).has_value());
}

TEST_F(ProcessTest, AProcessOfAnotherMachineIsNotThisMachines) {
  // Two processes of the host, one of this machine's root and one of another's.
  std::vector<pid_t> pids;
  // The two children differ in nothing but PLATFORM_ROOT, so that value alone must decide which
  // machine a process belongs to.
  for (const std::string& root_of_it : {root(), root() + "-other"}) {
    std::vector<std::string> env = {"PLATFORM_ROOT=" + root_of_it, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {PROCESS_PROBE_PATH, "sleep", "30000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, PROCESS_PROBE_PATH, nullptr, nullptr, argv.data(), envp.data()), 0);
    pids.push_back(pid);
  }
  const auto mine = static_cast<DWORD>(pids[0]);
  const auto theirs = static_cast<DWORD>(pids[1]);
  EXPECT_TRUE(FindProcess(mine).has_value());
  EXPECT_FALSE(FindProcess(theirs).has_value());
  bool listed_mine = false;
  bool listed_theirs = false;
  // Looks at the whole list and remembers whether either id turned up; the lookup by id and the
  // listing have to agree.
  for (const ProcessRecord& p : ListProcesses()) {
    listed_mine = listed_mine || p.pid == mine;
    listed_theirs = listed_theirs || p.pid == theirs;
  }
  EXPECT_TRUE(listed_mine);
  EXPECT_FALSE(listed_theirs);
  // A process of another machine is refused with the same error as an id that does not exist.
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, theirs), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, mine);
  EXPECT_NE(h, nullptr);
  if (h != nullptr) CloseHandle(h);
  // The probes would sleep for 30 seconds and were not started through the fixture, so they are
  // killed and collected here.
  for (pid_t pid : pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

TEST_F(ProcessTest, SessionsOfLiveProcesses) {
  // Starts at 99 so that the comparison shows the call has written the session.
  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(kInteractiveSession, session);
  EXPECT_FALSE(ProcessIdToSessionId(0, &session));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(ProcessTest, AnInstalledProgramFileRunsItsBuiltProgramUnderTheInstalledName) {
  const std::string installed = root() + "/drive_c/Program Files/Vendor/Wendlow_static_standard.exe";
  WriteHostFile(installed, "the installed copy");
  const std::u16string path = u"C:\\Program Files\\Vendor\\Wendlow_static_standard.exe";
  PROCESS_INFORMATION pi = {};
  // The installed file holds plain text, so it cannot run by itself; it needs the record made
  // below, which ties it to a host program.
  EXPECT_FALSE(Start(u"\"" + path + u"\" exit 4", &pi)) << "no host program without its record";

  // The path is given in a different letter case from the file on disk, yet the starts below must
  // find the record. Success is the return value 0.
  ASSERT_EQ(RecordInstalledProgram(u"c:\\program files\\VENDOR\\wendlow_static_standard.exe", PROCESS_PROBE_PATH),
            0u);
  EXPECT_EQ(RunToEnd(u"\"" + path + u"\" exit 4"), 4u);
  // The process knows itself by the installed file, as does everyone else.
  EXPECT_EQ(RunToEnd(u"\"" + path + u"\" whoami \"" + ReportArg() + u"\""), 0u);
  EXPECT_EQ(ReadLines(ReportPath()), (std::vector<std::string>{"module:" + ToUtf8(path), "image-path:" + ToUtf8(path)}));
  // A long sleeper, so that the queries below meet a running process. It is terminated before the
  // test ends.
  ASSERT_TRUE(Start(u"\"" + path + u"\" sleep 60000", &pi));
  WCHAR image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(pi.hProcess, 0, image, &size));
  EXPECT_EQ(std::u16string(image), path);
  // The size goes in as the room in the buffer and comes out as the length of the path without its
  // terminating null.
  EXPECT_EQ(size, path.size());
  // Room for exactly the path's characters is one too few, because the terminating null needs a
  // place as well.
  size = static_cast<DWORD>(path.size());
  EXPECT_FALSE(QueryFullProcessImageNameW(pi.hProcess, 0, image, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(QueryFullProcessImageNameW(pi.hProcess, PROCESS_NAME_NATIVE, image, &size));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // The process-status form: both rights, a short buffer cuts the path.
  WCHAR module_path[MAX_PATH] = {};
  EXPECT_EQ(GetModuleFileNameExW(pi.hProcess, nullptr, module_path, MAX_PATH), path.size());
  EXPECT_EQ(std::u16string(module_path), path);
  EXPECT_EQ(GetModuleFileNameExW(pi.hProcess, nullptr, module_path, 4), 3u);
  EXPECT_EQ(std::u16string(module_path), u"C:\\");
  // Null stands for the program file; a module handle that is not one of the process's gives
  // length 0 and an error.
  EXPECT_EQ(GetModuleFileNameExW(pi.hProcess, reinterpret_cast<HMODULE>(1), module_path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE query_only = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(query_only, nullptr);
  // The right to query is not enough for this call, although the handle from the start, which has
  // full access, succeeded above.
  EXPECT_EQ(GetModuleFileNameExW(query_only, nullptr, module_path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(query_only);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  std::u16string listed;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pi.dwProcessId) listed = entry.szExeFile;
  }
  CloseHandle(snapshot);
  EXPECT_EQ(listed, u"Wendlow_static_standard.exe");
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
  EXPECT_FALSE(QueryFullProcessImageNameW(pi.hProcess, 0, image, &size));

  // Only existing files of the simulated drives are recorded.
  EXPECT_EQ(RecordInstalledProgram(u"C:\\Program Files\\Vendor\\Missing.exe", PROCESS_PROBE_PATH),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RecordInstalledProgram(u"C:\\Nowhere\\Missing.exe", PROCESS_PROBE_PATH), ERROR_PATH_NOT_FOUND);
  // The built probe lies outside the simulated drives, so its path is refused even though the file
  // exists.
  EXPECT_EQ(RecordInstalledProgram(HostToWindowsPath(PROCESS_PROBE_PATH), PROCESS_PROBE_PATH),
            ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, ASuspendedStartRunsNothingUntilItsThreadIsResumed) {
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(Start(u"C:\\Tools\\Probe.exe report \"" + ReportArg() + u"\" first", &pi, u"C:\\Tools", nullptr,
                    CREATE_SUSPENDED));
  // Stopped by the host before the program's first instruction.
  std::string stat;
  // The third blank-separated field of the stat file is the process state. Reading three times
  // into the same string keeps the last one, and T means stopped.
  std::ifstream(("/proc/" + std::to_string(pi.dwProcessId) + "/stat").c_str()) >> stat >> stat >> stat;
  EXPECT_EQ(stat, "T");
  // The probe creates the report early on, so a missing file shows that it has not run yet.
  EXPECT_FALSE(std::filesystem::exists(ReportPath()));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  auto record = FindProcess(pi.dwProcessId);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->image_name, u"Probe.exe");

  // ResumeThread returns the suspend count from before the call: 1 for the first resume, and 0
  // further down, when the thread is no longer suspended.
  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  std::vector<std::string> lines = ReadLines(ReportPath());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "arg:first");
  EXPECT_EQ(lines[4], "cwd:" + root() + "/drive_c/Tools");
  EXPECT_EQ(ResumeThread(pi.hThread), 0u) << "a running thread is not suspended";

  // A suspended process can be ended without ever running.
  PROCESS_INFORMATION never = {};
  ASSERT_TRUE(Start(u"C:\\Tools\\Probe.exe exit 0", &never, nullptr, nullptr, CREATE_SUSPENDED));
  ASSERT_TRUE(TerminateProcess(never.hProcess, 6));
  ASSERT_TRUE(GetExitCodeProcess(never.hProcess, &code));
  EXPECT_EQ(code, 6u);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event handle is valid but names no thread. The failure value is -1 as a DWORD, since 0 is a
  // proper suspend count.
  EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(ProcessTest, StandardHandlesOfTheStartRecordReachTheProgram) {
  HANDLE out = CreateFileW(u"C:\\out.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  // Both ways of starting have to hand over the handles, so the same program is run plainly and
  // suspended.
  for (DWORD flags : {0u, static_cast<DWORD>(CREATE_SUSPENDED)}) {
    SCOPED_TRACE(flags);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;  // the null device: nothing to read
    si.hStdOutput = out;
    si.hStdError = out;
    std::u16string line = u"C:\\Tools\\Probe.exe echo hello";
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi));
    if (flags != 0) {
      EXPECT_EQ(ResumeThread(pi.hThread), 1u);
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  // Both runs write through the same open file, so the second run's lines follow the first's
  // instead of replacing them. Within a run the order is fixed because the probe flushes its
  // output before it reports the byte count.
  EXPECT_EQ(ReadLines(root() + "/drive_c/out.txt"),
            (std::vector<std::string>{"hello", "stdin:0", "hello", "stdin:0"}));

  // A handle that is no file or stream cannot stand for one.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // An event is a valid handle that cannot serve as standard output, so the start itself must fail
  // and no program runs.
  si.hStdOutput = event;
  std::u16string line = u"C:\\Tools\\Probe.exe echo hello";
  PROCESS_INFORMATION pi = {};
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(ProcessTest, TheChildReadsBackTheStartRecordItWasCreatedWith) {
  WCHAR desktop[] = u"WinSta0\\Bühne";
  WCHAR title[] = u"Vaultkeep — Prüfung, 2";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.lpDesktop = desktop;
  si.lpTitle = title;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = 7;
  si.dwX = 10;
  si.dwY = 20;
  si.dwXSize = 300;
  si.dwYSize = 400;
  si.dwXCountChars = 80;
  si.dwYCountChars = 25;
  si.dwFillAttribute = 0x1F;
  // The last two arguments make the probe start itself once more with an empty record, writing to
  // child.txt. One run thus covers both the given values and the defaults.
  std::u16string line = u"\"C:\\Tools\\Probe.exe\" startup " + ReportArg() + u" C:\\Tools\\Probe.exe " +
                        HostToWindowsPath(root() + "/child.txt");
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  handles_.push_back(pi.hProcess);
  handles_.push_back(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // The probe returns 102 when its own nested start fails, so 0 also vouches for the second
  // report.
  ASSERT_EQ(code, 0u);
  const std::string size = std::to_string(sizeof(STARTUPINFOW));
  // After the texts come the flags (STARTF_USESHOWWINDOW is 1), the show value 7, position, sizes
  // and the fill attribute 0x1F as 31; the last 0 says that no output handle was given. In the
  // ANSI line ü is the byte FC and the dash 97. The literal is split after FC because the f that
  // follows would be read as another hex digit.
  EXPECT_EQ(ReadLines(ReportPath()),
            (std::vector<std::string>{"wide:" + size + ",WinSta0\\Bühne,Vaultkeep — Prüfung, 2,1,7,10,20,300,400,80,25,31,0",
                                      "ansi:" + std::to_string(sizeof(STARTUPINFOA)) + ",WinSta0\\B\xFChne,Vaultkeep \x97 Pr\xFC" "fung, 2,1,7"}));
  // Nothing named: the default desktop and the program's module path as title.
  std::vector<std::string> child = ReadLines(root() + "/child.txt");
  ASSERT_EQ(child.size(), 2u);
  const std::string module = ToUtf8(HostToWindowsPath(std::filesystem::canonical(PROCESS_PROBE_PATH).string()));
  // Nothing is inherited from the parent's record: desktop and title are the defaults and the
  // numbers are zero, although the parent itself was started with other values.
  EXPECT_EQ(child[0], "wide:" + size + ",WinSta0\\Default," + module + ",0,0,0,0,0,0,0,0,0,0");
}

TEST_F(ProcessTest, TheAnsiStartConvertsItsTexts) {
  // Writing a file into the folder is what brings the folder into being; its name is in UTF-8
  // here, as the host has it.
  WriteHostFile(root() + "/drive_c/Tools/caf\xc3\xa9/.keep", "");
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // "café" in code page 1252, as the folder and as an argument.
  std::string line = "C:\\Tools\\Probe.exe report \"" + ToUtf8(ReportArg()) + "\" caf\xe9";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\Tools\\caf\xe9", &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::vector<std::string> lines = ReadLines(ReportPath());
  ASSERT_GE(lines.size(), 5u);
  // The single byte E9 in the ANSI command line arrives as C3 A9, so it was converted by code page
  // and not copied. The next line shows the same for the working directory.
  EXPECT_EQ(lines[3], "arg:caf\xc3\xa9");
  EXPECT_EQ(lines[4], "cwd:" + root() + "/drive_c/Tools/caf\xc3\xa9");
  // The ANSI form refuses a start with neither name nor command line just as the wide form does.
  EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace platform
