// Presentation of top-level windows on a real display: none yet.
#include "platform/win32/window_internal.h"

namespace platform::window_internal {

void NotePixelsChanged(HWND) {}
void NoteWindowGone(HWND) {}

}  // namespace platform::window_internal
