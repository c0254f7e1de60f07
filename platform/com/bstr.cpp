// BSTR allocation over the C heap.
#include "platform/com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/base/utf.h"

namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

unsigned char* Block(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefix; }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
  if (bytes > 0xFFFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::uint32_t size = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &size, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(platform::WideLength(text)));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Block(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t size = 0;
  std::memcpy(&size, Block(text), kPrefix);
  return size;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
