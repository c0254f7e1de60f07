// The notification area's icons, kept per session in one file that each
// change rewrites under an exclusive lock.
#include "platform/win32/modules/notify_icon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/base/fault.h"
#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/shared_object_space.h"
#include "platform/win32/modules/ansi.h"

namespace platform {
namespace {

// The task bar counts as present when the current session has a live window named Shell_TrayWnd in
// the shared object space. The slots are read under the guard, and a space that cannot be opened
// counts as no task bar.
bool TaskBarIsThere() {
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return false;
  const DWORD session = CurrentSessionId();
  SharedObjectSpace::Guard guard(*space);
  for (int i = 0; i < space->slot_count(); ++i) {
    SharedSlot& s = space->slot(i);
    if (s.kind == SharedKind::kWindow && s.name_space == session &&
        EqualsNoCase(std::u16string_view(s.name, s.name_length), u"Shell_TrayWnd") && space->Live(i)) {
      return true;
    }
  }
  return false;
}

// Hex keeps a tip with blanks or line ends in one field of one line. Empty text needs the "="
// mark, because an empty field would vanish between the blanks and shift the fields after it when
// Parse reads them.
std::string Hex(const std::u16string& text) {
  return text.empty() ? "=" : HexBytes(text.data(), text.size() * sizeof(char16_t));
}

// Reverses Hex. Text that is not hex, or has an odd number of bytes, gives an empty string.
std::u16string Unhex(const std::string& field) {
  std::u16string out;
  if (field == "=") return out;
  std::optional<std::string> bytes = BytesFromHex(field);
  if (!bytes || bytes->size() % 2 != 0) return out;
  // Little-endian bytes of each unit.
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    // The shift binds before the "or": bytes 41 00 give 0x0041, "A". The unsigned casts keep a
    // byte of 0x80 or more from being sign-extended into the other half.
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                        static_cast<unsigned char>((*bytes)[i + 1]) << 8));
  }
  return out;
}

// The session number in the name gives each session its own icons.
std::string AreaPath() { return SystemRoot() + "/shell/notification_area." + std::to_string(CurrentSessionId()); }

// Reads the fields in the order Format writes them, so the two must change together. A line with a
// missing or unreadable field is dropped whole, and the other icons survive.
std::vector<NotificationIcon> Parse(const std::string& content) {
  std::vector<NotificationIcon> icons;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    NotificationIcon icon;
    std::string tip, info, title;
    if (in >> icon.window >> icon.id >> icon.callback_message >> icon.icon >> icon.state >> icon.version >> tip >>
        info >> title >> icon.info_flags) {
      icon.tip = Unhex(tip);
      icon.info = Unhex(info);
      icon.info_title = Unhex(title);
      icons.push_back(std::move(icon));
    }
  }
  return icons;
}

std::string Format(const std::vector<NotificationIcon>& icons) {
  std::ostringstream out;
  for (const NotificationIcon& i : icons) {
    out << i.window << ' ' << i.id << ' ' << i.callback_message << ' ' << i.icon << ' ' << i.state << ' ' << i.version
        << ' ' << Hex(i.tip) << ' ' << Hex(i.info) << ' ' << Hex(i.info_title) << ' ' << i.info_flags << '\n';
  }
  return out.str();
}

// Runs `change` on the icons under the file's lock and writes them back
// when it answers ERROR_SUCCESS.
template <typename Change>
DWORD WithArea(bool write, Change change) {
  const std::string path = AreaPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  // An existing folder is the usual case and no error. Only the last folder is created, so the
  // system root must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno, "mkdir", folder);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno, "open", path);
  // A signal can interrupt the wait for the lock; the wait is then taken up again.
  while (::flock(fd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
  std::string content;
  char buffer[4096];
  // The read offset is the number of bytes gathered so far, so each read continues where the last
  // one ended, until one returns no more data.
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()))) > 0;) {
    content.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<NotificationIcon> icons = Parse(content);
  // Runs while the lock is held, so two programs changing icons at once cannot overwrite each
  // other's change. It works on a copy in memory: any answer but ERROR_SUCCESS leaves the file as
  // it was.
  DWORD error = change(icons);
  if (error == ERROR_SUCCESS && write) {
    const std::string text = Format(icons);
    // Emptied first, since a shorter text, as after a deletion, would otherwise keep the tail of
    // the old one.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      error = Win32ErrorFromErrno(errno, "write", path);
    }
  }
  ::close(fd);
  return error;
}

// Ends at the first null or at the limit, whichever comes first, so a field filled to its last
// unit without a terminator is not read beyond its end.
template <std::size_t N>
std::u16string TextOf(const WCHAR (&field)[N], std::size_t limit) {
  std::size_t n = std::min(N, limit);
  return std::u16string(field, std::find(field, field + n, u'\0'));
}

bool ValidSize(DWORD size) {
  return size == sizeof(NOTIFYICONDATAW) || size == NOTIFYICONDATAW_V1_SIZE || size == NOTIFYICONDATAW_V2_SIZE ||
         size == NOTIFYICONDATAW_V3_SIZE;
}

}  // namespace

// Takes the shared lock and writes no icons back. If the file cannot be opened, the list stays
// empty.
std::vector<NotificationIcon> NotificationAreaIcons() {
  std::vector<NotificationIcon> out;
  WithArea(false, [&](std::vector<NotificationIcon>& icons) {
    out = icons;
    return ERROR_SUCCESS;
  });
  return out;
}

}  // namespace platform

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  using namespace platform;
  if (auto fault = CheckFault("Shell_NotifyIconW")) return Fail(*fault);
  if (data == nullptr || !ValidSize(data->cbSize) || message > NIM_SETVERSION) return Fail(ERROR_INVALID_PARAMETER);
  // For NIM_SETVERSION, uTimeout carries the version; just 0 and the two named versions are
  // accepted.
  if (message == NIM_SETVERSION && data->uTimeout != 0 && data->uTimeout != NOTIFYICON_VERSION &&
      data->uTimeout != NOTIFYICON_VERSION_4) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!TaskBarIsThere()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // A first-version structure ends before the state and balloon fields, so the changes below read
  // those only when cbSize covers them.
  const bool v2 = data->cbSize >= NOTIFYICONDATAW_V2_SIZE;
  const std::uint64_t window = reinterpret_cast<std::uintptr_t>(data->hWnd);
  DWORD error = WithArea(true, [&](std::vector<NotificationIcon>& icons) -> DWORD {
    // An icon is identified by its window and id together, so two windows may use the same id.
    auto it = std::find_if(icons.begin(), icons.end(),
                           [&](const NotificationIcon& i) { return i.window == window && i.id == data->uID; });
    if (message == NIM_ADD) {
      if (it != icons.end()) return ERROR_ALREADY_EXISTS;
      // Only the identity is set here; the flag handling below fills in the rest, so an added and
      // a modified icon take their fields the same way.
      NotificationIcon added;
      added.window = window;
      added.id = data->uID;
      icons.push_back(std::move(added));
      // Adding may have moved the elements, so the iterator is taken anew.
      it = icons.end() - 1;
    } else if (it == icons.end()) {
      return ERROR_NOT_FOUND;
    }
    if (message == NIM_DELETE) {
      icons.erase(it);
      return ERROR_SUCCESS;
    }
    // The version and focus requests end before the flags are looked at, so uFlags has no effect
    // on them.
    if (message == NIM_SETVERSION) {
      it->version = data->uTimeout;
      return ERROR_SUCCESS;
    }
    if (message == NIM_SETFOCUS) return ERROR_SUCCESS;
    // A field whose flag is absent keeps its stored value.
    const UINT flags = data->uFlags;
    if ((flags & NIF_MESSAGE) != 0) it->callback_message = data->uCallbackMessage;
    if ((flags & NIF_ICON) != 0) it->icon = reinterpret_cast<std::uintptr_t>(data->hIcon);
    if ((flags & NIF_TIP) != 0) it->tip = TextOf(data->szTip, v2 ? 128 : 64);
    // Only bits in the mask change: state 1 with mask 2 and new state 2 gives (1 & ~2) | 2 = 3.
    if (v2 && (flags & NIF_STATE) != 0) it->state = (it->state & ~data->dwStateMask) | (data->dwState & data->dwStateMask);
    if (v2 && (flags & NIF_INFO) != 0) {
      it->info = TextOf(data->szInfo, 256);
      it->info_title = TextOf(data->szInfoTitle, 64);
      it->info_flags = data->dwInfoFlags;
    }
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastErrorInternal(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  using namespace platform;
  if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Starts zeroed, so the fields a shorter ANSI structure lacks reach the wide form as zero.
  NOTIFYICONDATAW wide{};
  const DWORD size = data->cbSize;
  // ANSI and wide structures of one version differ in size, as their text units do. Each ANSI size
  // is therefore mapped to its wide counterpart, by which Shell_NotifyIconW decides which fields
  // to read.
  if (size == sizeof(NOTIFYICONDATAA)) {
    wide.cbSize = sizeof wide;
  } else if (size == NOTIFYICONDATAA_V1_SIZE) {
    wide.cbSize = NOTIFYICONDATAW_V1_SIZE;
  } else if (size == NOTIFYICONDATAA_V2_SIZE) {
    wide.cbSize = NOTIFYICONDATAW_V2_SIZE;
  } else if (size == NOTIFYICONDATAA_V3_SIZE) {
    wide.cbSize = NOTIFYICONDATAW_V3_SIZE;
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Reads at most `size` bytes, so a field without a terminator is not overrun, and leaves one
  // unit for the terminator: 64 single-byte characters without a null arrive as 63.
  auto widen = [](const CHAR* text, std::size_t size, WCHAR* out, std::size_t capacity) {
    std::string narrow(text, std::find(text, text + size, '\0'));
    std::u16string w = AnsiToWide(narrow.c_str());
    std::size_t n = std::min(w.size(), capacity - 1);
    std::copy_n(w.data(), n, out);
    out[n] = 0;
  };
  const bool v2 = size >= NOTIFYICONDATAA_V2_SIZE;
  wide.hWnd = data->hWnd;
  wide.uID = data->uID;
  wide.uFlags = data->uFlags;
  wide.uCallbackMessage = data->uCallbackMessage;
  wide.hIcon = data->hIcon;
  widen(data->szTip, v2 ? 128 : 64, wide.szTip, v2 ? 128 : 64);
  // As in the wide form, these fields are read only if the caller's structure is long enough to
  // hold them.
  if (v2) {
    wide.dwState = data->dwState;
    wide.dwStateMask = data->dwStateMask;
    widen(data->szInfo, 256, wide.szInfo, 256);
    wide.uTimeout = data->uTimeout;
    widen(data->szInfoTitle, 64, wide.szInfoTitle, 64);
    wide.dwInfoFlags = data->dwInfoFlags;
  }
  // The two newest fields follow the same rule: the GUID needs the third version, the balloon icon
  // the full structure.
  if (size >= NOTIFYICONDATAA_V3_SIZE) wide.guidItem = data->guidItem;
  if (size == sizeof(NOTIFYICONDATAA)) wide.hBalloonIcon = data->hBalloonIcon;
  return Shell_NotifyIconW(message, &wide);
}
