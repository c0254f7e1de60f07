// Security descriptors in their two forms and the access check against the
// calling thread's token.
#include "platform/win32/kernel/security_descriptor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/base/le.h"
#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform {
namespace {

constexpr std::size_t kHeaderSize = 20;
// Stands for an unknown size. It is far above the largest SID or ACL, whose lengths come from an
// 8-bit count and a 16-bit field, so with it the parts are bounded by their own lengths alone.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max() / 2;

// Copies one SID, whose length follows from its second byte: 8 bytes plus 4 for each
// sub-authority, so two of them make 16. The 8 available bytes are checked before the count is
// read, and `out` changes only on success.
bool ReadSid(const BYTE* at, std::size_t available, std::vector<BYTE>* out) {
  if (available < 8 || at[0] != SID_REVISION || at[1] > SID_MAX_SUB_AUTHORITIES) return false;
  std::size_t size = 8 + 4 * static_cast<std::size_t>(at[1]);
  if (size > available) return false;
  out->assign(at, at + size);
  return true;
}

// An ACL holds together when its entries fit its size and each allow or
// deny entry carries a whole SID.
bool ReadAcl(const BYTE* at, std::size_t available, std::vector<BYTE>* out) {
  if (available < 8 || at[0] < 2 || at[0] > 4) return false;
  std::size_t size = GetLe16(at + 2);
  std::size_t count = GetLe16(at + 4);
  if (size < 8 || size > available) return false;
  std::size_t pos = 8;
  for (std::size_t i = 0; i < count; ++i) {
    // The 4-byte entry header must fit before its size field is read.
    if (pos + 4 > size) return false;
    std::size_t ace_size = GetLe16(at + pos + 2);
    // A size under 4 would not even cover the entry's own header. Entries of other types pass with
    // this size check alone.
    if (ace_size < 4 || pos + ace_size > size) return false;
    BYTE type = at[pos];
    if (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE) {
      std::vector<BYTE> sid;
      // The SID starts after the header and the 4-byte mask, and may be shorter than the room left
      // in the entry.
      if (ace_size < 8 || !ReadSid(at + pos + 8, ace_size - 8, &sid)) return false;
    }
    pos += ace_size;
  }
  // Copies the stated size, including unused space after the last entry.
  out->assign(at, at + size);
  return true;
}

// Where the parts start and how many bytes each may use. Both descriptor forms are brought to this
// shape so that Fill can check them alike; a null pointer is a missing part.
struct Located {
  const BYTE* owner;
  const BYTE* group;
  const BYTE* dacl;
  std::size_t owner_room, group_room, dacl_room;
};

bool Fill(const Located& at, WORD control, SecurityParts* parts) {
  // Collects into a local, so the caller's parts stay as they were when a later part proves
  // invalid.
  SecurityParts out;
  if (at.owner != nullptr && !ReadSid(at.owner, at.owner_room, &out.owner)) return false;
  if (at.group != nullptr && !ReadSid(at.group, at.group_room, &out.group)) return false;
  out.dacl_present = (control & SE_DACL_PRESENT) != 0;
  // The control flag decides: a DACL pointer without it is ignored, and the flag with a null
  // pointer leaves `dacl` empty, which is the null DACL.
  if (out.dacl_present && at.dacl != nullptr && !ReadAcl(at.dacl, at.dacl_room, &out.dacl)) return false;
  // These flags describe the form read, and MakeSelfRelative sets the first two again as needed.
  // The SACL flag goes because no SACL is kept.
  out.control = static_cast<WORD>(control & ~(SE_DACL_PRESENT | SE_SELF_RELATIVE | SE_SACL_PRESENT));
  *parts = std::move(out);
  return true;
}

// Offsets of a self-relative block; `size` bounds them when it is known.
bool ReadRelative(const BYTE* block, std::size_t size, SecurityParts* parts) {
  if (size < kHeaderSize || block[0] != SECURITY_DESCRIPTOR_REVISION) return false;
  WORD control = GetLe16(block + 2);
  if (!(control & SE_SELF_RELATIVE)) return false;
  Located at{};
  const BYTE** slots[] = {&at.owner, &at.group, &at.dacl};
  std::size_t* rooms[] = {&at.owner_room, &at.group_room, &at.dacl_room};
  // The offset at 12, the SACL's, is not read.
  const std::size_t offsets[] = {GetLe32(block + 4), GetLe32(block + 8), GetLe32(block + 16)};
  for (int i = 0; i < 3; ++i) {
    if (offsets[i] == 0) continue;
    // A part may not overlap the header or start at or past the end. What remains behind the
    // offset becomes the part's room.
    if (offsets[i] < kHeaderSize || offsets[i] >= size) return false;
    *slots[i] = block + offsets[i];
    *rooms[i] = size - offsets[i];
  }
  return Fill(at, control, parts);
}

bool SameSid(const std::vector<BYTE>& a, const BYTE* b, std::size_t b_size) {
  // Lengths are compared first, so std::equal does not run past `b`.
  return a.size() == b_size && std::equal(a.begin(), a.end(), b);
}

}  // namespace

bool ReadSecurityDescriptor(const void* descriptor, SecurityParts* parts) {
  if (descriptor == nullptr) return false;
  auto* bytes = static_cast<const BYTE*>(descriptor);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return false;
  WORD control = GetLe16(bytes + 2);
  // The block's size is unknown here, so the parts' own length fields bound the reading.
  if (control & SE_SELF_RELATIVE) return ReadRelative(bytes, kUnbounded, parts);
  // The absolute form is this layer's own structure in memory.
  auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
  Located at{static_cast<const BYTE*>(sd->Owner), static_cast<const BYTE*>(sd->Group),
             reinterpret_cast<const BYTE*>(sd->Dacl), kUnbounded, kUnbounded, kUnbounded};
  return Fill(at, sd->Control, parts);
}

bool ReadSelfRelative(const std::vector<BYTE>& block, SecurityParts* parts) {
  return ReadRelative(block.data(), block.size(), parts);
}

std::vector<BYTE> MakeSelfRelative(const SecurityParts& parts) {
  std::vector<BYTE> block(kHeaderSize, 0);
  block[0] = SECURITY_DESCRIPTOR_REVISION;
  WORD control = static_cast<WORD>(parts.control | SE_SELF_RELATIVE | (parts.dacl_present ? SE_DACL_PRESENT : 0));
  SetLe16(&block[2], control);
  // The order Windows lays them out in: DACL, owner, group.
  auto place = [&](const std::vector<BYTE>& part, std::size_t slot) {
    if (part.empty()) return;
    // The offset is the block's size before the part is appended. A 28-byte DACL lands at 20, a
    // 16-byte owner after it at 48, and the group at 64.
    SetLe32(&block[slot], static_cast<DWORD>(block.size()));
    block.insert(block.end(), part.begin(), part.end());
  };
  // A null DACL appends nothing and keeps offset 0, while the present flag is already set;
  // ReadRelative turns that pair back into a null DACL.
  if (parts.dacl_present) place(parts.dacl, 16);
  place(parts.owner, 4);
  place(parts.group, 8);
  return block;
}

std::vector<BYTE> MakeAcl(const std::vector<AceSpec>& entries) {
  std::vector<BYTE> acl(8, 0);
  for (const AceSpec& e : entries) {
    acl.push_back(e.type);
    acl.push_back(e.flags);
    // The entry's size covers the 8 bytes of header and mask as well as the SID: 20 for a 12-byte
    // SID.
    PutLe16(&acl, static_cast<WORD>(8 + e.sid.size()));
    PutLe32(&acl, e.mask);
    acl.insert(acl.end(), e.sid.begin(), e.sid.end());
  }
  acl[0] = ACL_REVISION;
  // The size is known only once the entries are in. One entry with a 12-byte SID gives 8 + 20 =
  // 28.
  SetLe16(&acl[2], static_cast<WORD>(acl.size()));
  SetLe16(&acl[4], static_cast<WORD>(entries.size()));
  return acl;
}

// Replaces the four generic bits with the object's own rights. Other bits, MAXIMUM_ALLOWED among
// them, pass through unchanged.
DWORD MapGenericRights(DWORD access, const GenericMapping& mapping) {
  DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= mapping.read;
  if (access & GENERIC_WRITE) mapped |= mapping.write;
  if (access & GENERIC_EXECUTE) mapped |= mapping.execute;
  if (access & GENERIC_ALL) mapped |= mapping.all;
  return mapped;
}

DWORD CheckAccess(const SecurityParts& descriptor, DWORD desired, const GenericMapping& mapping, DWORD* granted) {
  desired = MapGenericRights(desired, mapping);
  const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
  // This bit is a request, not a right. Left in, it would count as a missing right in the final
  // comparison.
  desired &= ~MAXIMUM_ALLOWED;
  const TokenIdentity identity = CurrentTokenIdentity();
  // Whether an entry's SID speaks for the token. A deny-only group counts for deny entries alone,
  // and a group that is neither deny-only nor enabled is passed over.
  auto matches = [&](const BYTE* sid, std::size_t size, bool deny) {
    if (SameSid(identity.user, sid, size)) return true;
    for (const auto& g : identity.groups) {
      if (!SameSid(g.sid, sid, size)) continue;
      if (g.attributes & SE_GROUP_USE_FOR_DENY_ONLY) {
        if (deny) return true;
      } else if (g.attributes & SE_GROUP_ENABLED) {
        return true;
      }
    }
    return false;
  };

  DWORD allowed = 0;
  if (desired & ACCESS_SYSTEM_SECURITY) {
    if (!CurrentTokenHasPrivilegeEnabled(u"SeSecurityPrivilege")) return ERROR_PRIVILEGE_NOT_HELD;
    allowed |= ACCESS_SYSTEM_SECURITY;
  }
  if ((desired & WRITE_OWNER) && CurrentTokenHasPrivilegeEnabled(u"SeTakeOwnershipPrivilege")) allowed |= WRITE_OWNER;
  // Done before the DACL is walked: rights already in `allowed` cannot be denied by an entry, so
  // the owner keeps these two whatever the DACL says.
  if (!descriptor.owner.empty() && matches(descriptor.owner.data(), descriptor.owner.size(), false)) {
    allowed |= READ_CONTROL | WRITE_DAC;
  }
  if (!descriptor.dacl_present || descriptor.dacl.empty()) {
    // Only the rights in the mapping are added, so a requested bit outside them is still refused
    // below.
    allowed |= mapping.all;
  } else {
    DWORD denied = 0;
    const std::vector<BYTE>& acl = descriptor.dacl;
    std::size_t count = GetLe16(&acl[4]);
    std::size_t pos = 8;
    for (std::size_t i = 0; i < count && pos + 8 <= acl.size(); ++i) {
      BYTE type = acl[pos];
      BYTE flags = acl[pos + 1];
      std::size_t ace_size = GetLe16(&acl[pos + 2]);
      DWORD mask = MapGenericRights(GetLe32(&acl[pos + 4]), mapping);
      const BYTE* sid = &acl[pos + 8];
      std::size_t sid_size = 8 + 4 * static_cast<std::size_t>(sid[1]);
      if (!(flags & INHERIT_ONLY_ACE)) {
        // Masking with the opposite set makes the first decision stand. Denying write and then
        // allowing read and write leaves read; in the other order both stay allowed.
        if (type == ACCESS_ALLOWED_ACE_TYPE && matches(sid, sid_size, false)) allowed |= mask & ~denied;
        if (type == ACCESS_DENIED_ACE_TYPE && matches(sid, sid_size, true)) denied |= mask & ~allowed;
      }
      pos += ace_size;
    }
  }
  if ((desired & ~allowed) != 0) return ERROR_ACCESS_DENIED;
  // With MAXIMUM_ALLOWED alone `desired` is now 0 and passes the test above, so a token without
  // any right has to be refused here.
  if (maximum && allowed == 0) return ERROR_ACCESS_DENIED;
  *granted = maximum ? (allowed | desired) : desired;
  return 0;
}

bool CurrentTokenMayOwn(const std::vector<BYTE>& sid) {
  // Asked first, as with this privilege the token's user and groups do not matter.
  if (CurrentTokenHasPrivilegeEnabled(u"SeRestorePrivilege")) return true;
  const TokenIdentity identity = CurrentTokenIdentity();
  if (identity.user == sid) return true;
  for (const auto& g : identity.groups) {
    if (g.sid == sid && (g.attributes & SE_GROUP_OWNER)) return true;
  }
  return false;
}

}  // namespace platform
