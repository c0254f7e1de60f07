// Win32 directory change notifications over inotify.
//
// A change-notification handle is a waitable kernel object in the one handle
// table: it becomes signalled when an entry of its directory (or, with
// watch_subtree, of any directory below) changes in a way its filter selects,
// stays signalled through waits, and FindNextChangeNotification resets it for
// the next change. One inotify instance serves every handle of the process
// (the host's per-user limit of instances is small), with one service thread
// that turns its events into signals; directories watched by several handles
// share one inotify watch.
//
//   HANDLE h = FindFirstChangeNotificationW(u"C:\\Data", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
//   WaitForSingleObject(h, INFINITE);   // a file was created, deleted or renamed
//   FindNextChangeNotification(h);      // wait for the next one
//   FindCloseChangeNotification(h);
//
// The same service tells observers inside the layer what changed in a
// folder, entry by entry, as ReadDirectoryChangesW's records do
// (WatchDirectoryEntries below).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
inline constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

// Fails with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing
// directory, ERROR_DIRECTORY for a file, ERROR_INVALID_PARAMETER for an empty
// or unknown filter, and ERROR_NO_SYSTEM_RESOURCES when the host's limit of
// watches is reached.
HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR path, BOOL watch_subtree, DWORD filter);
BOOL WINAPI FindNextChangeNotification(HANDLE change);
BOOL WINAPI FindCloseChangeNotification(HANDLE change);

inline constexpr DWORD FILE_ACTION_ADDED = 1;
inline constexpr DWORD FILE_ACTION_REMOVED = 2;
inline constexpr DWORD FILE_ACTION_MODIFIED = 3;
inline constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
inline constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

namespace platform {

// Told of each change of a folder's entries, by any process of the machine.
// The calls run on the change service's thread while it holds its lock:
// an observer keeps them short and calls no watch function from them.
class DirectoryObserver {
 public:
  virtual ~DirectoryObserver() = default;
  // `cookie` pairs the old and the new name of one rename (0 otherwise).
  virtual void OnEntryChanged(DWORD action, std::u16string_view name, bool directory, std::uint32_t cookie) = 0;
  // After the records of one read from the host: an old name whose new name
  // has not come by now was moved out of the folder.
  virtual void OnBatchEnd() {}
};

// Starts telling `observer` of the entries of the host folder; 0 or the
// Win32 error (as FindFirstChangeNotificationW fails).
DWORD WatchDirectoryEntries(const std::string& host_dir, DirectoryObserver* observer);
// Stops every watch of the observer. When it returns, no call to the
// observer is running or will start.
void UnwatchDirectoryEntries(DirectoryObserver* observer);

}  // namespace platform
