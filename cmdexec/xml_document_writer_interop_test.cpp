// The writer's files as xmllint and Python's ElementTree read them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cmdexec/xml_document_writer.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"

namespace {

// Hex keeps blanks and line breaks in a value from breaking up the line-based dump, and "-" keeps
// the field present for an empty one: U+00E4 gives "c3a4". The form has to match what
// xml_writer_check.py prints.
std::string Hexed(const std::u16string& text) {
  if (text.empty()) return "-";
  std::string utf8 = platform::ToUtf8(text);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : utf8) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns what the command printed. If popen fails, *status stays as it was.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

TEST(XmlWriterInteropTest, XmllintAcceptsAndElementTreeReadsBackEveryValue) {
  // Each value is written both as a text and as an attribute, which escape differently:
  // "multi\nline" becomes a CDATA section in the one and holds &#10; in the other.
  const std::u16string values[] = {
      u"plain",        u" leading",        u"trailing ",      u"in  between   three", u"",
      u"<&>\"'",       u"x]]>y",            u"multi\nline",    u"multi\nline]]>",       u"tab\tand\r\nbreak",
      u"\u00e4\u4e2d", u"\U0001F600 emoji", u"  ",             u"a--b",
  };
  xml_document document;
  document.SetRoot(std::make_unique<xml_element>("ArchivingStorageSystemConfiguration"));
  // The root is expected to have no value, although the file holds line breaks and tabs between
  // its children.
  std::string expected = "E 0 ArchivingStorageSystemConfiguration -\n";
  int index = 0;
  for (const std::u16string& value : values) {
    std::string name = "Key" + std::to_string(index++);
    xml_element* setting = document.root()->AppendChild(name);
    setting->AppendText(value);
    setting->AddAttribute("v", value);
    expected += "E 1 " + name + " " + Hexed(value) + "\n";
    expected += "A v " + Hexed(value) + "\n";
  }
  // Copied as it stands, the "--" would make the file malformed. The comment has no line in
  // `expected`, so the dump must pass over it.
  document.root()->AppendChild("!--")->AppendText(u"a -- comment\nover two lines");
  std::string bytes;
  ASSERT_FALSE(QStorage::FormatXmlDocument(document, &bytes));

  std::string dir = platform::testing::MakeTempDir("xml-writer-");
  std::string path = dir + "/config.xml";
  std::ofstream(path, std::ios::binary) << bytes;
  // Starting from -1 makes the lint check fail if the command could not be started.
  int status = -1;
  std::string lint = RunCommand(std::string(XMLLINT_PATH) + " --noout " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  std::string dump = RunCommand(std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/xml_writer_check.py " + path, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dump, expected);
  platform::testing::RemoveTree(dir);
}

}  // namespace
