// SFTP file attributes (ATTRS) of protocol versions 3 to 6, read into one
// record of version 6's shape, and the entry lists of SSH_FXP_NAME replies.
//
//   SSH::SftpAttributes attributes;
//   const std::uint8_t* at = reply + 5;
//   if (SSH::ReadAttributes(&attributes, &at, reply + length, version)) ...
//   if (attributes.valid & SSH::kAttrPermissions) mode = attributes.permissions;
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace SSH {

// The attribute flag bits, in version 6's numbering (version 3's UIDGID and
// ACMODTIME are read into the owner/group and the two times).
inline constexpr std::uint32_t kAttrSize = 0x00000001;
inline constexpr std::uint32_t kAttrUidGid = 0x00000002;
inline constexpr std::uint32_t kAttrPermissions = 0x00000004;
inline constexpr std::uint32_t kAttrAccessTime = 0x00000008;
inline constexpr std::uint32_t kAttrCreateTime = 0x00000010;
inline constexpr std::uint32_t kAttrModifyTime = 0x00000020;
inline constexpr std::uint32_t kAttrAcl = 0x00000040;
inline constexpr std::uint32_t kAttrOwnerGroup = 0x00000080;
inline constexpr std::uint32_t kAttrSubsecondTimes = 0x00000100;
inline constexpr std::uint32_t kAttrBits = 0x00000200;
inline constexpr std::uint32_t kAttrAllocationSize = 0x00000400;
inline constexpr std::uint32_t kAttrTextHint = 0x00000800;
inline constexpr std::uint32_t kAttrMimeType = 0x00001000;
inline constexpr std::uint32_t kAttrLinkCount = 0x00002000;
inline constexpr std::uint32_t kAttrUntranslatedName = 0x00004000;
inline constexpr std::uint32_t kAttrChangeTime = 0x00008000;
inline constexpr std::uint32_t kAttrExtended = 0x80000000;

struct SftpTime {
  std::int64_t seconds = 0;  // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;
};

struct SftpAttributes {
  std::uint32_t valid = 0;  // which fields hold values (the bits above)
  std::uint8_t type = 0;    // SSH_FILEXFER_TYPE; 0 from a version 3 server
  std::uint64_t size = 0;
  std::uint64_t allocation_size = 0;
  std::string owner;
  std::string group;
  std::uint32_t permissions = 0;  // POSIX mode bits with the file type
  SftpTime access_time;
  SftpTime creation_time;
  SftpTime modification_time;
  std::string acl;
  std::uint32_t attribute_bits = 0;
  std::uint32_t attribute_bits_valid = 0;
  std::uint8_t text_hint = 0;
  std::string mime_type;
  std::uint32_t link_count = 0;
  std::string untranslated_name;
  std::map<std::string, std::string> extended;
};

struct SftpNameEntry {
  std::string name;  // the bytes as the server sent them
  SftpAttributes attributes;
};

// Reads the ATTRS at the cursor as `version` lays them out and moves the
// cursor past them. False, with `out` unchanged, when they are cut short or
// carry a flag the version does not define; version 6's change time is read
// and not kept.
bool ReadAttributes(SftpAttributes* out, const std::uint8_t** cursor, const std::uint8_t* end, std::uint32_t version);

// Reads an SSH_FXP_NAME body (count, then the entries) and appends the
// entries as they are read. False on a count of 0 or any entry that does
// not parse; the entries read before it stay in the list.
bool ReadNameList(std::vector<SftpNameEntry>* out, const std::uint8_t** cursor, const std::uint8_t* end,
                  std::uint32_t version);

}  // namespace SSH
