// Network connections (the WNet functions) over the simulated machine's shares.
//
// Shares are the folders under the system root's unc folder (\\SRV\share is
// unc/SRV/share). The machine keeps one table of connections, each a remote
// name (\\SRV or \\SRV\share), an optional local device ("X:") and the user
// it was made for. A connection to a server conflicts with one made to the
// same server for another user (ERROR_SESSION_CREDENTIAL_CONFLICT), as on
// Windows. What a share or a server answers can be scripted by tests: the
// credentials it wants, or a fixed answer:
//
//   platform::ScriptNetworkShareForTesting(u"\\\\SRV\\data", NetworkShareScript::Credentials(u"ann", u"pw"));
//   NETRESOURCEW r{};  r.dwType = RESOURCETYPE_DISK;  r.lpRemoteName = remote;
//   DWORD error = WNetAddConnection3W(nullptr, &r, u"pw", u"ann", 0);
//
// Files on shares are reachable without a connection; the table tells only
// who is connected. A connection cannot be cancelled without force while a
// handle of this process holds a file below it open (ERROR_OPEN_FILES).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD RESOURCETYPE_ANY = 0;
inline constexpr DWORD RESOURCETYPE_DISK = 1;
inline constexpr DWORD RESOURCETYPE_PRINT = 2;
inline constexpr DWORD RESOURCE_CONNECTED = 1;
inline constexpr DWORD RESOURCE_GLOBALNET = 2;
inline constexpr DWORD RESOURCE_REMEMBERED = 3;
inline constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
inline constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
inline constexpr DWORD CONNECT_UPDATE_PROFILE = 0x1;
inline constexpr DWORD CONNECT_INTERACTIVE = 0x8;
inline constexpr DWORD UNIVERSAL_NAME_INFO_LEVEL = 1;
inline constexpr DWORD REMOTE_NAME_INFO_LEVEL = 2;

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};
using LPNETRESOURCEW = NETRESOURCEW*;

struct UNIVERSAL_NAME_INFOW {
  LPWSTR lpUniversalName;
};

struct REMOTE_NAME_INFOW {
  LPWSTR lpUniversalName;
  LPWSTR lpConnectionName;
  LPWSTR lpRemainingPath;
};

// Connects the record's remote name (\\server or \\server\share), redirecting
// its local name ("X:") when one is given; only a share can be redirected
// (ERROR_BAD_NET_NAME). A null user is the interactive user. Results: 0,
// ERROR_BAD_NETPATH (no such server), ERROR_BAD_NET_NAME (no such share),
// ERROR_LOGON_FAILURE (scripted credentials not met),
// ERROR_SESSION_CREDENTIAL_CONFLICT, ERROR_ALREADY_ASSIGNED (the local name is
// taken), ERROR_BAD_DEV_TYPE (neither disk nor any), a scripted answer, or
// ERROR_INVALID_PARAMETER. Connecting again for the same user succeeds.
DWORD WINAPI WNetAddConnection3W(HWND owner, LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD flags);

// Cancels the connections of a local name ("X:") or of a remote name (all
// its connections, redirected or not). ERROR_NOT_CONNECTED when there is
// none; ERROR_OPEN_FILES when a file below it is open and force is not set.
DWORD WINAPI WNetCancelConnection2W(LPCWSTR name, DWORD flags, BOOL force);

// The remote name behind a path on a redirected drive ("X:\dir\f" gives
// \\SRV\share\dir\f), at UNIVERSAL_NAME_INFO_LEVEL or REMOTE_NAME_INFO_LEVEL;
// the record's texts follow it in the buffer. A remote drive whose connection
// is not in the table is remembered only: the record is filled and the result
// is ERROR_CONNECTION_UNAVAIL. A drive that is not remote gives
// ERROR_NOT_CONNECTED; a buffer too small ERROR_MORE_DATA with *size the
// bytes needed.
DWORD WINAPI WNetGetUniversalNameW(LPCWSTR local_path, DWORD info_level, LPVOID buffer, LPDWORD size);

// Enumerates the connections (RESOURCE_CONNECTED only, else
// ERROR_NOT_SUPPORTED) as they stand when the enumeration is opened.
DWORD WINAPI WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW resource, PHANDLE enumeration);
// Fills as many records as fit (at most *count, 0xFFFFFFFF for all), their
// texts after them; *count gets the number written. ERROR_NO_MORE_ITEMS at
// the end; ERROR_MORE_DATA with *size the bytes needed when not even one
// record fits.
DWORD WINAPI WNetEnumResourceW(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD size);
DWORD WINAPI WNetCloseEnum(HANDLE enumeration);

namespace platform {

// What a share (\\SRV\share) or a whole server (\\SRV) answers to a
// connection. A non-zero result is answered every time; otherwise a non-empty
// user (and the password) must be given exactly.
struct NetworkShareScript {
  std::u16string user;
  std::u16string password;
  DWORD result = 0;

  static NetworkShareScript Credentials(std::u16string user, std::u16string password) {
    return {std::move(user), std::move(password), 0};
  }
  static NetworkShareScript Answer(DWORD result) { return {{}, {}, result}; }
};
void ScriptNetworkShareForTesting(const std::u16string& remote_name, NetworkShareScript script);

// Whether the interactive user may list a server (\\SRV) or share
// (\\SRV\share), as the shell's folders ask before listing one: 0; the
// scripted answer of one that answers so; ERROR_ACCESS_DENIED for one whose
// script wants credentials while no connection to it (or to its server)
// exists; ERROR_BAD_NETPATH or ERROR_BAD_NET_NAME for one that is not there.
DWORD NetworkBrowseCheck(const std::u16string& remote_name);

struct NetworkConnection {
  std::u16string local;   // "X:" or empty
  std::u16string remote;  // as given when connecting
  std::u16string user;    // the user it was made for
};
// The connection table, oldest first.
std::vector<NetworkConnection> NetworkConnectionsForTesting();

}  // namespace platform
