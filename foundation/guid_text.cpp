// GUID text form and its strict reader, over the platform's GUID codec.
#include "foundation/guid_text.h"

#include "platform/win32/kernel/guid.h"

namespace Common {

char* GuidToText(char* buffer, const GUID& guid) {
  platform::WriteGuidText(guid, buffer, platform::HexCase::kUpper);
  buffer[platform::kGuidTextLength] = '\0';
  return buffer;
}

std::string GuidToString(const GUID& guid) {
  char buffer[kGuidTextSize];
  return GuidToText(buffer, guid);
}

bool GuidFromText(GUID* guid, const char* text) { return text != nullptr && platform::ReadGuidText(text, guid); }

}  // namespace Common
