// Serialized-object packets read element by element from their XML tree.
#include "runtime/xml_packet_deserializer.h"

#include <cstdlib>
#include <exception>

#include "foundation/base64.h"
#include "foundation/error_serialization.h"
#include "foundation/guid_text.h"
#include "foundation/message_catalogue.h"
#include "foundation/text_conversion.h"

namespace Serialization {
namespace {

// Turns an XML tree into typed values, one element per value. Each typed read goes through Read,
// which enters the item's child element and converts its text. EnterElement and LeaveElement move
// current_ and keep two stacks beside it: levels_ holds the position among each open element's
// children, versions_ the version in force. The stacks grow and shrink together, so enters and
// leaves must pair up, innermost first. The line tags differ for each failed check, so an error
// shows which one raised it.
constexpr Common::LineTag kTagNoDocument = 0x7E90832C00000001;
constexpr Common::LineTag kTagNoBinary = 0x7E90832C00000002;
constexpr Common::LineTag kTagNoErrorData = 0x7E90832C00000003;
constexpr Common::LineTag kTagEnterNoLevel = 0x7E90832C00000004;
constexpr Common::LineTag kTagEnterNoChild = 0x7E90832C00000005;
constexpr Common::LineTag kTagEnterOtherName = 0x7E90832C00000006;
constexpr Common::LineTag kTagEnterNoVersion = 0x7E90832C00000007;
constexpr Common::LineTag kTagLeaveNothingEntered = 0x7E90832C00000008;
constexpr Common::LineTag kTagLeaveOtherName = 0x7E90832C00000009;
constexpr Common::LineTag kTagLeaveNoLevel = 0x7E90832C0000000A;
constexpr Common::LineTag kTagLeaveNoParent = 0x7E90832C0000000B;
constexpr Common::LineTag kTagLeaveNoVersion = 0x7E90832C0000000C;
constexpr Common::LineTag kTagEmptyErrorChain = 0x7E90832C0000000D;

constexpr const char* kTextNoData = "SERIALIZER_ERROR_NO_DATA";

// Read relies on this not returning: it uses current_ right after the null check.
[[noreturn]] void RaiseNoData(Common::LineTag tag) { throw Common::Error(tag, kErrorNoData, kTextNoData); }

[[noreturn]] void RaiseInconsistent(Common::LineTag tag) {
  throw Common::Error(tag, kErrorMetaInfoInconsistent, Common::CatalogueText(Common::TextId::SerializerMetaInfoInconsistent));
}

[[noreturn]] void RaiseNoMetaInfo(Common::LineTag tag) {
  throw Common::Error(tag, kErrorNoMetaInfo, Common::CatalogueText(Common::TextId::SerializerNoMetaInfo));
}

// The view need not end in a zero, so its length goes along; the returned string supplies the zero
// that the strto functions need.
std::string Narrow(std::u16string_view text) {
  std::string out;
  Common::Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

// The standard conversions' rules: leading blanks, a sign, the leading digits;
// no digits give 0, overflow saturates.
std::uint64_t ParseUnsigned(std::u16string_view text) {
  std::string narrow = Narrow(text);
  // strtoull accepts a minus sign and wraps: "-1" gives 18446744073709551615.
  return std::strtoull(narrow.c_str(), nullptr, 10);
}

std::int64_t ParseSigned(std::u16string_view text) {
  std::string narrow = Narrow(text);
  return std::strtoll(narrow.c_str(), nullptr, 10);
}

// The Base64 decoding of the element's text; an empty (or blank) text is an
// empty value, text that is not Base64 is none.
bool DecodeBase64(const xml_element& element, std::vector<std::uint8_t>* bytes) {
  const std::u16string_view text = element.texts().front();
  bytes->assign(Common::Base64DecodedCapacity(text.size()), 0);
  // The decoder answers the end of what it wrote, so it needs a place even
  // when there is no room to write.
  std::uint8_t none = 0;
  std::uint8_t* place = bytes->empty() ? &none : bytes->data();
  std::uint8_t* end = Base64DecodeText(place, text.data(), text.data() + text.size());
  if (end == nullptr) {
    bytes->clear();
    return false;
  }
  // The capacity is worked out from the text length alone, so the unused tail is cut off here.
  bytes->resize(static_cast<std::size_t>(end - place));
  return true;
}

}  // namespace

XMLPacketDeserializer::XMLPacketDeserializer(const std::uint8_t* block, std::size_t size, std::uint64_t start_version) {
  int line = 0;
  int column = 0;
  // A document read only in part is no packet: the reader then has no
  // current element at all.
  if (block == nullptr || !document_.LoadBytes(block, size, &line, &column)) document_.SetRoot(nullptr);
  current_ = document_.root();
  if (current_ != nullptr) {
    // The root starts out as the open level, so the first item names a child of the root, not the
    // root itself.
    levels_.push_back({current_, 0});
    versions_.push_back(start_version);
  }
}

template <typename Convert>
Deserializer& XMLPacketDeserializer::Read(const PacketItem& item, Convert convert) {
  // Checked before entering: with no document EnterElement would raise kErrorNoMetaInfo for a
  // named item and let an unnamed one through to a null current_.
  if (current_ == nullptr) RaiseNoData(kTagNoDocument);
  ElementScope scope(*this, item);
  convert(*current_);
  return *this;
}

std::uint64_t XMLPacketDeserializer::ReadUnsigned(const PacketItem& item) {
  std::uint64_t value = 0;
  Read(item, [&](const xml_element& e) { value = ParseUnsigned(e.texts().front()); });
  return value;
}

std::int64_t XMLPacketDeserializer::ReadSigned(const PacketItem& item) {
  std::int64_t value = 0;
  Read(item, [&](const xml_element& e) { value = ParseSigned(e.texts().front()); });
  return value;
}

// Decodes straight into the caller's vector, so text that is not Base64 leaves it empty when the
// error is raised.
Deserializer& XMLPacketDeserializer::ReadBinary(const PacketItem& item, std::vector<std::uint8_t>* value) {
  return Read(item, [&](const xml_element& e) {
    if (!DecodeBase64(e, value)) RaiseNoData(kTagNoBinary);
  });
}

// The cast keeps the low 16 bits: 70000 is stored as 4464. A raise inside ReadUnsigned leaves the
// target untouched.
Deserializer& XMLPacketDeserializer::ReadU16(const PacketItem& item, std::uint16_t* value) {
  *value = static_cast<std::uint16_t>(ReadUnsigned(item));
  return *this;
}

Deserializer& XMLPacketDeserializer::ReadI16(const PacketItem& item, std::int16_t* value) {
  *value = static_cast<std::int16_t>(ReadSigned(item));
  return *this;
}

Deserializer& XMLPacketDeserializer::ReadString(const PacketItem& item, std::string* value) {
  return Read(item, [&](const xml_element& e) { *value = Narrow(e.texts().front()); });
}

Deserializer& XMLPacketDeserializer::ReadI64(const PacketItem& item, std::int64_t* value) {
  *value = ReadSigned(item);
  return *this;
}

Deserializer& XMLPacketDeserializer::ReadI32(const PacketItem& item, std::int32_t* value) {
  *value = static_cast<std::int32_t>(ReadSigned(item));
  return *this;
}

Deserializer& XMLPacketDeserializer::ReadU64(const PacketItem& item, std::uint64_t* value) {
  *value = ReadUnsigned(item);
  return *this;
}

Deserializer& XMLPacketDeserializer::ReadDouble(const PacketItem& item, double* value) {
  // strtod gives 0 for text with no number and expects the decimal point of the current C locale.
  return Read(item, [&](const xml_element& e) {
    std::string narrow = Narrow(e.texts().front());
    *value = std::strtod(narrow.c_str(), nullptr);
  });
}

Deserializer& XMLPacketDeserializer::ReadU32(const PacketItem& item, std::uint32_t* value) {
  *value = static_cast<std::uint32_t>(ReadUnsigned(item));
  return *this;
}

Deserializer& XMLPacketDeserializer::ReadWString(const PacketItem& item, std::u16string* value) {
  return Read(item, [&](const xml_element& e) { *value = std::u16string(e.texts().front()); });
}

Deserializer& XMLPacketDeserializer::ReadError(const PacketItem& item, Common::Error* value) {
  return Read(item, [&](const xml_element& e) {
    std::vector<std::uint8_t> bytes;
    // Empty bytes are refused along with bad Base64, unlike in ReadBinary, because they hold no
    // error record.
    if (!DecodeBase64(e, &bytes) || bytes.empty()) RaiseNoData(kTagNoErrorData);
    Common::Error error = Common::DeserializeErrorChain(bytes.data(), bytes.size());
    // A chain that yields no record would pass a reported failure off as
    // success.
    if (!error) RaiseNoData(kTagEmptyErrorChain);
    *value = std::move(error);
  });
}

Deserializer& XMLPacketDeserializer::ReadGuid(const PacketItem& item, GUID* value) {
  return Read(item, [&](const xml_element& e) {
    std::string narrow = Narrow(e.texts().front());
    GUID guid{};
    // Like a text that is no number, a text that is no GUID gives zero rather
    // than the fields read before the bad one.
    if (!Common::GuidFromText(&guid, narrow.c_str())) guid = GUID{};
    *value = guid;
  });
}

Deserializer& XMLPacketDeserializer::ReadU8(const PacketItem& item, std::uint8_t* value) {
  *value = static_cast<std::uint8_t>(ReadUnsigned(item));
  return *this;
}

// Any nonzero number is true; a word such as "true" has no digits and reads as false.
Deserializer& XMLPacketDeserializer::ReadBool(const PacketItem& item, bool* value) {
  *value = ReadUnsigned(item) != 0;
  return *this;
}

// Looks at the next position without advancing, so an EnterElement of this name right after takes
// this same child. An empty item means no open level or no children left.
PacketItem XMLPacketDeserializer::PeekName() {
  if (levels_.empty()) return PacketItem();
  const Level& level = levels_.back();
  const auto children = level.parent->children();
  if (level.next >= children.size()) return PacketItem();
  return PacketItem(std::string(children[level.next]->name()));
}

void XMLPacketDeserializer::EnterElement(const PacketItem& item) {
  // An item without a name opens no level; LeaveElement skips it the same way, which keeps the
  // pair balanced.
  if (item.name.empty()) return;
  if (levels_.empty()) RaiseNoMetaInfo(kTagEnterNoLevel);
  Level& level = levels_.back();
  const auto children = level.parent->children();
  if (level.next >= children.size()) RaiseInconsistent(kTagEnterNoChild);
  const xml_element* taken = children[level.next];
  // The position moves on even when the child is then found elsewhere or not at all. With children
  // b, a read as a then b, the first enter starts at b and finds a by name, the second starts at a
  // and finds b, and the position ends at 2.
  ++level.next;
  // Only an item with exact_order 0 may be out of place. The search begins at the first child, so
  // among equal names it takes the earliest.
  if (taken->name() != item.name && item.exact_order == 0) {
    for (const xml_element* child : children) {
      if (child->name() == item.name) {
        taken = child;
        break;
      }
    }
  }
  if (taken->name() != item.name) RaiseInconsistent(kTagEnterOtherName);
  if (versions_.empty()) RaiseInconsistent(kTagEnterNoVersion);
  std::uint64_t version = 0;
  // A version that is missing, zero or without digits falls back to that of the enclosing element.
  if (const xml_attribute* attribute = taken->FindAttribute("version")) version = ParseUnsigned(attribute->value());
  if (version == 0) version = versions_.back();
  versions_.push_back(version);
  // level refers into levels_ and may dangle after this push, so it must not be used below.
  levels_.push_back({taken, 0});
  current_ = taken;
}

void XMLPacketDeserializer::LeaveElement(const PacketItem& item) {
  if (item.name.empty()) return;
  if (current_ == nullptr) RaiseNoMetaInfo(kTagLeaveNothingEntered);
  // The name must be that of the innermost open element, which catches leaves out of order.
  if (item.HasTraits() || current_->name() != item.name) RaiseInconsistent(kTagLeaveOtherName);
  current_ = current_->parent();
  if (levels_.empty()) RaiseInconsistent(kTagLeaveNoLevel);
  levels_.pop_back();
  // The root has no parent, so leaving it raises here with current_ already null; later typed
  // reads then raise kErrorNoData.
  if (current_ == nullptr) RaiseInconsistent(kTagLeaveNoParent);
  if (versions_.empty()) RaiseInconsistent(kTagLeaveNoVersion);
  versions_.pop_back();
}

std::uint64_t XMLPacketDeserializer::GetVersion() const { return versions_.empty() ? 0 : versions_.back(); }

std::unique_ptr<Deserializer> CreateXMLPacketDeserializer(const std::uint8_t* block, std::size_t size,
                                                          std::uint64_t start_version) {
  return std::make_unique<XMLPacketDeserializer>(block, size, start_version);
}

}  // namespace Serialization
