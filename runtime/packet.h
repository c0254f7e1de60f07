// A message on the backup-service connection. On the wire it is one
// little-endian block: code (32 bits), total length (32 bits, counting the
// 8-byte header), then the payload.
//
// A packet is either built from a code and the caller's payload, whose image
// it makes (and owns) on demand, or a view over bytes it does not own (a
// received block, or another packet's image):
//
//   Processor::Network::QuillonPacket stop(20009, nullptr, 0);   // total length 8
//   const std::uint8_t* image = stop.GetImage();                 // 8 header bytes
//
//   auto view = Processor::Network::QuillonPacket::View(block);  // never frees block
#pragma once

#include <cstdint>
#include <memory>

namespace Processor::Network {

inline constexpr std::uint32_t kPacketHeaderSize = 8;

class QPacket {
 public:
  std::uint32_t code = 0;
  // Bytes of the wire image, header included.
  std::uint32_t total_length = 0;
  // Set once the wire image exists (built on demand, or the viewed bytes).
  const std::uint8_t* image = nullptr;
  const std::uint8_t* payload = nullptr;

 protected:
  // Owns `image` when this packet built it; empty for a view.
  std::unique_ptr<std::uint8_t[]> owned_;
};

class QuillonPacket : public QPacket {
 public:
  // A packet of `payload_size` bytes at `payload` (not copied; it must live as
  // long as the packet or until GetImage).
  QuillonPacket(std::uint32_t code, const std::uint8_t* payload, std::uint32_t payload_size);
  // A view over a wire image of at least 8 bytes: code and length from its
  // header, payload at byte 8.
  static QuillonPacket View(const std::uint8_t* image);
  // Another view of the same bytes, owning nothing.
  QuillonPacket ViewCopy() const;

  QuillonPacket(QuillonPacket&&) = default;
  QuillonPacket& operator=(QuillonPacket&&) = default;
  virtual ~QuillonPacket();

  // The image, built and kept on first need; null when the total length is
  // below the header's 8 bytes (a packet without a header has no image).
  const std::uint8_t* GetImage();

 private:
  QuillonPacket() = default;
};

}  // namespace Processor::Network
