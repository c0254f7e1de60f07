// Wire images of the connection's packets.
#include "runtime/packet.h"

#include <cstring>

#include "platform/base/le.h"

namespace Processor::Network {

QuillonPacket::QuillonPacket(std::uint32_t code_value, const std::uint8_t* payload_bytes, std::uint32_t payload_size) {
  code = code_value;
  total_length = payload_size + kPacketHeaderSize;
  payload = payload_bytes;
}

QuillonPacket QuillonPacket::View(const std::uint8_t* image_bytes) {
  QuillonPacket view;
  view.code = platform::GetLe32(image_bytes);
  view.total_length = platform::GetLe32(image_bytes + 4);
  view.image = image_bytes;
  view.payload = image_bytes + kPacketHeaderSize;
  return view;
}

QuillonPacket QuillonPacket::ViewCopy() const {
  QuillonPacket view;
  view.code = code;
  view.total_length = total_length;
  view.image = image;
  view.payload = payload;
  return view;
}

QuillonPacket::~QuillonPacket() {
  // A viewed image is not the packet's; only owned_ is freed.
  image = nullptr;
  payload = nullptr;
}

const std::uint8_t* QuillonPacket::GetImage() {
  if (image != nullptr) return image;
  // Writing the 8-byte header into fewer bytes would overrun the block.
  if (total_length < kPacketHeaderSize) return nullptr;
  owned_ = std::make_unique<std::uint8_t[]>(total_length);
  platform::SetLe32(owned_.get(), code);
  platform::SetLe32(owned_.get() + 4, total_length);
  if (total_length > kPacketHeaderSize) std::memcpy(owned_.get() + 8, payload, total_length - kPacketHeaderSize);
  image = owned_.get();
  payload = owned_.get() + kPacketHeaderSize;
  return image;
}

}  // namespace Processor::Network
