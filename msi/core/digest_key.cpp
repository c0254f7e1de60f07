// MD5 digest keys of rows with several key columns.
#include "msi/core/digest_key.h"

#include "foundation/md5.h"
#include "platform/base/le.h"

namespace Msi {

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
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string key;
  for (std::uint8_t b : digest) {
    key.push_back(kDigits[b >> 4]);
    key.push_back(kDigits[b & 0xF]);
  }
  return key;
}

}  // namespace Msi
