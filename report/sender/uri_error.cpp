// The URI errors' record kind: a wide message text and one named property.
#include "report/sender/uri_error.h"

#include <cstddef>
#include <cstring>

#include "foundation/text_properties_error.h"

namespace {

// Inline data after the header: the reference of the property list
// ("name,$module"), the reference of the value, the value's width, then the
// texts. Every reference is an offset into the record (or a catalogue
// address), so the standard byte clone makes a valid copy.
constexpr std::size_t kListSlot = Common::kErrorNodeHeaderSize;
constexpr std::size_t kValueSlot = kListSlot + sizeof(std::uintptr_t);
constexpr std::size_t kWidthSlot = kValueSlot + sizeof(std::uintptr_t);
constexpr std::size_t kTextsStart = kWidthSlot + sizeof(std::uintptr_t);

const char* PropertyList(const Common::ErrorNode* node) {
  return static_cast<const char*>(node->Resolve(*node->InlineAt<std::uintptr_t>(kListSlot)));
}

bool ValueIsWide(const Common::ErrorNode* node) { return *node->InlineAt<std::uintptr_t>(kWidthSlot) != 0; }

// Whether `name` is the record's property: the list up to its first comma.
bool NamesProperty(const Common::ErrorNode* node, const char* name) {
  const char* list = PropertyList(node);
  std::size_t length = std::strlen(name);
  return std::strncmp(list, name, length) == 0 && list[length] == ',';
}

const void* Value(const Common::ErrorNode* node) {
  return node->Resolve(*node->InlineAt<std::uintptr_t>(kValueSlot));
}

const char* UriAnsiText(const Common::ErrorNode* node, const char* name) {
  if (ValueIsWide(node) || !NamesProperty(node, name)) return nullptr;
  return static_cast<const char*>(Value(node));
}

const char16_t* UriWideText(const Common::ErrorNode* node, const char* name) {
  if (!ValueIsWide(node) || !NamesProperty(node, name)) return nullptr;
  return static_cast<const char16_t*>(Value(node));
}

const Common::ErrorKind kUriErrorKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeWideErrorText, Common::NoErrorNumber,
    UriAnsiText,                 UriWideText,                 PropertyList};

template <typename Char>
Common::Error MakeRecord(Common::LineTag tag, std::uint32_t code, const char16_t* text, const char* property,
                         const std::basic_string<Char>& value) {
  std::string list = std::string(property) + ",$module";
  std::size_t inline_bytes = kTextsStart - Common::kErrorNodeHeaderSize + Common::ErrorInlineTextBytes(text) +
                             Common::ErrorInlineTextBytes(list.c_str()) + Common::ErrorInlineTextBytes(value.c_str());
  Common::ErrorNode* node = Common::AllocateErrorNode(&kUriErrorKind, tag, code, inline_bytes);
  if (node == nullptr) return Common::Error(Common::ErrorNode::OutOfMemory());
  std::size_t offset = kTextsStart;
  node->text = node->PlaceText(&offset, text);
  *node->InlineAt<std::uintptr_t>(kListSlot) = node->PlaceText(&offset, list.c_str());
  *node->InlineAt<std::uintptr_t>(kValueSlot) = node->PlaceText(&offset, value.c_str());
  *node->InlineAt<std::uintptr_t>(kWidthSlot) = sizeof(Char) == 2 ? 1 : 0;
  return Common::Error(node);
}

}  // namespace

Common::Error MakeUriError(Common::LineTag tag, std::uint32_t code, const char16_t* text, const char* property,
                           const std::u16string& value) {
  return MakeRecord(tag, code, text, property, value);
}

Common::Error MakeUriError(Common::LineTag tag, std::uint32_t code, const char16_t* text, const char* property,
                           const std::string& value) {
  return MakeRecord(tag, code, text, property, value);
}
