// Tokens, SIDs, privileges, ACLs and security descriptors of the simulated
// machine.
#include "platform/win32/kernel/token.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"

namespace platform {
namespace {

// The privileges Windows knows, by LUID (their values on Windows).
constexpr const char16_t* kPrivilegeNames[] = {
    u"SeCreateTokenPrivilege",        u"SeAssignPrimaryTokenPrivilege", u"SeLockMemoryPrivilege",
    u"SeIncreaseQuotaPrivilege",      u"SeMachineAccountPrivilege",     u"SeTcbPrivilege",
    u"SeSecurityPrivilege",           u"SeTakeOwnershipPrivilege",      u"SeLoadDriverPrivilege",
    u"SeSystemProfilePrivilege",      u"SeSystemtimePrivilege",         u"SeProfileSingleProcessPrivilege",
    u"SeIncreaseBasePriorityPrivilege", u"SeCreatePagefilePrivilege",   u"SeCreatePermanentPrivilege",
    u"SeBackupPrivilege",             u"SeRestorePrivilege",            u"SeShutdownPrivilege",
    u"SeDebugPrivilege",              u"SeAuditPrivilege",              u"SeSystemEnvironmentPrivilege",
    u"SeChangeNotifyPrivilege",       u"SeRemoteShutdownPrivilege",     u"SeUndockPrivilege",
    u"SeSyncAgentPrivilege",          u"SeEnableDelegationPrivilege",   u"SeManageVolumePrivilege",
    u"SeImpersonatePrivilege",        u"SeCreateGlobalPrivilege",       u"SeTrustedCredManAccessPrivilege",
    u"SeRelabelPrivilege",            u"SeIncreaseWorkingSetPrivilege", u"SeTimeZonePrivilege",
    u"SeCreateSymbolicLinkPrivilege",
};
// A privilege's LUID is its place in kPrivilegeNames plus this: SeCreateTokenPrivilege is 0 + 2 =
// 2 and SeDebugPrivilege is 18 + 2 = 20. Inserting or moving a name would therefore renumber the
// ones after it.
constexpr DWORD kFirstPrivilegeLuid = 2;

// Searches without regard to case. *luid is written only on a match, so callers must look at the
// result before they use it.
bool PrivilegeLuid(std::u16string_view name, DWORD* luid) {
  for (std::size_t i = 0; i < std::size(kPrivilegeNames); ++i) {
    if (EqualsNoCase(name, kPrivilegeNames[i])) {
      *luid = kFirstPrivilegeLuid + static_cast<DWORD>(i);
      return true;
    }
  }
  return false;
}

// Eight fixed bytes (revision, count, six of authority) and four for each sub-authority, whose
// count is in byte 1. A SID with two sub-authorities, such as {32, 544}, takes 8 + 4 * 2 = 16
// bytes. The count is taken as it stands, so the SID must be well formed.
std::size_t SidSize(const BYTE* sid) { return 8 + 4 * static_cast<std::size_t>(sid[1]); }

// The state of a token, shared through shared_ptr by the handles opened on it and the threads that
// impersonate it. A privilege adjusted through one handle is therefore seen through the others;
// Copy is the way to get an independent token. The mutex guards the fields below it and is not
// recursive, so a method that locks it must not be called with it held.
struct TokenData {
  struct Group {
    std::vector<BYTE> sid;
    DWORD attributes;
  };
  struct Privilege {
    DWORD luid;
    DWORD attributes;
  };
  std::mutex mutex;
  TOKEN_TYPE type = TokenPrimary;
  std::vector<BYTE> user;
  std::vector<Group> groups;
  std::vector<Privilege> privileges;

  // Takes no lock: the caller holds the mutex or is still the sole owner. The type is left as it
  // was, and a privilege whose name isn't in kPrivilegeNames is left out.
  void Assign(const TokenSpec& spec) {
    user = spec.user;
    groups.clear();
    for (const auto& g : spec.groups) groups.push_back({g.sid, g.attributes});
    privileges.clear();
    for (const auto& p : spec.privileges) {
      DWORD luid;
      if (PrivilegeLuid(p.name, &luid)) privileges.push_back({luid, p.attributes});
    }
  }
  // Locks the source only, since nobody else can reach the new object yet. The caller must not
  // hold the source's mutex.
  std::shared_ptr<TokenData> Copy(TOKEN_TYPE new_type) {
    auto copy = std::make_shared<TokenData>();
    std::lock_guard lock(mutex);
    copy->type = new_type;
    copy->user = user;
    copy->groups = groups;
    copy->privileges = privileges;
    return copy;
  }
};

// What a token handle refers to: shared token data plus the access granted when this handle was
// opened. Two handles to one token can thus allow different operations.
class TokenObject : public KernelObject {
 public:
  TokenObject(std::shared_ptr<TokenData> data, DWORD access) : data_(std::move(data)), access_(access) {}
  const char* KindName() const override { return "Token"; }
  const std::shared_ptr<TokenData>& data() const { return data_; }
  // Every wanted bit must have been granted; having one of two is not enough.
  bool Allows(DWORD wanted) const { return (access_ & wanted) == wanted; }

 private:
  std::shared_ptr<TokenData> data_;
  DWORD access_;
};

// Built as an elevated administrator on first use. Tests refill the data behind this pointer
// instead of replacing the pointer, so handles that are already open follow the change.
std::shared_ptr<TokenData>& ProcessToken() {
  static std::shared_ptr<TokenData> token = [] {
    auto t = std::make_shared<TokenData>();
    t->Assign(TokenSpec::ElevatedAdministrator());
    return t;
  }();
  return token;
}

// The token this thread impersonates, or empty when it acts as the process. Holding a shared_ptr
// keeps the token alive after the handle it came from is closed. A new thread starts with none.
thread_local std::shared_ptr<TokenData> t_impersonation;

std::shared_ptr<TokenData> EffectiveToken() {
  return t_impersonation ? t_impersonation : ProcessToken();
}

// A request for the maximum gets full access. Other bits are kept as given, and Allows compares
// them bit for bit.
DWORD MapTokenAccess(DWORD access) {
  if (access & MAXIMUM_ALLOWED) return TOKEN_ALL_ACCESS;
  return access;
}

// The common end of OpenProcessToken, OpenThreadToken and DuplicateTokenEx. They check the token
// pointer before they come here, because it is written without a test.
BOOL OpenToken(std::shared_ptr<TokenData> data, DWORD access, PHANDLE token) {
  *token = HandleTable::Instance().Insert(std::make_shared<TokenObject>(std::move(data), MapTokenAccess(access)));
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Writes a SID at *offset of an information block, 4-aligned.
PSID PlaceSid(BYTE* block, std::size_t* offset, const std::vector<BYTE>& sid) {
  // The caller has already made room. sid_room in GetTokenInformation rounds sizes the same way as
  // the step below, and the two must stay in agreement or the last SID could run past the block.
  BYTE* at = block + *offset;
  std::memcpy(at, sid.data(), sid.size());
  *offset += (sid.size() + 3) & ~std::size_t{3};
  // Points into the caller's block, so the address is good only while that block stays in place.
  return at;
}

// Despite the name this gives the binary form, under authority 5: {32, 544} is the SID written
// S-1-5-32-544.
std::vector<BYTE> SidString(std::initializer_list<DWORD> subs) { return MakeSid(5, subs); }

// The caller holds the token's mutex. The user's own SID counts at once, but a group counts only
// while it is enabled and not kept for deny entries. So the administrators group of
// FilteredAdministrator gives false here, although the token lists it.
bool IsMember(const TokenData& t, const BYTE* sid) {
  std::size_t n = SidSize(sid);
  auto same = [&](const std::vector<BYTE>& s) { return s.size() == n && std::memcmp(s.data(), sid, n) == 0; };
  if (same(t.user)) return true;
  for (const auto& g : t.groups) {
    if (same(g.sid) && (g.attributes & SE_GROUP_ENABLED) && !(g.attributes & SE_GROUP_USE_FOR_DENY_ONLY)) return true;
  }
  return false;
}

}  // namespace

// Builds the binary SID with the byte orders Windows uses: the authority has its high byte first,
// the sub-authorities their low byte first. Authority 5 becomes 00 00 00 00 00 05, and
// sub-authority 544 (0x220) becomes 20 02 00 00.
std::vector<BYTE> MakeSid(std::uint64_t authority, std::initializer_list<DWORD> sub_authorities) {
  std::vector<BYTE> sid;
  sid.push_back(SID_REVISION);
  sid.push_back(static_cast<BYTE>(sub_authorities.size()));
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<BYTE>(authority >> shift));
  for (DWORD s : sub_authorities) PutLe32(&sid, s);
  return sid;
}

namespace {
// The last sub-authority of the default user. StandardUser takes the next number, 1001, which
// makes it a different account with the same machine part.
constexpr DWORD kUserRid = 1000;
std::vector<BYTE> DefaultUserSid() { return SidString({21, 1357902468u, 2468013579u, 3692581470u, kUserRid}); }
void CommonGroups(std::vector<TokenSpec::Group>* groups) {
  constexpr DWORD kOn = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
  groups->push_back({MakeSid(1, {0}), kOn});           // Everyone
  groups->push_back({SidString({32, 545}), kOn});      // BUILTIN\Users
  groups->push_back({SidString({4}), kOn});            // INTERACTIVE
  groups->push_back({SidString({11}), kOn});           // Authenticated Users
}
// Attributes of 0 mean that the privilege is held but switched off. AdjustTokenPrivileges can
// switch it on, whereas one that is absent from the list can't be gained that way.
std::vector<TokenSpec::Privilege> StandardPrivileges() {
  return {{u"SeShutdownPrivilege", 0},
          {u"SeChangeNotifyPrivilege", SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT},
          {u"SeUndockPrivilege", 0},
          {u"SeIncreaseWorkingSetPrivilege", 0},
          {u"SeTimeZonePrivilege", 0}};
}
}  // namespace

// The default identity of the process. Its administrators group is enabled, and most of the extra
// privileges are held but off, so a program has to enable SeDebugPrivilege, for example, before
// CurrentTokenHasPrivilegeEnabled reports it.
TokenSpec TokenSpec::ElevatedAdministrator() {
  TokenSpec t;
  t.user = DefaultUserSid();
  CommonGroups(&t.groups);
  t.groups.push_back({SidString({32, 544}), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED |
                                                SE_GROUP_OWNER});
  t.privileges = StandardPrivileges();
  for (const char16_t* name : {u"SeSecurityPrivilege", u"SeTakeOwnershipPrivilege", u"SeLoadDriverPrivilege",
                               u"SeBackupPrivilege", u"SeRestorePrivilege", u"SeDebugPrivilege",
                               u"SeSystemEnvironmentPrivilege", u"SeManageVolumePrivilege",
                               u"SeCreateSymbolicLinkPrivilege"}) {
    t.privileges.push_back({name, 0});
  }
  t.privileges.push_back({u"SeImpersonatePrivilege", SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT});
  t.privileges.push_back({u"SeCreateGlobalPrivilege", SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT});
  return t;
}

// The same user as the elevated token, but with the administrators group usable for deny entries
// only and without the extra privileges. This is how an administrator's token looks on Windows
// before elevation.
TokenSpec TokenSpec::FilteredAdministrator() {
  TokenSpec t;
  t.user = DefaultUserSid();
  CommonGroups(&t.groups);
  t.groups.push_back({SidString({32, 544}), SE_GROUP_USE_FOR_DENY_ONLY});
  t.privileges = StandardPrivileges();
  return t;
}

TokenSpec TokenSpec::StandardUser() {
  TokenSpec t;
  t.user = SidString({21, 1357902468u, 2468013579u, 3692581470u, kUserRid + 1});
  CommonGroups(&t.groups);
  t.privileges = StandardPrivileges();
  return t;
}

// Refills the existing data under its lock, so open process token handles see the new identity.
// Tokens duplicated earlier keep the old one.
void SetProcessTokenForTesting(const TokenSpec& spec) {
  auto& t = ProcessToken();
  std::lock_guard lock(t->mutex);
  t->Assign(spec);
}

HANDLE CreateTokenForTesting(const TokenSpec& spec, TOKEN_TYPE type) {
  auto t = std::make_shared<TokenData>();
  t->Assign(spec);
  // Assign doesn't touch the type, so it is set separately; without this the token would stay
  // primary.
  t->type = type;
  return HandleTable::Instance().Insert(std::make_shared<TokenObject>(std::move(t), TOKEN_ALL_ACCESS));
}

// Clears impersonation on the calling thread alone; other threads keep theirs, because the pointer
// is thread-local.
void ResetTokensForTesting() {
  SetProcessTokenForTesting(TokenSpec::ElevatedAdministrator());
  t_impersonation.reset();
}

// Looks at the impersonated token first and the process token otherwise. An unknown name, a
// privilege that isn't held and one that is held but off all give false.
bool CurrentTokenHasPrivilegeEnabled(std::u16string_view name) {
  DWORD luid;
  if (!PrivilegeLuid(name, &luid)) return false;
  auto t = EffectiveToken();
  std::lock_guard lock(t->mutex);
  for (const auto& p : t->privileges) {
    if (p.luid == luid) return (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return false;
}

// The SIDs are copied under the lock, so the result stays consistent even if the token changes
// afterwards.
TokenIdentity CurrentTokenIdentity() {
  auto t = EffectiveToken();
  std::lock_guard lock(t->mutex);
  TokenIdentity identity;
  identity.user = t->user;
  for (const auto& g : t->groups) identity.groups.push_back({g.sid, g.attributes});
  return identity;
}

}  // namespace platform

using namespace platform;

// --- SIDs ------------------------------------------------------------------

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                     DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                     PSID* sid) {
  if (auto fault = CheckFault("AllocateAndInitializeSid")) return Fail(*fault);
  if (authority == nullptr || sid == nullptr || count > 8) return Fail(ERROR_INVALID_PARAMETER);
  // Gathers the eight parameters so that they can be indexed; those from count on are ignored.
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // Comes from malloc because FreeSid gives it back with free; the two must be changed together.
  auto* bytes = static_cast<BYTE*>(std::malloc(8 + 4 * static_cast<std::size_t>(count)));
  if (bytes == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  bytes[0] = SID_REVISION;
  bytes[1] = count;
  std::memcpy(bytes + 2, authority->Value, 6);
  for (BYTE i = 0; i < count; ++i) SetLe32(bytes + 8 + 4 * i, subs[i]);
  *sid = bytes;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

PVOID WINAPI FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

// Checks the revision and the count, not whether the memory behind them is long enough. The last
// error is set on failure and left alone on success.
BOOL WINAPI IsValidSid(PSID sid) {
  if (sid == nullptr) return Fail(ERROR_INVALID_SID);
  auto* b = static_cast<const BYTE*>(sid);
  if (b[0] != SID_REVISION || b[1] > SID_MAX_SUB_AUTHORITIES) return Fail(ERROR_INVALID_SID);
  return TRUE;
}

DWORD WINAPI GetLengthSid(PSID sid) { return static_cast<DWORD>(SidSize(static_cast<const BYTE*>(sid))); }

BOOL WINAPI EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return FALSE;
  // Clears the last error so that FALSE can be read: ERROR_SUCCESS means two valid but different
  // SIDs, ERROR_INVALID_SID that one of them was malformed.
  SetLastErrorInternal(ERROR_SUCCESS);
  std::size_t n = SidSize(static_cast<const BYTE*>(a));
  return n == SidSize(static_cast<const BYTE*>(b)) && std::memcmp(a, b, n) == 0;
}

BOOL WINAPI CopySid(DWORD size, PSID destination, PSID source) {
  if (!IsValidSid(source)) return FALSE;
  std::size_t n = SidSize(static_cast<const BYTE*>(source));
  // Tested before the copy, so a short destination is left unchanged.
  if (size < n) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(destination, source, n);
  return TRUE;
}

PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID sid) {
  // A pointer into the SID itself, past the revision and count bytes. It lives no longer than the
  // SID, and writing through it changes the SID.
  return reinterpret_cast<PSID_IDENTIFIER_AUTHORITY>(static_cast<BYTE*>(sid) + 2);
}

PUCHAR WINAPI GetSidSubAuthorityCount(PSID sid) { return static_cast<BYTE*>(sid) + 1; }

// The index isn't compared with the count, so the caller must keep it below the value
// GetSidSubAuthorityCount points to.
DWORD* WINAPI GetSidSubAuthority(PSID sid, DWORD index) {
  // SIDs are made 4-aligned by every allocator here; the host is little-endian
  // like x86, so the DWORD view equals the stored bytes.
  return reinterpret_cast<DWORD*>(static_cast<BYTE*>(sid) + 8 + 4 * static_cast<std::size_t>(index));
}

// --- Tokens ----------------------------------------------------------------

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (auto fault = CheckFault("OpenProcessToken")) return Fail(*fault);
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Compares handle values, so just what GetCurrentProcess returns is accepted.
  if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
  return OpenToken(ProcessToken(), access, token);
}

BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token) {
  (void)open_as_self;
  if (auto fault = CheckFault("OpenThreadToken")) return Fail(*fault);
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (thread != GetCurrentThread()) return Fail(ERROR_INVALID_HANDLE);
  // Callers commonly take this error as the sign to fall back on OpenProcessToken, so it has to
  // stay distinct from the other failures.
  if (!t_impersonation) return Fail(ERROR_NO_TOKEN);
  return OpenToken(t_impersonation, access, token);
}

// Works in two passes, first the size and then the contents, under one lock. If the lock were
// dropped in between, the groups or privileges could grow past the size that was checked.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                                DWORD length, PDWORD return_length) {
  if (auto fault = CheckFault("GetTokenInformation")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<TokenObject>(token);
  if (!object) return FALSE;
  if (!object->Allows(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  if (return_length == nullptr) return Fail(ERROR_NOACCESS);
  TokenData& t = *object->data();
  std::lock_guard lock(t.mutex);
  auto sid_room = [](const std::vector<BYTE>& s) { return (s.size() + 3) & ~std::size_t{3}; };
  std::size_t needed;
  switch (information_class) {
    case TokenUser:
      needed = sizeof(TOKEN_USER) + sid_room(t.user);
      break;
    case TokenGroups:
      needed = offsetof(TOKEN_GROUPS, Groups) + t.groups.size() * sizeof(SID_AND_ATTRIBUTES);
      // Rounds up to 8 so that the SIDs start aligned after the array. With 4-byte pointers the
      // array starts at 4 and an entry takes 8, so five groups end at 44 and the first SID goes to
      // 48. The filling pass repeats this rounding and must match it.
      needed = (needed + 7) & ~std::size_t{7};
      for (const auto& g : t.groups) needed += sid_room(g.sid);
      break;
    case TokenPrivileges:
      needed = offsetof(TOKEN_PRIVILEGES, Privileges) + t.privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
      break;
    case TokenType:
      needed = sizeof(TOKEN_TYPE);
      break;
    default:
      return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  }
  *return_length = static_cast<DWORD>(needed);
  // The needed length has been reported by now, so a caller can ask with a null buffer first,
  // allocate, and call again.
  if (information == nullptr || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* block = static_cast<BYTE*>(information);
  switch (information_class) {
    case TokenUser: {
      auto* user = static_cast<TOKEN_USER*>(information);
      std::size_t offset = sizeof(TOKEN_USER);
      user->User.Attributes = 0;
      user->User.Sid = PlaceSid(block, &offset, t.user);
      break;
    }
    case TokenGroups: {
      auto* groups = static_cast<TOKEN_GROUPS*>(information);
      groups->GroupCount = static_cast<DWORD>(t.groups.size());
      std::size_t offset = offsetof(TOKEN_GROUPS, Groups) + t.groups.size() * sizeof(SID_AND_ATTRIBUTES);
      offset = (offset + 7) & ~std::size_t{7};
      for (std::size_t i = 0; i < t.groups.size(); ++i) {
        groups->Groups[i].Attributes = t.groups[i].attributes;
        groups->Groups[i].Sid = PlaceSid(block, &offset, t.groups[i].sid);
      }
      break;
    }
    case TokenPrivileges: {
      auto* privileges = static_cast<TOKEN_PRIVILEGES*>(information);
      privileges->PrivilegeCount = static_cast<DWORD>(t.privileges.size());
      for (std::size_t i = 0; i < t.privileges.size(); ++i) {
        privileges->Privileges[i].Luid = {t.privileges[i].luid, 0};
        privileges->Privileges[i].Attributes = t.privileges[i].attributes;
      }
      break;
    }
    // Only TokenType arrives here, since the first switch has already returned for the classes it
    // doesn't know.
    default:
      *static_cast<TOKEN_TYPE*>(information) = t.type;
      break;
  }
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// Switches privileges that the token holds on or off and can't add any. The data is shared, so the
// effect reaches every handle and thread that uses this token.
BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                                  PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
  if (auto fault = CheckFault("AdjustTokenPrivileges")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<TokenObject>(token);
  if (!object) return FALSE;
  if (!object->Allows(TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
  // The previous state tells the caller what the token holds, so it needs the right to query as
  // well.
  if (previous_state != nullptr && !object->Allows(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  if (!disable_all && new_state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  TokenData& t = *object->data();
  std::lock_guard lock(t.mutex);
  // Work out the changes first, so that a short previous-state buffer
  // changes nothing.
  std::vector<std::pair<std::size_t, DWORD>> changes;  // privilege index, new attributes
  bool all_assigned = true;
  if (disable_all) {
    for (std::size_t i = 0; i < t.privileges.size(); ++i) {
      if (t.privileges[i].attributes & SE_PRIVILEGE_ENABLED) {
        changes.push_back({i, t.privileges[i].attributes & ~SE_PRIVILEGE_ENABLED});
      }
    }
  } else {
    for (DWORD k = 0; k < new_state->PrivilegeCount; ++k) {
      const LUID_AND_ATTRIBUTES& want = new_state->Privileges[k];
      bool found = false;
      for (std::size_t i = 0; i < t.privileges.size(); ++i) {
        // The LUIDs handed out here have a high part of 0, so any other value matches nothing and
        // counts as not assigned.
        if (want.Luid.HighPart != 0 || t.privileges[i].luid != want.Luid.LowPart) continue;
        found = true;
        DWORD now = t.privileges[i].attributes;
        // Takes just the enabled bit from the request. The other attributes, such as enabled by
        // default, stay as they are in the token.
        DWORD next = (want.Attributes & SE_PRIVILEGE_ENABLED) ? (now | SE_PRIVILEGE_ENABLED)
                                                              : (now & ~SE_PRIVILEGE_ENABLED);
        // A privilege already in the wanted state is left out, so the previous state lists what
        // really changed and can be passed back as new_state to undo the call.
        if (next != now) changes.push_back({i, next});
      }
      if (!found) all_assigned = false;
    }
  }
  if (previous_state != nullptr) {
    // Sized by the changes and not by the request: with a 4-byte count and 12 bytes an entry, two
    // changes need 28 bytes.
    std::size_t needed = offsetof(TOKEN_PRIVILEGES, Privileges) + changes.size() * sizeof(LUID_AND_ATTRIBUTES);
    if (return_length != nullptr) *return_length = static_cast<DWORD>(needed);
    if (buffer_length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    previous_state->PrivilegeCount = static_cast<DWORD>(changes.size());
    for (std::size_t c = 0; c < changes.size(); ++c) {
      // These are still the old attributes, because the changes are applied after this block.
      // Applying them earlier would hand back the new state as the previous one.
      const auto& p = t.privileges[changes[c].first];
      previous_state->Privileges[c].Luid = {p.luid, 0};
      previous_state->Privileges[c].Attributes = p.attributes;
    }
  }
  for (const auto& [index, attributes] : changes) t.privileges[index].attributes = attributes;
  // The call succeeds even if some privileges aren't held; the others are still changed. A caller
  // has to read the last error to learn whether it got them all.
  SetLastErrorInternal(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid) {
  if (auto fault = CheckFault("LookupPrivilegeValueW")) return Fail(*fault);
  // A null or empty system name means the local machine.
  if (system_name != nullptr && *system_name != 0) return Fail(ERROR_CALL_NOT_IMPLEMENTED);  // remote systems
  if (name == nullptr || luid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD value;
  if (!PrivilegeLuid(name, &value)) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  *luid = {value, 0};
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid) {
  if (auto fault = CheckFault("LookupPrivilegeValueA")) return Fail(*fault);
  if (system_name != nullptr && *system_name != 0) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Privilege names are ASCII.
  std::u16string wide(name, name + std::strlen(name));
  // The wide function checks luid for null and sets the last error. It also has a fault point of
  // its own, so a fault injected there fails this call too.
  return LookupPrivilegeValueW(nullptr, wide.c_str(), luid);
}

BOOL WINAPI DuplicateTokenEx(HANDLE existing_token, DWORD desired_access, LPSECURITY_ATTRIBUTES attributes,
                             SECURITY_IMPERSONATION_LEVEL impersonation_level, TOKEN_TYPE token_type,
                             PHANDLE new_token) {
  (void)attributes;
  if (auto fault = CheckFault("DuplicateTokenEx")) return Fail(*fault);
  if (new_token == nullptr || impersonation_level < SecurityAnonymous || impersonation_level > SecurityDelegation ||
      (token_type != TokenPrimary && token_type != TokenImpersonation)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto object = HandleTable::Instance().LookupAs<TokenObject>(existing_token);
  if (!object) return FALSE;
  if (!object->Allows(TOKEN_DUPLICATE)) return Fail(ERROR_ACCESS_DENIED);
  // The copy has its own lock and privileges, so adjusting one token leaves the other alone. The
  // new handle gets the access asked for here, whatever the old handle allowed.
  return OpenToken(object->data()->Copy(token_type), desired_access, new_token);
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token) {
  if (auto fault = CheckFault("ImpersonateLoggedOnUser")) return Fail(*fault);
  auto object = HandleTable::Instance().LookupAs<TokenObject>(token);
  if (!object) return FALSE;
  TOKEN_TYPE type;
  {
    // The lock is held just for this read. Copy locks the same mutex further down, and still
    // holding it there would deadlock.
    std::lock_guard lock(object->data()->mutex);
    type = object->data()->type;
  }
  // Copying a primary token takes the right to duplicate, while an impersonation token is used
  // directly and takes the right to impersonate. Both need the right to query.
  DWORD needed = TOKEN_QUERY | (type == TokenPrimary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE);
  if (!object->Allows(needed)) return Fail(ERROR_ACCESS_DENIED);
  // A primary token is impersonated through a copy of its own.
  t_impersonation = type == TokenPrimary ? object->data()->Copy(TokenImpersonation) : object->data();
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token) {
  if (auto fault = CheckFault("SetThreadToken")) return Fail(*fault);
  // A null thread pointer stands for the calling thread, the only one whose token can be set here.
  if (thread != nullptr && *thread != GetCurrentThread()) return Fail(ERROR_INVALID_HANDLE);
  // A null token ends the impersonation, as RevertToSelf does.
  if (token == nullptr) {
    t_impersonation.reset();
    SetLastErrorInternal(ERROR_SUCCESS);
    return TRUE;
  }
  auto object = HandleTable::Instance().LookupAs<TokenObject>(token);
  if (!object) return FALSE;
  if (!object->Allows(TOKEN_IMPERSONATE)) return Fail(ERROR_ACCESS_DENIED);
  {
    std::lock_guard lock(object->data()->mutex);
    // Unlike ImpersonateLoggedOnUser, this makes no copy of a primary token; the caller has to
    // duplicate it as an impersonation token first.
    if (object->data()->type != TokenImpersonation) return Fail(ERROR_BAD_TOKEN_TYPE);
  }
  // Shared and not copied, so later privilege changes through the handle also apply to this
  // thread.
  t_impersonation = object->data();
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI RevertToSelf() {
  if (auto fault = CheckFault("RevertToSelf")) return Fail(*fault);
  t_impersonation.reset();
  return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member) {
  if (auto fault = CheckFault("CheckTokenMembership")) return Fail(*fault);
  // IsValidSid leaves ERROR_INVALID_SID behind, but Fail replaces it, so a malformed SID is
  // reported as an invalid parameter.
  if (is_member == nullptr || !IsValidSid(sid)) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<TokenData> data;
  if (token == nullptr) {
    // Without a handle the thread's effective token is used, and it may be the primary token of
    // the process; the type check below applies to tokens passed in.
    data = EffectiveToken();
  } else {
    auto object = HandleTable::Instance().LookupAs<TokenObject>(token);
    if (!object) return FALSE;
    if (!object->Allows(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    data = object->data();
    // Released at the end of this branch, before the same mutex is locked again for the membership
    // test.
    std::lock_guard lock(data->mutex);
    if (data->type != TokenImpersonation) return Fail(ERROR_NO_IMPERSONATION_TOKEN);
  }
  std::lock_guard lock(data->mutex);
  *is_member = IsMember(*data, static_cast<const BYTE*>(sid)) ? TRUE : FALSE;
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

// --- ACLs and security descriptors ------------------------------------------

DWORD WINAPI SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old_acl, PACL* new_acl) {
  // Errors are the return value here and not the last error, so Fail isn't used in this function.
  if (auto fault = CheckFault("SetEntriesInAclW")) return *fault;
  if (new_acl == nullptr || (count > 0 && entries == nullptr)) return ERROR_INVALID_PARAMETER;
  if (old_acl != nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  struct Ace {
    BYTE type;
    BYTE flags;
    DWORD mask;
    // Borrowed from the caller's entries; the bytes are copied into the ACL before the function
    // returns.
    const BYTE* sid;
  };
  // Two lists, so that the deny entries can be written first whatever order the caller gave.
  // Windows reads an ACL from the front, and an allow entry placed earlier could grant access
  // before the denial is reached.
  std::vector<Ace> denied, allowed;
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& e = entries[i];
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID || e.Trustee.pMultipleTrustee != nullptr) {
      return ERROR_CALL_NOT_IMPLEMENTED;
    }
    PSID sid = reinterpret_cast<PSID>(e.Trustee.ptstrName);
    if (!IsValidSid(sid)) return ERROR_INVALID_SID;
    BYTE flags = static_cast<BYTE>(e.grfInheritance & 0x0F);
    switch (e.grfAccessMode) {
      case NOT_USED_ACCESS:
        // Such an entry adds nothing to the ACL, though its SID has been checked like the others.
        break;
      case GRANT_ACCESS:
      case SET_ACCESS:
        allowed.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, static_cast<const BYTE*>(sid)});
        break;
      case DENY_ACCESS:
        denied.push_back({ACCESS_DENIED_ACE_TYPE, flags, e.grfAccessPermissions, static_cast<const BYTE*>(sid)});
        break;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }
  // Leaves room for the 8-byte ACL header, which is filled in at the end, once the total size and
  // the number of entries are known.
  std::vector<BYTE> acl(8);
  WORD ace_count = 0;
  for (const auto* list : {&denied, &allowed}) {
    for (const Ace& a : *list) {
      std::size_t sid_size = SidSize(a.sid);
      acl.push_back(a.type);
      acl.push_back(a.flags);
      // An entry's size covers type, flags, size and mask (8 bytes) plus the SID. For a 16-byte
      // SID that is 24, and an ACL holding just that entry is 32 bytes long.
      PutLe16(&acl, static_cast<WORD>(8 + sid_size));
      PutLe32(&acl, a.mask);
      acl.insert(acl.end(), a.sid, a.sid + sid_size);
      ++ace_count;
    }
  }
  // The header stores the size in 16 bits, so a longer ACL couldn't be described correctly.
  if (acl.size() > 0xFFFF) return ERROR_INVALID_PARAMETER;
  acl[0] = ACL_REVISION;
  acl[1] = 0;
  SetLe16(&acl[2], static_cast<WORD>(acl.size()));
  SetLe16(&acl[4], ace_count);
  SetLe16(&acl[6], 0);
  // The caller owns the result and, as on Windows, releases it with LocalFree; another allocator
  // here would break that pairing.
  void* block = LocalAlloc(LMEM_FIXED, acl.size());
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, acl.data(), acl.size());
  *new_acl = static_cast<PACL>(block);
  return ERROR_SUCCESS;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (auto fault = CheckFault("InitializeSecurityDescriptor")) return Fail(*fault);
  if (descriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  *sd = SECURITY_DESCRIPTOR{};
  // SetSecurityDescriptorDacl refuses a descriptor without this revision, so initialization has to
  // come first.
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  if (auto fault = CheckFault("SetSecurityDescriptorDacl")) return Fail(*fault);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Drops both bits first, so that nothing from an earlier call survives, such as the defaulted
  // mark.
  sd->Control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) {
    sd->Control |= SE_DACL_PRESENT;
    if (defaulted) sd->Control |= SE_DACL_DEFAULTED;
    // Stores the pointer and doesn't copy the ACL, so the ACL must outlive the descriptor's use.
    // Null is kept together with the present bit: on Windows that grants everyone full access,
    // which differs from having no DACL set.
    sd->Dacl = dacl;
  } else {
    sd->Dacl = nullptr;
  }
  return TRUE;
}
