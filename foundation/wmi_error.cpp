// The "Query" kind of error record.
#include "foundation/wmi_error.h"

#include <cstring>

namespace Common {
namespace {

// Inline data: the reference of the "Query" text, then the copied texts.
constexpr std::size_t kQueryOffset = kErrorNodeHeaderSize;
constexpr std::size_t kTextsOffset = kQueryOffset + sizeof(std::uintptr_t);

void DescribeQuery(std::u16string& text, const ErrorNode* node) {
  const auto* wide = static_cast<const char16_t*>(node->Resolve(node->text));
  if (wide == nullptr) {
    text.clear();
  } else {
    text.assign(wide);
  }
}

std::uint64_t NoNumber(const ErrorNode*, const char*) { return 0; }
const char* NoAnsiText(const ErrorNode*, const char*) { return nullptr; }

const char16_t* QueryWideText(const ErrorNode* node, const char* name) {
  if (std::strcmp(name, "Query") != 0) return nullptr;
  return static_cast<const char16_t*>(node->Resolve(*node->InlineAt<std::uintptr_t>(kQueryOffset)));
}

const char* QueryPropertyNames(const ErrorNode*) { return "Query,$module"; }

const ErrorKind kQueryKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeQuery, NoNumber,
                              NoAnsiText,          QueryWideText,       QueryPropertyNames};

}  // namespace

ErrorNode* CreateQueryErrorNode(LineTag tag, std::uint32_t code, const char16_t* text, const char16_t* query) {
  if (code == 0) return nullptr;
  std::size_t inline_bytes = sizeof(std::uintptr_t) + ErrorInlineTextBytes(text) + ErrorInlineTextBytes(query);
  ErrorNode* node = AllocateErrorNode(&kQueryKind, tag, code, inline_bytes);
  if (node == nullptr) return ErrorNode::OutOfMemory();
  std::size_t offset = kTextsOffset;
  node->text = node->PlaceText(&offset, text);
  *node->InlineAt<std::uintptr_t>(kQueryOffset) = node->PlaceText(&offset, query);
  return node;
}

}  // namespace Common
