// GDI over cairo: device contexts of windows, of the screen and of memory,
// bitmaps and DIB sections, fills, BitBlt, painting of windows, layered
// windows, and the test hooks that read a window's pixels.
#include <cstring>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/window/gdi_internal.h"
#include "platform/win32/window/window_drawing.h"
#include "platform/win32/window/window_surface.h"

namespace platform::window_internal {
namespace {

// Keeps GDI's contexts, bitmaps and brushes in handle tables and draws on them with cairo. Drawing
// takes two steps: under the window system's lock a context handle is resolved to a DcTarget,
// which holds a surface reference, an origin, a clip and a flip; once the lock is released, cairo
// draws and the reference is dropped. A window's context draws on the image of its top-level
// window, and releasing the context reports the changed pixels. Functions ending in Locked expect
// the caller to hold the lock. A table registered at start-up gives the window system the surface
// and painting functions.
struct Bitmap {
  cairo_surface_t* surface = nullptr;
  std::vector<std::uint8_t> bits;  // a DIB section's memory, which the surface draws on
  int width = 0;
  int height = 0;
  // True when the first row in memory is the picture's bottom row, as in a DIB with a positive
  // height.
  bool bottom_up = false;
  // This body runs before the members are destroyed, so a surface that draws on `bits` goes while
  // that memory still exists.
  ~Bitmap() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

enum class DcKind { Screen, Window, Memory };

struct Dc {
  DcKind kind = DcKind::Screen;
  HWND window = nullptr;
  // Set by BeginPaint; drawing is then also clipped to `paint`.
  bool painting = false;
  RECT paint{};  // client coordinates
  POINT viewport{};
  std::shared_ptr<Bitmap> bitmap;  // the selected one, for a memory context
  HGDIOBJ bitmap_handle = nullptr;
  HGDIOBJ default_bitmap = nullptr;
};

struct Brush {
  COLORREF color = 0;
};

// One table for each kind of object, keyed by the handle's number. Shared pointers let an object
// outlive its handle: a bitmap erased by DeleteObject stays alive while a context has it selected.
struct GdiObjects {
  std::map<std::uintptr_t, std::shared_ptr<Dc>> dcs;
  std::map<std::uintptr_t, std::shared_ptr<Bitmap>> bitmaps;
  std::map<std::uintptr_t, std::shared_ptr<Brush>> brushes;
  std::uintptr_t next = 0x40000;
};

// Guarded by the window system's lock.
GdiObjects& Objects() {
  static GdiObjects objects;
  return objects;
}

// One counter serves all these tables, so a number is in at most one of them, and it is not handed
// out again after a deletion. The first handle is 0x40004, the next 0x40008.
void* NewHandleLocked() {
  auto& o = Objects();
  o.next += 4;
  return reinterpret_cast<void*>(o.next);
}

std::shared_ptr<Dc> FindDcLocked(HDC dc) {
  auto& o = Objects();
  auto it = o.dcs.find(reinterpret_cast<std::uintptr_t>(dc));
  return it == o.dcs.end() ? nullptr : it->second;
}

std::shared_ptr<Bitmap> FindBitmapLocked(HGDIOBJ object) {
  auto& o = Objects();
  auto it = o.bitmaps.find(reinterpret_cast<std::uintptr_t>(object));
  return it == o.bitmaps.end() ? nullptr : it->second;
}

// Sizes below 1 are raised to 1, so a 0 x 0 request still gives a surface with a pixel to draw on.
// With `own_bits` the pixels live in `bits`, at an address the program can be given; otherwise
// cairo allocates them.
std::shared_ptr<Bitmap> MakeBitmap(int width, int height, bool bottom_up, bool own_bits) {
  auto b = std::make_shared<Bitmap>();
  b->width = std::max(width, 1);
  b->height = std::max(height, 1);
  b->bottom_up = bottom_up;
  if (own_bits) {
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, b->width);
    // The memory is sized before the surface is made over it and must not be resized afterwards,
    // because cairo keeps the raw pointer. A width of 3 gives rows of 12 bytes.
    b->bits.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(b->height), 0);
    b->surface = cairo_image_surface_create_for_data(b->bits.data(), CAIRO_FORMAT_ARGB32, b->width, b->height, stride);
  } else {
    b->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b->width, b->height);
  }
  return b;
}

HDC NewDcLocked(const std::shared_ptr<Dc>& dc) {
  auto handle = static_cast<HDC>(NewHandleLocked());
  Objects().dcs[reinterpret_cast<std::uintptr_t>(handle)] = dc;
  return handle;
}

// Resolves a context to the surface and coordinates it draws on. On success the target holds a new
// reference to the surface, which the caller must release with cairo_surface_destroy; on failure
// there is none to release. False covers both an unknown handle and a context with nothing to draw
// on, so callers that need to tell them apart look the handle up as well.
bool TargetLocked(HDC handle, DcTarget* target) {
  auto dc = FindDcLocked(handle);
  if (!dc) return false;
  *target = DcTarget{};
  if (dc->kind == DcKind::Memory) {
    if (!dc->bitmap) return false;
    target->surface = cairo_surface_reference(dc->bitmap->surface);
    target->origin_x = dc->viewport.x;
    target->origin_y = dc->viewport.y;
    target->flipped = dc->bitmap->bottom_up;
    target->height = dc->bitmap->height;
    return true;
  }
  // A screen context has no surface here; FillRect and BitBlt report success for it and draw
  // nothing.
  if (dc->kind != DcKind::Window) return false;
  auto w = FindLocked(dc->window);
  if (!w) return false;
  auto top = FindLocked(TopLevelLocked(dc->window));
  if (!top || !top->image) return false;
  // A child window draws on its top-level window's image, so its coordinates are shifted by its
  // place in that image.
  POINT origin = ImageOriginLocked(*w);
  target->surface = cairo_surface_reference(SurfaceOf(*top->image));
  target->origin_x = origin.x + dc->viewport.x;
  target->origin_y = origin.y + dc->viewport.y;
  target->clipped = true;
  target->clip = VisibleImageRectLocked(*w);
  if (dc->painting) {
    // The paint rectangle is in client coordinates and the clip in image coordinates: with the
    // client area at 20 in the image, a left edge of 5 becomes 25. The viewport origin is not
    // added, so moving it shifts the drawing but not the clip.
    RECT paint{dc->paint.left + origin.x, dc->paint.top + origin.y, dc->paint.right + origin.x,
               dc->paint.bottom + origin.y};
    target->clip = Intersect(target->clip, paint);
  }
  target->window = top->handle;
  target->height = top->image->height();
  return true;
}

// Sends the window's image to the presenter once a context that drew on a
// window is released.
void NoteDrawnLocked(const std::shared_ptr<Dc>& dc, std::vector<HWND>* changed) {
  if (dc->kind == DcKind::Window) {
    if (HWND top = TopLevelLocked(dc->window)) changed->push_back(top);
  }
}

}  // namespace

void* NewGdiHandleLocked() { return NewHandleLocked(); }
bool DcExistsLocked(HDC dc) { return FindDcLocked(dc) != nullptr; }

}  // namespace platform::window_internal

namespace platform {

using namespace platform::window_internal;

cairo_matrix_t DcTargetMatrix(const DcTarget& target) {
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, target.origin_x, target.origin_y);
  if (target.flipped) {
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, target.height);
    cairo_matrix_t both;
    // cairo_matrix_multiply applies its first operand first: the origin is added, then the row is
    // mirrored. With a height of 10 and no offset, the logical row from 0 to 1 lands between 10
    // and 9, the last row in memory.
    cairo_matrix_multiply(&both, &m, &flip);
    m = both;
  }
  return m;
}

cairo_t* OpenDcTarget(const DcTarget& target) {
  cairo_t* cr = cairo_create(target.surface);
  if (target.flipped) {
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, target.height);
    cairo_set_matrix(cr, &flip);
  }
  // The clip is set before the translation because its rectangle is already in image coordinates;
  // set afterwards, it would have the origin added twice.
  if (target.clipped) {
    cairo_rectangle(cr, target.clip.left, target.clip.top, target.clip.right - target.clip.left,
                    target.clip.bottom - target.clip.top);
    cairo_clip(cr);
  }
  cairo_translate(cr, target.origin_x, target.origin_y);
  return cr;
}

bool DcTargetOf(HDC dc, DcTarget* target) {
  std::lock_guard lock(TheState().mutex);
  return TargetLocked(dc, target);
}

void NoteDcDrawn(HDC dc) {
  std::vector<HWND> changed;
  {
    std::lock_guard lock(TheState().mutex);
    if (auto d = FindDcLocked(dc)) NoteDrawnLocked(d, &changed);
  }
  for (HWND h : changed) NotePixelsChanged(h);
}

bool SaveWindowPngForTesting(HWND window, const std::string& host_path) {
  std::shared_ptr<Image> image;
  {
    std::lock_guard lock(TheState().mutex);
    auto w = FindLocked(window);
    if (!w || !w->image) return false;
    image = w->image;
    cairo_surface_flush(SurfaceOf(*image));
    return cairo_surface_write_to_png(SurfaceOf(*image), host_path.c_str()) == CAIRO_STATUS_SUCCESS;
  }
}

// Returns cairo's ARGB32 word: alpha in the top byte, then red, green and blue already multiplied
// by the alpha. An unknown window or a point outside the image gives 0, the same as a fully
// transparent pixel.
std::uint32_t WindowPixelForTesting(HWND window, int x, int y) {
  std::lock_guard lock(TheState().mutex);
  auto w = FindLocked(window);
  if (!w || !w->image || x < 0 || y < 0 || x >= w->image->width() || y >= w->image->height()) return 0;
  cairo_surface_t* s = SurfaceOf(*w->image);
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  std::uint32_t pixel;
  std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
  return pixel;
}

}  // namespace platform

using namespace platform::window_internal;

HDC WINAPI CreateCompatibleDC(HDC) {
  std::lock_guard lock(TheState().mutex);
  auto dc = std::make_shared<Dc>();
  dc->kind = DcKind::Memory;
  dc->bitmap = MakeBitmap(1, 1, false, false);
  return NewDcLocked(dc);
}

BOOL WINAPI DeleteDC(HDC dc) {
  std::lock_guard lock(TheState().mutex);
  ForgetDcTextLocked(dc);
  return Objects().dcs.erase(reinterpret_cast<std::uintptr_t>(dc)) != 0 ? TRUE : platform::Fail(ERROR_INVALID_HANDLE);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
  std::lock_guard lock(TheState().mutex);
  if (!FindDcLocked(dc) || width < 0 || height < 0) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto handle = static_cast<HBITMAP>(NewHandleLocked());
  Objects().bitmaps[reinterpret_cast<std::uintptr_t>(handle)] = MakeBitmap(width, height, false, false);
  return handle;
}

// Only uncompressed 32-bit sections without a file mapping are accepted, since their rows have the
// same length and byte order as cairo's ARGB32.
HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  if (auto fault = platform::CheckFault("CreateDIBSection")) {
    platform::Fail(*fault);
    return nullptr;
  }
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(TheState().mutex);
  LONG height = info->bmiHeader.biHeight;
  // The sign of the height gives the row order: 100 makes a bottom-up bitmap and -100 a top-down
  // one, both 100 rows high.
  auto bitmap = MakeBitmap(info->bmiHeader.biWidth, height < 0 ? -height : height, height > 0, true);
  // The pointer stays valid until the bitmap itself is destroyed, which a context that has it
  // selected can put off beyond DeleteObject.
  if (bits != nullptr) *bits = bitmap->bits.data();
  auto handle = static_cast<HBITMAP>(NewHandleLocked());
  Objects().bitmaps[reinterpret_cast<std::uintptr_t>(handle)] = bitmap;
  return handle;
}

// Bitmaps and fonts are really selected. A brush is accepted but not recorded, and its own handle
// is returned as the previous object; FillRect is given its brush directly.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard lock(TheState().mutex);
  auto d = FindDcLocked(dc);
  if (!d) {
    platform::Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (auto bitmap = FindBitmapLocked(object)) {
    if (d->kind != DcKind::Memory) {
      platform::Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (d->default_bitmap == nullptr) {
      // The 1 x 1 bitmap a memory context starts with gets a handle when it
      // is first swapped out, so that it can be selected back.
      d->default_bitmap = NewHandleLocked();
      Objects().bitmaps[reinterpret_cast<std::uintptr_t>(d->default_bitmap)] = d->bitmap;
      d->bitmap_handle = d->default_bitmap;
    }
    HGDIOBJ old = d->bitmap_handle;
    d->bitmap = bitmap;
    d->bitmap_handle = object;
    return old;
  }
  if (Objects().brushes.count(reinterpret_cast<std::uintptr_t>(object)) != 0) return object;
  if (IsFontLocked(object)) return SelectFontLocked(dc, object);
  platform::Fail(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(TheState().mutex);
  auto key = reinterpret_cast<std::uintptr_t>(object);
  if (Objects().bitmaps.erase(key) != 0 || Objects().brushes.erase(key) != 0 || DeleteFontLocked(object)) return TRUE;
  return platform::Fail(ERROR_INVALID_HANDLE);
}

int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard lock(TheState().mutex);
  auto bitmap = FindBitmapLocked(object);
  if (!bitmap) return FontObjectLocked(object, size, buffer);
  if (buffer == nullptr) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP info{0, bitmap->width, bitmap->height, bitmap->width * 4, 1, 32,
              bitmap->bits.empty() ? nullptr : bitmap->bits.data()};
  std::memcpy(buffer, &info, sizeof info);
  return sizeof(BITMAP);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  std::lock_guard lock(TheState().mutex);
  auto handle = static_cast<HBRUSH>(NewHandleLocked());
  Objects().brushes[reinterpret_cast<std::uintptr_t>(handle)] = std::make_shared<Brush>(Brush{color});
  return handle;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  platform::DcTarget target;
  COLORREF color;
  {
    std::lock_guard lock(TheState().mutex);
    auto it = Objects().brushes.find(reinterpret_cast<std::uintptr_t>(brush));
    if (rect == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
    if (!SystemColorOfBrush(brush, &color)) {
      if (it == Objects().brushes.end()) return platform::Fail(ERROR_INVALID_PARAMETER);
      color = it->second->color;
    }
    if (!TargetLocked(dc, &target)) return FindDcLocked(dc) ? TRUE : platform::Fail(ERROR_INVALID_HANDLE);
  }
  cairo_t* cr = platform::OpenDcTarget(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // A COLORREF keeps red in the lowest byte: 0x000080FF gives red 255, green 128 and blue 0.
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(target.surface);
  return TRUE;
}

BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  std::lock_guard lock(TheState().mutex);
  auto d = FindDcLocked(dc);
  if (!d) return platform::Fail(ERROR_INVALID_HANDLE);
  if (previous != nullptr) *previous = d->viewport;
  d->viewport = POINT{x, y};
  return TRUE;
}

BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin) {
  std::lock_guard lock(TheState().mutex);
  auto d = FindDcLocked(dc);
  if (!d || origin == nullptr) return platform::Fail(ERROR_INVALID_HANDLE);
  *origin = d->viewport;
  return TRUE;
}

namespace {

// Copies a rectangle of one context's pixels to another's, replacing them.
void CopyPixels(const platform::DcTarget& destination, int x, int y, int width, int height,
                const platform::DcTarget& source, int source_x, int source_y, double alpha) {
  cairo_t* cr = platform::OpenDcTarget(destination);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source.surface);
  // A pattern matrix maps destination coordinates to source pixels, the reverse of placing an
  // image. With x at 10 and source_x at 3 the translation is -7, so destination column 10 reads
  // source column 3, after which the source's own origin and flip apply.
  cairo_matrix_t m = platform::DcTargetMatrix(source);
  cairo_matrix_translate(&m, source_x - x, source_y - y);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_rectangle(cr, x, y, width, height);
  if (alpha >= 1.0) {
    cairo_set_source(cr, pattern);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_fill(cr);
  } else {
    // The pixels are replaced by the source's, scaled by the alpha.
    cairo_clip(cr);
    // Clearing first makes OVER start from transparent pixels, so the result is the source times
    // the alpha with nothing of the old picture left.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_source(cr, pattern);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
}

}  // namespace

BOOL WINAPI BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                   DWORD operation) {
  if (operation != SRCCOPY) return platform::Fail(ERROR_INVALID_PARAMETER);
  platform::DcTarget to;
  platform::DcTarget from;
  {
    std::lock_guard lock(TheState().mutex);
    if (!FindDcLocked(destination) || !FindDcLocked(source)) return platform::Fail(ERROR_INVALID_HANDLE);
    if (!TargetLocked(destination, &to)) return TRUE;
    if (!TargetLocked(source, &from)) {
      cairo_surface_destroy(to.surface);
      return TRUE;
    }
  }
  CopyPixels(to, x, y, width, height, from, source_x, source_y, 1.0);
  cairo_surface_destroy(to.surface);
  cairo_surface_destroy(from.surface);
  return TRUE;
}

BOOL WINAPI UpdateLayeredWindow(HWND window, HDC, POINT* position, SIZE* size, HDC source, POINT* source_position,
                                COLORREF, BLENDFUNCTION* blend, DWORD flags) {
  {
    std::lock_guard lock(TheState().mutex);
    auto w = FindLocked(window);
    if (!w) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
    if ((w->ex_style & WS_EX_LAYERED) == 0 || (w->style & WS_CHILD) != 0) return platform::Fail(ERROR_INVALID_PARAMETER);
    if (source != nullptr && !FindDcLocked(source)) return platform::Fail(ERROR_INVALID_HANDLE);
  }
  UINT swp = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW;
  if (position == nullptr) swp |= SWP_NOMOVE;
  if (size == nullptr) swp |= SWP_NOSIZE;
  // SetWindowPos runs without the lock, because it can send messages to the window, whose
  // procedure may call back into functions that take it.
  SetWindowPos(window, nullptr, position ? position->x : 0, position ? position->y : 0, size ? size->cx : 0,
               size ? size->cy : 0, swp);
  if (source != nullptr) {
    platform::DcTarget to;
    platform::DcTarget from;
    RECT client{};
    {
      std::lock_guard lock(TheState().mutex);
      // The window may have been destroyed or resized while the lock was not held, so it is looked
      // up again.
      auto w = FindLocked(window);
      if (!w || !w->image) return platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      client = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
      to.surface = cairo_surface_reference(SurfaceOf(*w->image));
      to.height = w->image->height();
      if (!TargetLocked(source, &from)) {
        cairo_surface_destroy(to.surface);
        return TRUE;
      }
    }
    double alpha = 1.0;
    // A constant alpha of 128 gives about 0.5, and 255 gives exactly 1.0, which takes the plain
    // copy in CopyPixels.
    if (blend != nullptr && (flags & ULW_ALPHA) != 0) alpha = blend->SourceConstantAlpha / 255.0;
    CopyPixels(to, 0, 0, client.right, client.bottom, from, source_position ? source_position->x : 0,
               source_position ? source_position->y : 0, alpha);
    cairo_surface_destroy(to.surface);
    cairo_surface_destroy(from.surface);
  }
  platform::window_internal::NotePixelsChanged(window);
  return TRUE;
}

// Moves the pending update into a new context, so that drawing through it is clipped to the area
// that needed painting. With no update pending the rectangle is empty.
HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (paint == nullptr) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HDC handle;
  bool erase;
  {
    std::lock_guard lock(TheState().mutex);
    auto w = FindLocked(window);
    if (!w) {
      platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::Window;
    dc->window = window;
    dc->painting = true;
    dc->paint = w->update_pending ? w->update : RECT{};
    erase = w->erase_pending;
    // The update is cleared before the erase message goes out, so an area invalidated by its
    // handler is not wiped out here.
    w->update_pending = false;
    w->erase_pending = false;
    w->update = RECT{};
    handle = NewDcLocked(dc);
    *paint = PAINTSTRUCT{};
    paint->hdc = handle;
    paint->rcPaint = dc->paint;
  }
  // The message goes out after the lock is released, since the handler can draw on the context.
  // fErase is true only if an erase was due and the handler returned 0, which leaves the erasing
  // to the program.
  paint->fErase = erase ? (SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(handle), 0) == 0) : FALSE;
  return handle;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  return ReleaseDC(window, paint->hdc) != 0 ? TRUE : FALSE;
}

namespace platform::window_internal {
namespace {

HDC DrawingGetDc(HWND window) {
  std::lock_guard lock(TheState().mutex);
  auto dc = std::make_shared<Dc>();
  if (window != nullptr && window != GetDesktopWindow()) {
    if (!FindLocked(window)) {
      platform::Fail(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    dc->kind = DcKind::Window;
    dc->window = window;
  }
  return NewDcLocked(dc);
}

int DrawingReleaseDc(HDC dc) {
  std::vector<HWND> changed;
  {
    std::lock_guard lock(TheState().mutex);
    auto d = FindDcLocked(dc);
    // Memory contexts are refused; those end with DeleteDC.
    if (!d || d->kind == DcKind::Memory) return 0;
    NoteDrawnLocked(d, &changed);
    ForgetDcTextLocked(dc);
    Objects().dcs.erase(reinterpret_cast<std::uintptr_t>(dc));
  }
  for (HWND h : changed) NotePixelsChanged(h);
  return 1;
}

bool DrawingDcExists(HDC dc) {
  std::lock_guard lock(TheState().mutex);
  return FindDcLocked(dc) != nullptr;
}

void* NewWindowSurface(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports a failure, such as an oversized request, through the surface's status and not
  // with a null pointer, so it is turned into null here.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

void CopyWindowSurface(void* from, void* to) {
  cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(to));
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(from), 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void ReleaseWindowSurface(void* surface) { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface)); }

// Begins and ends a paint with no drawing between, which clears the pending update and lets the
// window erase its background.
void PaintByDefault(HWND window) {
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  EndPaint(window, &paint);
}

void EraseBackground(HWND window, HDC dc, HBRUSH brush) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, brush);
}

// The entries are matched by position, so their order must follow the members of WindowDrawing.
constexpr WindowDrawing kDrawingPart = {
    NewWindowSurface,
    CopyWindowSurface,
    ReleaseWindowSurface,
    ControlClassLocked,
    PresentPixelsChanged,
    PresentWindowGone,
    PresentRaised,
    PresentWaitUntilOnScreen,
    PresentSetBeforeWindowLeaves,
    PresentShowsWindows,
    PaintByDefault,
    EraseBackground,
    DrawingGetDc,
    DrawingReleaseDc,
    DrawingDcExists,
};

}  // namespace

const WindowDrawing& DrawingPart() {
  // The drawing part's exports join the system modules' with its table.
  static const bool exports_added = [] {
    AddFontExports();
    AddFileDialogExports();
    return true;
  }();
  static_cast<void>(exports_added);
  return kDrawingPart;
}

namespace {

// Set as well wherever this file is linked whole without the start-up object
// (a program that exports the layer to the servers it loads).
const bool kDrawingSet = [] {
  // The function is registered and not its table; the exports are added when it is first called.
  SetWindowDrawing(&DrawingPart());
  return true;
}();

}  // namespace

}  // namespace platform::window_internal
