// The shell change notification proxy: how shell directories are watched.
//
// The shell posts its change notifications to a window, so the first watch
// starts a thread that owns a hidden window of the class
// "ShellNotificationProxy". That thread takes the notices, keeps the changed
// folders per registration until they are acknowledged, and calls each
// registration's `change_listener` with a shell directory of the changed
// folder (owned by the proxy for the length of the call). A folder whose
// change was delivered is not delivered again until the listener calls
// `rearm_watch` on that directory (or on the watching one):
//
//   class reload : public change_listener {
//     void on_change(i_dir* folder) override { refresh(folder); folder->rearm_watch(); }
//   };
//   shell_dir->watch(new reload);   // the registration keeps its own reference
//
// Directories watching with one listener share one registration and its
// message number (from 1024 up); each has its own shell registration. When
// the last registration goes, the proxy's window and thread end; the next
// watch starts them again.
#pragma once

#include "platform/win32/kernel/types.h"

// The proxy thread's id, or 0 when none runs. Threads of proxies that have
// ended are joined first (unless it is the calling thread).
DWORD ShellNotificationProxyThreadForTesting();
