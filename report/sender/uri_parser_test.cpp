// The generated URI scanner over prepared texts: its token numbers, the
// parts it stores, where it stops and what it raises.
#include <gtest/gtest.h>

#include <antlr/MismatchedCharException.hpp>
#include <antlr/NoViableAltForCharException.hpp>
#include <antlr/SemanticException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "URIParser.hpp"
#include "report/sender/uri_test_support.h"

namespace {

// The stream outlives the scanner that reads it.
struct ScanInput {
  // A base class of its own, because bases are built before members: as a member of TestScanner
  // the stream would not exist yet when URIParser's constructor receives it.
  explicit ScanInput(const std::string& bytes) : input(bytes) {}
  std::istringstream input;
};

// The order of the bases matters. ScanInput comes first, so it is built before URIParser and
// destroyed after it. The using lines make single rules callable from the tests, which otherwise
// go through mURI or nextToken.
class TestScanner : private ScanInput, public URIParser {
 public:
  explicit TestScanner(const std::string& bytes) : ScanInput(bytes), URIParser(input) { ResetResults(); }
  using URIParser::mDEC_OCTET;
  using URIParser::mHIER_PART;
  using URIParser::mHOST;
  using URIParser::mPCT_ENCODED;
  using URIParser::mSCHEME;

  // What the scan left unread.
  std::string Rest() {
    std::string rest;
    // LA(1) looks at the next character without taking it and consume() takes it, so this empties
    // the input: a second call would return "". Call it only after the rule under test has run.
    while (LA(1) != EOF_CHAR) {
      rest.push_back(static_cast<char>(LA(1)));
      consume();
    }
    return rest;
  }
};

// Every rule in the order of the grammar, which fixes the token numbers.
const char* const kRuleOrder[] = {
    "URI",          "ALPHA_UCS",     "UCS",          "ALPHA",         "AMPERSAND",     "EQUALS",     "ASTERISK",
    "AT",           "RIGHT_BRACKET", "LEFT_BRACKET", "COLON",         "COMMA",         "TWO_DIGITS", "THREE_DIGITS",
    "DIGIT",        "DOLLAR",        "DOT",          "EXCLAMATION",   "FRAGMENT",      "HEXDIG",     "IP_LITERAL",
    "MINUS",        "HASH",          "RIGHT_PAREN",  "LEFT_PAREN",    "PATH_ABEMPTY",  "PATH_ABSOLUTE",
    "PATH_EMPTY",   "PATH_ROOTLESS", "PCHAR",        "PERCENT",       "PLUS",          "PORT",       "QUERY",
    "QUESTION",     "REG_NAME",      "SEGMENT",      "SEGMENT_NZ",    "SEMICOLON",     "APOSTROPHE",
    "FORWARD_SLASH", "BACKSLASH",    "SLASH",        "PIPE",          "SPACE",         "SUB_DELIMS", "TILDE",
    "UNDERSCORE",   "UNRESERVED",    "USER",         "PASSWORD",      "AUTHORITY",     "USERINFO",   "HOST_PORT",
    "PCT_ENCODED",  "HIER_PART",     "SCHEME",       "IPV4_ADDRESS",  "DEC_OCTET",     "HOST",
};

// Compares three sources: the hand-written order above, the constants of the generated header, and
// the vocabulary file. Code that stores or compares token numbers breaks when a rule moves, so a
// new rule belongs at the end of the grammar and of both lists here.
TEST(UriParserTest, TokenTypesFollowTheRuleOrder) {
  // The generated header, as code sees it.
  const std::pair<const char*, int> header[] = {
      {"URI", URIParserTokenTypes::URI},
      {"ALPHA_UCS", URIParserTokenTypes::ALPHA_UCS},
      {"UCS", URIParserTokenTypes::UCS},
      {"ALPHA", URIParserTokenTypes::ALPHA},
      {"AMPERSAND", URIParserTokenTypes::AMPERSAND},
      {"EQUALS", URIParserTokenTypes::EQUALS},
      {"ASTERISK", URIParserTokenTypes::ASTERISK},
      {"AT", URIParserTokenTypes::AT},
      {"RIGHT_BRACKET", URIParserTokenTypes::RIGHT_BRACKET},
      {"LEFT_BRACKET", URIParserTokenTypes::LEFT_BRACKET},
      {"COLON", URIParserTokenTypes::COLON},
      {"COMMA", URIParserTokenTypes::COMMA},
      {"TWO_DIGITS", URIParserTokenTypes::TWO_DIGITS},
      {"THREE_DIGITS", URIParserTokenTypes::THREE_DIGITS},
      {"DIGIT", URIParserTokenTypes::DIGIT},
      {"DOLLAR", URIParserTokenTypes::DOLLAR},
      {"DOT", URIParserTokenTypes::DOT},
      {"EXCLAMATION", URIParserTokenTypes::EXCLAMATION},
      {"FRAGMENT", URIParserTokenTypes::FRAGMENT},
      {"HEXDIG", URIParserTokenTypes::HEXDIG},
      {"IP_LITERAL", URIParserTokenTypes::IP_LITERAL},
      {"MINUS", URIParserTokenTypes::MINUS},
      {"HASH", URIParserTokenTypes::HASH},
      {"RIGHT_PAREN", URIParserTokenTypes::RIGHT_PAREN},
      {"LEFT_PAREN", URIParserTokenTypes::LEFT_PAREN},
      {"PATH_ABEMPTY", URIParserTokenTypes::PATH_ABEMPTY},
      {"PATH_ABSOLUTE", URIParserTokenTypes::PATH_ABSOLUTE},
      {"PATH_EMPTY", URIParserTokenTypes::PATH_EMPTY},
      {"PATH_ROOTLESS", URIParserTokenTypes::PATH_ROOTLESS},
      {"PCHAR", URIParserTokenTypes::PCHAR},
      {"PERCENT", URIParserTokenTypes::PERCENT},
      {"PLUS", URIParserTokenTypes::PLUS},
      {"PORT", URIParserTokenTypes::PORT},
      {"QUERY", URIParserTokenTypes::QUERY},
      {"QUESTION", URIParserTokenTypes::QUESTION},
      {"REG_NAME", URIParserTokenTypes::REG_NAME},
      {"SEGMENT", URIParserTokenTypes::SEGMENT},
      {"SEGMENT_NZ", URIParserTokenTypes::SEGMENT_NZ},
      {"SEMICOLON", URIParserTokenTypes::SEMICOLON},
      {"APOSTROPHE", URIParserTokenTypes::APOSTROPHE},
      {"FORWARD_SLASH", URIParserTokenTypes::FORWARD_SLASH},
      {"BACKSLASH", URIParserTokenTypes::BACKSLASH},
      {"SLASH", URIParserTokenTypes::SLASH},
      {"PIPE", URIParserTokenTypes::PIPE},
      {"SPACE", URIParserTokenTypes::SPACE},
      {"SUB_DELIMS", URIParserTokenTypes::SUB_DELIMS},
      {"TILDE", URIParserTokenTypes::TILDE},
      {"UNDERSCORE", URIParserTokenTypes::UNDERSCORE},
      {"UNRESERVED", URIParserTokenTypes::UNRESERVED},
      {"USER", URIParserTokenTypes::USER},
      {"PASSWORD", URIParserTokenTypes::PASSWORD},
      {"AUTHORITY", URIParserTokenTypes::AUTHORITY},
      {"USERINFO", URIParserTokenTypes::USERINFO},
      {"HOST_PORT", URIParserTokenTypes::HOST_PORT},
      {"PCT_ENCODED", URIParserTokenTypes::PCT_ENCODED},
      {"HIER_PART", URIParserTokenTypes::HIER_PART},
      {"SCHEME", URIParserTokenTypes::SCHEME},
      {"IPV4_ADDRESS", URIParserTokenTypes::IPV4_ADDRESS},
      {"DEC_OCTET", URIParserTokenTypes::DEC_OCTET},
      {"HOST", URIParserTokenTypes::HOST},
  };
  // Must stop the test on a mismatch, as the loop below uses one index for both arrays.
  ASSERT_EQ(std::size(header), std::size(kRuleOrder));
  for (std::size_t i = 0; i < std::size(header); ++i) {
    SCOPED_TRACE(header[i].first);
    EXPECT_STREQ(header[i].first, kRuleOrder[i]);
    // ANTLR keeps the numbers below 4 for itself, so the first rule gets 4: URI is 4, ALPHA_UCS 5,
    // and so on up to HOST, entry 59, with 63.
    EXPECT_EQ(header[i].second, static_cast<int>(4 + i));
  }

  // The vocabulary the tool wrote holds these and no others: a rule added
  // or moved anywhere but the end shows here.
  std::ifstream vocabulary(URI_TOKEN_TYPES_PATH);
  // Without this stop a missing file would look like an empty vocabulary and hide the real cause.
  ASSERT_TRUE(vocabulary) << URI_TOKEN_TYPES_PATH;
  std::vector<std::string> written;
  for (std::string line; std::getline(vocabulary, line);) {
    // Only "NAME=number" lines count; a line without "=", such as the vocabulary's own name, is
    // passed over.
    if (line.find('=') != std::string::npos) written.push_back(line);
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(kRuleOrder); ++i) {
    expected.push_back(std::string(kRuleOrder[i]) + "=" + std::to_string(4 + i));
  }
  // Comparing whole lists catches a missing, an extra and a moved rule alike.
  EXPECT_EQ(written, expected);
}

// One run of the main rule and what came of it.
struct ScanResult {
  std::string failure;  // "", "mismatched", "no viable", "semantic: <message>" or "error <code>"
  std::u16string scheme, user_info, host;
  std::int32_t port = -1;
  std::u16string path, query, fragment;
  std::string rest;
};

// Runs the main rule on a fresh scanner and turns whatever it raises into a short text that tables
// can compare. An exception of another type is not caught and fails the test that called.
ScanResult Scan(const std::string& bytes) {
  TestScanner scanner(bytes);
  ScanResult result;
  try {
    // False asks the rule to make no token; these tests read the stored parts instead.
    scanner.mURI(false);
    // Inside the try, so it is skipped when the rule throws: after a failure rest stays empty and
    // says nothing about where the scan stopped.
    result.rest = scanner.Rest();
  } catch (const antlr::MismatchedCharException&) {
    result.failure = "mismatched";
  } catch (const antlr::NoViableAltForCharException&) {
    result.failure = "no viable";
  } catch (const antlr::SemanticException& e) {
    // No blank is added after the colon: the scanner's message brings its own at both ends, as the
    // expected texts in the Refusals table show.
    result.failure = "semantic:" + e.getMessage();
  } catch (const Common::Error& e) {
    std::ostringstream code;
    // Hexadecimal without prefix or leading zeros, so 0x00260003 becomes "error 260003".
    code << "error " << std::hex << e.GetCode();
    result.failure = code.str();
  }
  // Read after the catch blocks, so the parts stored before a failure are reported too.
  result.scheme = scanner.Scheme();
  result.user_info = scanner.UserInfo();
  result.host = scanner.Host();
  result.port = scanner.Port();
  result.path = scanner.Path();
  result.query = scanner.Query();
  result.fragment = scanner.Fragment();
  return result;
}

// One row of the part tables. A port of -1 means that the text had none, while "h:" with nothing
// after the colon gives 0. Empty parts and absent ones are both "".
struct PartsCase {
  const char* text;
  const char16_t* scheme;
  const char16_t* user_info;
  const char16_t* host;
  std::int32_t port;
  const char16_t* path;
  const char16_t* query;
  const char16_t* fragment;
  const char* rest;
};

void ExpectParts(const std::vector<PartsCase>& cases) {
  for (const PartsCase& c : cases) {
    SCOPED_TRACE(c.text);
    ScanResult r = Scan(c.text);
    // An ASSERT in a helper returns from the helper only: the rows after a refused one are not
    // run, but the calling test goes on.
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.scheme, c.scheme);
    EXPECT_EQ(r.user_info, c.user_info);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.fragment, c.fragment);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// URIs without an authority, where everything after the scheme's colon is path. The scheme is
// lowered ("HtTp" becomes "http") while the path keeps its case, and the path is stored decoded:
// after "sc:p%2fq%2Fr" an escaped slash looks like any other.
TEST(UriParserTest, SchemesAndPaths) {
  ExpectParts({
      {"ab:", u"ab", u"", u"", -1, u"", u"", u"", ""},
      {"HtTp:x", u"http", u"", u"", -1, u"x", u"", u"", ""},
      {"a_b+c-d.e9:x", u"a_b+c-d.e9", u"", u"", -1, u"x", u"", u"", ""},
      // A rootless path keeps its colons, so a drive letter survives.
      {"file:C:\\dir\\a%20b", u"file", u"", u"", -1, u"C:\\dir\\a b", u"", u"", ""},
      {"sc:/a//b", u"sc", u"", u"", -1, u"/a//b", u"", u"", ""},
      {"sc:/", u"sc", u"", u"", -1, u"/", u"", u"", ""},
      {"sc:p%2fq%2Fr", u"sc", u"", u"", -1, u"p/q/r", u"", u"", ""},
      {"sc:\xC3\xA9t\xC3\xA9", u"sc", u"", u"", -1, u"\u00e9t\u00e9", u"", u"", ""},
      {"\xC3\xA9x:y", u"\u00e9x", u"", u"", -1, u"y", u"", u"", ""},
  });
}

// The port rows follow UriDecimalValue: no digits give 0, and 99999999999 stops at 2147483647.
// After nine digits the value is 999999999, above the limit (2147483647 - 9) / 10 = 214748363, so
// the tenth digit returns the largest value instead of overflowing.
TEST(UriParserTest, Authorities) {
  ExpectParts({
      {"SC://Example.COM/Path", u"sc", u"", u"example.com", -1, u"/Path", u"", u"", ""},
      // Backslashes are slashes, in the authority's pair and between segments.
      {"sc:\\\\host\\dir\\file", u"sc", u"", u"host", -1, u"\\dir\\file", u"", u"", ""},
      {"sc:/\\host/a", u"sc", u"", u"host", -1, u"/a", u"", u"", ""},
      // Only the user name is kept.
      {"sc://user:secret@host:22/p", u"sc", u"user", u"host", 22, u"/p", u"", u"", ""},
      {"sc://us%41r@h", u"sc", u"usAr", u"h", -1, u"", u"", u"", ""},
      {"sc://@h", u"sc", u"", u"h", -1, u"", u"", u"", ""},
      // Host and port look like a user and a password until no "@" comes.
      {"sc://host:22/p", u"sc", u"", u"host", 22, u"/p", u"", u"", ""},
      {"sc://h:/x", u"sc", u"", u"h", 0, u"/x", u"", u"", ""},
      {"sc://h/x", u"sc", u"", u"h", -1, u"/x", u"", u"", ""},
      {"sc://h:0", u"sc", u"", u"h", 0, u"", u"", u"", ""},
      {"sc://h:99999999999", u"sc", u"", u"h", 2147483647, u"", u"", u"", ""},
      {"sc://h:12a/x", u"sc", u"", u"h", 12, u"", u"", u"", "a/x"},
      {"sc:///x", u"sc", u"", u"", -1, u"/x", u"", u"", ""},
      // Lowered before decoding: an escaped capital stays one.
      {"sc://MiXeD%4a.Com/", u"sc", u"", u"mixedJ.com", -1, u"/", u"", u"", ""},
      {"sc://h o/a b?c d#e f", u"sc", u"", u"h o", -1, u"/a b", u"c d", u"e f", ""},
      {"sc://[]/x", u"sc", u"", u"[]", -1, u"/x", u"", u"", ""},
  });
}

TEST(UriParserTest, Ipv4Hosts) {
  ExpectParts({
      {"sc://1.2.3.4/x", u"sc", u"", u"1.2.3.4", -1, u"/x", u"", u"", ""},
      {"sc://255.255.255.255:8", u"sc", u"", u"255.255.255.255", 8, u"", u"", u"", ""},
      {"sc://0.00.000.0", u"sc", u"", u"0.00.000.0", -1, u"", u"", u"", ""},
      // Three digits at most make an octet; what follows is not scanned.
      {"sc://1.2.3.1234", u"sc", u"", u"1.2.3.123", -1, u"", u"", u"", "4"},
      {"sc://1.2.3.4.5", u"sc", u"", u"1.2.3.4", -1, u"", u"", u"", ".5"},
      {"sc://1.2.3.4abc", u"sc", u"", u"1.2.3.4", -1, u"", u"", u"", "abc"},
      // Without the full dotted form, digits are a registered name.
      {"sc://1.2.abc/x", u"sc", u"", u"1.2.abc", -1, u"/x", u"", u"", ""},
      {"sc://1234/x", u"sc", u"", u"1234", -1, u"/x", u"", u"", ""},
      {"sc://999.1.1/x", u"sc", u"", u"999.1.1", -1, u"/x", u"", u"", ""},
  });
}

// A query may hold "?" and slashes, and ends at the first "#"; a second "#" ends the fragment. The
// query is decoded as a whole, so the "%2B" of "b=%2B" can no longer be told from a plain "+".
// "sc:?#" gives the same empty parts as "sc:".
TEST(UriParserTest, QueriesAndFragments) {
  ExpectParts({
      {"sc:p?a/b?c\\d#f/g?h", u"sc", u"", u"", -1, u"p", u"a/b?c\\d", u"f/g?h", ""},
      {"sc:p?a=1&b=%2B", u"sc", u"", u"", -1, u"p", u"a=1&b=+", u"", ""},
      {"sc:p#f#g", u"sc", u"", u"", -1, u"p", u"", u"f", "#g"},
      {"sc:?#", u"sc", u"", u"", -1, u"", u"", u"", ""},
  });
}

TEST(UriParserTest, StopsBeforeWhatNoRuleAccepts) {
  // The printable ones are the bytes EscapeUri always escapes, except the blank, which the scanner
  // does accept in hosts, paths, queries and fragments.
  const char* const stoppers[] = {"\"", "<", ">", "^", "`", "{", "}", "[", "]", "\x01", "\x7f"};
  for (const char* stopper : stoppers) {
    SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(stopper[0]));
    // The byte is neither taken nor refused: the rule ends normally before it, and only the unread
    // rest shows that the text was not used up. A caller that needs the whole text to be a URI
    // must look at what is left.
    ScanResult path = Scan(std::string("sc:a") + stopper + "b");
    EXPECT_EQ(path.failure, "");
    EXPECT_EQ(path.path, u"a");
    EXPECT_EQ(path.rest, std::string(stopper) + "b");
    ScanResult query = Scan(std::string("sc:a?q") + stopper);
    EXPECT_EQ(query.query, u"q");
    EXPECT_EQ(query.rest, stopper);
  }
}

TEST(UriParserTest, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"a:b", "no viable"},  // a scheme has two characters at least
      {"1a:b", "no viable"},
      {"abc", "mismatched"},  // no ":" after the scheme
      {"ab;c", "mismatched"},
      {"sc:p%2", "no viable"},
      {"sc:p%zz", "no viable"},
      {"sc://h%zz/", "no viable"},
      {"sc://[1]/x", "mismatched"},
      {"sc://[", "mismatched"},
      {"sc://256.1.1.1", "semantic: IsIPV4Octet(octet1->getText()) "},
      {"sc://1.256.1.1", "semantic: IsIPV4Octet(octet2->getText()) "},
      {"sc://1.1.256.1", "semantic: IsIPV4Octet(octet3->getText()) "},
      {"sc://1.1.1.256", "semantic: IsIPV4Octet(octet4->getText()) "},
      {"sc://1.999.999.1", "semantic: IsIPV4Octet(octet2->getText()) "},
      {"sc://1.2.3.4567", "semantic: IsIPV4Octet(octet4->getText()) "},
      // A part that is no UTF-8 fails in the action that decodes it.
      {"sc:\xFF", "error 260003"},
      {"sc://h\xC3/", "error 260003"},
  };
  for (const auto& [text, failure] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Scan(text).failure, failure);
  }
}

// Parts are stored one by one as their rules finish, and a failure does not clear them. Here
// scheme, host, port and path are in place when decoding the query's byte 0xFF raises the
// conversion error, so the query stays empty. Code that catches the error must not take the stored
// parts for a complete URI.
TEST(UriParserTest, KeepsWhatWasStoredBeforeAFailure) {
  ScanResult r = Scan("Sc://h:5/p?\xFF");
  EXPECT_EQ(r.failure, "error 260003");
  EXPECT_EQ(r.scheme, u"sc");
  EXPECT_EQ(r.host, u"h");
  EXPECT_EQ(r.port, 5);
  EXPECT_EQ(r.path, u"/p");
  EXPECT_EQ(r.query, u"");
}

TEST(UriParserTest, RulesLeaveTokensOfTheirText) {
  struct Case {
    const char* rule;
    const char* text;
    int type;
    const char* token_text;
  };
  // The number of each row is the rule's own token type. The case changes differ by rule: SCHEME
  // lowers its text and PCT_ENCODED raises its hexadecimal digits. HOST keeps the capitals of "Ex"
  // and "Mple" and raises only the escape within; the lowering seen in Host() is not part of this
  // token.
  const Case cases[] = {
      {"DEC_OCTET", "1234", URIParserTokenTypes::DEC_OCTET, "123"},
      {"DEC_OCTET", "12.", URIParserTokenTypes::DEC_OCTET, "12"},
      {"DEC_OCTET", "7", URIParserTokenTypes::DEC_OCTET, "7"},
      {"SCHEME", "AbC:", URIParserTokenTypes::SCHEME, "abc"},
      {"PCT_ENCODED", "%2f", URIParserTokenTypes::PCT_ENCODED, "%2F"},
      {"HOST", "Ex%4aMple:1", URIParserTokenTypes::HOST, "Ex%4AMple"},
      // The authority and its slashes are cut: the text is the path.
      {"HIER_PART", "//u:p@h:1/a/b?q", URIParserTokenTypes::HIER_PART, "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rule << " over " << c.text);
    TestScanner scanner(c.text);
    std::string rule = c.rule;
    // Each rule is a member function of its own, so the name in the table picks the call. A new
    // row for another rule needs a line here and a using line in TestScanner. True asks the rule
    // to leave a token, which getTokenObject then returns.
    if (rule == "DEC_OCTET") scanner.mDEC_OCTET(true);
    if (rule == "SCHEME") scanner.mSCHEME(true);
    if (rule == "PCT_ENCODED") scanner.mPCT_ENCODED(true);
    if (rule == "HOST") scanner.mHOST(true);
    if (rule == "HIER_PART") scanner.mHIER_PART(true);
    antlr::RefToken token = scanner.getTokenObject();
    // Also catches a row whose rule name matches none of the calls above, since then no token was
    // made.
    ASSERT_TRUE(token);
    EXPECT_EQ(token->getType(), c.type);
    EXPECT_EQ(token->getText(), c.token_text);
  }
}

// The ordinary token interface instead of a direct rule call: one URI is one token, and the next
// call at the end of the input gives the end token. The token's text carries the lowered scheme,
// so it differs from the input "Ab:c/d".
TEST(UriParserTest, NextTokenScansOneUri) {
  TestScanner scanner("Ab:c/d");
  antlr::RefToken uri = scanner.nextToken();
  EXPECT_EQ(uri->getType(), URIParserTokenTypes::URI);
  EXPECT_EQ(uri->getText(), "ab:c/d");
  EXPECT_EQ(scanner.Path(), u"c/d");
  EXPECT_EQ(scanner.nextToken()->getType(), antlr::Token::EOF_TYPE);

  TestScanner refused("1b:c");
  // nextToken wraps a recognition error in a token stream exception, while the direct mURI call in
  // Scan lets the original through. Code using nextToken must therefore catch this type for the
  // refusals listed above.
  EXPECT_THROW(refused.nextToken(), antlr::TokenStreamRecognitionException);
}

}  // namespace
