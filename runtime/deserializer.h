// Readers of serialized objects: the caller names each element it expects
// and reads its value as a type.
//
//   Serialization::PacketItem item("SerializedObject");
//   Common::Error error;
//   reader->ReadError(item, &error);
//
// A typed read enters the item's element (an item with an empty name reads
// the current element itself), converts its text, and leaves again. Failures
// raise `Common::Error` values of module 0x9C.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "platform/win32/kernel/types.h"
#include "runtime/dynamic_caster.h"

namespace Serialization {

// The reader met a different element than the one asked for (or none), or
// popped an empty stack.
inline constexpr std::uint32_t kErrorMetaInfoInconsistent = 0x009C0002;
// Entering with nothing to enter, or leaving with nothing entered.
inline constexpr std::uint32_t kErrorNoMetaInfo = 0x009C0003;
// Nothing to read: no document, or no (Base64) value where one is needed.
inline constexpr std::uint32_t kErrorNoData = 0x009C0004;

struct PacketTrait {
  std::string name;
  std::uint32_t type = 0;
  std::u16string value;
};
using PacketTraits = std::shared_ptr<const std::vector<PacketTrait>>;

// The name of an expected element. Exact order 0 lets a reader search the
// siblings when the next element has another name.
struct PacketItem {
  PacketItem() = default;
  explicit PacketItem(std::string item_name, std::uint8_t exact = 0) : name(std::move(item_name)), exact_order(exact) {}

  bool HasTraits() const { return (traits && !traits->empty()) || (more_traits && !more_traits->empty()); }

  std::string name;
  PacketTraits traits;
  PacketTraits more_traits;
  std::uint8_t exact_order = 0;
};

class Deserializer : public Common::DynamicCasterImpl {
 public:
  virtual Deserializer& ReadBinary(const PacketItem& item, std::vector<std::uint8_t>* value) = 0;
  virtual Deserializer& ReadU16(const PacketItem& item, std::uint16_t* value) = 0;
  virtual Deserializer& ReadI16(const PacketItem& item, std::int16_t* value) = 0;
  // UTF-8: every character of the element's text is kept.
  virtual Deserializer& ReadString(const PacketItem& item, std::string* value) = 0;
  virtual Deserializer& ReadI64(const PacketItem& item, std::int64_t* value) = 0;
  virtual Deserializer& ReadI32(const PacketItem& item, std::int32_t* value) = 0;
  virtual Deserializer& ReadU64(const PacketItem& item, std::uint64_t* value) = 0;
  virtual Deserializer& ReadDouble(const PacketItem& item, double* value) = 0;
  virtual Deserializer& ReadU32(const PacketItem& item, std::uint32_t* value) = 0;
  virtual Deserializer& ReadWString(const PacketItem& item, std::u16string* value) = 0;
  virtual Deserializer& ReadError(const PacketItem& item, Common::Error* value) = 0;
  virtual Deserializer& ReadGuid(const PacketItem& item, GUID* value) = 0;
  virtual Deserializer& ReadU8(const PacketItem& item, std::uint8_t* value) = 0;
  virtual Deserializer& ReadBool(const PacketItem& item, bool* value) = 0;
  // Looks ahead without consuming: the name of the next element not yet
  // read at this level, as an item ("" at the end of the level).
  virtual PacketItem PeekName() = 0;
  virtual void EnterElement(const PacketItem& item) = 0;
  virtual void LeaveElement(const PacketItem& item) = 0;
  // The version of the current element.
  virtual std::uint64_t GetVersion() const = 0;
};

// Enters an item's element for a scope; a failing leave at the end is traced
// at level 4, never raised.
class ElementScope {
 public:
  ElementScope(Deserializer& reader, const PacketItem& item);
  ~ElementScope();
  ElementScope(const ElementScope&) = delete;
  ElementScope& operator=(const ElementScope&) = delete;

 private:
  Deserializer& reader_;
  const PacketItem& item_;
};

}  // namespace Serialization
