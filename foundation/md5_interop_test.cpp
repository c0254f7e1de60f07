// MD5 against coreutils' md5sum at the sizes around the padding boundaries.
#include "foundation/md5.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/test_bytes.h"

namespace {

// Compares the digest class with the system's md5sum, over random data hashed both in one call and
// in uneven pieces, and with one fixed digest. This helper passes the data through a temporary
// file and keeps the first 32 characters of the tool's output, which are the hex digest; it
// returns an empty string when nothing could be read.
std::string Md5sum(const std::vector<std::uint8_t>& data) {
  char path[] = "/tmp/md5-XXXXXX";
  int fd = ::mkstemp(path);
  ::close(fd);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                               static_cast<std::streamsize>(data.size()));
  std::string command = std::string(MD5SUM_PATH) + " " + path;
  FILE* p = ::popen(command.c_str(), "r");
  char out[64] = {};
  if (p != nullptr) {
    if (std::fgets(out, sizeof out, p) == nullptr) out[0] = 0;
    ::pclose(p);
  }
  ::unlink(path);
  return std::string(out).substr(0, 32);
}

std::string Hex(const std::uint8_t* digest) { return platform::testing::HexDump(digest, 16); }

TEST(Md5InteropTest, EqualsMd5sumWholeAndInPieces) {
  // The fixed seed gives the same data on each run.
  std::mt19937 random(1321);
  // 55 bytes is the most that fits in one block together with the padding byte and the length; 56
  // forces a second block.
  for (std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1u << 20}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::string expected = Md5sum(data);
    // Stops here when the tool gave no digest, instead of reporting a false mismatch.
    ASSERT_EQ(expected.size(), 32u);

    Common::Md5 md5;
    std::uint8_t digest[16];
    md5.Init();
    md5.Update(data.data(), data.size());
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), expected);

    // The same bytes in uneven pieces.
    md5.Init();
    // Piece sizes run 1, 4, 13, 40, 24 and so on, staying within 1 to 97, so pieces start and end
    // at varied buffer positions and some are longer than a block.
    std::size_t at = 0, piece = 1;
    while (at < data.size()) {
      std::size_t n = std::min(piece, data.size() - at);
      md5.Update(data.data() + at, n);
      at += n;
      piece = piece * 3 % 97 + 1;
    }
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), expected);
  }
}

// Needs no external tool.
TEST(Md5Test, KnownDigestOfRfc1321) {
  Common::Md5 md5;
  std::uint8_t digest[16];
  md5.Init();
  md5.Update("abc", 3);
  md5.Final(digest);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
