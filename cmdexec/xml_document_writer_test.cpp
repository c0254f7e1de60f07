/*
 * Checks the XML writer from the bottom up: code points and escaping first, then the layout of
 * whole elements and documents, and last a round trip through a memory file. The escaping and
 * layout tests compare exact bytes, so a changed blank, tab or line break shows up at once. The
 * refusal tests check that nothing reaches the output, since the writer's callers rely on getting
 * a whole document or none. The round trip loads the written file with xml_document and compares
 * the values.
 */
#include "cmdexec/xml_document_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fs/memory_file.h"
#include "platform/base/utf.h"

namespace {

// The byte-order mark takes three bytes and the declaration with its CR LF 41; SettingsFileLayout
// checks that sum.
constexpr const char* kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

std::string Escaped(std::u16string_view text, bool in_attribute) {
  std::string out;
  EXPECT_TRUE(QStorage::EscapeXmlText(&out, text, in_attribute));
  return out;
}

TEST(XmlWriterEscapeTest, TextsComeOutByTheEscapingRules) {
  struct Case {
    std::u16string text;
    bool in_attribute;
    std::string escaped;
  };
  // The cases meet at the borders between rules. In "a<b&c>d" the ">" stays plain because it does
  // not follow "]]". A line feed gives a CDATA section in a text, but a reference in an attribute,
  // beside a carriage return or together with "]]>".
  const Case cases[] = {
      {u"plain", false, "plain"},
      {u" lead", false, "&#32;lead"},
      {u"trail ", false, "trail&#32;"},
      {u"a  b", false, "a &#32;b"},
      {u"a   b", false, "a &#32; b"},
      {u" ", false, "&#32;"},
      {u"a<b&c>d\"e", false, "a&lt;b&amp;c>d\"e"},
      {u"a\"b", true, "a&quot;b"},
      {u"x]]>y", false, "x]]&gt;y"},
      {u"x]>y", false, "x]>y"},
      {u"tab\there", false, "tab&#9;here"},
      {u"one\ntwo", false, "<![CDATA[one\r\ntwo]]>"},
      {u"one\ntwo]]>", false, "one&#10;two]]&gt;"},
      {u"one\r\ntwo", false, "one&#13;&#10;two"},
      {u"one\ntwo", true, "one&#10;two"},
      {u"\U0001F600", false, "\xF0\x9F\x98\x80"},
      {u"\u00e4", false, "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    EXPECT_EQ(Escaped(c.text, c.in_attribute), c.escaped);
  }
}

TEST(XmlWriterEscapeTest, TextsXmlCannotCarryAreRefused) {
  // The last text has a line feed and would qualify for a CDATA section, so it shows that the
  // check for unwritable characters comes before that choice.
  const std::u16string refused[] = {
      std::u16string(u"a\x01z"), std::u16string(1, u'\x1F'), std::u16string(u"lone \xD800 high"),
      std::u16string(u"lone \xDC00 low"), std::u16string(u"\xFFFE"), std::u16string(u"\xFFFF"),
      std::u16string(u"multi\nline\x02"),
  };
  for (const std::u16string& text : refused) {
    SCOPED_TRACE(platform::ToUtf8(text));
    // Starting with content shows that nothing is appended: "a\x01z" must not leave its "a"
    // behind.
    std::string out = "kept";
    EXPECT_FALSE(QStorage::EscapeXmlText(&out, text, false));
    EXPECT_FALSE(QStorage::EscapeXmlText(&out, text, true));
    EXPECT_EQ(out, "kept");
  }
}

TEST(XmlWriterEscapeTest, NextCodePointJoinsOnlyValidPairs) {
  // The literal is split before "b" because "b" is a hex digit and would be read as part of
  // \xD800. The text has six units: a, a pair, a lone high surrogate, b and a lone low one.
  std::u16string text = u"a\U0001F600\xD800" u"b\xDC00";
  std::size_t pos = 0;
  EXPECT_EQ(QStorage::NextCodePoint(text, &pos), U'a');
  EXPECT_EQ(QStorage::NextCodePoint(text, &pos), U'\U0001F600');
  // One unit for "a" and two for the pair.
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(QStorage::NextCodePoint(text, &pos), char32_t{0xD800});
  EXPECT_EQ(QStorage::NextCodePoint(text, &pos), U'b');
  EXPECT_EQ(QStorage::NextCodePoint(text, &pos), char32_t{0xDC00});
  EXPECT_EQ(pos, text.size());
}

xml_document SettingsDocument() {
  xml_document document;
  document.SetRoot(std::make_unique<xml_element>("ArchivingStorageSystemConfiguration"));
  return document;
}

void AddSetting(xml_document* document, const char* key, const std::u16string& value) {
  document->root()->AppendChild(key)->AppendText(value);
}

TEST(XmlWriterDocumentTest, SettingsFileLayout) {
  xml_document empty = SettingsDocument();
  std::string out;
  ASSERT_FALSE(QStorage::FormatXmlDocument(empty, &out));
  // The root has no children and still gets an opening and a closing tag on lines of their own,
  // unlike the empty setting further down.
  EXPECT_EQ(out, std::string(kHead) + "<ArchivingStorageSystemConfiguration>\r\n</ArchivingStorageSystemConfiguration>\r\n");

  xml_document settings = SettingsDocument();
  AddSetting(&settings, "ProxyPort", u"80");
  AddSetting(&settings, "ProxyHostname", u"");
  // The outer blanks become references. Of the two inner ones the first stays plain and the second
  // becomes a reference.
  AddSetting(&settings, "Note", u" two  blanks ");
  // FormatXmlDocument appends, so the first document would otherwise stand in front of the second.
  out.clear();
  ASSERT_FALSE(QStorage::FormatXmlDocument(settings, &out));
  EXPECT_EQ(out, std::string(kHead) +
                     "<ArchivingStorageSystemConfiguration>\r\n"
                     "\t<ProxyPort>80</ProxyPort>\r\n"
                     "\t<ProxyHostname />\r\n"
                     "\t<Note>&#32;two &#32;blanks&#32;</Note>\r\n"
                     "</ArchivingStorageSystemConfiguration>\r\n");
  EXPECT_EQ(std::string(kHead).size(), 3u + 41u);
}

TEST(XmlWriterDocumentTest, MixedContentAttributesCommentsAndNesting) {
  xml_document document;
  document.SetRoot(std::make_unique<xml_element>("r"));
  xml_element* root = document.root();
  // "b" is added before "a", yet the expected tag has "a" first: the attributes do not come out in
  // the order they were added.
  root->AddAttribute("b", u"q\"<");
  root->AddAttribute("a", u"1");
  // The blanks next to the child elements give way to line breaks, so "lead " and " mid " come out
  // as "lead" and "mid".
  root->AppendText(u"lead ");
  xml_element* group = root->AppendChild("group");
  group->AppendChild("leaf")->AppendText(u"v");
  root->AppendText(u" mid ");
  root->AppendChild("!--")->AppendText(u"a--b\nc");
  std::string out;
  // Formatting a single element adds no byte-order mark, no declaration and no line break after
  // the closing tag.
  ASSERT_FALSE(QStorage::FormatXmlElement(*root, 0, &out));
  EXPECT_EQ(out,
            "<r a=\"1\" b=\"q&quot;&lt;\">\r\n"
            "\tlead\r\n"
            "\t<group>\r\n"
            "\t\t<leaf>v</leaf>\r\n"
            "\t</group>\r\n"
            "\tmid\r\n"
            "\t<!-- a-\xE2\x80\x8B-b\r\nc -->\r\n"
            "</r>");
}

TEST(XmlWriterDocumentTest, RefusedDocumentsWriteNothing) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string attribute;
  };
  // The first two cases fail on the text and on the attribute value. The other three fail on the
  // name: a leading digit, a blank, and no name at all.
  const Case cases[] = {
      {"ok", u"bad\x01", u""},
      {"ok", u"", u"bad\xD800"},
      {"1digit", u"", u""},
      {"with space", u"", u""},
      {"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xml_document document = SettingsDocument();
    xml_element* setting = document.root()->AppendChild(c.name);
    setting->AppendText(c.text);
    setting->AddAttribute("at", c.attribute);
    memory_file file;
    Common::Error refused = QStorage::WriteXmlDocument(document, &file);
    EXPECT_EQ(refused.GetCode(), QStorage::kErrorXmlNotWritable);
    // The opening tag of the root was formatted before the refusal but must not have reached the
    // file.
    EXPECT_EQ(file.size(), 0u);
  }
  // A comment cannot carry a control character either.
  xml_document document = SettingsDocument();
  document.root()->AppendChild("!--")->AppendText(u"a\x07");
  std::string out;
  EXPECT_TRUE(QStorage::FormatXmlDocument(document, &out));
  EXPECT_TRUE(out.empty());
}

TEST(XmlWriterDocumentTest, WritesToTheFileAndReadsBack) {
  xml_document document = SettingsDocument();
  AddSetting(&document, "LoginServer", u"https://storage.example.com:443/online-backup/1.1/");
  // The file holds this as a CDATA section with CR LF; loading has to give back the bare line feed
  // and the two blanks after it.
  AddSetting(&document, "Multi", u"line one\n  line two");
  AddSetting(&document, "Spaced", u"  x  ");
  memory_file file;
  ASSERT_FALSE(QStorage::WriteXmlDocument(document, &file));
  ASSERT_FALSE(file.error_pending());
  // Writing has left the position at the end, so loading needs the file taken back to its start.
  file.rewind();
  xml_document again;
  int line = 0, column = 0;
  ASSERT_TRUE(again.Load(&file, &line, &column)) << line << ":" << column;
  ASSERT_NE(again.root(), nullptr);
  EXPECT_EQ(again.root()->FindChild("LoginServer")->texts()[0], u"https://storage.example.com:443/online-backup/1.1/");
  EXPECT_EQ(again.root()->FindChild("Multi")->texts()[0], u"line one\n  line two");
  EXPECT_EQ(again.root()->FindChild("Spaced")->texts()[0], u"  x  ");
  // No root: nothing at all.
  xml_document none;
  memory_file untouched;
  // A missing root is no refusal, so the returned error is empty although nothing was written.
  EXPECT_FALSE(QStorage::WriteXmlDocument(none, &untouched));
  EXPECT_EQ(untouched.size(), 0u);
}

}  // namespace
