// The process utilities against the layer's process table, WMI stand-in,
// tokens, version table and the stand-in of the product's programs.
#include "installer/engine/process_utilities.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "foundation/token_security.h"
#include "installer/engine/operations_test_support.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process.h"
#include "product_stand_ins/product_tool_process.h"

namespace NorvaleInstaller {
namespace {

using platform::product::InstallProductToolForTesting;
using platform::product::ProductToolStartsForTesting;
using platform::product::ScriptProductToolForTesting;
using testing::RunningProgram;


class ProcessUtilitiesTest : public testing::OperationsTest {
 protected:
  // A program of the product's folder that stays running once started.
  static std::u16string StayingProgram(const std::u16string& name) {
    return testing::InstallStayingProgram(testing::kProductFolder + name);
  }
  void TearDown() override {
    platform::ResetSystemInfoForTesting();
    platform::ResetTokensForTesting();
    OperationsTest::TearDown();
  }
};

TEST_F(ProcessUtilitiesTest, ImageNamesCompareWithoutCase) {
  // The cases cover a shorter name, a different last letter, a letter outside ASCII that differs
  // only in case, and two empty names, which count as equal.
  struct Case {
    const char16_t *a, *b;
    bool equal;
  } cases[] = {{u"explorer.exe", u"EXPLORER.EXE", true}, {u"Vestrun.exe", u"vestrun.ex", false},
               {u"vestrun.exe", u"vestrun.exf", false},  {u"\u00c4rger.exe", u"\u00e4RGER.exe", true},
               {u"", u"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.a));
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal);
  }
}

TEST_F(ProcessUtilitiesTest, ProcessesAreFoundByImageNameInAnyCase) {
  const std::u16string vestrun = StayingProgram(u"Vestrun.exe");
  RunningProgram first(vestrun), second(vestrun);
  ASSERT_NE(first.pid(), 0u);
  std::vector<DWORD> found = FindProcessIdsByImageName(u"vestrun.EXE");
  // The snapshot's order need not be the order of the starts, so both lists are sorted before they
  // are compared.
  std::sort(found.begin(), found.end());
  std::vector<DWORD> expected{first.pid(), second.pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // The whole name must match, so leaving out the extension finds nothing.
  EXPECT_TRUE(FindProcessIdsByImageName(u"Vestrun").empty());
  // Stays armed to the end of the test, so it has to come after the lookups that need a snapshot.
  platform::ScopedFault no_snapshot("CreateToolhelp32Snapshot", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(FindProcessIdsByImageName(u"Vestrun.exe").empty());
}

TEST_F(ProcessUtilitiesTest, CommandLinesComeFromWmiOrNotAtAll) {
  const std::u16string surrogate = StayingProgram(u"dllhost.exe");
  // The identifier in the arguments is the kind of text a caller searches for to tell one
  // dllhost.exe from another.
  RunningProgram host(surrogate, u"/Processid:{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}");
  ASSERT_NE(host.pid(), 0u);
  EXPECT_EQ(GetProcessCommandLine(host.pid()),
            u"\"" + surrogate + u"\" /Processid:{F26B8D04-3A9E-47C1-B5D8-91E40C3A7F62}");
  // No process is expected under this id, so the query works but yields no object, unlike the two
  // faults below, which break the connection and the query.
  EXPECT_EQ(GetProcessCommandLine(0x7FFFFFF0), u"");
  {
    // Limited to its block so that the connection works again below, where the query is the step
    // that fails.
    platform::ScopedFault no_connection("ConnectServer", 0x80041015);
    EXPECT_EQ(GetProcessCommandLine(host.pid()), u"");
  }
  platform::ScopedFault no_query("ExecQuery", 0x80041017);
  EXPECT_EQ(GetProcessCommandLine(host.pid()), u"");
}

TEST_F(ProcessUtilitiesTest, TerminationEndsTheProcessWithTheDebugPrivilegeHeldOnlyMeanwhile) {
  const std::u16string monitor = StayingProgram(u"VaultkeepMonitor.exe");
  {
    RunningProgram program(monitor);
    EXPECT_TRUE(TerminateProcessById(program.pid()));
    EXPECT_TRUE(program.Ended());
    EXPECT_EQ(program.ExitCode(), 0u);
    // Enabled for the termination and disabled again.
    EXPECT_EQ(platform::FaultCallCountForTesting("AdjustTokenPrivileges"), 2u);
    EXPECT_FALSE(platform::CurrentTokenHasPrivilegeEnabled(u"SeDebugPrivilege"));
  }
  EXPECT_FALSE(TerminateProcessById(0x7FFFFFF0));
  {
    // A wait that does not see the end in time counts as a failure.
    RunningProgram program(monitor);
    // The process is still told to end, and only the wait fails, which is enough to make the
    // result false.
    platform::ScopedFault no_wait("WaitForSingleObject", ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateProcessById(program.pid()));
  }
  {
    // A privilege that was enabled before stays so and is left alone.
    ASSERT_TRUE(Common::EnablePrivilege("SeDebugPrivilege", nullptr, true));
    // Sets the call counts back, since the terminations above and the enabling just before have
    // already adjusted the token.
    platform::ClearFaultsForTesting();
    RunningProgram program(monitor);
    EXPECT_TRUE(TerminateProcessById(program.pid()));
    // Zero calls show that the scope neither enabled the privilege nor switched it off at its end.
    EXPECT_EQ(platform::FaultCallCountForTesting("AdjustTokenPrivileges"), 0u);
    EXPECT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeDebugPrivilege"));
  }
  {
    // A token without the privilege still ends processes it may end.
    platform::SetProcessTokenForTesting(platform::TokenSpec::StandardUser());
    RunningProgram program(monitor);
    // Enabling the privilege fails under this token, but the scope reports nothing and the
    // termination goes on to open the process.
    EXPECT_TRUE(TerminateProcessById(program.pid()));
  }
  RunningProgram a(monitor), b(monitor);
  // Still runs under the standard user's token set above. Two processes of one program show that
  // the loop goes past the first match.
  TerminateProcessesByImageName(u"vaultkeepmonitor.exe");
  EXPECT_TRUE(a.Ended());
  EXPECT_TRUE(b.Ended());
}

TEST_F(ProcessUtilitiesTest, ImagePathsBeforeAndFromVista) {
  const std::u16string monitor = StayingProgram(u"VaultkeepMonitor.exe");
  RunningProgram program(monitor);
  EXPECT_EQ(GetProcessImagePath(program.pid()), monitor);
  // The call count proves the path came from the function for Vista and later, since both ways
  // give the same text.
  EXPECT_EQ(platform::FaultCallCountForTesting("QueryFullProcessImageNameW"), 1u);
  {
    platform::ScopedHiddenExport vista_only("kernel32", "QueryFullProcessImageNameW");
    // With the export hidden the lookup gives null and the path stays empty; the older function is
    // not tried in its place.
    EXPECT_EQ(GetProcessImagePath(program.pid()), u"");
  }
  platform::VersionRecord xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  // Major version 5 is below 6, so the next call takes the way for systems before Vista.
  platform::SetVersionRecordForTesting(xp);
  EXPECT_EQ(GetProcessImagePath(program.pid()), monitor);
  EXPECT_EQ(platform::FaultCallCountForTesting("GetModuleFileNameExW"), 1u);
  EXPECT_EQ(GetProcessImagePath(0x7FFFFFF0), u"");
}

TEST_F(ProcessUtilitiesTest, FilesInUseEntriesWithAProcessIdBecomeTheProgramsDescription) {
  const std::u16string monitor = StayingProgram(u"VaultkeepMonitor.exe");
  const std::u16string vestrun = StayingProgram(u"Vestrun.exe");
  // The second program gets a version entry with a company name but no description, so its lookup
  // can succeed and still leave the description empty.
  WriteHostFile(root() + "/file_versions.txt",
                platform::ToUtf8(monitor) + "\t040904b0\tFileDescription\tVaultkeep Monitor\n" +
                    platform::ToUtf8(vestrun) + "\t040904b0\tCompanyName\tBrenmark\n");
  RunningProgram described(monitor), undescribed(vestrun);
  const std::u16string pid = platform::ToUtf16(std::to_string(described.pid()));
  // A description replaces the whole entry, even text after the bracket. 2147483632 is 0x7FFFFFF0,
  // a well-formed id with no process behind it, while "12a", an empty id and a missing bracket
  // fail before any process is opened.
  struct Case {
    std::u16string entry, expected;
  } cases[] = {
      {u"Monitor (PID " + pid + u")", u"Vaultkeep Monitor"},
      {u"(PID " + pid + u") holds the file", u"Vaultkeep Monitor"},
      {u"Vestrun (PID " + platform::ToUtf16(std::to_string(undescribed.pid())) + u")",
       u"Vestrun (PID " + platform::ToUtf16(std::to_string(undescribed.pid())) + u")"},
      {u"Monitor (PID 2147483632)", u"Monitor (PID 2147483632)"},
      {u"Monitor (PID 12a)", u"Monitor (PID 12a)"},
      {u"Monitor (PID )", u"Monitor (PID )"},
      {u"Monitor (PID " + pid, u"Monitor (PID " + pid},
      {u"Monitor", u"Monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.entry));
    EXPECT_EQ(DescribeProcessEntry(c.entry), c.expected);
  }
}

TEST_F(ProcessUtilitiesTest, ARegisteredProgramRunsQuotedWithItsArgumentsAndIsWaitedFor) {
  const std::u16string tools = std::u16string(testing::kProductFolder) + u"Tools.exe";
  ASSERT_EQ(InstallProductToolForTesting(tools), 0u);
  ScriptProductToolForTesting(u"Tools.exe", "exit 5");
  // The registry holds the bare path; the quotes expected further down are added by
  // RunRegisteredProgram.
  SetString(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"ToolsMainExePath", tools);
  DWORD code = 0;
  EXPECT_TRUE(RunRegisteredProgram(testing::kSettingsKey, u"ToolsMainExePath", u"/qcf_wizard", &code));
  EXPECT_EQ(code, 5u);
  // Without an exit code variable the program is still run and waited for, and its code is not
  // read.
  EXPECT_TRUE(RunRegisteredProgram(testing::kSettingsKey, u"ToolsMainExePath", u"/again"));
  // Each record holds the program's path, a tab and the full command line, in the order of the
  // starts.
  EXPECT_EQ(ProductToolStartsForTesting(),
            (std::vector<std::string>{platform::ToUtf8(tools) + "\t\"" + platform::ToUtf8(tools) + "\" /qcf_wizard",
                                      platform::ToUtf8(tools) + "\t\"" + platform::ToUtf8(tools) + "\" /again"}));

  // Nothing is registered under this name, so the call stops before it tries a start. The next
  // case has a registered path with no program installed there, so the start itself fails.
  EXPECT_FALSE(RunRegisteredProgram(testing::kSettingsKey, u"Missing", u""));
  SetString(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"Gone", std::u16string(testing::kProductFolder) + u"Gone.exe");
  EXPECT_FALSE(RunRegisteredProgram(testing::kSettingsKey, u"Gone", u""));
}

}  // namespace
}  // namespace NorvaleInstaller
