// Tests of the connection packet's wire image and views.
#include "runtime/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Processor::Network::QuillonPacket;

// Compares packet images byte by byte, then checks who owns the bytes. A built packet makes its
// image on the first GetImage, keeps it and moves its payload pointer into it, while a view hands
// back the caller's block.
TEST(PacketTest, ImageIsHeaderThenPayloadAndBuiltOnce) {
  struct Case {
    std::uint32_t code;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> image;
  } cases[] = {
      {20009, {}, {0x29, 0x4E, 0, 0, 8, 0, 0, 0}},
      {20002, {1, 0, 0, 0}, {0x22, 0x4E, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    QuillonPacket packet(c.code, c.payload.data(), static_cast<std::uint32_t>(c.payload.size()));
    EXPECT_EQ(c.image.size(), packet.total_length);
    const std::uint8_t* image = packet.GetImage();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(c.image, std::vector<std::uint8_t>(image, image + packet.total_length));
    EXPECT_EQ(image, packet.GetImage());
    EXPECT_EQ(image + 8, packet.payload);
  }
}

TEST(PacketTest, PacketsWithoutAWholeHeaderHaveNoImage) {
  QuillonPacket packet(1, nullptr, 0);
  // The constructor adds the header's 8 bytes, so shorter lengths have to be set by hand. One
  // packet serves all three, because a refused GetImage leaves the image null.
  for (std::uint32_t length : {0u, 4u, 7u}) {
    SCOPED_TRACE(length);
    packet.total_length = length;
    EXPECT_EQ(nullptr, packet.GetImage());
  }
}

TEST(PacketTest, ViewsReadTheHeaderAndOwnNothing) {
  // Both header fields read 10: the code is 0x0A, and the length is 8 header bytes plus 2 of
  // payload.
  std::vector<std::uint8_t> block = {0x0A, 0, 0, 0, 10, 0, 0, 0, 0xAB, 0xCD};
  QuillonPacket view = QuillonPacket::View(block.data());
  EXPECT_EQ(10u, view.code);
  EXPECT_EQ(10u, view.total_length);
  EXPECT_EQ(block.data(), view.GetImage());
  EXPECT_EQ(block.data() + 8, view.payload);
  {
    QuillonPacket copy = view.ViewCopy();
    EXPECT_EQ(block.data(), copy.image);
  }
  // Neither the copy's end nor the view's touched the block.
  EXPECT_EQ(0xAB, block[8]);
}

}  // namespace
