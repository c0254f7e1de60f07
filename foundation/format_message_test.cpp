// Tests of the message formatter with the examples its rules are written for.
#include "foundation/format_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/message_catalogue.h"

namespace {

// The unit texts come from the running program's catalogue, which the test
// main loads (Palisor's).
class FormatMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Common::CatalogueText(Common::TextId::ByteUnitBytes), nullptr); }
};

std::u16string Format(const char16_t* pattern, const std::vector<std::u16string>& arguments) {
  Fdisk::FormatMessage message(pattern);
  for (const auto& a : arguments) message.AddWideString(a);
  return message;
}

TEST_F(FormatMessageTest, SubstitutesArgumentsThroughSubformats) {
  const char16_t q = 0xF800;
  std::u16string quoted_choice = std::u16string(u"{0,choice,0#") + q + u"a|b" + q + u"|0<c}";
  struct Case {
    std::u16string pattern;
    std::vector<std::u16string> arguments;
    std::u16string expected;
  } cases[] = {
      {u"{0} of {1}", {u"3", u"5"}, u"3 of 5"},
      {u"{0} of {1}", {u"3"}, u"3 of {1}"},
      {u"{1} {0}", {u"a", u"b"}, u"b a"},
      {u"{0}{0}", {u"x"}, u"xx"},
      {u"{0,choice,0#file|0<folder}", {u"0"}, u"file"},
      {u"{0,choice,0#file|0<folder}", {u"3"}, u"folder"},
      {u"{0,choice,1#one file|1<{0} files}", {u"1"}, u"one file"},
      {u"{0,choice,1#one file|1<{0} files}", {u"4"}, u"{0} files"},
      {u"{3,choice,0#|1#\n{4}}", {u"", u"", u"", u"1", u"x"}, u"\nx"},
      {u"{3,choice,0#|1#\n{4}}", {u"", u"", u"", u"0", u"x"}, u""},
      {u"[{0,date}]", {u"1"}, u"[]"},
      {u"{ 0 , choice , 0#none|0<some}", {u"0"}, u"none"},
      {u"{ 0 , choice , 0#none|0<some}", {u"2"}, u"some"},
      {u"{0,choice,0# none|1>low}", {u"0"}, u" none"},  // a blank after the operator starts the text
      {u"{0,choice,5>low|5#five|5<high}", {u"2"}, u"low"},
      {u"{0,choice,5\u2264five}", {u"5"}, u"five"},
      {u"{0,choice,0x10#sixteen}", {u"16"}, u"sixteen"},
      {u"{0,choice,#empty|0#zero}", {u""}, u"empty"},  // an empty text is the largest value on both sides
      {u"{0,choice,0#zero|0<more}", {u"abc"}, u""},      // a non-numeric argument matches no case
      {quoted_choice, {u"0"}, u"a|b"},
      {u"{0,bytesize,2}", {u"1536"}, u"1.50 KB"},
      {u"{0,bytesize,2}", {u"1000"}, u"1000 Bytes"},
      {u"{0,bytesize,1}", {u"1048576"}, u"1.0 MB"},
      {u"{0,bytesize,1}", {u"1099511627776"}, u"1.0 TB"},
      {u"{0,bytesize,1}", {u"1125899906842624"}, u"1.0 "},  // 2^50: past the last unit
      {u"{0,bytesize,3}", {u"3221225472"}, u"3.000 GB"},
      {u"{0,bytesize}", {u"1536"}, u"1.50 KB"},
      {u"{0,bytesize,0}", {u"1536"}, u"1 KB"},
      {u"{0,currency,2}", {u"12.3456"}, u"12.34"},
      {u"{0,currency}", {u"12.3456"}, u"12.3456"},
      {u"{0,currency,2}", {u"12"}, u"12"},
      {u"{0,simple}-{0,}", {u"v"}, u"v-v"},
      {u"{0x1}{0}", {u"a", u"b"}, u"ba"},  // the number field reads hexadecimal too
      {u"{x} {0}", {u"a"}, u"{x} a"},      // not a number: left alone
      {u"{0", {u"a"}, u"{0"},              // no closing brace
      {u"{0,choice,0#a", {u"0"}, u"{0,choice,0#a"},
      {u"{0} and {1}", {u"{1}", u"b"}, u"b and b"},  // later arguments fill what earlier ones left
      {u"{0}", {u"{0}"}, u"{0}"},  // an argument holding its own placeholder is inserted once
      {u"{0}{0}", {u"{0}"}, u"{0}{0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern.begin(), c.pattern.end()));
    EXPECT_EQ(Format(c.pattern.c_str(), c.arguments), c.expected);
  }
}

TEST_F(FormatMessageTest, ArgumentKindsChainAndSubformatsCanBeReplaced) {
  class Shout : public Fdisk::SubformatBase {
   public:
    std::int32_t Format(const std::u16string& argument, std::u16string& output, const std::u16string&) override {
      output = argument + u"!";
      return 0;
    }
  };
  Fdisk::FormatMessage message(u"{0} {1,simple} {2}");
  message.RegisterSubformat(u"simple", std::make_unique<Shout>());
  message.AddUnsigned(4294967295u).AddWideText(u"two").AddWideText(nullptr);
  EXPECT_EQ(message, u"4294967295! two! !");  // an empty type is "simple" too
  message.AddWideString(u"more");  // beyond the pattern: nothing changes
  EXPECT_EQ(message, u"4294967295! two! !");
  EXPECT_EQ(Fdisk::DoubleToText(2.5), u"2.500000");
  EXPECT_EQ(Fdisk::MakeTextArgument("-12"), u"-12");
  EXPECT_EQ(Fdisk::TruncateDecimals(u"1.23456", 2), u"1.23");
  EXPECT_EQ(Fdisk::TruncateDecimals(u"1.2", 5), u"1.2");
  EXPECT_EQ(Fdisk::TruncateDecimals(u"12", 1), u"12");
}

TEST_F(FormatMessageTest, ReadFieldNestsBraces) {
  Fdisk::FormatMessage message(u"{3,choice,0#|1#{4}},x");
  std::size_t position = 0;
  EXPECT_EQ(message.ReadField(&position), u"3");
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(message.ReadField(&position), u"choice");
  EXPECT_EQ(message.ReadField(&position), u"0#|1#{4}");
  EXPECT_EQ(message[position], u'}');
  EXPECT_EQ(message.ReadField(&position), u"");  // at a "}": empty, position stays
  EXPECT_EQ(message[position], u'}');
  position = 19;  // the last ","
  EXPECT_EQ(message.ReadField(&position), u"");
  EXPECT_EQ(position, std::u16string::npos);
}

}  // namespace
