// Tests of code pages 1252 and 437 (against Python's codecs) and case mapping.
#include "platform/win32/kernel/code_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

// Checks the code-page converters and the case mapping by two routes. The interop tests run a
// Python child process, parse the table it prints and compare it with the converters one byte or
// one UTF-16 unit at a time; the other tests compare with literals written in place. RunPython
// fetches the raw text, the two table builders turn it into maps, and the parameterised fixture
// picks the code page and the codec. A child that cannot run gives an empty text and so an empty
// table, which the size assertions at the start of the interop tests report.
std::string RunPython(const std::string& program) {
  // The shell receives the program inside single quotes, so its text must hold none; the Python
  // passed in below uses double quotes.
  std::string command = std::string(PYTHON3_PATH) + " -c '" + program + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Python's table of a code page, as "byte codepoint" lines; a byte its codec
// leaves undefined is printed as "byte -".
std::map<int, int> PythonDecodeTable(const char* codec) {
  // Undefined bytes are printed with -1 as their code point, so each line still holds two integers
  // and the parse does not stop at them.
  std::string out = RunPython(std::string("import sys\nfor b in range(256):\n  try: print(b, ord(bytes([b]).decode(\"") +
                              codec + "\")))\n  except UnicodeDecodeError: print(b, -1)\n");
  std::map<int, int> table;
  int b, cp;
  const char* p = out.c_str();
  int used;
  // %n stores how many characters the match took and does not count as a conversion, hence the
  // comparison with 2. The next %d skips the line break that is left over.
  while (std::sscanf(p, "%d %d%n", &b, &cp, &used) == 2) {
    table[b] = cp;
    p += used;
  }
  return table;
}

// Tries each BMP code point but 0 and the surrogates, which are not characters. A character the
// codec refuses is left out, so absence from the map means that the code page has no byte for it.
std::map<int, int> PythonEncodeTable(const char* codec) {
  std::string out = RunPython(std::string("for c in range(1, 0x10000):\n  if 0xD800 <= c < 0xE000: continue\n  try: "
                                          "print(c, chr(c).encode(\"") +
                              codec + "\")[0])\n  except UnicodeEncodeError: pass\n");
  std::map<int, int> table;
  int c, b, used;
  const char* p = out.c_str();
  while (std::sscanf(p, "%d %d%n", &c, &b, &used) == 2) {
    table[c] = b;
    p += used;
  }
  return table;
}

// Pairs the code page given to the converters with the Python codec that acts as its reference.
struct CodePageCase {
  UINT code_page;
  const char* codec;
};

class CodePageInteropTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageInteropTest, DecodesEveryByteAsPythonDoes) {
  auto table = PythonDecodeTable(GetParam().codec);
  ASSERT_EQ(table.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    // No byte of either code page decodes to 0xFFFF, so a call that reports success without
    // writing is caught.
    WCHAR out = 0xFFFF;
    ASSERT_EQ(MultiByteToWideChar(GetParam().code_page, 0, &in, 1, &out, 1), 1);
    // Windows maps the bytes its code page leaves unassigned to the code
    // points of the same value.
    int expected = table[b] == -1 ? b : table[b];
    EXPECT_EQ(out, expected) << "byte " << b;
  }
}

TEST_P(CodePageInteropTest, EncodesTheBmpAsPythonDoesElseTheDefaultCharacter) {
  auto table = PythonEncodeTable(GetParam().codec);
  // Stops on an empty or badly cut table, which would otherwise make the loop expect the default
  // character nearly everywhere.
  ASSERT_GT(table.size(), 120u);
  for (int c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    WCHAR in = static_cast<WCHAR>(c);
    char out = 0;
    BOOL used = FALSE;
    ASSERT_EQ(WideCharToMultiByte(GetParam().code_page, 0, &in, 1, &out, 1, nullptr, &used), 1);
    auto it = table.find(c);
    // A character in the table must give Python's byte without the default character being used.
    // The five bytes that Python leaves undefined in 1252 are exempt from the check, as Windows
    // maps them to themselves. What remains must become "?" and be reported as replaced.
    if (it != table.end()) {
      EXPECT_EQ(static_cast<unsigned char>(out), it->second) << "U+" << std::hex << c;
      EXPECT_FALSE(used);
    } else if (!(std::string(GetParam().codec) == "cp1252" && (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D))) {
      EXPECT_EQ(out, '?') << "U+" << std::hex << c;
      EXPECT_TRUE(used);
    }
  }
}

// Each code page runs once by number and once by its CP_ constant, which shows that the constants
// lead to 1252 and 437.
INSTANTIATE_TEST_SUITE_P(AnsiAndOem, CodePageInteropTest,
                         ::testing::Values(CodePageCase{1252, "cp1252"}, CodePageCase{CP_ACP, "cp1252"},
                                           CodePageCase{437, "cp437"}, CodePageCase{CP_OEMCP, "cp437"}));

TEST(CodePageTest, CountsTerminatorsAndRefusesShortBuffers) {
  // Three characters and the terminator make 4.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\x80", -1, nullptr, 0), 4);
  WCHAR wide[4];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\x80", -1, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"ab\u20ac");
  // One unit short of the 4 needed: the call fails instead of cutting the text.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\x80", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(65001 + 7, 0, "a", 1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char narrow[4];
  // Byte 0x80 is U+00C7 in 437 but U+20AC in 1252, so a mix-up of the two pages would show here.
  EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, u"\u00c7x", -1, nullptr, 0, nullptr, nullptr), 3);
  ASSERT_EQ(WideCharToMultiByte(CP_OEMCP, 0, u"\u00c7x", -1, narrow, 4, nullptr, nullptr), 3);
  EXPECT_STREQ(narrow, "\x80x");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePageTest, Utf8ConvertsBothWaysAndReplacesOrRefusesWhatIsInvalid) {
  struct Case {
    const char* what;
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"ASCII and its terminator", std::string("ab\0", 3), std::u16string(u"ab\0", 3)},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
  };
  // Each case asks for the size, converts into an exact fit both ways, then fails with one unit
  // too few. The second case has 2 + 3 + 4 = 9 bytes but 4 units, as the last character takes a
  // surrogate pair.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int wide_count = static_cast<int>(c.wide.size());
    const int narrow_count = static_cast<int>(c.narrow.size());
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.narrow.data(), narrow_count, nullptr, 0), wide_count);
    std::u16string wide(c.wide.size(), u'x');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.narrow.data(), narrow_count, wide.data(), wide_count), wide_count);
    EXPECT_EQ(wide, c.wide);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), wide_count, nullptr, 0, nullptr, nullptr), narrow_count);
    std::string narrow(c.narrow.size(), 'x');
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), wide_count, narrow.data(), narrow_count, nullptr,
                                  nullptr),
              narrow_count);
    EXPECT_EQ(narrow, c.narrow);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.narrow.data(), narrow_count, wide.data(), wide_count - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  // A stray continuation byte and a truncated sequence become U+FFFD each,
  // unless the caller asks for a failure.
  WCHAR wide[8];
  // The literal is split because "b" would be read as a further digit of the hex escape. The two
  // bytes of the cut-off sequence share one U+FFFD, so 5 bytes give 4 units.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\x80" "b\xe2\x82", 5, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide, 4), u"a\ufffdb\ufffd");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  char narrow[8];
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  // The lone surrogate becomes the three bytes of U+FFFD: 1 + 3 + 1 = 5.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, narrow, 8, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(narrow, 5), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // UTF-8 has no default character and no other flags.
  BOOL used = FALSE;
  // Passing the pointer is enough for the refusal, even though "a" needs no replacement.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 1, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(CaseMappingTest, MapsBothWaysInWideAndAnsiForms) {
  struct Case {
    DWORD flags;
    std::u16string in, out;
  } cases[] = {
      {LCMAP_UPPERCASE, u"abc\u00e9\u00ff\u0101\u03b1\u0430\u0450", u"ABC\u00c9\u0178\u0100\u0391\u0410\u0400"},
      {LCMAP_LOWERCASE, u"ABC\u00c9\u0178\u0100\u0391\u0410\u0400", u"abc\u00e9\u00ff\u0101\u03b1\u0430\u0450"},
      {LCMAP_UPPERCASE, u"1-\u00df-\u00d7", u"1-\u00df-\u00d7"},  // no single upper form; not a letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    std::u16string out(c.in.size(), u'\0');
    ASSERT_EQ(LCMapStringW(0, c.flags, c.in.data(), static_cast<int>(c.in.size()), out.data(),
                           static_cast<int>(out.size())),
              static_cast<int>(c.in.size()));
    EXPECT_EQ(out, c.out);
  }
  char ansi[] = "\xe9\xff\x9a-z";  // é ÿ š
  char upper[sizeof ansi];
  ASSERT_EQ(LCMapStringA(0, LCMAP_UPPERCASE, ansi, -1, upper, sizeof upper), static_cast<int>(sizeof ansi));
  // The distance between the cases varies in 1252: 0x20 for the first byte, 0x60 for the second
  // and 0x10 for the third, so subtracting a fixed offset would not do.
  EXPECT_STREQ(upper, "\xc9\x9f\x8a-Z");
  EXPECT_EQ(LCMapStringW(0, 0x400, u"a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

}  // namespace
}  // namespace platform
