// The shell's change notifications: SHChangeNotifyRegister, the notices of
// SHChangeNotify and of the file system, and SHChangeNotification_Lock.
//
//   SHChangeNotifyEntry entry = {folder_list, FALSE};
//   ULONG id = SHChangeNotifyRegister(window, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery,
//                                     SHCNE_ALLEVENTS, WM_APP + 1, 1, &entry);
//   ... the window receives WM_APP + 1 with (handle, process id):
//   LPITEMIDLIST* lists; LONG event;
//   HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(w), static_cast<DWORD>(l), &lists, &event);
//   ... lists[0] (and lists[1] for a rename) are absolute item-identifier lists
//   SHChangeNotification_Unlock(lock);
//   SHChangeNotifyDeregister(id);
//
// A registration names a window, a message and the folders it watches. At
// the interrupt level the folder's own entries are watched on the host, so
// changes by any process of the machine arrive: an entry created
// (SHCNE_CREATE or SHCNE_MKDIR), deleted (SHCNE_DELETE, SHCNE_RMDIR),
// renamed within the folder (SHCNE_RENAMEITEM, SHCNE_RENAMEFOLDER, the old
// and the new list), moved in or out (a creation or a deletion) or written
// to (SHCNE_UPDATEITEM). At the shell level the notices of SHChangeNotify
// arrive, from this process and the others (through a journal under the
// system root, "shell/notices"), when the registration's folder is the
// notice's item itself, its parent, or, for a recursive registration, any
// folder above it. A notice reaches a registration when its event is one of
// the registration's events.
//
// The message is posted to the window: with SHCNRF_NewDelivery its
// parameters are a handle for SHChangeNotification_Lock and the posting
// process's id, and each handle is released by its unlock; without it, the
// first parameter points to the pair of lists and the second is the event.
// Those pairs are kept for the last 4096 notices of the process.
// SHCNF_FLUSH delivers a notice of this process with SendMessageW instead.
#pragma once

#include "platform/shell/shell_namespace.h"

inline constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr LONG SHCNE_MKDIR = 0x00000008;
inline constexpr LONG SHCNE_RMDIR = 0x00000010;
inline constexpr LONG SHCNE_MEDIAINSERTED = 0x00000020;
inline constexpr LONG SHCNE_MEDIAREMOVED = 0x00000040;
inline constexpr LONG SHCNE_DRIVEREMOVED = 0x00000080;
inline constexpr LONG SHCNE_DRIVEADD = 0x00000100;
inline constexpr LONG SHCNE_ATTRIBUTES = 0x00000800;
inline constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
inline constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
inline constexpr LONG SHCNE_DRIVEADDGUI = 0x00010000;
inline constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
inline constexpr LONG SHCNE_ALLEVENTS = 0x7FFFFFFF;
inline constexpr LONG SHCNE_INTERRUPT = static_cast<LONG>(0x80000000u);

inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_PATHA = 0x0001;
inline constexpr UINT SHCNF_PATHW = 0x0005;
inline constexpr UINT SHCNF_TYPE = 0x00FF;
inline constexpr UINT SHCNF_FLUSH = 0x1000;

inline constexpr int SHCNRF_InterruptLevel = 0x0001;
inline constexpr int SHCNRF_ShellLevel = 0x0002;
inline constexpr int SHCNRF_NewDelivery = 0x8000;

struct SHChangeNotifyEntry {
  PCIDLIST_ABSOLUTE pidl;
  BOOL fRecursive;
};

// The registration's id (never 0), or 0: no window, no entry, an entry whose
// list is none of the namespace, or a folder that cannot be watched.
ULONG WINAPI SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int count,
                                    const SHChangeNotifyEntry* entries);
// FALSE for an id that is not registered. No message is posted for the
// registration once it returns.
BOOL WINAPI SHChangeNotifyDeregister(ULONG id);
// Items are lists (SHCNF_IDLIST) or paths (SHCNF_PATHW, SHCNF_PATHA, which
// need not exist any more); other item types are ignored.
void WINAPI SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);
// The lists and event of a posted handle, valid until the unlock; null for a
// handle that is not one (or was unlocked) and for another process's id.
HANDLE WINAPI SHChangeNotification_Lock(HANDLE change, DWORD process_id, LPITEMIDLIST** lists, LONG* event);
BOOL WINAPI SHChangeNotification_Unlock(HANDLE lock);

namespace platform::shell {
// The registrations of this process.
std::size_t NotifyRegistrationsForTesting();
}  // namespace platform::shell
