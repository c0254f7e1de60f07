// The RTF reader: paragraphs and runs of what the licence texts use, the
// escapes, the skipped destinations, and the texts that are no RTF.
#include "platform/win32/window/rtf_reader.h"

#include <gtest/gtest.h>

#include "platform/base/utf.h"

namespace platform::rtf {
namespace {

// Checks the reader by running Read on short RTF texts and comparing the resulting paragraphs and
// runs. The table test describes each expected run with this struct, where fields left out mean a
// plain look, and attaches the actual document, written by Show, to its failure messages. Two
// further tests cover paragraph spacing and texts that must read as nothing, along with where a
// document ends.
struct ExpectedRun {
  std::u16string text;
  bool bold = false;
  bool italic = false;
  int half_points = 0;
  DWORD colour = 0xFFFFFFFF;  // none
  bool underline = false;
};

// Writes a document on one line for failure messages: brackets around a paragraph, parentheses
// around a run, then marks for its look. Bold "in" followed by plain " out" gives [(in b)( out)].
std::string Show(const Document& d) {
  std::string out;
  for (const Paragraph& p : d.paragraphs) {
    out += "[";
    for (const Run& r : p.runs) {
      out += "(" + platform::ToUtf8(r.text) + (r.bold ? " b" : "") + (r.italic ? " i" : "") + (r.underline ? " u" : "") +
             (r.half_points ? " fs" + std::to_string(r.half_points) : "") +
             (r.has_colour ? " c" + std::to_string(r.colour) : "") + ")";
    }
    out += "]";
  }
  return out;
}

TEST(RtfReaderTest, ReadsParagraphsAndTheLookOfTheirRuns) {
  struct Case {
    const char* name;
    std::u16string rtf;
    std::vector<std::vector<ExpectedRun>> paragraphs;
  };
  // The leading semicolon makes the automatic entry at index 0, so \cf1 is red and \cf2 blue. \cf9
  // lies past the three entries and has no colour either, which is why "auto" and "none" join into
  // one run.
  const std::u16string colours = u"{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";
  // Spaces matter in these texts: one space after a control word is swallowed and a second one is
  // text, as after \b0 in the bold and italic case.
  const Case cases[] = {
      {"plain words and a paragraph", u"{\\rtf1\\ansi Hello world\\par Second}", {{{u"Hello world"}}, {{u"Second"}}}},
      {"bold and italic switch on and off",
       u"{\\rtf1 a \\b bold\\b0  \\i it\\i0 }",
       {{{u"a "}, {u"bold", true}, {u" "}, {u"it", false, true}}}},
      {"a group keeps its look to itself", u"{\\rtf1 {\\b in} out}", {{{u"in", true}, {u" out"}}}},
      {"font sizes in half points", u"{\\rtf1\\fs28 big\\fs18 small}", {{{u"big", false, false, 28}, {u"small", false, false, 18}}}},
      {"colours from the table, 0 is automatic",
       u"{\\rtf1" + colours + u"\\cf1 red\\cf2 blue\\cf0 auto\\cf9 none}",
       {{{u"red", false, false, 0, 0x0000FF}, {u"blue", false, false, 0, 0xFF0000}, {u"autonone"}}}},
      {"tabs, breaks and named characters",
       u"{\\rtf1 a\\tab b\\line c\\emdash\\bullet}",
       {{{u"a\tb\nc\u2014\u2022"}}}},
      {"escapes in the code page and in Unicode with their replacement",
       u"{\\rtf1\\ansi\\ansicpg1252 \\'93q\\'94 \\'a9\\u8212?\\uc2\\u-4064??x}",
       {{{u"\u201Cq\u201D \u00A9\u2014\uF020x"}}}},
      {"literal braces and backslashes", u"{\\rtf1 \\{a\\}\\\\}", {{{u"{a}\\"}}}},
      {"font tables, styles, ignorable destinations and pictures are skipped",
       u"{\\rtf1{\\fonttbl{\\f0 Segoe UI;}}{\\stylesheet{Normal;}}{\\*\\generator Tool;}{\\pict 0123}text}",
       {{{u"text"}}}},
      {"underline and plain", u"{\\rtf1\\b\\ul x\\plain y\\ul z\\ulnone w}", {{{u"x", true, false, 0, 0xFFFFFFFF, true}, {u"y"}, {u"z", false, false, 0, 0xFFFFFFFF, true}, {u"w"}}}},
      {"empty paragraphs stay", u"{\\rtf1 a\\par\\par b\\par}", {{{u"a"}}, {}, {{u"b"}}}},
      {"line ends in the file are nothing, a space ends a word", u"{\\rtf1 one\r\ntwo \\b  three}", {{{u"onetwo "}, {u" three", true}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Document> d = Read(c.rtf);
    // ASSERT leaves the test here, before an empty optional would be dereferenced; the size checks
    // below guard the indexing in the same way.
    ASSERT_TRUE(d.has_value());
    SCOPED_TRACE(Show(*d));
    ASSERT_EQ(d->paragraphs.size(), c.paragraphs.size());
    for (std::size_t p = 0; p < c.paragraphs.size(); ++p) {
      const auto& runs = d->paragraphs[p].runs;
      ASSERT_EQ(runs.size(), c.paragraphs[p].size());
      for (std::size_t r = 0; r < runs.size(); ++r) {
        const ExpectedRun& e = c.paragraphs[p][r];
        EXPECT_EQ(runs[r].text, e.text);
        EXPECT_EQ(runs[r].bold, e.bold);
        EXPECT_EQ(runs[r].italic, e.italic);
        EXPECT_EQ(runs[r].underline, e.underline);
        EXPECT_EQ(runs[r].half_points, e.half_points);
        EXPECT_EQ(runs[r].has_colour, e.colour != 0xFFFFFFFF);
        // All bits set cannot be a colour from the reader, which fills only the low 24 bits.
        if (e.colour != 0xFFFFFFFF) {
          EXPECT_EQ(runs[r].colour, e.colour);
        }
      }
    }
  }
}

TEST(RtfReaderTest, ParagraphSpacingLastsUntilPard) {
  // The paragraph of b has no spacing words of its own and keeps the values set before a; \pard
  // stands after the second \par, so it affects only c.
  std::optional<Document> d = Read(u"{\\rtf1\\sa120\\sb60 a\\par b\\par\\pard c}");
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->paragraphs.size(), 3u);
  EXPECT_EQ(d->paragraphs[0].space_after, 120);
  EXPECT_EQ(d->paragraphs[0].space_before, 60);
  EXPECT_EQ(d->paragraphs[1].space_after, 120);
  EXPECT_EQ(d->paragraphs[2].space_after, 0);
}

TEST(RtfReaderTest, TextsThatAreNoRtfReadAsNothing) {
  // The failures come from different places: a missing opening, groups still open at the end, a
  // bad hex digit and a lone final backslash.
  for (const char16_t* text : {u"Plain {\\rtf1 inside}", u"{\\rtf1 open group", u"{\\rtf1 {\\b unclosed}",
                               u"{\\rtf1 bad \\'zz escape}", u"{\\rtf1 cut \\", u"", u"{\\rt"}) {
    SCOPED_TRACE(platform::ToUtf8(text));
    EXPECT_FALSE(Read(text).has_value());
  }
  // What follows the document's closing brace is not part of it.
  std::optional<Document> d = Read(u"{\\rtf1 a} trailing");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->paragraphs.at(0).Text(), u"a");
  EXPECT_TRUE(LooksLikeRtf(u"{\\rtf1}"));
  EXPECT_FALSE(LooksLikeRtf(u" {\\rtf1}"));
}

}  // namespace
}  // namespace platform::rtf
