// Argument lists parsed into named options, the script that hands them out,
// and the store that keeps them.
#include "report/sender/arguments/argv_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_conversion.h"
#include "fs/xml_document.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "report/sender/arguments/arguments.h"

namespace {

using Option = std::pair<std::string, std::u16string>;

// Records every option it is shown, in order, and answers `answer` for the
// option named `stop_at`.
class RecordingScript : public Mivo::Script {
 public:
  explicit RecordingScript(std::string stop_at = "\x01", int answer = Mivo::kVisitStop)
      : stop_at_(std::move(stop_at)), answer_(answer) {}
  int Visit(const xml_element& element) override {
    for (const xml_attribute& a : element.attributes()) {
      seen.emplace_back(std::string(a.name()), std::u16string(a.value()));
      if (a.name() == stop_at_) return answer_;
    }
    return Mivo::kVisitContinue;
  }
  std::vector<Option> seen;

 private:
  std::string stop_at_;
  int answer_;
};

std::vector<Option> Parsed(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"Wendlow_static_standard.exe"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  auto recorder = std::make_shared<RecordingScript>();
  Mivo::ArgvScript script(recorder);
  EXPECT_TRUE(script.Parse(static_cast<int>(argv.size()), argv.data()));
  return recorder->seen;
}

TEST(ArgvScriptTest, OptionForms) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<Option> options;
  };
  const Case cases[] = {
      {{"/Source:SourceInstaller"}, {{"Source", u"SourceInstaller"}}},
      {{"/Summary:", "Setup failed"}, {{"Summary", u"Setup failed"}}},
      {{"/Summary:"}, {{"Summary", u""}}},
      {{"-Debug"}, {{"Debug", u""}}},
      {{"--Debug"}, {{"Debug", u""}}},
      {{"/Debug:x"}, {{"Debug", u"x"}}},
      {{"--Name:v"}, {{"Name", u"v"}}},
      {{"/Path:C:\\dir"}, {{"Path", u"C:\\dir"}}},
      {{"/Path:a:b:"}, {{"Path", u"a:b:"}}},
      {{"hello"}, {{"", u"hello"}}},
      {{""}, {{"", u""}}},
      {{"/Attachment:a.log", "/Attachment:b.log"}, {{"Attachment", u"a.log"}, {"Attachment", u"b.log"}}},
      // A waiting name meets another option: it has the empty value.
      {{"/Summary:", "/Debug"}, {{"Summary", u""}, {"Debug", u""}}},
      {{"/Summary:", "-x:1"}, {{"Summary", u""}, {"x", u"1"}}},
      {{"/A:", "/B:", "v"}, {{"A", u""}, {"B", u"v"}}},
      // Only one argument goes to a waiting name.
      {{"/A:", "v1", "v2"}, {{"A", u"v1"}, {"", u"v2"}}},
      {{"/", "-", "--", "/:x"}, {{"", u""}, {"", u""}, {"", u""}, {"", u"x"}}},
      {{"/debug", "/DEBUG:1"}, {{"debug", u""}, {"DEBUG", u"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Parsed(c.arguments), c.options);
  }
}

TEST(ArgvScriptTest, EnclosingQuotesAreTakenOff) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"/A:\"x y\"", u"x y"},
      {"/A:\"\"", u""},
      {"/A:\"", u""},
      // Opened and never closed: only the opening quote goes.
      {"/A:\"abc", u"abc"},
      // Not opened by a quote: kept whole.
      {"/A:abc\"", u"abc\""},
      {"/A:abc", u"abc"},
      {"/A:\"a\"b\"", u"a\"b"},
  };
  for (const auto& [argument, value] : cases) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(Parsed({argument}), (std::vector<Option>{{"A", value}}));
  }
  // The rule belongs to the value, also to one given in the next argument.
  EXPECT_EQ(Parsed({"/A:", "\"v w\""}), (std::vector<Option>{{"A", u"v w"}}));
  EXPECT_EQ(Parsed({"\"v\""}), (std::vector<Option>{{"", u"v"}}));
}

TEST(ArgvScriptTest, NarrowArgumentsAreUtf8) {
  EXPECT_EQ(Parsed({"/Summary:\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"}),
            (std::vector<Option>{{"Summary", u"\u00e9t\u00e9 \u65e5"}}));
  EXPECT_EQ(Parsed({"/S:a\xFF" "b"}), (std::vector<Option>{{"S", u"a\uFFFDb"}}));
  // Names stay UTF-8 bytes.
  EXPECT_EQ(Parsed({"/\xC3\xA9:x"}), (std::vector<Option>{{"\xC3\xA9", u"x"}}));
}

TEST(ArgvScriptTest, WideArgumentsAreTakenAsTheyAre) {
  const char16_t* argv[] = {u"Ostrel.exe", u"/command:get_public_link", u"/path:", u"\"SYNC:\\a b\\\u00e9\"",
                            u"/type:file"};
  auto recorder = std::make_shared<RecordingScript>();
  Mivo::ArgvScript script(recorder);
  ASSERT_TRUE(script.Parse(5, argv));
  EXPECT_EQ(recorder->seen, (std::vector<Option>{{"command", u"get_public_link"},
                                                  {"path", u"SYNC:\\a b\\\u00e9"},
                                                  {"type", u"file"}}));
}

// Command lines as the installer writes them: each option quoted by the
// rules Windows programs split their command lines with, so blanks and
// trailing backslashes survive the split.
TEST(ArgvScriptTest, OptionsAsTheInstallerQuotesThem) {
  const std::vector<std::pair<std::string, std::u16string>> options = {
      {"Attachment", u"C:\\Program Files\\Vendor\\Logs\\setup 1.log"},
      {"Attachment", u"C:\\Users\\a b\\AppData\\Local\\Temp\\ui.log"},
      {"AttachmentsDir", u"C:\\Logs dir\\"},
      {"Summary", u"Setup failed: code 1603"},
      {"Description", u"ends in two backslashes\\\\"},
      {"Source", u"SourceInstaller"},
  };
  std::vector<std::u16string> arguments = {u"C:\\Program Files\\Vendor\\Wendlow_static_standard.exe"};
  for (const auto& [name, value] : options) {
    std::u16string wide_name;
    ASSERT_TRUE(Common::Utf8ToUtf16(wide_name, name.data(), name.size()));
    arguments.push_back(u"/" + wide_name + u":" + value);
  }
  std::u16string line = platform::JoinCommandLine(arguments);
  std::vector<std::u16string> split = platform::SplitCommandLine(line);
  ASSERT_EQ(split.size(), arguments.size()) << "split differently";

  std::vector<std::string> narrow;
  for (const std::u16string& a : split) {
    std::string utf8;
    Common::Utf16ToUtf8(utf8, a.data(), a.size());
    narrow.push_back(utf8);
  }
  std::vector<const char*> argv;
  for (const std::string& a : narrow) argv.push_back(a.c_str());

  auto arguments_store = std::make_shared<Mivo::Arguments>();
  Mivo::ArgvScript script(arguments_store);
  ASSERT_TRUE(script.Parse(static_cast<int>(argv.size()), argv.data()));
  std::vector<std::u16string> attachments;
  arguments_store->GetAll("Attachment", attachments);
  EXPECT_EQ(attachments, (std::vector<std::u16string>{options[0].second, options[1].second}));
  for (std::size_t i = 2; i < options.size(); ++i) {
    SCOPED_TRACE(options[i].first);
    EXPECT_EQ(arguments_store->Get(options[i].first, u"<absent>"), options[i].second);
  }

  // A line quoting only the value, in the form a hand-written shortcut has.
  std::vector<std::u16string> by_hand = platform::SplitCommandLine(
      u"Wendlow.exe /AttachmentsDir:\"C:\\Logs dir\\\\\" /Attachment:\"a b.log\"");
  ASSERT_EQ(by_hand.size(), 3u);
  std::vector<const char16_t*> wide_argv;
  for (const std::u16string& a : by_hand) wide_argv.push_back(a.c_str());
  auto store = std::make_shared<Mivo::Arguments>();
  Mivo::ArgvScript wide_script(store);
  ASSERT_TRUE(wide_script.Parse(3, wide_argv.data()));
  EXPECT_EQ(store->Get("AttachmentsDir", u""), u"C:\\Logs dir\\");
  EXPECT_EQ(store->Get("Attachment", u""), u"a b.log");
}

TEST(ArgvScriptTest, StopAnswerEndsTheParse) {
  const char* argv[] = {"p", "/a:1", "/stop:2", "/b:3"};
  auto recorder = std::make_shared<RecordingScript>("stop", Mivo::kVisitStop);
  Mivo::ArgvScript script(recorder);
  EXPECT_FALSE(script.Parse(4, argv));
  EXPECT_EQ(recorder->seen, (std::vector<Option>{{"a", u"1"}, {"stop", u"2"}}));

  // A name still waiting at the end is dispatched, and may stop too.
  const char* waiting[] = {"p", "/stop:"};
  auto last = std::make_shared<RecordingScript>("stop", Mivo::kVisitStop);
  Mivo::ArgvScript last_script(last);
  EXPECT_FALSE(last_script.Parse(2, waiting));
  EXPECT_EQ(last->seen, (std::vector<Option>{{"stop", u""}}));

  // A failure answer is no stop: the parse goes on.
  auto failing = std::make_shared<RecordingScript>("stop", Mivo::kVisitFailed);
  Mivo::ArgvScript failing_script(failing);
  EXPECT_TRUE(failing_script.Parse(4, argv));
  EXPECT_EQ(failing->seen.size(), 3u);
}

TEST(ArgvScriptTest, BaseScriptAsksItsHandlers) {
  xml_element element("");
  element.AddAttribute("x", u"1");

  Mivo::BaseScript empty;
  EXPECT_EQ(empty.Visit(element), Mivo::kVisitContinue);
  EXPECT_TRUE(empty.Check(3));

  class Answering : public Mivo::Script {
   public:
    Answering(int answer, bool check) : answer_(answer), check_(check) {}
    int Visit(const xml_element&) override {
      ++visits;
      return answer_;
    }
    bool Check(int) override { return check_; }
    int visits = 0;

   private:
    int answer_;
    bool check_;
  };
  auto going = std::make_shared<Answering>(Mivo::kVisitContinue, true);
  auto failing = std::make_shared<Answering>(Mivo::kVisitFailed, false);
  {
    Mivo::BaseScript script(going);
    EXPECT_EQ(going->Owner(), &script);
    script.AddHandler(going);  // each handler stands once
    EXPECT_EQ(script.Visit(element), Mivo::kVisitContinue);
    EXPECT_EQ(going->visits, 1);
    EXPECT_TRUE(script.Check(0));
    script.AddHandler(failing);
    EXPECT_EQ(script.Visit(element), Mivo::kVisitFailed);
    EXPECT_FALSE(script.Check(0));
    EXPECT_EQ(script.DispatchOption("x", u"1"), Mivo::kVisitFailed);
  }
  // The handlers outlive the script and no longer name it.
  EXPECT_EQ(going->Owner(), nullptr);
  EXPECT_EQ(failing->Owner(), nullptr);
}

TEST(ArgumentsTest, Lookups) {
  const char* argv[] = {"Wendlow.exe", "/Summary:first", "/Summary:second", "/Persisitent:", "/debug",
                        "lone",        "/Attachment:a",  "/Attachment:b",   "/Attachment:c"};
  auto arguments = std::make_shared<Mivo::Arguments>();
  Mivo::ArgvScript script(arguments);
  ASSERT_TRUE(script.Parse(9, argv));

  EXPECT_EQ(arguments->Get("Summary", u"-"), u"first");
  EXPECT_EQ(arguments->Get("Description", u"-"), u"-");
  EXPECT_TRUE(arguments->Has("Persisitent"));
  EXPECT_FALSE(arguments->Has("Persistent"));
  // Names differ by case.
  EXPECT_TRUE(arguments->Has("debug"));
  EXPECT_FALSE(arguments->Has("Debug"));
  EXPECT_EQ(arguments->Get("", u"-"), u"lone");

  std::vector<std::u16string> values = {u"stale"};
  arguments->GetAll("Attachment", values);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  arguments->GetAll("Missing", values);
  EXPECT_TRUE(values.empty());
}

TEST(ArgumentsTest, StoresChildrenAndTexts) {
  xml_element root("r");
  root.AddAttribute("a", u"1");
  root.AppendText(u"before");
  xml_element* child = root.AppendChild("c");
  child->AddAttribute("b", u"2");
  root.AppendText(u"after");

  Mivo::Arguments arguments;
  EXPECT_EQ(arguments.Visit(root), Mivo::kVisitContinue);
  EXPECT_EQ(arguments.Get("a", u""), u"1");
  EXPECT_EQ(arguments.Get("b", u""), u"2");
  std::vector<std::u16string> texts;
  arguments.GetAll("", texts);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"before", u"after"}));

  // An Add that answers "stop" ends the visit.
  class Stopping : public Mivo::Arguments {
   public:
    int Add(const xml_element& e, const std::string& name, const std::u16string& value) override {
      Mivo::Arguments::Add(e, name, value);
      return name == "b" ? Mivo::kVisitStop : 0;
    }
  };
  Stopping stopping;
  EXPECT_EQ(stopping.Visit(root), Mivo::kVisitStop);
  stopping.GetAll("", texts);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"before"}));
}

}  // namespace
