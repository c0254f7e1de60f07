// Tests of the input file over a caller's byte block.
#include "fs/buf_ifile.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/xml_document.h"

namespace {

// Tests that buf_ifile hands out its block piece by piece, stops quietly at the end, keeps a
// pending error and can feed xml_document.
TEST(BufIfileTest, ReadsCopyFromThePositionUntilTheEnd) {
  const std::string data = "0123456789";
  buf_ifile file(data.data(), data.size());
  EXPECT_EQ(10u, file.size());
  char out[8] = {};
  struct Step {
    std::uint32_t asked, got;
    const char* bytes;
  } steps[] = {{4, 4, "0123"}, {0, 0, ""}, {4, 4, "4567"}, {4, 2, "89"}, {4, 0, ""}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.bytes);
    // A value no step expects, so a read that delivers nothing must still write the count.
    std::uint32_t count = 99;
    file.read(out, s.asked, &count);
    EXPECT_EQ(s.got, count);
    EXPECT_EQ(std::string(s.bytes), std::string(out, count));
  }
  EXPECT_FALSE(file.error_pending()) << "the end of the data is no error";
  file.rewind();
  file.read_exact(out, 3);
  EXPECT_EQ("012", std::string(out, 3));
  // After 3 of the 10 bytes only 7 remain, so an exact read of 8 falls short.
  file.read_exact(out, 8);
  EXPECT_TRUE(file.error_pending()) << "a short exact read";
  std::uint32_t count = 99;
  // Moves the position back but leaves the error pending, so the read below still gets 0 bytes.
  file.rewind();
  file.read(out, 4, &count);
  EXPECT_EQ(0u, count) << "an error is sticky";
}

TEST(BufIfileTest, ANullBlockIsEmptyAndDocumentsLoadFromABlock) {
  // The stated size of 5 is ignored for a null block.
  buf_ifile empty(nullptr, 5);
  EXPECT_EQ(0u, empty.size());
  const std::string xml = "<XML_SERIALIZER version=\"1\"><a>x</a></XML_SERIALIZER>";
  buf_ifile file(xml.data(), xml.size());
  xml_document doc;
  int line = 0, column = 0;
  ASSERT_TRUE(doc.Load(&file, &line, &column));
  ASSERT_NE(nullptr, doc.root());
  EXPECT_NE(nullptr, doc.root()->FindChild("a"));
}

}  // namespace
