// MD5 digest keys of rows with several key columns.
#include "msi/core/digest_key.h"

#include "foundation/md5.h"
#include "foundation/number_format.h"
#include "platform/base/le.h"

namespace Msi {

// Serialises the parts into one byte buffer, hashes it with MD5 and prints the 16 digest bytes as
// 32 UTF-16 digits. With no parts the buffer stays empty and the key is the MD5 of zero bytes.
std::u16string DigestKey(const std::vector<DigestPart>& parts) {
  std::vector<std::uint8_t> bytes;
  for (const DigestPart& part : parts) {
    if (part.is_integer) {
      platform::PutLe32(&bytes, static_cast<std::uint32_t>(part.integer));
      continue;
    }
    for (char16_t unit : part.text) platform::PutLe16(&bytes, static_cast<std::uint16_t>(unit));
    platform::PutLe16(&bytes, 0);
  }
  Common::Md5 md5;
  md5.Init();
  md5.Update(bytes.data(), bytes.size());
  std::uint8_t digest[16];
  md5.Final(digest);
  char16_t key[2 * sizeof digest];
  char16_t* end = key;
  // FormatHexByte returns the position after its two digits, so the final end bounds the string;
  // key has no room for a terminator.
  for (std::uint8_t b : digest) end = Common::FormatHexByte(end, b, 0);
  return std::u16string(key, end);
}

}  // namespace Msi
