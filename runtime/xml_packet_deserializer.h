// The reader of serialized-object packets written as XML (text or binary).
//
// Each value is the text of its own element, and elements nest the way the
// writer's objects nested; binary values are Base64. The root element is
// accepted whatever its name and attributes. A "version" attribute sets an
// element's version; missing or "0" inherits the parent's, and the root
// inherits the start version.
//
//   auto reader = Serialization::CreateXMLPacketDeserializer(bytes, size, 0);
//   Common::Error error;
//   reader->ReadError(Serialization::PacketItem("SerializedObject"), &error);
//
// Packets come from outside the process. If the document fails to parse,
// the reader is still made, but each typed read on it raises kErrorNoData;
// the XML reader bounds depth and lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fs/xml_document.h"
#include "runtime/deserializer.h"

namespace Serialization {

class XMLPacketDeserializer : public Deserializer {
 public:
  XMLPacketDeserializer(const std::uint8_t* block, std::size_t size, std::uint64_t start_version);

  Deserializer& ReadBinary(const PacketItem& item, std::vector<std::uint8_t>* value) override;
  Deserializer& ReadU16(const PacketItem& item, std::uint16_t* value) override;
  Deserializer& ReadI16(const PacketItem& item, std::int16_t* value) override;
  Deserializer& ReadString(const PacketItem& item, std::string* value) override;
  Deserializer& ReadI64(const PacketItem& item, std::int64_t* value) override;
  Deserializer& ReadI32(const PacketItem& item, std::int32_t* value) override;
  Deserializer& ReadU64(const PacketItem& item, std::uint64_t* value) override;
  Deserializer& ReadDouble(const PacketItem& item, double* value) override;
  Deserializer& ReadU32(const PacketItem& item, std::uint32_t* value) override;
  Deserializer& ReadWString(const PacketItem& item, std::u16string* value) override;
  Deserializer& ReadError(const PacketItem& item, Common::Error* value) override;
  Deserializer& ReadGuid(const PacketItem& item, GUID* value) override;
  Deserializer& ReadU8(const PacketItem& item, std::uint8_t* value) override;
  Deserializer& ReadBool(const PacketItem& item, bool* value) override;
  PacketItem PeekName() override;
  void EnterElement(const PacketItem& item) override;
  void LeaveElement(const PacketItem& item) override;
  std::uint64_t GetVersion() const override;

 private:
  // One entered level: its children and the next one not read yet.
  struct Level {
    const xml_element* parent;
    std::size_t next;
  };

  // The current element's text (after entering the item's element).
  template <typename Convert>
  Deserializer& Read(const PacketItem& item, Convert convert);
  std::uint64_t ReadUnsigned(const PacketItem& item);
  std::int64_t ReadSigned(const PacketItem& item);

  xml_document document_;
  const xml_element* current_ = nullptr;
  std::vector<Level> levels_;
  std::vector<std::uint64_t> versions_;
};

std::unique_ptr<Deserializer> CreateXMLPacketDeserializer(const std::uint8_t* block, std::size_t size,
                                                          std::uint64_t start_version);

}  // namespace Serialization
