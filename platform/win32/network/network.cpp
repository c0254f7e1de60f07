// WNet connections: the machine's connection table, scripted answers of shares, remote-name queries and enumeration.
#include "platform/base/path_chars.h"
#include "platform/win32/network/network.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// One system root's state. Script keys are upper-case without trailing backslashes; a connection's
// local name is an upper-case "X:" or empty. Lookups rely on both forms.
struct MachineNetwork {
  std::map<std::u16string, NetworkShareScript> scripts;  // by upper-case remote name
  std::vector<NetworkConnection> connections;
};

std::mutex& NetworkMutex() {
  static std::mutex mutex;
  return mutex;
}

// The state of the current system root (a test's fresh root starts empty).
// Callers hold NetworkMutex.
MachineNetwork& Network() {
  // Reached through a pointer that is not deleted, so it outlives static destruction. References
  // into a std::map stay valid when another root's entry is added.
  static auto* machines = new std::map<std::string, MachineNetwork>;
  return (*machines)[SystemRoot()];
}


// "\\SRV" of "\\SRV\share\..." (empty when the name is not a UNC name).
std::u16string ServerOf(std::u16string_view remote) {
  // The third character must begin the server's name, so "\\" alone and "\\\x" are refused. For
  // "\\SRV\share" the scan below stops at index 5 and leaves "\\SRV".
  if (remote.size() < 3 || !IsPathSeparator(remote[0]) || !IsPathSeparator(remote[1]) || IsPathSeparator(remote[2])) return {};
  std::size_t end = 2;
  while (end < remote.size() && !IsPathSeparator(remote[end])) ++end;
  return std::u16string(remote.substr(0, end));
}

bool IsServerOnly(std::u16string_view remote) {
  std::u16string server = ServerOf(remote);
  // One extra character is allowed because ServerOf stops at a separator: the character after the
  // server's name can be nothing else, as in "\\SRV\".
  return !server.empty() && (remote.size() == server.size() || remote.size() == server.size() + 1);
}

// The host folder of \\SRV, or empty.
std::string ServerHostDir(std::u16string_view server) {
  // Expects a result of ServerOf, whose two leading separators are cut off. The folder is searched
  // entry by entry because host names are case-sensitive while server names are not.
  std::string unc = SystemRoot() + "/unc";
  std::u16string name(server.substr(2));
  DIR* d = ::opendir(unc.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (EqualsNoCase(ToUtf16(e->d_name), name)) {
      found = unc + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a server and a plain file does
  // not.
  if (found.empty() || ::stat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return found;
}

// The host folder of a remote name, or the error of a name that names none.
DWORD RemoteHostDir(std::u16string_view remote, std::string* host) {
  std::u16string server = ServerOf(remote);
  if (server.empty()) return ERROR_BAD_NET_NAME;
  // A bare server has no share for MapPath to map, so its folder is looked up directly. The error
  // tells the cases apart: ERROR_BAD_NETPATH for an unknown server, ERROR_BAD_NET_NAME for an
  // unknown share.
  if (IsServerOnly(remote)) {
    *host = ServerHostDir(server);
    return host->empty() ? ERROR_BAD_NETPATH : 0;
  }
  MappedPath m = MapPath(remote);
  if (m.error != 0) return m.error;
  if (!m.exists) return ERROR_BAD_NET_NAME;
  *host = m.host;
  return 0;
}

bool IsDeviceName(std::u16string_view name) {
  // Exactly a letter and a colon; "Z:\" is not a device name.
  return name.size() == 2 && name[1] == u':' && UpcaseChar(name[0]) >= u'A' && UpcaseChar(name[0]) <= u'Z';
}

// The share a remote drive stands for (\\SRV\share), or empty.
std::u16string DriveShare(const Drive& drive) {
  if (drive.kind != DriveKind::Remote) return {};
  const std::string unc = SystemRoot() + "/unc/";
  // Turns the host folder back into a UNC name: <root>/unc/SRV/share gives "\\SRV\share". A drive
  // outside that folder, or one that stands for a whole server, gives an empty name.
  if (drive.host_dir.compare(0, unc.size(), unc) != 0) return {};
  std::u16string share = u"\\\\" + ToUtf16(drive.host_dir.substr(unc.size()));
  std::replace(share.begin(), share.end(), u'/', u'\\');
  while (!share.empty() && share.back() == u'\\') share.pop_back();
  return ServerOf(share).empty() || IsServerOnly(share) ? std::u16string() : share;
}

// Every exit of the WNet functions below goes through here, so the return value and the last error
// agree, success included.
DWORD Answer(DWORD result) {
  SetLastErrorInternal(result);
  return result;
}

DWORD CheckCredentials(const MachineNetwork& net, const std::u16string& remote, const std::u16string& user,
                       LPCWSTR password) {
  // The share's own script is tried before its server's, and the first one found decides alone.
  // The caller holds NetworkMutex, as the scripts are read by reference.
  for (const std::u16string& key : {UpcaseWide(remote), UpcaseWide(ServerOf(remote))}) {
    auto it = net.scripts.find(key);
    if (it == net.scripts.end()) continue;
    const NetworkShareScript& script = it->second;
    if (script.result != 0) return script.result;
    if (script.user.empty()) return 0;
    const std::u16string given = password == nullptr ? u"" : std::u16string(password);
    // The user name ignores case and the password does not; a null password counts as an empty
    // one.
    return EqualsNoCase(script.user, user) && script.password == given ? 0 : ERROR_LOGON_FAILURE;
  }
  return 0;
}

// A copy of the connections with a read position. Its own mutex keeps two threads from handing out
// the same entry, without holding up the network's state.
class NetworkEnumeration : public KernelObject {
 public:
  explicit NetworkEnumeration(std::vector<NetworkConnection> entries) : entries(std::move(entries)) {}
  const char* KindName() const override { return "NetworkEnumeration"; }
  std::mutex mutex;
  std::vector<NetworkConnection> entries;
  std::size_t next = 0;
};

// Counts the terminator: "Z:" takes (2 + 1) * 2 = 6 bytes.
std::size_t TextBytes(const std::u16string& text) { return (text.size() + 1) * sizeof(char16_t); }

}  // namespace

void ScriptNetworkShareForTesting(const std::u16string& remote_name, NetworkShareScript script) {
  std::lock_guard lock(NetworkMutex());
  // Brought to the form in which lookups build their keys, so "\\srv\data\" and "\\SRV\DATA" share
  // one script; a later call replaces the earlier one.
  std::u16string key = UpcaseWide(remote_name);
  while (key.size() > 2 && key.back() == u'\\') key.pop_back();
  Network().scripts[key] = std::move(script);
}

DWORD NetworkBrowseCheck(const std::u16string& remote_name) {
  std::string host;
  // A name that does not exist fails here, before any script is consulted.
  if (DWORD error = RemoteHostDir(remote_name, &host)) return error;
  std::lock_guard lock(NetworkMutex());
  const MachineNetwork& net = Network();
  std::u16string remote = remote_name;
  while (remote.size() > 2 && IsPathSeparator(remote.back())) remote.pop_back();
  const std::u16string server = ServerOf(remote);
  for (const std::u16string& key : {UpcaseWide(remote), UpcaseWide(server)}) {
    auto it = net.scripts.find(key);
    if (it == net.scripts.end()) continue;
    // A scripted failure comes first, so an existing connection does not hide it.
    if (it->second.result != 0) return it->second.result;
    if (it->second.user.empty()) return 0;
    // A share that requires a user can be browsed once there is a connection to it or to its
    // server. The credentials were checked when that connection was added.
    for (const NetworkConnection& c : net.connections) {
      std::u16string connected = c.remote;
      while (connected.size() > 2 && IsPathSeparator(connected.back())) connected.pop_back();
      if (EqualsNoCase(connected, remote) || EqualsNoCase(connected, server)) return 0;
    }
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

std::vector<NetworkConnection> NetworkConnectionsForTesting() {
  std::lock_guard lock(NetworkMutex());
  return Network().connections;
}

}  // namespace platform

using namespace platform;

// Checks the arguments, the remote folder, the drive, the credentials and existing connections in
// that order, and changes the table as the last step, so a failed call leaves it as it was.
DWORD WINAPI WNetAddConnection3W(HWND, LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD) {
  if (auto fault = CheckFault("WNetAddConnection3W")) return Answer(*fault);
  if (resource == nullptr || resource->lpRemoteName == nullptr) return Answer(ERROR_INVALID_PARAMETER);
  if (resource->dwType != RESOURCETYPE_DISK && resource->dwType != RESOURCETYPE_ANY) return Answer(ERROR_BAD_DEV_TYPE);
  std::u16string remote(resource->lpRemoteName);
  while (remote.size() > 2 && remote.back() == u'\\') remote.pop_back();
  std::string host;
  if (DWORD error = RemoteHostDir(remote, &host)) return Answer(error);
  std::u16string local;
  if (resource->lpLocalName != nullptr && resource->lpLocalName[0] != 0) {
    local = UpcaseWide(resource->lpLocalName);
    // Device redirection is served for drive letters, and a letter needs a share: a bare server
    // has no folder tree to stand behind it.
    if (!IsDeviceName(local)) return Answer(ERROR_BAD_DEVICE);
    if (IsServerOnly(remote)) return Answer(ERROR_BAD_NET_NAME);
    // Only a remote drive of this very share can be redirected here.
    std::vector<Drive> drives = Drives();
    const Drive* drive = FindDrive(drives, local[0]);
    // The drive must exist already: this call records a connection and creates no drive.
    if (drive == nullptr) return Answer(ERROR_BAD_DEVICE);
    if (!EqualsNoCase(DriveShare(*drive), remote)) return Answer(ERROR_ALREADY_ASSIGNED);
  }
  // A null or empty user means the machine's current one; the name is stored, so later conflict
  // checks compare real names.
  const std::u16string who = user != nullptr && user[0] != 0 ? std::u16string(user) : MachineUserName();

  std::lock_guard lock(NetworkMutex());
  MachineNetwork& net = Network();
  // Runs before the search for duplicates, so a wrong password fails even when the share is
  // already connected.
  if (DWORD error = CheckCredentials(net, remote, who, password)) return Answer(error);
  const std::u16string server = ServerOf(remote);
  for (const NetworkConnection& c : net.connections) {
    if (!local.empty() && c.local == local) return Answer(ERROR_ALREADY_ASSIGNED);
    // One server accepts one user at a time: after \\SRV\a as user1, \\SRV\b as user2 is refused,
    // while user1 may connect to both.
    if (EqualsNoCase(ServerOf(c.remote), server) && !EqualsNoCase(c.user, who)) {
      return Answer(ERROR_SESSION_CREDENTIAL_CONFLICT);
    }
  }
  for (const NetworkConnection& c : net.connections) {
    // Repeating a connection without a device succeeds and adds no second record.
    if (local.empty() && c.local.empty() && EqualsNoCase(c.remote, remote)) return Answer(NO_ERROR);
  }
  net.connections.push_back({local, remote, who});
  return Answer(NO_ERROR);
}

DWORD WINAPI WNetCancelConnection2W(LPCWSTR name, DWORD, BOOL force) {
  if (auto fault = CheckFault("WNetCancelConnection2W")) return Answer(*fault);
  if (name == nullptr || name[0] == 0) return Answer(ERROR_INVALID_PARAMETER);
  std::u16string wanted(name);
  const bool device = IsDeviceName(wanted);
  while (!device && wanted.size() > 2 && wanted.back() == u'\\') wanted.pop_back();

  std::lock_guard lock(NetworkMutex());
  std::vector<NetworkConnection>& all = Network().connections;
  auto matches = [&](const NetworkConnection& c) {
    // A device name selects by local name, anything else by remote name, which can match several
    // records: one per drive letter and one without a device.
    return device ? EqualsNoCase(c.local, wanted) : EqualsNoCase(c.remote, wanted);
  };
  auto found = std::find_if(all.begin(), all.end(), matches);
  if (found == all.end()) return Answer(ERROR_NOT_CONNECTED);
  if (!force) {
    // Cutting a connection under open files would break their handles.
    std::string host;
    // If the remote folder can no longer be found, there is nothing to check and the connection is
    // dropped.
    if (RemoteHostDir(found->remote, &host) == 0 && CheckDeleteSharing(host) != 0) return Answer(ERROR_OPEN_FILES);
  }
  all.erase(std::remove_if(all.begin(), all.end(), matches), all.end());
  return Answer(NO_ERROR);
}

DWORD WINAPI WNetGetUniversalNameW(LPCWSTR local_path, DWORD info_level, LPVOID buffer, LPDWORD size) {
  if (auto fault = CheckFault("WNetGetUniversalNameW")) return Answer(*fault);
  // A null buffer is allowed with size 0, which lets a caller ask for the size needed.
  if (local_path == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
    return Answer(ERROR_INVALID_PARAMETER);
  }
  if (info_level != UNIVERSAL_NAME_INFO_LEVEL && info_level != REMOTE_NAME_INFO_LEVEL) return Answer(ERROR_INVALID_LEVEL);
  std::u16string_view path(local_path);
  // "Z:" and "Z:\dir" pass; "Z:file", relative to the drive's current folder, is refused.
  if (path.size() < 2 || !IsDeviceName(path.substr(0, 2)) || (path.size() > 2 && !IsPathSeparator(path[2]))) {
    return Answer(ERROR_BAD_DEVICE);
  }
  std::vector<Drive> drives = Drives();
  const Drive* drive = FindDrive(drives, path[0]);
  const std::u16string share = drive == nullptr ? std::u16string() : DriveShare(*drive);
  if (share.empty()) return Answer(ERROR_NOT_CONNECTED);
  std::u16string remaining(path.substr(2));
  for (char16_t& c : remaining) {
    if (c == u'/') c = u'\\';
  }
  const std::u16string universal = share + remaining;
  bool connected;
  {
    // The lock covers just this lookup. Its result does not stop the call: the names are still
    // written, and it decides the return code at the end.
    std::lock_guard lock(NetworkMutex());
    const std::u16string device = UpcaseWide(path.substr(0, 2));
    const auto& all = Network().connections;
    connected = std::any_of(all.begin(), all.end(), [&](const NetworkConnection& c) { return c.local == device; });
  }

  const bool remote_level = info_level == REMOTE_NAME_INFO_LEVEL;
  const std::size_t head = remote_level ? sizeof(REMOTE_NAME_INFOW) : sizeof(UNIVERSAL_NAME_INFOW);
  // The texts follow the record in the same buffer. For "Z:\a.txt" on "\\SRV\share" they take 36
  // bytes for the full name, plus 24 for the share and 14 for "\a.txt" at the remote level.
  const std::size_t needed =
      head + TextBytes(universal) + (remote_level ? TextBytes(share) + TextBytes(remaining) : 0);
  if (*size < needed) {
    *size = static_cast<DWORD>(needed);
    return Answer(ERROR_MORE_DATA);
  }
  auto* bytes = static_cast<BYTE*>(buffer);
  auto* text = reinterpret_cast<char16_t*>(bytes + head);
  // Appends a text with its terminator and returns where it starts. The texts lie in the caller's
  // buffer, so the record's pointers are good for as long as that buffer is.
  auto put = [&text](const std::u16string& value) {
    char16_t* start = text;
    std::memcpy(text, value.c_str(), TextBytes(value));
    text += value.size() + 1;
    return start;
  };
  if (remote_level) {
    auto* info = static_cast<REMOTE_NAME_INFOW*>(buffer);
    info->lpUniversalName = put(universal);
    info->lpConnectionName = put(share);
    info->lpRemainingPath = put(remaining);
  } else {
    static_cast<UNIVERSAL_NAME_INFOW*>(buffer)->lpUniversalName = put(universal);
  }
  return Answer(connected ? NO_ERROR : ERROR_CONNECTION_UNAVAIL);
}

DWORD WINAPI WNetOpenEnumW(DWORD scope, DWORD, DWORD, LPNETRESOURCEW, PHANDLE enumeration) {
  if (auto fault = CheckFault("WNetOpenEnumW")) return Answer(*fault);
  if (enumeration == nullptr) return Answer(ERROR_INVALID_PARAMETER);
  if (scope != RESOURCE_CONNECTED) return Answer(ERROR_NOT_SUPPORTED);
  std::vector<NetworkConnection> snapshot;
  {
    std::lock_guard lock(NetworkMutex());
    // Later connects and cancels do not show in an enumeration that is already open.
    snapshot = Network().connections;
  }
  *enumeration = HandleTable::Instance().Insert(std::make_shared<NetworkEnumeration>(std::move(snapshot)));
  return Answer(NO_ERROR);
}

DWORD WINAPI WNetEnumResourceW(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD size) {
  if (auto fault = CheckFault("WNetEnumResourceW")) return Answer(*fault);
  auto state = HandleTable::Instance().LookupAs<NetworkEnumeration>(enumeration);
  if (!state) return Answer(ERROR_INVALID_HANDLE);
  if (count == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) return Answer(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(state->mutex);
  // Reached after the last entry was handed out, and at once for an empty table.
  if (state->next >= state->entries.size()) {
    *count = 0;
    return Answer(ERROR_NO_MORE_ITEMS);
  }
  auto* bytes = static_cast<BYTE*>(buffer);
  std::size_t records_end = 0;  // records grow from the start, texts from the end
  // Rounded down to an even offset, since the texts hold 2-byte characters. With size 101 the
  // texts end at 100; "\\SRV\share" then starts at 76 and "Z:" at 70.
  std::size_t texts_start = *size & ~static_cast<std::size_t>(1);
  DWORD written = 0;
  // *count is the most the caller wants; as an unsigned number, 0xFFFFFFFF sets no practical
  // limit.
  while (written < *count && state->next < state->entries.size()) {
    const NetworkConnection& c = state->entries[state->next];
    const std::size_t texts = TextBytes(c.remote) + (c.local.empty() ? 0 : TextBytes(c.local));
    // Stops before the record and its texts would meet. The entry has not been passed yet, so the
    // next call begins with it.
    if (records_end + sizeof(NETRESOURCEW) + texts > texts_start) break;
    NETRESOURCEW record{};
    record.dwScope = RESOURCE_CONNECTED;
    record.dwType = RESOURCETYPE_DISK;
    record.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
    record.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    texts_start -= TextBytes(c.remote);
    std::memcpy(bytes + texts_start, c.remote.c_str(), TextBytes(c.remote));
    record.lpRemoteName = reinterpret_cast<LPWSTR>(bytes + texts_start);
    if (!c.local.empty()) {
      texts_start -= TextBytes(c.local);
      std::memcpy(bytes + texts_start, c.local.c_str(), TextBytes(c.local));
      record.lpLocalName = reinterpret_cast<LPWSTR>(bytes + texts_start);
    }
    // Copied bytewise, so the caller's buffer needs no particular alignment.
    std::memcpy(bytes + records_end, &record, sizeof record);
    records_end += sizeof record;
    ++written;
    ++state->next;
  }
  if (written == 0) {
    const NetworkConnection& c = state->entries[state->next];
    *size = static_cast<DWORD>(sizeof(NETRESOURCEW) + TextBytes(c.remote) + TextBytes(c.local) + 2);
    return Answer(ERROR_MORE_DATA);
  }
  *count = written;
  return Answer(NO_ERROR);
}

DWORD WINAPI WNetCloseEnum(HANDLE enumeration) {
  if (auto fault = CheckFault("WNetCloseEnum")) return Answer(*fault);
  // The typed lookup refuses handles of other kinds, which this call would otherwise remove from
  // the table.
  if (!HandleTable::Instance().LookupAs<NetworkEnumeration>(enumeration)) return Answer(ERROR_INVALID_HANDLE);
  HandleTable::Instance().Remove(enumeration);
  return Answer(NO_ERROR);
}
