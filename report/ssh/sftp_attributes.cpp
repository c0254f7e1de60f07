// The SFTP attribute reader of protocol versions 3 to 6 and the name-list
// reader.
#include "report/ssh/sftp_attributes.h"

#include "report/ssh/wire.h"

namespace SSH {

namespace {

// The flags each version defines; any other bit would put every later
// field out of step, so such attributes are refused.
std::uint32_t KnownFlags(std::uint32_t version) {
  constexpr std::uint32_t kVersion3 = kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAccessTime | kAttrExtended;
  constexpr std::uint32_t kVersion4 = kAttrSize | kAttrPermissions | kAttrAccessTime | kAttrCreateTime |
                                      kAttrModifyTime | kAttrAcl | kAttrOwnerGroup | kAttrSubsecondTimes |
                                      kAttrExtended;
  constexpr std::uint32_t kVersion5 = kVersion4 | kAttrBits;
  constexpr std::uint32_t kVersion6 = kVersion5 | kAttrAllocationSize | kAttrTextHint | kAttrMimeType |
                                      kAttrLinkCount | kAttrUntranslatedName | kAttrChangeTime;
  if (version <= 3) return kVersion3;
  if (version == 4) return kVersion4;
  if (version == 5) return kVersion5;
  return kVersion6;
}

// A version 4+ time: int64 seconds, then nanoseconds with sub-second times.
bool GetTime(SftpTime* time, bool subsecond, const std::uint8_t** at, const std::uint8_t* end) {
  std::uint64_t seconds = 0;
  if (!GetUint64(&seconds, at, end)) return false;
  time->seconds = static_cast<std::int64_t>(seconds);
  time->nanoseconds = 0;
  return !subsecond || GetUint32(&time->nanoseconds, at, end);
}

}  // namespace

bool ReadAttributes(SftpAttributes* out, const std::uint8_t** cursor, const std::uint8_t* end, std::uint32_t version) {
  const std::uint8_t* at = *cursor;
  SftpAttributes a;
  std::uint32_t flags = 0;
  if (!GetUint32(&flags, &at, end) || (flags & ~KnownFlags(version)) != 0) return false;
  if (version >= 4 && !GetByte(&a.type, &at, end)) return false;
  if (flags & kAttrSize) {
    if (!GetUint64(&a.size, &at, end)) return false;
    a.valid |= kAttrSize;
  }
  if (flags & kAttrAllocationSize) {
    if (!GetUint64(&a.allocation_size, &at, end)) return false;
    a.valid |= kAttrAllocationSize;
  }
  if (flags & kAttrUidGid) {
    std::uint32_t uid = 0, gid = 0;
    if (!GetUint32(&uid, &at, end) || !GetUint32(&gid, &at, end)) return false;
    a.owner = std::to_string(uid);
    a.group = std::to_string(gid);
    a.valid |= kAttrOwnerGroup;
  }
  if (flags & kAttrOwnerGroup) {
    if (!GetString(&a.owner, &at, end) || !GetString(&a.group, &at, end)) return false;
    a.valid |= kAttrOwnerGroup;
  }
  if (flags & kAttrPermissions) {
    if (!GetUint32(&a.permissions, &at, end)) return false;
    a.valid |= kAttrPermissions;
  }
  bool subsecond = (flags & kAttrSubsecondTimes) != 0;
  if (flags & kAttrAccessTime) {
    if (version <= 3) {
      std::uint32_t access = 0, modification = 0;
      if (!GetUint32(&access, &at, end) || !GetUint32(&modification, &at, end)) return false;
      a.access_time.seconds = access;
      a.modification_time.seconds = modification;
      a.valid |= kAttrAccessTime | kAttrModifyTime;
    } else {
      if (!GetTime(&a.access_time, subsecond, &at, end)) return false;
      a.valid |= kAttrAccessTime;
    }
  }
  if (flags & kAttrCreateTime) {
    if (!GetTime(&a.creation_time, subsecond, &at, end)) return false;
    a.valid |= kAttrCreateTime;
  }
  if (flags & kAttrModifyTime) {
    if (!GetTime(&a.modification_time, subsecond, &at, end)) return false;
    a.valid |= kAttrModifyTime;
  }
  if (flags & kAttrChangeTime) {
    SftpTime change;
    if (!GetTime(&change, subsecond, &at, end)) return false;
  }
  if (flags & kAttrAcl) {
    if (!GetString(&a.acl, &at, end)) return false;
    a.valid |= kAttrAcl;
  }
  if (flags & kAttrBits) {
    if (!GetUint32(&a.attribute_bits, &at, end)) return false;
    if (version >= 6 && !GetUint32(&a.attribute_bits_valid, &at, end)) return false;
    a.valid |= kAttrBits;
  }
  if (flags & kAttrTextHint) {
    if (!GetByte(&a.text_hint, &at, end)) return false;
    a.valid |= kAttrTextHint;
  }
  if (flags & kAttrMimeType) {
    if (!GetString(&a.mime_type, &at, end)) return false;
    a.valid |= kAttrMimeType;
  }
  if (flags & kAttrLinkCount) {
    if (!GetUint32(&a.link_count, &at, end)) return false;
    a.valid |= kAttrLinkCount;
  }
  if (flags & kAttrUntranslatedName) {
    if (!GetString(&a.untranslated_name, &at, end)) return false;
    a.valid |= kAttrUntranslatedName;
  }
  if (flags & kAttrExtended) {
    std::uint32_t count = 0;
    if (!GetUint32(&count, &at, end)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string name, value;
      if (!GetString(&name, &at, end) || !GetString(&value, &at, end)) return false;
      a.extended[name] = value;
    }
  }
  *out = std::move(a);
  *cursor = at;
  return true;
}

bool ReadNameList(std::vector<SftpNameEntry>* out, const std::uint8_t** cursor, const std::uint8_t* end,
                  std::uint32_t version) {
  const std::uint8_t* at = *cursor;
  std::uint32_t count = 0;
  if (!GetUint32(&count, &at, end) || count == 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    SftpNameEntry entry;
    if (!GetString(&entry.name, &at, end)) return false;
    std::string long_name;
    if (version <= 3 && !GetString(&long_name, &at, end)) return false;
    if (!ReadAttributes(&entry.attributes, &at, end, version)) return false;
    out->push_back(std::move(entry));
  }
  *cursor = at;
  return true;
}

}  // namespace SSH
