// Digest keys checked against Python's hashlib: the MD5 of the key texts as
// UTF-16LE, each followed by a zero code unit, and integers as four
// little-endian bytes.
#include "msi/core/digest_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Computes each expected key by running a Python one-liner in a shell and compares it with
// DigestKey on the same parts. Python returns the program's output without trailing newlines, or
// an empty string when the pipe cannot be opened. Each case pairs the parts with a Python bytes
// expression that spells out their serialised form.
std::string Python(const std::string& program) {
  std::string output;
  std::FILE* pipe = ::popen((std::string(PYTHON3_PATH) + " -c '" + program + "'").c_str(), "r");
  if (pipe == nullptr) return output;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(DigestKeyInteropTest, MatchesPythonsMd5) {
  using Msi::DigestPart;
  struct Case {
    std::vector<DigestPart> parts;
    // Must use double quotes only, because the whole program is passed to the shell between single
    // quotes.
    const char* python_bytes;
  };
  const Case cases[] = {
      {{DigestPart::Text(u"Dialog1"), DigestPart::Text(u"Next")},
       "\"Dialog1\\0\".encode(\"utf-16-le\") + \"Next\\0\".encode(\"utf-16-le\")"},
      {{DigestPart::Text(u"Choice"), DigestPart::Integer(2)},
       "\"Choice\\0\".encode(\"utf-16-le\") + struct.pack(\"<i\", 2)"},
      {{DigestPart::Integer(-1), DigestPart::Text(u"\u00e9t\u00e9")},
       "struct.pack(\"<i\", -1) + \"\\u00e9t\\u00e9\\0\".encode(\"utf-16-le\")"},
      {{}, "b\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.python_bytes);
    std::string expected =
        Python(std::string("import hashlib, struct; print(hashlib.md5(") + c.python_bytes + ").hexdigest().upper())");
    // Stops here when Python gave no digest, so a missing interpreter is not reported as a wrong
    // key.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(Narrow(Msi::DigestKey(c.parts)), expected);
  }
}

}  // namespace
