// The registry kind of error record.
#include "foundation/registry_error.h"

#include <cstring>

namespace Common {
namespace {

// Inline data: the references of the "path" and "name" texts, then the
// copied texts.
constexpr std::size_t kPathOffset = kErrorNodeHeaderSize;
constexpr std::size_t kNameOffset = kPathOffset + sizeof(std::uintptr_t);
constexpr std::size_t kTextsOffset = kNameOffset + sizeof(std::uintptr_t);

void DescribeRegistry(std::u16string& text, const ErrorNode* node) {
  const auto* wide = static_cast<const char16_t*>(node->Resolve(node->text));
  if (wide == nullptr) {
    text.clear();
  } else {
    text.assign(wide);
  }
}

std::uint64_t NoNumber(const ErrorNode*, const char*) { return 0; }
const char* NoAnsiText(const ErrorNode*, const char*) { return nullptr; }

const char16_t* RegistryWideText(const ErrorNode* node, const char* name) {
  std::size_t offset;
  if (std::strcmp(name, "path") == 0) {
    offset = kPathOffset;
  } else if (std::strcmp(name, "name") == 0) {
    offset = kNameOffset;
  } else {
    return nullptr;
  }
  return static_cast<const char16_t*>(node->Resolve(*node->InlineAt<std::uintptr_t>(offset)));
}

const char* RegistryPropertyNames(const ErrorNode*) { return "path,name,$module"; }

const ErrorKind kRegistryKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeRegistry, NoNumber,
                                 NoAnsiText,          RegistryWideText,    RegistryPropertyNames};

}  // namespace

ErrorNode* CreateRegistryErrorNode(LineTag tag, std::uint32_t code, const char16_t* text, const char16_t* path,
                                   const char16_t* name) {
  if (code == 0) return nullptr;
  std::size_t inline_bytes = 2 * sizeof(std::uintptr_t) + ErrorInlineTextBytes(text) + ErrorInlineTextBytes(path) +
                             ErrorInlineTextBytes(name);
  ErrorNode* node = AllocateErrorNode(&kRegistryKind, tag, code, inline_bytes);
  if (node == nullptr) return ErrorNode::OutOfMemory();
  std::size_t offset = kTextsOffset;
  node->text = node->PlaceText(&offset, text);
  *node->InlineAt<std::uintptr_t>(kPathOffset) = node->PlaceText(&offset, path);
  *node->InlineAt<std::uintptr_t>(kNameOffset) = node->PlaceText(&offset, name);
  return node;
}

}  // namespace Common
