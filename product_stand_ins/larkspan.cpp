// The stand-in of Larkspan.dll, the product's continuous-protection library:
// LarkspanGetApiVersion answers from the machine's setting
// "product/larkspan" under the system root: a line "entries N" (1 when
// missing) gives the API versions it reports, a line "result R" makes every
// call answer R. Each entry it writes is 16 bytes, the version's four
// numbers of 32 bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/types.h"

// The request as the library's callers lay it out in memory.
struct LarkspanVersionRequest {
  std::uint32_t size;
  std::uint32_t reserved[3];
  std::uint32_t entry_count;
  void* buffer;
  std::uint32_t buffer_size;
};

namespace {

constexpr std::size_t kLarkspanEntrySize = 16;

struct Setting {
  std::uint32_t entries = 1;
  bool forced = false;
  DWORD result = 0;
};

// The library stands alone (the product's own does not link the layer), so
// it finds the machine's root from the environment the layer sets.
Setting ReadSetting() {
  Setting s;
  const char* root = std::getenv("PLATFORM_ROOT");
  if (root == nullptr) return s;
  std::ifstream in(std::string(root) + "/product/larkspan");
  std::string word;
  unsigned long value = 0;
  while (in >> word >> value) {
    if (word == "entries") s.entries = static_cast<std::uint32_t>(value);
    if (word == "result") {
      s.forced = true;
      s.result = static_cast<DWORD>(value);
    }
  }
  return s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD WINAPI LarkspanGetApiVersion(
    LarkspanVersionRequest* request) {
  if (request == nullptr || request->size != sizeof(LarkspanVersionRequest)) return ERROR_INVALID_PARAMETER;
  const Setting s = ReadSetting();
  if (s.forced) return s.result;
  request->entry_count = s.entries;
  const std::size_t needed = static_cast<std::size_t>(s.entries) * kLarkspanEntrySize;
  if (request->buffer == nullptr || request->buffer_size < needed) return ERROR_INSUFFICIENT_BUFFER;
  auto* out = static_cast<std::uint8_t*>(request->buffer);
  for (std::uint32_t i = 0; i < s.entries; ++i) {
    const std::uint32_t version[4] = {1, i, 0, 0};
    std::memcpy(out + i * kLarkspanEntrySize, version, sizeof version);
  }
  return ERROR_SUCCESS;
}
