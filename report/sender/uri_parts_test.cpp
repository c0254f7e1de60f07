// Local paths, UNC paths and URLs normalised and split into their parts, and
// the errors of texts that cannot be.
#include "report/sender/uri_parts.h"

#include <gtest/gtest.h>

#include "URIParser.hpp"
#include "report/sender/uri_error.h"
#include "report/sender/uri_test_support.h"

namespace {

using uri_testing::ErrorText;
using uri_testing::RaisedError;
using uri_testing::WideProperty;

struct SplitCase {
  std::u16string text;
  const char16_t* scheme;
  const char16_t* user_info;
  const char16_t* host;
  std::int32_t port;
  const char16_t* path;
  const char16_t* query;
  const char16_t* fragment;
};

void ExpectSplit(const std::vector<SplitCase>& cases) {
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()));
    std::u16string scheme = u"x", user_info = u"x", host = u"x", path = u"x", query = u"x", fragment = u"x";
    std::int32_t port = 7;
    SplitUri(c.text, scheme, user_info, host, port, path, query, fragment);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(user_info, c.user_info);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(fragment, c.fragment);
  }
}

TEST(UriPartsTest, LocalPathsBecomeFileUris) {
  ExpectSplit({
      // A drive path keeps every character, escaped for the scan and back.
      {u"C:\\Program Files\\a#b?c%d\u00e9\u65e5.txt", u"file", u"", u"", -1,
       u"C:\\Program Files\\a#b?c%d\u00e9\u65e5.txt", u"", u""},
      {u"c:/dir/x.log", u"file", u"", u"", -1, u"c:/dir/x.log", u"", u""},
      {u"C:\\%41.txt", u"file", u"", u"", -1, u"C:\\%41.txt", u"", u""},
      {u"Z:", u"file", u"", u"", -1, u"Z:", u"", u""},
      // UNC paths name the server as the host.
      {u"\\\\FileServer\\share\\dir\\report 1.zip", u"file", u"", u"fileserver", -1, u"\\share\\dir\\report 1.zip",
       u"", u""},
      {u"//server/share", u"file", u"", u"server", -1, u"/share", u"", u""},
      {u"//host:81/x", u"file", u"", u"host", 81, u"/x", u"", u""},
      // One leading slash is a rooted path, not an authority.
      {u"/var/log/a b#1", u"file", u"", u"", -1, u"/var/log/a b#1", u"", u""},
      {u"/", u"file", u"", u"", -1, u"/", u"", u""},
      {u"logs\\setup log.txt", u"file", u"", u"", -1, u"logs\\setup log.txt", u"", u""},
      // Too short for a scheme: taken as a path.
      {u"a", u"file", u"", u"", -1, u"a", u"", u""},
      {u"5:", u"file", u"", u"", -1, u"5:", u"", u""},
      {u"ab", u"file", u"", u"", -1, u"ab", u"", u""},
      // A colon after a slash is no scheme.
      {u"dir/a:b", u"file", u"", u"", -1, u"dir/a:b", u"", u""},
  });
}

TEST(UriPartsTest, UrlsKeepTheirParts) {
  ExpectSplit({
      {u"scp://feedback.example.com:2222/in coming/x", u"scp", u"", u"feedback.example.com", 2222, u"/in coming/x",
       u"", u""},
      {u"HTTP://Host.Example.COM/a b?x=1&y=2+3#Frag", u"http", u"", u"host.example.com", -1, u"/a b", u"x=1&y=2+3",
       u"Frag"},
      {u"https://user:secret@h.example.com:8443/x", u"https", u"user", u"h.example.com", 8443, u"/x", u"", u""},
      {u"http://h/%41%2f", u"http", u"", u"h", -1, u"/A/", u"", u""},
      {u"https://h:0/", u"https", u"", u"h", 0, u"/", u"", u""},
      {u"http://10.0.0.1:80", u"http", u"", u"10.0.0.1", 80, u"", u"", u""},
      // "#" starts a fragment only in web URLs.
      {u"ftp://h/a#b?c#d", u"ftp", u"", u"h", -1, u"/a#b", u"c#d", u""},
      {u"SMB://h/share/a#b", u"smb", u"", u"h", -1, u"/share/a#b", u"", u""},
      {u"mailto:someone@example.com", u"mailto", u"", u"", -1, u"someone@example.com", u"", u""},
  });
}

TEST(UriPartsTest, ObjectKeepsTheParts) {
  UriParts parts(u"scp://Feedback.Example.com:22/incoming/");
  EXPECT_EQ(parts.GetScheme(), u"scp");
  EXPECT_EQ(parts.GetHost(), u"feedback.example.com");
  EXPECT_EQ(parts.GetPort(), 22);
  EXPECT_EQ(parts.GetPath(), u"/incoming/");

  UriParts path(u"D:\\x");
  EXPECT_EQ(path.GetHost(), u"");
  EXPECT_EQ(path.GetPort(), -1);
  EXPECT_EQ(path.GetPath(), u"D:\\x");
}

TEST(UriPartsTest, NoPartKeepsAPassword) {
  UriParts parts(u"http://name:Pa55word@h/p?q#f");
  for (const std::u16string& part : {parts.GetScheme(), parts.GetUserInfo(), parts.GetHost(), parts.GetPath(),
                                     parts.GetQuery(), parts.GetFragment()}) {
    EXPECT_EQ(part.find(u"Pa55word"), std::u16string::npos) << "in a part";
  }
  EXPECT_EQ(parts.GetUserInfo(), u"name");
}

TEST(UriPartsTest, ParseUriReturnsTheScanner) {
  std::unique_ptr<URIParser> parser = ParseUri(u"http://h:81/p");
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->Host(), u"h");
  EXPECT_EQ(parser->Port(), 81);
  EXPECT_EQ(parser->Path(), u"/p");
}

struct ErrorCase {
  std::u16string text;
  std::uint32_t code;
  std::uint64_t line_tag;
  const char16_t* message;
  const char* property;
  std::u16string value;
};

TEST(UriPartsTest, Errors) {
  const char16_t* invalid_symbol = u"URI is invalid: symbol '{0}' is incorrect.";
  const char16_t* invalid = u"URI is invalid: {0}.";
  const ErrorCase cases[] = {
      {u"", 0x00260001, 0xEA40B4277FBFB9FA, u"The given URI is empty.", "string", u"<none>"},
      // Not escaped, so what no rule accepts stops the scan early.
      {u"scp://h/a\"b", 0x00260002, 0xEA40B4277FBFBA1F, invalid_symbol, "string", u"\""},
      {u"scp://h/a<b", 0x00260002, 0xEA40B4277FBFBA1F, invalid_symbol, "string", u"<"},
      {u"http://h:12a/", 0x00260002, 0xEA40B4277FBFBA1F, invalid_symbol, "string", u"a"},
      {u"sc://h/\u00e9\"", 0x00260002, 0xEA40B4277FBFBA1F, invalid_symbol, "string", u"\""},
      // The runtime's own message, without file, line and column.
      {u"1ab:x", 0x00260002, 0xEA40B4277FBFBA27, invalid, "string", u"unexpected char: '1'"},
      {u"http://1.2.3.300/", 0x00260002, 0xEA40B4277FBFBA27, invalid, "string",
       u" IsIPV4Octet(octet4->getText()) "},
      {u"http://300.2.3.4/", 0x00260002, 0xEA40B4277FBFBA27, invalid, "string",
       u" IsIPV4Octet(octet1->getText()) "},
      // A "%" without two hexadecimal digits is refused by the grammar.
      {u"http://h/%zz", 0x00260002, 0xEA40B4277FBFBA27, invalid, "string", u"unexpected char: 'z'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    Common::Error e = RaisedError([&] { UriParts parts(c.text); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(e.Node()->line_tag(), c.line_tag);
    EXPECT_EQ(ErrorText(e), c.message);
    EXPECT_EQ(WideProperty(e, c.property), c.value);
  }
}

// Windows allows file names with an unpaired surrogate; the conversions
// carry it in its own three-byte form, there and back.
TEST(UriPartsTest, UnpairedSurrogateSurvives) {
  std::u16string text = u"C:\\a";
  text.push_back(char16_t{0xD800});
  EXPECT_EQ(UriParts(text).GetPath(), text);
}

}  // namespace
