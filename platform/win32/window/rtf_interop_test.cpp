// The RTF reader against unrtf: for the installer's licence texts and a
// document of the escapes, every paragraph has the text unrtf finds, and
// each of its characters is bold, italic and coloured as unrtf's HTML says.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/window/rtf_reader.h"

namespace {

// Checks the RTF reader by turning two readings of one file into the same form, lines of
// characters that each carry their look. RunUnrtf and ReadHtml give the one from unrtf's HTML,
// ReadOurs the one from rtf::Read. Compare evens out the spaces in both with Words, then matches
// the line count, the text of each line and the look of each character, in that order, since each
// step makes the indexing of the next one valid.
struct Styled {
  char16_t c;
  bool bold;
  bool italic;
  std::string colour;  // "#rrggbb"; black when none is given
};

using Line = std::vector<Styled>;

// A command that cannot be run gives an empty string. ReadHtml finds no body in it and returns no
// lines, so Compare fails on the line count.
std::string RunUnrtf(const std::string& path) {
  std::string command = std::string(UNRTF_PATH) + " --html '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  std::size_t n;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// The lines of unrtf's HTML body, split at <br>, with the look of each
// character from the b, i and font colour tags around it.
std::vector<Line> ReadHtml(const std::string& html) {
  // A named entity outside this table makes at() throw, so it fails the test instead of being
  // passed over.
  static const std::map<std::string, char16_t> kEntities = {
      {"nbsp", u' '},        {"amp", u'&'},         {"lt", u'<'},          {"gt", u'>'},          {"quot", u'"'},
      {"bull", u'\u2022'},   {"mdash", u'\u2014'},  {"ndash", u'\u2013'},  {"ldquo", u'\u201C'},  {"rdquo", u'\u201D'},
      {"lsquo", u'\u2018'},  {"rsquo", u'\u2019'},  {"copy", u'\u00A9'},  {"eacute", u'\u00E9'},
  };
  // Starts with one open line and adds another at each break, so a body that ends in a break
  // leaves an empty last line.
  std::vector<Line> lines(1);
  std::size_t at = html.find("<body>");
  std::size_t end = html.find("</body>");
  if (at == std::string::npos || end == std::string::npos) return {};
  at += 6;
  int bold = 0, italic = 0;
  std::vector<std::string> fonts;  // the colour each open font tag sets, or ""
  // The innermost open font tag that names a colour decides. Tags without one are kept as "" so
  // that each closing tag removes its own entry.
  auto colour = [&] {
    for (auto it = fonts.rbegin(); it != fonts.rend(); ++it) {
      if (!it->empty()) return *it;
    }
    return std::string("#000000");
  };
  std::string text_bytes;
  // Bytes are gathered first because one character may span several in UTF-8. They must be flushed
  // before a tag is applied, or the text would take on the look that follows it.
  auto flush = [&] {
    for (char16_t c : platform::ToUtf16(text_bytes)) lines.back().push_back(Styled{c, bold > 0, italic > 0, colour()});
    text_bytes.clear();
  };
  while (at < end) {
    char c = html[at];
    if (c == '<') {
      flush();
      std::size_t close = html.find('>', at);
      std::string tag = html.substr(at + 1, close - at - 1);
      at = close + 1;
      if (tag == "b") ++bold;
      if (tag == "/b") --bold;
      if (tag == "i") ++italic;
      if (tag == "/i") --italic;
      if (tag == "br") lines.emplace_back();
      if (tag.rfind("font", 0) == 0) {
        std::size_t colour_at = tag.find("color=\"");
        // Skips the seven characters of color=" and takes the seven of "#rrggbb".
        fonts.push_back(colour_at == std::string::npos ? "" : tag.substr(colour_at + 7, 7));
      }
      if (tag == "/font" && !fonts.empty()) fonts.pop_back();
    } else if (c == '&') {
      flush();
      std::size_t semi = html.find(';', at);
      std::string name = html.substr(at + 1, semi - at - 1);
      at = semi + 1;
      // Numeric entities are read as decimal: "#8220" becomes the opening double quote.
      char16_t value = name[0] == '#' ? static_cast<char16_t>(std::stoi(name.substr(1))) : kEntities.at(name);
      lines.back().push_back(Styled{value, bold > 0, italic > 0, colour()});
    } else {
      text_bytes.push_back(c == '\n' ? ' ' : c);
      ++at;
    }
  }
  flush();
  return lines;
}

std::vector<Line> ReadOurs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::u16string text = platform::ToUtf16(bytes.str());
  std::optional<platform::rtf::Document> d = platform::rtf::Read(text);
  // A text the reader refuses gives no lines, which Compare reports as a failure.
  if (!d) return {};
  std::vector<Line> lines;
  for (const auto& p : d->paragraphs) {
    Line line;
    for (const auto& r : p.runs) {
      char hex[8];
      // Red is the low byte, so green 128 alone prints as "#008000". A run without a colour prints
      // as black, the same default that ReadHtml uses.
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", r.has_colour ? r.colour & 0xFF : 0, r.has_colour ? (r.colour >> 8) & 0xFF : 0,
                    r.has_colour ? (r.colour >> 16) & 0xFF : 0);
      // A tab counts as a space here, so that Words can merge it with its neighbours.
      for (char16_t c : r.text) line.push_back(Styled{c == u'\t' ? u' ' : c, r.bold, r.italic, hex});
    }
    lines.push_back(line);
  }
  return lines;
}

// Spaces are compared as one, and not for their look.
Line Words(const Line& line) {
  Line out;
  for (const Styled& s : line) {
    bool space = s.c == u' ' || s.c == u'\u00A0';
    // Drops leading spaces and all but the first of a row; the loop below drops a trailing one.
    if (space && (out.empty() || out.back().c == u' ')) continue;
    out.push_back(space ? Styled{u' ', false, false, ""} : s);
  }
  while (!out.empty() && out.back().c == u' ') out.pop_back();
  return out;
}

void Compare(const std::string& path) {
  SCOPED_TRACE(path);
  std::vector<Line> theirs = ReadHtml(RunUnrtf(path));
  std::vector<Line> ours = ReadOurs(path);
  // Without this, a file that neither side could read would pass as two equal empty lists.
  ASSERT_FALSE(ours.empty());
  // unrtf ends the last paragraph with a break too.
  while (!theirs.empty() && Words(theirs.back()).empty()) theirs.pop_back();
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    Line a = Words(ours[i]), b = Words(theirs[i]);
    auto text = [](const Line& line) {
      std::u16string t;
      for (const Styled& x : line) t.push_back(x.c);
      return platform::ToUtf8(t);
    };
    // Compares whole lines first, so a difference in wording shows as readable text and not as a
    // string of single characters.
    ASSERT_EQ(text(a), text(b));
    for (std::size_t k = 0; k < a.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(a[k].c, b[k].c);
      if (a[k].c == u' ') continue;
      EXPECT_EQ(a[k].bold, b[k].bold);
      EXPECT_EQ(a[k].italic, b[k].italic);
      EXPECT_EQ(a[k].colour, b[k].colour);
    }
  }
}

class RtfInteropTest : public platform::testing::PlatformTest {};

TEST_F(RtfInteropTest, TheLicenceTextsReadAsUnrtfReadsThem) {
  // A failed assertion leaves only Compare itself, so the second text is still checked.
  Compare(LICENSE_RTF_PATH);
  Compare(QCEP_RTF_PATH);
}

TEST_F(RtfInteropTest, EscapesAndGroupsReadAsUnrtfReadsThem) {
  std::string path = WriteHostFile(root() + "/escapes.rtf",
                                   "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Segoe UI;}}"
                                   "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green128\\blue0;}\\uc1\\cf1 "
                                   "Caf\\'e9 {\\b bold {\\i both} bold}\\par "
                                   "{\\cf2 green} \\u8220? quoted \\u8221? and \\{braces\\}\\par "
                                   "\\b\\i x\\b0 y\\i0 z\\par}");
  Compare(path);
}

}  // namespace
