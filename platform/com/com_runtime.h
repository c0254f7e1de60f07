// The COM runtime: per-thread initialisation, process security, proxy
// security and in-process class creation over one class table.
//
// CoInitializeEx counts per thread: the first call answers S_OK, later ones
// S_FALSE (each needs its CoUninitialize), and a call with the other
// threading model RPC_E_CHANGED_MODE. CoInitializeSecurity may be called
// once per process, from an initialised thread (CO_E_NOTINITIALIZED
// otherwise; RPC_E_TOO_LATE the second time). CoInitializeSecurity and
// CoSetProxyBlanket only record what they were given, for tests to read:
// calls that cross to another process are not authenticated. A password in
// an identity is never kept.
//
// CoCreateInstance (activation.h) serves the classes of the in-process
// class table, where a class is registered by whoever implements it (the
// WMI locator and the global interface table are built in), those the
// registry names, and through the surrogate those their AppID lets it host.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr DWORD RPC_C_AUTHN_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
inline constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;
inline constexpr DWORD EOAC_DYNAMIC_CLOAKING = 0x40;
inline constexpr DWORD SEC_WINNT_AUTH_IDENTITY_UNICODE = 0x2;

struct SEC_WINNT_AUTH_IDENTITY_W {
  WCHAR* User;
  ULONG UserLength;
  WCHAR* Domain;
  ULONG DomainLength;
  WCHAR* Password;
  ULONG PasswordLength;
  ULONG Flags;
};

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
// OLE on top of COM: the calling thread enters a single-threaded apartment
// (CoInitializeEx's results). OLE's own services (clipboard formats, drag
// and drop, in-place activation) are not served; their initialisation is
// written to the layer's log and answers success.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
HRESULT CoInitializeSecurity(void* security_descriptor, LONG auth_service_count, void* auth_services,
                             void* reserved1, DWORD authn_level, DWORD imp_level, void* auth_list,
                             DWORD capabilities, void* reserved3);
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD authz_service, WCHAR* server_principal,
                          DWORD authn_level, DWORD imp_level, void* auth_info, DWORD capabilities);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD class_context, REFIID iid, LPVOID* object);

namespace platform::com {

// Makes a new object of a class and answers the interface asked for.
using ClassFactory = HRESULT (*)(REFIID iid, void** object);
// Adds a class to the in-process class table (replacing one with that id).
void RegisterInProcessClass(REFCLSID clsid, ClassFactory factory);
// The class table's creator of a class, or null.
ClassFactory InProcessClass(REFCLSID clsid);
// Whether the calling thread has called CoInitialize(Ex).
bool IsThreadInitialized();

struct SecurityRecord {
  DWORD authn_level = 0;
  DWORD imp_level = 0;
  DWORD capabilities = 0;
};
struct ProxyBlanketRecord {
  const void* proxy = nullptr;
  DWORD authn_service = 0;
  DWORD authz_service = 0;
  DWORD authn_level = 0;
  DWORD imp_level = 0;
  DWORD capabilities = 0;
  bool has_identity = false;
  std::u16string user;
  bool had_password = false;  // the password itself is never recorded
};

// Whether the process security has been set, and with what.
bool SecuritySetForTesting(SecurityRecord* record = nullptr);
std::vector<ProxyBlanketRecord> ProxyBlanketsForTesting();
// How many CoInitialize(Ex) calls of the calling thread still await their
// CoUninitialize.
int ThreadInitCountForTesting();
// Forgets the process security and the recorded blankets.
void ResetComForTesting();

}  // namespace platform::com
