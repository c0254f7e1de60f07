// The stand-in of the product's continuous-protection library.
#include "platform/product/larkspan.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/error_codes.h"

namespace {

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
