// Presentation of top-level windows on a real X11 display.
//
// When DISPLAY is set, every visible top-level window of the process is shown
// as an X11 window of the same place, size and pixels, and the pointer's
// moves and presses over it come back through the input injector, so they
// reach the windows as the layer's own mouse messages. One thread owns the
// connection: it takes the windows that changed, sends their pixels, and
// reads the display's events. Without DISPLAY nothing of this runs.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "platform/win32/window_internal.h"

namespace platform::window_internal {
namespace {

// The presenter thread's record of what the X server was last told about one window. Present
// compares it with the window's current state to decide which requests to send; an id of 0 means
// no X11 window exists yet.
struct Shown {
  xcb_window_t id = 0;
  RECT rect{};
  bool mapped = false;
};

// Callers on other threads only queue handles under mutex_ and write a byte to a pipe. Requests
// that create, move, draw or destroy X11 windows come from the presenter thread in Run, which is
// also the only one to change shown_ and by_id_.
class Presenter {
 public:
  // The outcome is settled on the first call and kept: a missing DISPLAY or a failed connection
  // yields null for the rest of the process, with no retry.
  static Presenter* Get() {
    static Presenter* presenter = [] () -> Presenter* {
      const char* display = std::getenv("DISPLAY");
      if (display == nullptr || *display == 0) return nullptr;
      static Presenter instance;
      return instance.connection_ != nullptr ? &instance : nullptr;
    }();
    return presenter;
  }

  void Changed(HWND window) {
    std::lock_guard lock(mutex_);
    dirty_.insert(window);
    // The set merges repeated changes into one drawing, while the counter still tells them apart
    // for WaitPresented.
    ++requested_[window];
    Wake();
  }

  void Gone(HWND window) {
    std::lock_guard lock(mutex_);
    gone_.insert(window);
    // A change still queued for the window is dropped. If the same handle changes again later, it
    // sits in both sets, and Run removes the old X11 window before presenting the new one.
    dirty_.erase(window);
    Wake();
  }

  bool WaitPresented(HWND window) {
    std::unique_lock lock(mutex_);
    // The target is fixed on entry, so changes made during the wait don't prolong it. A handle
    // that never changed has 0 in both maps and returns at once.
    std::uint64_t wanted = requested_[window];
    presented_changed_.wait(lock, [&] { return presented_[window] >= wanted || stopping_; });
    return !stopping_;
  }

  bool Showing() {
    std::lock_guard lock(mutex_);
    return !stopping_;
  }

  std::uint32_t XWindowOf(HWND window) {
    std::lock_guard lock(mutex_);
    auto it = shown_.find(window);
    // A hidden window keeps its record, so its id is still returned while it is unmapped.
    return it == shown_.end() ? 0 : it->second.id;
  }

  ~Presenter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      Wake();
    }
    presented_changed_.notify_all();
    // The thread uses the connection and the pipe, so it must have ended before either is closed.
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

 private:
  Presenter() {
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through an error state rather than a null pointer, and even a
    // failed connection has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection_) != 0) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return;
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (pipe(wake_) != 0) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return;
    }
    // Started last, because Run relies on the screen, the pipe and the mutex being ready.
    thread_ = std::thread([this] {
      // A display that goes away ends the presentation, not the process: a
      // write to the lost connection fails with EPIPE on this thread, which
      // the connection's error check then sees, instead of raising SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      pthread_setname_np(pthread_self(), "x11-presenter");
      Run();
    });
  }

  // Under mutex_.
  void Wake() {
    char c = 1;
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
  }

  void Run() {
    while (true) {
      std::set<HWND> dirty;
      std::set<HWND> gone;
      std::map<HWND, std::uint64_t> versions;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        dirty.swap(dirty_);
        gone.swap(gone_);
        // Taken under the same lock as the swap, so each version matches the changes being drawn.
        // If a window stands at 3 here and changes during Present, requested_ becomes 4 but
        // presented_ only reaches 3, and a waiter for 4 waits for the next pass.
        for (HWND h : dirty) versions[h] = requested_[h];
      }
      for (HWND h : gone) Remove(h);
      for (HWND h : dirty) Present(h);
      if (!dirty.empty() || !gone.empty()) {
        // A round trip: the server has drawn everything sent before it.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        std::lock_guard lock(mutex_);
        for (auto& [h, v] : versions) presented_[h] = std::max(presented_[h], v);
        presented_changed_.notify_all();
      }
      // Waiting for the reply above can move events into xcb's own queue, where poll on the
      // descriptor no longer sees them, so the queue is drained before sleeping.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        Handle(event);
        free(event);
      }
      if (xcb_connection_has_error(connection_) != 0) {
        // Marks the presenter as stopped, so that waiters return false instead of waiting for a
        // thread that has ended.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        presented_changed_.notify_all();
        return;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        // Work queued during this pass is taken up without sleeping. Work queued after this check
        // leaves a byte in the pipe, which makes poll return at once.
        if (!dirty_.empty() || !gone_.empty() || stopping_) continue;
      }
      poll(fds, 2, -1);
      if ((fds[1].revents & POLLIN) != 0) {
        char buffer[64];
        ssize_t n = read(wake_[0], buffer, sizeof buffer);
        (void)n;
      }
    }
  }

  void Remove(HWND h) {
    xcb_window_t id;
    {
      std::lock_guard lock(mutex_);
      auto it = shown_.find(h);
      if (it == shown_.end()) return;
      id = it->second.id;
      // Forgotten before the X11 window is destroyed, so events still queued for the id find no
      // handle in WindowOf and are ignored.
      shown_.erase(it);
      by_id_.erase(id);
    }
    xcb_destroy_window(connection_, id);
    xcb_flush(connection_);
  }

  // Copies the pixels under the window state's lock, then talks to the server without it. The
  // caller must not hold mutex_, which is taken here twice.
  void Present(HWND h) {
    RECT rect{};
    bool visible = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    {
      State& s = TheState();
      std::lock_guard lock(s.mutex);
      auto w = FindLocked(h);
      if (!w || !w->image) return;
      rect = w->rect;
      visible = IsVisibleLocked(*w);
      cairo_surface_t* surface = w->image->surface();
      // Cairo has to finish pending drawing before the surface's memory is read directly.
      cairo_surface_flush(surface);
      // The smaller of image and window, so the copy stays inside the image: a 300-pixel image in
      // a window from 100 to 350 gives 250.
      width = std::min<int>(w->image->width(), rect.right - rect.left);
      height = std::min<int>(w->image->height(), rect.bottom - rect.top);
      int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      pixels.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(std::max(height, 0)));
      for (int y = 0; y < height; ++y) {
        // Packs the rows without the surface's padding. With a stride of 1200 and a width of 250,
        // row 2 is read from byte 2400 and stored at byte 2000.
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width * 4, data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
      }
    }
    Shown shown;
    {
      std::lock_guard lock(mutex_);
      if (auto it = shown_.find(h); it != shown_.end()) shown = it->second;
    }
    // An empty area counts as hidden: no X11 window is created for it, and one already mapped is
    // unmapped.
    if (width <= 0 || height <= 0) visible = false;
    if (shown.id == 0) {
      if (!visible) return;
      shown.id = xcb_generate_id(connection_);
      // The values must follow the bit order of the mask: background, override-redirect, events.
      // Override-redirect keeps a window manager from moving or decorating the window.
      std::uint32_t values[] = {screen_->black_pixel, 1,
                                XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                    XCB_EVENT_MASK_POINTER_MOTION};
      xcb_create_window(connection_, XCB_COPY_FROM_PARENT, shown.id, screen_->root, static_cast<std::int16_t>(rect.left),
                        static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(width),
                        static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
      shown.rect = rect;
    }
    if (rect.left != shown.rect.left || rect.top != shown.rect.top || rect.right != shown.rect.right ||
        rect.bottom != shown.rect.bottom) {
      std::uint32_t values[] = {static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
                                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      xcb_configure_window(connection_, shown.id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           values);
      shown.rect = rect;
    }
    if (visible && !shown.mapped) {
      // Mapped before Draw, since pixels sent to an unmapped window are not kept.
      xcb_map_window(connection_, shown.id);
      shown.mapped = true;
    } else if (!visible && shown.mapped) {
      xcb_unmap_window(connection_, shown.id);
      shown.mapped = false;
    }
    if (visible) Draw(shown.id, width, height, pixels);
    xcb_flush(connection_);
    std::lock_guard lock(mutex_);
    shown_[h] = shown;
    by_id_[shown.id] = h;
  }

  // Sends the pixels in bands that fit in one request.
  void Draw(xcb_window_t id, int width, int height, const std::vector<std::uint8_t>& pixels) {
    // One graphics context serves all windows, which is possible because they share the root's
    // screen and depth.
    if (gc_ == 0) {
      gc_ = xcb_generate_id(connection_);
      xcb_create_gc(connection_, gc_, id, 0, nullptr);
    }
    std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    // The limit is counted in 4-byte units, and 64 bytes are set aside for the request header.
    // With a limit of 65535 units and a width of 250, a band holds 262076 / 1000 = 262 rows, so
    // 600 rows go out as 262, 262 and 76.
    std::size_t max_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4 - 64;
    // At least one row, or the loop below would never advance. The division is sound because
    // Present calls Draw only with a positive width.
    int rows = static_cast<int>(std::max<std::size_t>(1, max_bytes / row_bytes));
    for (int y = 0; y < height; y += rows) {
      int n = std::min(rows, height - y);
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc_, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0, screen_->root_depth,
                    static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(n)),
                    pixels.data() + row_bytes * static_cast<std::size_t>(y));
    }
  }

  void Handle(xcb_generic_event_t* event) {
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
        HWND h = WindowOf(e->window);
        // Copies the window's current pixels again and redraws it whole, whatever part was
        // exposed.
        if (h != nullptr) Present(h);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        // Root coordinates serve as screen coordinates, because each X11 window is placed at its
        // window's own position.
        InjectMouseMoveForTesting(e->root_x, e->root_y);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        // Only buttons 1 (left) and 3 (right) are passed on; others, such as the wheel's 4 and 5,
        // are dropped.
        if (e->detail != 1 && e->detail != 3) break;
        // The move goes first, so that the button acts at the event's own position.
        InjectMouseMoveForTesting(e->root_x, e->root_y);
        InjectMouseButtonForTesting(e->detail == 1 ? MouseButton::Left : MouseButton::Right,
                                    (event->response_type & 0x7F) == XCB_BUTTON_PRESS);
        break;
      }
      default:
        break;
    }
  }

  HWND WindowOf(xcb_window_t id) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  // Read end first, then write end; -1 until the pipe is made, which the destructor checks before
  // closing.
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable presented_changed_;
  // Set by the destructor or on a lost connection, and never cleared.
  bool stopping_ = false;                      // guarded by mutex_
  std::set<HWND> dirty_;                       // guarded by mutex_
  std::set<HWND> gone_;                        // guarded by mutex_
  std::map<HWND, std::uint64_t> requested_;    // guarded by mutex_
  std::map<HWND, std::uint64_t> presented_;    // guarded by mutex_
  std::map<HWND, Shown> shown_;                // guarded by mutex_
  std::map<xcb_window_t, HWND> by_id_;         // guarded by mutex_
};

}  // namespace

void NotePixelsChanged(HWND top_level) {
  if (Presenter* p = Presenter::Get()) p->Changed(top_level);
}

void NoteWindowGone(HWND top_level) {
  if (Presenter* p = Presenter::Get()) p->Gone(top_level);
}

// Also turns false once the connection is lost, although the presenter object still exists.
bool DisplayShowsWindows() {
  Presenter* p = Presenter::Get();
  return p != nullptr && p->Showing();
}

}  // namespace platform::window_internal

namespace platform {

// False means there is no presenter or it has stopped, not that the window is hidden.
bool WaitForPresentationForTesting(HWND window) {
  window_internal::Presenter* p = window_internal::Presenter::Get();
  return p != nullptr && p->WaitPresented(window);
}

std::uint32_t PresentedWindowIdForTesting(HWND window) {
  window_internal::Presenter* p = window_internal::Presenter::Get();
  return p == nullptr ? 0 : p->XWindowOf(window);
}

}  // namespace platform
