// Thread-local slots over TLS indexes, with clean-up at thread end.
//
// A slot allocated with a clean-up routine has that routine called, when a
// thread ends (or the process exits, for the thread that runs the exit), with
// that thread's value of the slot when it is not null; the slot is then set
// to null. Each slot keeps its own routine: a second allocation never
// replaces the routine of another slot.
//
//   DWORD slot = Common::TlsSlotAlloc(&FreeContext);
//   Common::TlsSlotSet(slot, new Context);
#pragma once

#include "platform/win32/kernel/types.h"

namespace Common {

using TlsCleanup = void (*)(void* value);

// The index, or TLS_OUT_OF_INDEXES.
DWORD TlsSlotAlloc(TlsCleanup cleanup);
// Forgets the slot's clean-up routine and frees the index; true on success.
bool TlsSlotFree(DWORD index);
void* TlsSlotGet(DWORD index);
bool TlsSlotSet(DWORD index, void* value);

}  // namespace Common
