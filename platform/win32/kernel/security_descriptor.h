// Security descriptors of the layer's securable objects: reading both
// Windows forms, writing the self-relative one, and the access check of the
// calling thread's token against a descriptor.
//
// The absolute form is SECURITY_DESCRIPTOR of token.h (pointers to the SIDs
// and ACLs); the self-relative form is one block: a 20-byte header
// (revision, Sbz1, control, then the little-endian offsets of owner, group,
// SACL and DACL, 0 for none) followed by the parts. Objects store the
// self-relative form.
//
//   platform::SecurityParts parts;
//   if (!platform::ReadSecurityDescriptor(caller_descriptor, &parts)) return ERROR_INVALID_SECURITY_DESCR;
//   DWORD granted;
//   DWORD error = platform::CheckAccess(parts, desired, platform::kKeyMapping, &granted);
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win32/kernel/token.h"
#include "platform/win32/kernel/types.h"

namespace platform {

// The parts of a descriptor. An empty owner or group is absent. A present
// DACL with no bytes is a null DACL (everyone is granted everything); a
// present DACL of an 8-byte header and no entries grants nothing.
struct SecurityParts {
  std::vector<BYTE> owner;
  std::vector<BYTE> group;
  bool dacl_present = false;
  std::vector<BYTE> dacl;
  WORD control = 0;  // the flags besides SE_DACL_PRESENT and SE_SELF_RELATIVE
};

// Reads a descriptor in either form, taking the caller's memory as Windows
// does (its size is what its parts say). False when it is not a valid one:
// wrong revision, a SID or an ACL that does not hold together.
bool ReadSecurityDescriptor(const void* descriptor, SecurityParts* parts);
// Reads a stored self-relative descriptor, every offset checked against the
// block's size.
bool ReadSelfRelative(const std::vector<BYTE>& block, SecurityParts* parts);
std::vector<BYTE> MakeSelfRelative(const SecurityParts& parts);

// An ACL block of the given entries, in order.
struct AceSpec {
  BYTE type;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  BYTE flags;
  DWORD mask;
  std::vector<BYTE> sid;
};
std::vector<BYTE> MakeAcl(const std::vector<AceSpec>& entries);

// What the generic rights mean for one kind of object.
struct GenericMapping {
  DWORD read;
  DWORD write;
  DWORD execute;
  DWORD all;
};
DWORD MapGenericRights(DWORD access, const GenericMapping& mapping);

// The access check of the calling thread's effective token (its
// impersonation token, else the process token). `desired` may hold generic
// rights and MAXIMUM_ALLOWED. The owner is granted READ_CONTROL and
// WRITE_DAC; an enabled take-ownership privilege grants WRITE_OWNER;
// ACCESS_SYSTEM_SECURITY needs the security privilege. Entries apply in
// order, a right decided by an earlier entry staying decided; deny entries
// also match deny-only groups. Returns 0 with the granted rights, or
// ERROR_ACCESS_DENIED or ERROR_PRIVILEGE_NOT_HELD.
DWORD CheckAccess(const SecurityParts& descriptor, DWORD desired, const GenericMapping& mapping, DWORD* granted);

// Whether the calling thread's token may make `sid` an object's owner: its
// user, one of its groups marked SE_GROUP_OWNER, or any SID with the restore
// privilege enabled.
bool CurrentTokenMayOwn(const std::vector<BYTE>& sid);

}  // namespace platform
