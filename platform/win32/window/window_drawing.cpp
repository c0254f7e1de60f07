// The window system's core over the drawing part's table, and what it
// answers where the program has no drawing part.
#include "platform/win32/window/window_drawing.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {
namespace {

// Passes requests for pixels, display and device contexts to the table set at start-up, and
// answers them itself where there is none. Without a table images are null, notes to the display
// do nothing, and a device context is just a number kept in a set from GetDC to ReleaseDC. Release
// on storing and acquire on loading let a thread that sees the table see its contents too. A
// context must be released under the same table it was obtained with, since the two kinds are
// recorded in different places.
std::atomic<const WindowDrawing*> g_drawing{nullptr};

// The device contexts handed out without the drawing part: they draw nowhere
// and answer GetDeviceCaps as the screen's do.
struct BlankContexts {
  std::mutex mutex;
  std::set<std::uintptr_t> live;
  // Raised by 4 before use, so the first handle is 0x40004. Numbers are not handed out again after
  // release, which keeps an old handle from naming a newer context.
  std::uintptr_t next = 0x40000;
};

BlankContexts& Blanks() {
  // Made on first use, so it is ready even for a call from another static's initialiser.
  static BlankContexts blanks;
  return blanks;
}

}  // namespace

// Only the pointer is kept; the table must outlive its users.
void SetWindowDrawing(const WindowDrawing* drawing) { g_drawing.store(drawing, std::memory_order_release); }

const WindowDrawing* TheWindowDrawing() { return g_drawing.load(std::memory_order_acquire); }

Image::~Image() {
  // A surface made by NewImage came from a table, so the table is not checked again here.
  if (surface_ != nullptr) TheWindowDrawing()->release_surface(surface_);
}

std::shared_ptr<Image> NewImage(int width, int height) {
  const WindowDrawing* d = TheWindowDrawing();
  if (d == nullptr) return nullptr;
  // A size of 0 by -5 becomes 1 by 1, so a window shrunk to nothing still has a surface.
  width = std::max(width, 1);
  height = std::max(height, 1);
  void* surface = d->new_surface(width, height);
  if (surface == nullptr) return nullptr;
  // The Image owns the surface from here on and releases it when its last holder lets go.
  return std::shared_ptr<Image>(new Image(surface, width, height));
}

std::shared_ptr<Image> ResizedImage(const Image& from, int width, int height) {
  auto image = NewImage(width, height);
  // An image in hand shows that there is a table to copy with.
  if (image) TheWindowDrawing()->copy_surface(from.surface(), image->surface());
  return image;
}

std::shared_ptr<WindowClass> SystemClassLocked(std::u16string_view name) {
  const WindowDrawing* d = TheWindowDrawing();
  return d == nullptr ? nullptr : d->system_class_locked(name);
}

void NotePixelsChanged(HWND top_level) {
  if (const WindowDrawing* d = TheWindowDrawing()) d->pixels_changed(top_level);
}

void NoteWindowGone(HWND top_level) {
  if (const WindowDrawing* d = TheWindowDrawing()) d->window_gone(top_level);
}

void NoteRaised(HWND top_level, bool activated) {
  if (const WindowDrawing* d = TheWindowDrawing()) d->raised(top_level, activated);
}

void WaitUntilOnScreen(const std::vector<HWND>& top_levels) {
  if (const WindowDrawing* d = TheWindowDrawing()) d->wait_until_on_screen(top_levels);
}

void SetBeforeWindowLeavesDisplayForTesting(std::function<void(std::uint32_t)> hook) {
  if (const WindowDrawing* d = TheWindowDrawing()) d->set_before_window_leaves(std::move(hook));
}

bool DisplayShowsWindows() {
  const WindowDrawing* d = TheWindowDrawing();
  return d != nullptr && d->display_shows_windows();
}

// An index not listed answers 0, the same as GetDeviceCaps gives for a context that does not
// exist.
int ScreenDeviceCaps(int index) {
  switch (index) {
    case LOGPIXELSX:
      return ScreenDpiX();
    case LOGPIXELSY:
      return ScreenDpiY();
    case HORZRES:
      return ScreenWidth();
    case VERTRES:
      return ScreenHeight();
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

}  // namespace platform::window_internal

using namespace platform::window_internal;

HDC WINAPI GetDC(HWND window) {
  if (const WindowDrawing* d = TheWindowDrawing()) return d->get_dc(window);
  // Null and the desktop stand for the screen and need no lookup. The window system's lock ends
  // with this block, so it is not held together with the contexts' own.
  if (window != nullptr && window != GetDesktopWindow()) {
    std::lock_guard lock(TheState().mutex);
    if (!FindLocked(window)) {
      platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  BlankContexts& b = Blanks();
  std::lock_guard lock(b.mutex);
  b.next += 4;
  b.live.insert(b.next);
  return reinterpret_cast<HDC>(b.next);
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  if (const WindowDrawing* d = TheWindowDrawing()) return d->release_dc(dc);
  BlankContexts& b = Blanks();
  std::lock_guard lock(b.mutex);
  // erase answers how many entries it removed, so a second release of the same context gives 0.
  return b.live.erase(reinterpret_cast<std::uintptr_t>(dc)) != 0 ? 1 : 0;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
  bool exists;
  if (const WindowDrawing* d = TheWindowDrawing()) {
    exists = d->dc_exists(dc);
  } else {
    BlankContexts& b = Blanks();
    std::lock_guard lock(b.mutex);
    exists = b.live.count(reinterpret_cast<std::uintptr_t>(dc)) != 0;
  }
  return exists ? ScreenDeviceCaps(index) : 0;
}
