// Record kinds of a wide message text plus named wide-text properties.
#include "foundation/text_properties_error.h"

#include <cstring>

namespace Common {

void DescribeWideErrorText(std::u16string& text, const ErrorNode* node) {
  const auto* wide = static_cast<const char16_t*>(node->Resolve(node->text));
  // Assigning a null pointer to a string is undefined, so a record without text empties the output
  // instead.
  if (wide == nullptr) {
    text.clear();
  } else {
    text.assign(wide);
  }
}

const char16_t* TextPropertyByName(const ErrorNode* node, std::span<const char* const> names, const char* name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::strcmp(name, names[i]) != 0) continue;
    // The index in `names` picks the reference: with 8-byte references, the third name is read at
    // header + 16. The list must therefore match the order and number used at creation.
    std::size_t offset = kErrorNodeHeaderSize + i * sizeof(std::uintptr_t);
    return static_cast<const char16_t*>(node->Resolve(*node->InlineAt<std::uintptr_t>(offset)));
  }
  return nullptr;
}

ErrorNode* CreateTextPropertiesNode(const ErrorKind* kind, LineTag tag, std::uint32_t code, const char16_t* text,
                                    std::initializer_list<const char16_t*> properties) {
  if (code == 0) return nullptr;
  std::size_t references = properties.size() * sizeof(std::uintptr_t);
  // Everything is sized before the allocation, since references and copied texts share one inline
  // block.
  std::size_t inline_bytes = references + ErrorInlineTextBytes(text);
  for (const char16_t* property : properties) inline_bytes += ErrorInlineTextBytes(property);
  ErrorNode* node = AllocateErrorNode(kind, tag, code, inline_bytes);
  if (node == nullptr) return ErrorNode::OutOfMemory();
  // Texts start behind the whole reference table, at header + 16 for two properties of 8 bytes
  // each. `offset` moves through the texts while `reference` steps through the table.
  std::size_t offset = kErrorNodeHeaderSize + references;
  node->text = node->PlaceText(&offset, text);
  std::size_t reference = kErrorNodeHeaderSize;
  for (const char16_t* property : properties) {
    *node->InlineAt<std::uintptr_t>(reference) = node->PlaceText(&offset, property);
    reference += sizeof(std::uintptr_t);
  }
  return node;
}

}  // namespace Common
