// Tests of the command suite: registration, look-up by exact name, the
// not-found error and the run of the command a command line names.
#include "cmdexec/command_suite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "report/sender/arguments/arguments.h"

namespace ZevraShell {
namespace {

std::vector<std::string> g_ran;

template <int N>
class Recording : public Command {
 public:
  void Execute(const Mivo::Arguments& arguments) override {
    g_ran.push_back(std::to_string(N) + ":" + platform::ToUtf8(arguments.Get("box", u"")));
  }
};

class CommandSuiteTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    g_ran.clear();
  }
  static std::shared_ptr<Mivo::Arguments> Parse(std::vector<const char16_t*> argv) {
    auto arguments = std::make_shared<Mivo::Arguments>();
    Mivo::ArgvScript script(arguments);
    argv.insert(argv.begin(), u"Ostrel.exe");
    EXPECT_TRUE(script.Parse(static_cast<int>(argv.size()), argv.data()));
    return arguments;
  }
};

TEST_F(CommandSuiteTest, RunsTheCommandTheFirstCommandArgumentNamesWithTheSameArguments) {
  static CommandSuite::CommandFactoryT<Recording<1>> first;
  static CommandSuite::CommandFactoryT<Recording<2>> second;
  CommandSuite& suite = CommandSuite::Instance();
  EXPECT_EQ(&suite, &CommandSuite::Instance());
  suite.Register(u"suite_test_one", &first);
  suite.Register(u"suite_test_two", &first);
  suite.Register(u"suite_test_two", &second);  // replaces
  suite.Execute(*Parse({u"/box:a", u"/command:suite_test_one", u"/command:suite_test_two"}));
  suite.Execute(*Parse({u"/command:suite_test_two", u"/box:b"}));
  EXPECT_EQ(g_ran, (std::vector<std::string>{"1:a", "2:b"}));
  EXPECT_NE(suite.CreateCommand(u"suite_test_one"), suite.CreateCommand(u"suite_test_one")) << "a new one each time";
}

TEST_F(CommandSuiteTest, ANameNoCommandIsRegisteredUnderIsTheNotFoundError) {
  static CommandSuite::CommandFactoryT<Recording<3>> factory;
  CommandSuite::Instance().Register(u"suite_test_exact", &factory);
  for (const char16_t* name : {u"SUITE_TEST_EXACT", u"suite_test_exac", u""}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    try {
      CommandSuite::Instance().CreateCommand(name);
      FAIL() << "found";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0x00040011u);
      EXPECT_EQ(error.Node()->line_tag(), 0x983339DB202D365Cu);
      std::u16string text;
      error.GetText(text);
      EXPECT_EQ(text, u"Command '" + std::u16string(name) + u"' is not found.");
    }
  }
  EXPECT_THROW(CommandSuite::Instance().Execute(*Parse({u"/box:x"})), Common::Error) << "no command argument";
  EXPECT_TRUE(g_ran.empty());
}

}  // namespace
}  // namespace ZevraShell
