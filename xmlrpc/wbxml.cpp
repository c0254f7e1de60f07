// The shared pieces of the binary XML writers.
#include "xmlrpc/wbxml.h"

#include <cstdint>
#include <limits>

#include "xmlrpc/internal/utf8_text.h"

namespace ulxr {

std::string getWbXmlHeader() { return std::string("\x01\x01\x6A\x00", 4); }

std::string getWbXmlString(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw ParameterException(InvalidCharacterError, "Text with a zero byte has no binary XML string form.");
  }
  if (!text_internal::IsUtf8(text)) {
    throw ParameterException(InvalidCharacterError, "Text that is not UTF-8 has no binary XML string form.");
  }
  std::string out = getWbXmlToken(WbXmlInlineString);
  out += text;
  out += '\0';
  return out;
}

std::string getWbXmlOpaque(const std::string& bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw ParameterException(ApplicationError, "Binary data of more than 4 GiB - 1 bytes has no binary XML form.");
  }
  // The length in base 128, most significant group first, every byte but
  // the last with its high bit set.
  auto length = static_cast<std::uint32_t>(bytes.size());
  char groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(length & 0x7F);
    length >>= 7;
  } while (length != 0);
  std::string out = getWbXmlToken(WbXmlOpaque);
  for (int i = count - 1; i >= 0; --i) out += static_cast<char>(groups[i] | (i > 0 ? 0x80 : 0));
  out += bytes;
  return out;
}

}  // namespace ulxr
