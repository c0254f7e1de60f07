// The errno kind of error record: a C run-time errno value as a property.
#include <cstring>

#include "foundation/error.h"

namespace Common {
namespace {

// Inline data: the 64-bit errno value.
constexpr std::size_t kErrnoOffset = kErrorNodeHeaderSize;

std::uint64_t ErrnoNumber(const ErrorNode* node, const char* name) {
  if (std::strcmp(name, "Errno") != 0) return 0;
  std::uint64_t value;
  std::memcpy(&value, node->InlineAt<unsigned char>(kErrnoOffset), sizeof value);
  return value;
}

const char* ErrnoPropertyNames(const ErrorNode*) { return "Errno,$module"; }

const ErrorKind kErrnoKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeNoText, ErrnoNumber,
                              NoErrorAnsiText,          NoErrorWideText,          ErrnoPropertyNames};

}  // namespace

ErrorNode* ErrorNode::CreateErrno(LineTag tag, std::uint32_t code, std::int64_t errno_value) {
  if (code == 0) return nullptr;
  ErrorNode* node = AllocateErrorNode(&kErrnoKind, tag, code, sizeof(std::uint64_t));
  if (node == nullptr) return OutOfMemory();
  auto value = static_cast<std::uint64_t>(errno_value);
  std::memcpy(node->InlineAt<unsigned char>(kErrnoOffset), &value, sizeof value);
  return node;
}

}  // namespace Common
