// Well-formed text XML read by our reader and by Python's xml.etree give the
// same elements, attributes and texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "fs/xml_document.h"
#include "platform/base/utf.h"
#include "platform/testing/test_bytes.h"

namespace {

// Loads six fixed documents both with the reader here and with a Python script and compares the
// trees as plain text. Each one is written to a temporary file, read back as bytes, loaded and
// flattened by Dump, and the result must equal what the script prints for the same path. Dump's
// line format is therefore shared with xml_check.py, so a change to one needs the same change in
// the other.
std::string Hex(std::u16string_view text) { return platform::testing::HexDump(platform::ToUtf8(text)); }

// Prints all of an element's own lines before any child's; the depth on the E line keeps the
// nesting readable. <a>x<b/></a> gives E 0 a, T 0 (x), T 1 (empty), E 1 b, T 0 (empty).
void Dump(const xml_element* e, int depth, std::string* out) {
  *out += "E " + std::to_string(depth) + " " + std::string(e->name()) + "\n";
  for (const xml_attribute& a : e->attributes()) *out += "A " + std::string(a.name()) + " " + Hex(a.value()) + "\n";
  for (std::size_t i = 0; i < e->texts().size(); ++i) *out += "T " + std::to_string(i) + " " + Hex(e->texts()[i]) + "\n";
  for (const xml_element* child : e->children()) Dump(child, depth + 1, out);
}

std::string PythonDump(const std::string& path) {
  std::string command = std::string(PYTHON3_PATH) + " " + TESTDATA_DIR + "/xml_check.py " + path;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "cannot run python";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Output is read to its end before pclose waits for the command. A non-zero status fails the
  // test here even if the text matches; EXPECT is used because ASSERT cannot return from a
  // function with a result.
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

TEST(XmlInteropTest, SameTreeAsPythonsElementTree) {
  const char* documents[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<UpgradeRules>\n"
      "  <UpgradeId Value=\"{6B29FC40-CA47-1067-B31D-00DD010662DA}\" Major=\"1\"/>\n"
      "  <MajorUpgrade From=\"1.0\" To=\"2.0\">\n"
      "    <ProductContent Name=\"Backup\" />\n"
      "  </MajorUpgrade>\n"
      "  <RestrictedProduct Code='abc'>text inside</RestrictedProduct>\n"
      "</UpgradeRules>\n",

      "<log>before <event level=\"2\">caf\xC3\xA9 &amp; \xE4\xB8\xAD &#x1F600;\xF0\x9F\x98\x80 &lt;tag&gt;</event>"
      " between <event/> after </log>",

      "<doc><pre xml:space=\"preserve\">  keep\tthese\n  <inner>  blanks </inner>  </pre>"
      "<fold>  folded\t\tblanks  <inner>  here  </inner>  </fold></doc>",

      "<!-- leading comment -->\n<?pi data?>\n<!DOCTYPE root SYSTEM \"root.dtd\">\n"
      "<root>one<!-- inside -->two <![CDATA[<cdata>&]]> three<?inner pi?></root>\n<!-- trailing -->\n",

      "<attrs a=\"  spaced\t value \n here \" b='single &quot;quoted&quot;' c=\"&#65;&#x42;\" "
      "d=\"\"/>",

      "<list>\n<item/>\n<item></item>\n<item>x</item>\n\n<item> y </item></list>",
  };
  int index = 0;
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    // mkstemp writes the chosen name over the X's, so this must be a writable array, made afresh
    // for each document.
    char path[] = "/tmp/xml-interop-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
      // The inner scope closes the stream, so the bytes are in the file before it is read back and
      // before Python opens it.
      std::ofstream f(path, std::ios::binary);
      f << text;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xml_document doc;
    int line = 0, column = 0;
    ASSERT_TRUE(doc.LoadBytes(bytes.data(), bytes.size(), &line, &column)) << "document " << index << " at " << line << ":" << column;
    std::string ours;
    Dump(doc.root(), 0, &ours);
    EXPECT_EQ(ours, PythonDump(path));
    ::unlink(path);
    ++index;
  }
}

}  // namespace
