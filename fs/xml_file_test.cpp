// Loading XML through file objects, read errors, and Base64 texts as memory
// files.
#include "fs/xml_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/memory_file.h"

namespace {

// Copies by range, not up to a terminator, so the zero bytes in the binary form below survive.
std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(XmlFileTest, LoadsThroughAFileObject) {
  MemoryFile file(BytesOf("<resource><string name=\"a\">x</string></resource>"));
  xml_document doc;
  int line = 0, column = 0;
  ASSERT_TRUE(doc.Load(&file, &line, &column));
  const xml_element* s = doc.root()->FindChild("string");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetAttribute("name", u""), u"a");
  EXPECT_EQ(s->texts()[0], u"x");
}

TEST(XmlFileTest, AReadErrorFailsTheLoad) {
  // The explicit lengths keep the embedded zeros: 6 + 6 + 6 + 1 = 19 bytes. The literal is split
  // before "c" because c is a hex digit and would otherwise join the \x01 escape.
  std::string old_form = std::string("BXML\x01\x01", 6) + std::string("\x00\x01r\x00\x02\x00", 6) +
                         std::string("\x01\x01" "c\x00\x01\x00", 6) + std::string("\x00", 1);
  memory_file file(BytesOf(old_form));
  file.fail_reads_at(10);
  xml_document doc;
  int line = 0, column = 0;
  EXPECT_FALSE(doc.Load(&file, &line, &column));
  // Load only checks the error and does not take it, so the caller still finds it on the file.
  EXPECT_TRUE(file.error_pending());

  // The same bytes load without the error, so the failure above came from the read and not the
  // data.
  memory_file whole(BytesOf(old_form));
  EXPECT_TRUE(doc.Load(&whole, &line, &column));
  EXPECT_EQ(doc.root()->children().size(), 1u);
}

TEST(XmlFileTest, Base64TextBecomesAMemoryFile) {
  xml_element data("data");
  // Without the space there are 8 characters, one of them padding: 6 - 1 = 5 bytes, "hello".
  data.AppendText(u"aGVs bG8=");
  std::unique_ptr<MemoryFile> file = data.DecodeBase64();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), 5u);
  char buffer[8] = {};
  std::uint32_t count = 0;
  file->read(buffer, 3, &count);
  EXPECT_EQ(std::string(buffer, count), "hel");
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(std::string(buffer, count), "lo");
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(count, 0u);
  // 5 - 4 = 1, then one further is 2, which leaves "llo" to read.
  EXPECT_EQ(file->seek_end(-4), 1u);
  EXPECT_EQ(file->tell(1), 2u);
  file->read(buffer, sizeof buffer, &count);
  EXPECT_EQ(std::string(buffer, count), "llo");
  EXPECT_EQ(file->seek(0), 0u);
  xml_element bad("bad");
  bad.AppendText(u"not base64!");
  EXPECT_EQ(bad.DecodeBase64(), nullptr);
}

}  // namespace
