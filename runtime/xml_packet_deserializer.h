// The reader of serialized-object packets written as XML (text or binary).
//
// A packet is an XML document whose elements carry one value each as text,
// nested as the writer nested its objects; binary values are Base64. The
// root's name and attributes are not checked. Elements may carry a "version"
// attribute; an element without one (or with "0") has its parent's version,
// and the root level has the start version.
//
//   auto reader = Serialization::CreateXMLPacketDeserializer(bytes, size, 0);
//   Common::Error error;
//   reader->ReadError(Serialization::PacketItem("SerializedObject"), &error);
//
// Packets come from outside the process: a document that does not parse
// leaves a reader on which every typed read raises kErrorNoData; depth and
// lengths are bounded by the XML reader.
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
