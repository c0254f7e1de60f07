// The registry functions of Win32 over the layer's one registry.
//
// The registry of the simulated machine lives in a text file under the
// system root (see registry_store.h), so every process of the machine sees
// the same keys. Keys opened here are kernel objects in the one handle
// table; the predefined roots are the sign-extended values Windows gives
// them. Names of keys and values compare without case and keep the case they
// were created with; subkeys enumerate in the order of their upper-cased
// names, values in the order they were first set. Value data are stored as
// the bytes the caller gave (a REG_SZ is whatever bytes were written, with or
// without a terminator), as Windows stores them.
//
// The programs run as 32-bit processes under WOW64, so a call without
// KEY_WOW64_64KEY addresses the 32-bit view: HKLM\SOFTWARE\X is redirected to
// HKLM\SOFTWARE\Wow6432Node\X (the keys Windows 7 shares between the views
// excepted), and HKCR\CLSID and its redirected siblings to
// ...\Classes\Wow6432Node. HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes.
//
//   HKEY key;
//   if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_READ, &key) == ERROR_SUCCESS) {
//     DWORD type, size = sizeof buffer;
//     RegQueryValueExW(key, u"Path", nullptr, &type, buffer, &size);
//     RegCloseKey(key);
//   }
//
// Every function returns a Win32 error code (not through the last error), as
// the registry functions of Windows do.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/access_rights.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/kernel/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

namespace platform {
inline HKEY PredefinedKey(DWORD value) {
  // The predefined keys are 32-bit negative numbers widened with their sign.
  return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(value)));
}
}  // namespace platform

inline HKEY const HKEY_CLASSES_ROOT = platform::PredefinedKey(0x80000000);
inline HKEY const HKEY_CURRENT_USER = platform::PredefinedKey(0x80000001);
inline HKEY const HKEY_LOCAL_MACHINE = platform::PredefinedKey(0x80000002);
inline HKEY const HKEY_USERS = platform::PredefinedKey(0x80000003);

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
// Opens by the backup privilege (read rights) and the restore privilege
// (write rights) instead of the key's DACL.
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                               REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LSTATUS WINAPI RegCloseKey(HKEY key);
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD data_size);
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD data_size);
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR value_name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM desired, DWORD reserved);
// Name sizes are in characters, with room for the terminator on the way in
// and without it on the way out; ERROR_MORE_DATA when a buffer is short.
LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                             LPWSTR class_name, LPDWORD class_size, LPFILETIME last_write_time);
LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD data_size);
LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR class_name, LPDWORD class_size, LPDWORD reserved,
                                LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length,
                                LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
                                LPDWORD security_descriptor_size, LPFILETIME last_write_time);
LSTATUS WINAPI RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                                LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                                LPDWORD max_value_name_length, LPDWORD max_value_length,
                                LPDWORD security_descriptor_size, LPFILETIME last_write_time);

// Key security. Each key has an owner, a group and a DACL (kept in the
// stored registry as a self-relative descriptor); a key nobody gave one is
// owned by Administrators and has a null DACL. Opening a key checks the
// DACL against the calling thread's token (impersonation token, else the
// process token); a key created below one with inheritable entries gets
// them. SACLs are not kept.
enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
};
// The parts asked for, in self-relative form; ERROR_INSUFFICIENT_BUFFER with
// the size needed when the buffer is short. Needs READ_CONTROL.
LSTATUS WINAPI RegGetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor,
                                 LPDWORD size);
// Takes either form. The owner and group need WRITE_OWNER, the DACL
// WRITE_DAC; an owner the token may not assign gives ERROR_INVALID_OWNER.
// The DACL is not carried down to existing subkeys.
LSTATUS WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
// Serves the owner and group of keys (SE_REGISTRY_KEY); DACLs, SACLs and
// other objects answer ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI SetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                             PACL dacl, PACL sacl);

namespace platform {

// Appends strings to the REG_MULTI_SZ value of an open key in one step under
// the registry's cross-process lock, so that processes appending at once
// all land; a missing value (or one of another type) starts a new list.
// Strings may be empty: the value's size, not a double terminator, tells
// where the list ends. Needs KEY_QUERY_VALUE and KEY_SET_VALUE.
LSTATUS AppendToMultiStringValue(HKEY key, LPCWSTR value_name, const std::vector<std::u16string>& strings);

// An open key: the stored path it names (hive first, after redirection) and
// the access it was opened with.
class RegistryKeyObject : public KernelObject {
 public:
  RegistryKeyObject(std::vector<std::u16string> path, DWORD access);
  const char* KindName() const override { return "Key"; }
  const std::vector<std::u16string>& path() const { return path_; }
  DWORD access() const { return access_; }

 private:
  std::vector<std::u16string> path_;
  DWORD access_;
};

}  // namespace platform
