// Presentation of top-level windows on a real X11 display.
//
// When DISPLAY is set, every visible top-level window of the process is shown
// as an X11 window of the same place, size and pixels, and the display's
// input over it comes back through the input injector, so it reaches the
// windows as the layer's own messages: the pointer's moves, presses and
// wheel, its leaving (WM_MOUSELEAVE), and the keyboard's keys, by virtual
// key, to the focus window. One thread owns the connection: it takes the
// windows that changed, sends their pixels, and reads the display's events.
// Without DISPLAY nothing of this runs.
//
// How a window is shown, as Windows shows it:
// - Each X window carries its title (WM_NAME, _NET_WM_NAME), its class
//   (WM_CLASS: the program's name and the window's class name) and the
//   process id (_NET_WM_PID).
// - A layered window (WS_EX_LAYERED) shows what lies beneath its fully
//   transparent pixels, which are cut out of its shape (X Shape extension);
//   when a compositing manager runs (it owns _NET_WM_CM_Sn), its X window
//   has a 32-bit visual and the manager blends its other pixels with what
//   lies beneath, by their alpha (the pixels are premultiplied, as the
//   layered window's picture holds them); without one they show as they
//   are. A WS_EX_TRANSPARENT window takes no pointer input (an empty input
//   shape), so clicks reach what lies beneath.
// - A desktop window (not a tool window, not WS_EX_TRANSPARENT) is handed to
//   the window manager when one runs: without its frame (_MOTIF_WM_HINTS:
//   the window draws its own), at the place the program chose; a press
//   activates and raises it, minimising iconifies it, the manager's close
//   (WM_DELETE_WINDOW) is WM_SYSCOMMAND SC_CLOSE, and the manager's
//   iconifying or restoring it is SC_MINIMIZE or SC_RESTORE. Without a
//   manager the presenter raises and focuses a window itself when the layer
//   activates it. Tool and transparent windows are never managed.
// - A lost connection ends the presentation, not the program: each desktop
//   window is sent WM_CLOSE, as a close by the user.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "platform/base/utf.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/window/window_surface.h"

namespace platform::window_internal {
namespace {

struct Shown {
  xcb_window_t id = 0;
  RECT rect{};
  bool mapped = false;
  bool managed = false;  // handed to the window manager (no override-redirect)
  bool argb = false;     // a 32-bit visual, blended by the compositing manager
  bool iconic = false;   // iconified by the window manager
  bool activate_on_map = false;
  bool titled = false;
  std::u16string title;
};

// What the presenter reads of a window, under the window system's lock.
struct Snapshot {
  RECT rect{};
  bool visible = false;
  bool minimized = false;
  DWORD ex_style = 0;
  std::u16string title;
  std::u16string class_name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // premultiplied BGRA rows
};

// How long a window that is about to be hidden or destroyed waits for its
// last frame to reach the display.
constexpr std::chrono::seconds kOnScreenWait{2};

bool IsDesktopKind(DWORD ex_style) { return (ex_style & (WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT)) == 0; }

// The virtual key of an X keysym (of the key's first column); 0 for keys
// Windows programs here do not hear of.
UINT VirtualKeyOf(xcb_keysym_t k) {
  if (k >= 'a' && k <= 'z') return static_cast<UINT>(k - 'a' + 'A');
  if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == ' ') return static_cast<UINT>(k);
  if (k >= 0xFFBE && k <= 0xFFC9) return VK_F1 + static_cast<UINT>(k - 0xFFBE);  // F1-F12
  switch (k) {
    case 0xFF0D:  // Return
    case 0xFF8D:  // KP_Enter
      return VK_RETURN;
    case 0xFF1B:
      return VK_ESCAPE;
    case 0xFF09:  // Tab
    case 0xFE20:  // ISO_Left_Tab
      return VK_TAB;
    case 0xFF08:
      return VK_BACK;
    case 0xFFE1:  // Shift_L
    case 0xFFE2:
      return 0x10;  // VK_SHIFT
    case 0xFFE3:  // Control_L
    case 0xFFE4:
      return VK_CONTROL;
    case 0xFFE9:  // Alt_L
    case 0xFFEA:
    case 0xFFE7:  // Meta_L
    case 0xFFE8:
      return VK_MENU;
    case 0xFF50:
      return 0x24;  // VK_HOME
    case 0xFF51:
      return 0x25;  // VK_LEFT
    case 0xFF52:
      return 0x26;  // VK_UP
    case 0xFF53:
      return 0x27;  // VK_RIGHT
    case 0xFF54:
      return 0x28;  // VK_DOWN
    case 0xFF55:
      return 0x21;  // VK_PRIOR
    case 0xFF56:
      return 0x22;  // VK_NEXT
    case 0xFF57:
      return 0x23;  // VK_END
    case 0xFF63:
      return 0x2D;  // VK_INSERT
    case 0xFFFF:
      return 0x2E;  // VK_DELETE
    default:
      return 0;
  }
}

// ICCCM's STRING is Latin-1.
std::string Latin1(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

class Presenter {
 public:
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
    if (stopping_) return;
    dirty_.insert(window);
    ++requested_[window];
    Wake();
  }

  void Gone(HWND window) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    gone_.insert(window);
    dirty_.erase(window);
    raised_.erase(window);
    Wake();
  }

  void Raised(HWND window, bool activated) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    raised_[window] = raised_[window] || activated;
    Wake();
  }

  bool WaitPresented(HWND window) {
    std::unique_lock lock(mutex_);
    std::uint64_t wanted = requested_[window];
    presented_changed_.wait(lock, [&] { return presented_[window] >= wanted || stopping_; });
    return !stopping_;
  }

  // Waits until the frames asked for so far are on the server, or until
  // `deadline`; false when they are not.
  bool WaitPresentedUntil(HWND window, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    auto asked = requested_.find(window);
    if (asked == requested_.end()) return true;
    const std::uint64_t wanted = asked->second;
    return presented_changed_.wait_until(lock, deadline, [&] {
      auto done = presented_.find(window);
      return stopping_ || (done != presented_.end() && done->second >= wanted);
    }) && !stopping_;
  }

  void SetLeavingHook(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(mutex_);
    leaving_hook_ = std::move(hook);
  }

  bool Showing() {
    std::lock_guard lock(mutex_);
    return !stopping_;
  }

  std::uint32_t XWindowOf(HWND window) {
    std::lock_guard lock(mutex_);
    auto it = shown_.find(window);
    return it == shown_.end() ? 0 : it->second.id;
  }

  ~Presenter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      Wake();
    }
    presented_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

 private:
  Presenter() {
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection_) != 0) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && screens.rem > 1; ++i) xcb_screen_next(&screens);
    screen_ = screens.data;
    if (pipe(wake_) != 0) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return;
    }
    InternAtoms(screen_number);
    FindArgbVisual();
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection_, &xcb_shape_id);
    has_shape_ = shape != nullptr && shape->present != 0;
    LoadKeyboardMapping();
    char16_t path[1024] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    const std::u16string program(path, length);
    std::size_t slash = program.find_last_of(u"\\/");
    program_name_ = platform::ToUtf8(slash == std::u16string::npos ? program : program.substr(slash + 1));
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

  xcb_atom_t Intern(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
  }

  void InternAtoms(int screen_number) {
    wm_protocols_ = Intern("WM_PROTOCOLS");
    wm_delete_window_ = Intern("WM_DELETE_WINDOW");
    wm_state_ = Intern("WM_STATE");
    wm_change_state_ = Intern("WM_CHANGE_STATE");
    net_wm_name_ = Intern("_NET_WM_NAME");
    net_wm_pid_ = Intern("_NET_WM_PID");
    net_active_window_ = Intern("_NET_ACTIVE_WINDOW");
    net_supporting_wm_check_ = Intern("_NET_SUPPORTING_WM_CHECK");
    utf8_string_ = Intern("UTF8_STRING");
    motif_wm_hints_ = Intern("_MOTIF_WM_HINTS");
    compositor_selection_ = Intern(("_NET_WM_CM_S" + std::to_string(screen_number)).c_str());
  }

  void FindArgbVisual() {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen_); d.rem > 0; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
          argb_visual_ = v.data->visual_id;
          argb_colormap_ = xcb_generate_id(connection_);
          xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, argb_colormap_, screen_->root, argb_visual_);
          return;
        }
      }
    }
  }

  void LoadKeyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    min_keycode_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    keysyms_.clear();
    keysyms_per_keycode_ = 0;
    if (reply == nullptr) return;
    keysyms_per_keycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    free(reply);
  }

  xcb_keysym_t KeysymOf(xcb_keycode_t code) const {
    if (keysyms_per_keycode_ == 0 || code < min_keycode_) return 0;
    const std::size_t at = static_cast<std::size_t>(code - min_keycode_) * keysyms_per_keycode_;
    if (at >= keysyms_.size()) return 0;
    if (keysyms_[at] != 0) return keysyms_[at];
    return keysyms_per_keycode_ > 1 && at + 1 < keysyms_.size() ? keysyms_[at + 1] : 0;
  }

  bool CompositorRuns() {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, compositor_selection_), nullptr);
    bool runs = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return runs;
  }

  bool WindowManagerRuns() {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, screen_->root, net_supporting_wm_check_, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    bool runs = reply != nullptr && xcb_get_property_value_length(reply) >= 4 &&
                *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) != XCB_WINDOW_NONE;
    free(reply);
    return runs;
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
      std::map<HWND, bool> raised;
      std::map<HWND, std::uint64_t> versions;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        dirty.swap(dirty_);
        gone.swap(gone_);
        raised.swap(raised_);
        for (HWND h : dirty) versions[h] = requested_[h];
      }
      for (HWND h : gone) Remove(h);
      for (HWND h : dirty) Present(h);
      for (auto& [h, activated] : raised) Raise(h, activated);
      if (!dirty.empty() || !gone.empty() || !raised.empty()) {
        // A round trip: the server has drawn everything sent before it.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        std::lock_guard lock(mutex_);
        for (auto& [h, v] : versions) presented_[h] = std::max(presented_[h], v);
        presented_changed_.notify_all();
      }
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        Handle(event);
        free(event);
      }
      if (xcb_connection_has_error(connection_) != 0) {
        Lost();
        return;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        if (!dirty_.empty() || !gone_.empty() || !raised_.empty() || stopping_) continue;
      }
      poll(fds, 2, -1);
      if ((fds[1].revents & POLLIN) != 0) {
        char buffer[64];
        ssize_t n = read(wake_[0], buffer, sizeof buffer);
        (void)n;
      }
    }
  }

  // The display went away: the user can no longer see or answer any window,
  // which is a close by the user of each desktop window.
  void Lost() {
    std::vector<HWND> desktop;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [h, shown] : shown_) {
        if (shown.managed) desktop.push_back(h);
      }
      presented_changed_.notify_all();
    }
    for (HWND h : desktop) PostMessageW(h, WM_CLOSE, 0, 0);
  }

  void Remove(HWND h) {
    xcb_window_t id;
    {
      std::lock_guard lock(mutex_);
      auto it = shown_.find(h);
      if (it == shown_.end()) return;
      id = it->second.id;
      shown_.erase(it);
      by_id_.erase(id);
    }
    BeforeLeaving(id);
    xcb_destroy_window(connection_, id);
    xcb_flush(connection_);
  }

  // Called on this thread before an X window is unmapped or destroyed.
  void BeforeLeaving(xcb_window_t id) {
    std::function<void(std::uint32_t)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = leaving_hook_;
    }
    if (hook) {
      xcb_flush(connection_);
      hook(id);
    }
  }

  bool Read(HWND h, Snapshot* out) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto w = FindLocked(h);
    if (!w || !w->image) return false;
    out->rect = w->rect;
    out->visible = IsVisibleLocked(*w);
    out->minimized = (w->style & WS_MINIMIZE) != 0;
    out->ex_style = w->ex_style;
    out->title = w->text;
    out->class_name = w->window_class->name;
    cairo_surface_t* surface = SurfaceOf(*w->image);
    cairo_surface_flush(surface);
    out->width = std::min<int>(w->image->width(), out->rect.right - out->rect.left);
    out->height = std::min<int>(w->image->height(), out->rect.bottom - out->rect.top);
    if (out->width <= 0 || out->height <= 0) {
      out->visible = false;
      return true;
    }
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const std::size_t row = static_cast<std::size_t>(out->width) * 4;
    out->pixels.resize(row * static_cast<std::size_t>(out->height));
    for (int y = 0; y < out->height; ++y) {
      std::memcpy(out->pixels.data() + static_cast<std::size_t>(y) * row, data + static_cast<std::ptrdiff_t>(y) * stride, row);
    }
    return true;
  }

  void Create(const Snapshot& w, Shown* shown) {
    shown->id = xcb_generate_id(connection_);
    shown->managed = IsDesktopKind(w.ex_style);
    shown->argb = (w.ex_style & WS_EX_LAYERED) != 0 && argb_visual_ != 0 && CompositorRuns();
    shown->rect = w.rect;
    const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Values in the order of their mask bits.
    std::vector<std::uint32_t> values;
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    values.push_back(shown->argb ? 0 : screen_->black_pixel);
    values.push_back(0);
    values.push_back(shown->managed ? 0 : 1);
    values.push_back(events);
    if (shown->argb) {
      mask |= XCB_CW_COLORMAP;
      values.push_back(argb_colormap_);
    }
    xcb_create_window(connection_, shown->argb ? 32 : XCB_COPY_FROM_PARENT, shown->id, screen_->root,
                      static_cast<std::int16_t>(w.rect.left), static_cast<std::int16_t>(w.rect.top),
                      static_cast<std::uint16_t>(w.width), static_cast<std::uint16_t>(w.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, shown->argb ? argb_visual_ : screen_->root_visual, mask, values.data());
    // WM_CLASS: the program's name, then the window's class.
    std::string klass = program_name_ + '\0' + platform::ToUtf8(w.class_name) + '\0';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(klass.size()), klass.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, net_wm_pid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, wm_protocols_, XCB_ATOM_ATOM, 32, 1,
                        &wm_delete_window_);
    // No frame of the manager's: the window draws its own.
    const std::uint32_t motif[5] = {2, 0, 0, 0, 0};  // decorations given, none
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, motif_wm_hints_, motif_wm_hints_, 32, 5, motif);
    // The place and size are the program's (USPosition, PPosition, PSize).
    std::uint32_t size_hints[18] = {};
    size_hints[0] = 1 | 4 | 8;
    size_hints[1] = static_cast<std::uint32_t>(w.rect.left);
    size_hints[2] = static_cast<std::uint32_t>(w.rect.top);
    size_hints[3] = static_cast<std::uint32_t>(w.width);
    size_hints[4] = static_cast<std::uint32_t>(w.height);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, size_hints);
    // It takes the keyboard, and starts in the normal state.
    const std::uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    if (has_shape_ && (w.ex_style & WS_EX_TRANSPARENT) != 0) {
      xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, shown->id, 0, 0, 0,
                           nullptr);
    }
  }

  void Retitle(const Snapshot& w, Shown* shown) {
    if (shown->titled && shown->title == w.title) return;
    shown->titled = true;
    shown->title = w.title;
    const std::string latin1 = Latin1(w.title);
    const std::string utf8 = platform::ToUtf8(w.title);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(latin1.size()), latin1.data());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, shown->id, net_wm_name_, utf8_string_, 8,
                        static_cast<std::uint32_t>(utf8.size()), utf8.data());
  }

  // A layered window's fully transparent pixels are cut out of its shape,
  // with a compositing manager too (which blends the others): so they show
  // what lies beneath also when that manager goes away. The input of a
  // WS_EX_TRANSPARENT one is empty from its start.
  void Reshape(const Snapshot& w, const Shown& shown) {
    if (!has_shape_ || (w.ex_style & WS_EX_LAYERED) == 0) return;
    std::vector<xcb_rectangle_t> opaque;
    for (int y = 0; y < w.height; ++y) {
      const std::uint8_t* row = w.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w.width) * 4;
      int x = 0;
      while (x < w.width) {
        while (x < w.width && row[x * 4 + 3] == 0) ++x;
        const int start = x;
        while (x < w.width && row[x * 4 + 3] != 0) ++x;
        if (x > start) {
          opaque.push_back(xcb_rectangle_t{static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                                           static_cast<std::uint16_t>(x - start), 1});
        }
      }
    }
    xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_SORTED, shown.id, 0, 0,
                         static_cast<std::uint32_t>(opaque.size()), opaque.data());
  }

  void Present(HWND h) {
    Snapshot w;
    if (!Read(h, &w)) return;
    Shown shown;
    {
      std::lock_guard lock(mutex_);
      if (auto it = shown_.find(h); it != shown_.end()) shown = it->second;
    }
    if (shown.id == 0) {
      if (!w.visible) return;
      Create(w, &shown);
    }
    Retitle(w, &shown);
    if (w.rect.left != shown.rect.left || w.rect.top != shown.rect.top || w.rect.right != shown.rect.right ||
        w.rect.bottom != shown.rect.bottom) {
      std::uint32_t values[] = {static_cast<std::uint32_t>(w.rect.left), static_cast<std::uint32_t>(w.rect.top),
                                static_cast<std::uint32_t>(w.width), static_cast<std::uint32_t>(w.height)};
      xcb_configure_window(connection_, shown.id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           values);
      shown.rect = w.rect;
    }
    if (w.visible) {
      Reshape(w, shown);
      Draw(shown, w.width, w.height, w.pixels);
    }
    const bool iconify = w.visible && w.minimized && shown.managed && WindowManagerRuns();
    if (iconify) {
      if (!shown.mapped) {
        xcb_map_window(connection_, shown.id);
        shown.mapped = true;
      }
      if (!shown.iconic) {
        // ICCCM: the manager is asked to iconify the window.
        xcb_client_message_event_t change{};
        change.response_type = XCB_CLIENT_MESSAGE;
        change.format = 32;
        change.window = shown.id;
        change.type = wm_change_state_;
        change.data.data32[0] = 3;  // IconicState
        xcb_send_event(connection_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&change));
        shown.iconic = true;
      }
    } else if (w.visible && !w.minimized) {
      if (!shown.mapped || shown.iconic) {
        xcb_map_window(connection_, shown.id);
        shown.mapped = true;
        shown.iconic = false;
        if (shown.activate_on_map) {
          shown.activate_on_map = false;
          Activate(shown);
        }
      }
    } else if (shown.mapped) {
      BeforeLeaving(shown.id);
      xcb_unmap_window(connection_, shown.id);
      shown.mapped = false;
      shown.iconic = false;
    }
    xcb_flush(connection_);
    std::lock_guard lock(mutex_);
    shown_[h] = shown;
    by_id_[shown.id] = h;
  }

  void Activate(const Shown& shown) {
    if (shown.managed && WindowManagerRuns()) {
      xcb_client_message_event_t active{};
      active.response_type = XCB_CLIENT_MESSAGE;
      active.format = 32;
      active.window = shown.id;
      active.type = net_active_window_;
      active.data.data32[0] = 1;  // from an application
      xcb_send_event(connection_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&active));
      return;
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, shown.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (shown.managed) {
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, shown.id, XCB_CURRENT_TIME);
    }
  }

  void Raise(HWND h, bool activated) {
    Shown shown;
    {
      std::lock_guard lock(mutex_);
      auto it = shown_.find(h);
      if (it == shown_.end()) return;
      if (!it->second.mapped || it->second.iconic) {
        it->second.activate_on_map = it->second.activate_on_map || activated;
        return;
      }
      shown = it->second;
    }
    if (activated) {
      Activate(shown);
    } else {
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(connection_, shown.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(connection_);
  }

  // Sends the pixels in bands that fit in one request.
  void Draw(const Shown& shown, int width, int height, const std::vector<std::uint8_t>& pixels) {
    xcb_gcontext_t& gc = shown.argb ? argb_gc_ : gc_;
    if (gc == 0) {
      gc = xcb_generate_id(connection_);
      xcb_create_gc(connection_, gc, shown.id, 0, nullptr);
    }
    std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    std::size_t max_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4 - 64;
    int rows = static_cast<int>(std::max<std::size_t>(1, max_bytes / row_bytes));
    for (int y = 0; y < height; y += rows) {
      int n = std::min(rows, height - y);
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, shown.id, gc, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0,
                    shown.argb ? 32 : screen_->root_depth, static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(n)),
                    pixels.data() + row_bytes * static_cast<std::size_t>(y));
    }
  }

  void Handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
        HWND h = WindowOf(e->window);
        if (h != nullptr) Present(h);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        if (WindowOf(e->event) != nullptr) InjectMouseMoveForTesting(e->root_x, e->root_y);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        const bool press = (event->response_type & 0x7F) == XCB_BUTTON_PRESS;
        if (WindowOf(e->event) == nullptr) break;
        InjectMouseMoveForTesting(e->root_x, e->root_y);
        if (e->detail == 4 || e->detail == 5) {
          if (press) InjectWheel(e->detail == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
          break;
        }
        if (e->detail != 1 && e->detail != 3) break;
        InjectMouseButtonForTesting(e->detail == 1 ? MouseButton::Left : MouseButton::Right, press);
        break;
      }
      case XCB_LEAVE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(event);
        if (e->detail != XCB_NOTIFY_DETAIL_INFERIOR && e->mode == XCB_NOTIFY_MODE_NORMAL) NotePointerLeft();
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
        HWND h = WindowOf(e->event);
        UINT key = VirtualKeyOf(KeysymOf(e->detail));
        if (h != nullptr && key != 0) InjectKeyInto(h, key, (event->response_type & 0x7F) == XCB_KEY_PRESS);
        break;
      }
      case XCB_FOCUS_IN: {
        auto* e = reinterpret_cast<xcb_focus_in_event_t*>(event);
        HWND h = WindowOf(e->event);
        if (h != nullptr && e->detail != XCB_NOTIFY_DETAIL_POINTER) NoteActivatedByDisplay(h);
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        auto* e = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (e->request == XCB_MAPPING_KEYBOARD) LoadKeyboardMapping();
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
        HWND h = WindowOf(e->window);
        if (h != nullptr && e->type == wm_protocols_ && e->format == 32 && e->data.data32[0] == wm_delete_window_) {
          // The manager's close is the window's close box.
          PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->atom == wm_state_) FollowManagerState(e->window);
        break;
      }
      default:
        break;
    }
  }

  // The manager iconified or restored the window itself: the window hears
  // of it as of its own minimising or restoring.
  void FollowManagerState(xcb_window_t id) {
    HWND h = WindowOf(id);
    if (h == nullptr) return;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, id, wm_state_, wm_state_, 0, 2), nullptr);
    if (reply == nullptr) return;
    const bool has_state = xcb_get_property_value_length(reply) >= 4;
    const std::uint32_t state = has_state ? *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) : 0;
    free(reply);
    if (!has_state || (state != 1 && state != 3)) return;
    const bool iconic = state == 3;
    bool minimized;
    {
      State& s = TheState();
      std::lock_guard lock(s.mutex);
      auto w = FindLocked(h);
      if (!w) return;
      minimized = (w->style & WS_MINIMIZE) != 0;
    }
    {
      std::lock_guard lock(mutex_);
      auto it = shown_.find(h);
      if (it == shown_.end()) return;
      it->second.iconic = iconic;
      if (iconic) it->second.mapped = true;
    }
    if (iconic && !minimized) PostMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    if (!iconic && minimized) PostMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
  }

  HWND WindowOf(xcb_window_t id) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  xcb_gcontext_t argb_gc_ = 0;
  xcb_visualid_t argb_visual_ = 0;
  xcb_colormap_t argb_colormap_ = 0;
  bool has_shape_ = false;
  std::string program_name_;
  xcb_atom_t wm_protocols_ = 0, wm_delete_window_ = 0, wm_state_ = 0, wm_change_state_ = 0, net_wm_name_ = 0,
             net_wm_pid_ = 0, net_active_window_ = 0, net_supporting_wm_check_ = 0, utf8_string_ = 0,
             motif_wm_hints_ = 0, compositor_selection_ = 0;
  xcb_keycode_t min_keycode_ = 0;
  int keysyms_per_keycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable presented_changed_;
  bool stopping_ = false;                      // guarded by mutex_
  std::set<HWND> dirty_;                       // guarded by mutex_
  std::set<HWND> gone_;                        // guarded by mutex_
  std::map<HWND, bool> raised_;                // guarded by mutex_; true: activated
  std::map<HWND, std::uint64_t> requested_;    // guarded by mutex_
  std::map<HWND, std::uint64_t> presented_;    // guarded by mutex_
  std::map<HWND, Shown> shown_;                // guarded by mutex_
  std::map<xcb_window_t, HWND> by_id_;         // guarded by mutex_
  std::function<void(std::uint32_t)> leaving_hook_;  // guarded by mutex_
};

}  // namespace

void PresentPixelsChanged(HWND top_level) {
  if (Presenter* p = Presenter::Get()) p->Changed(top_level);
}

void PresentWindowGone(HWND top_level) {
  if (Presenter* p = Presenter::Get()) p->Gone(top_level);
}

void PresentRaised(HWND top_level, bool activated) {
  if (Presenter* p = Presenter::Get()) p->Raised(top_level, activated);
}

void PresentWaitUntilOnScreen(const std::vector<HWND>& top_levels) {
  if (top_levels.empty()) return;
  Presenter* p = Presenter::Get();
  if (p == nullptr) return;
  const auto deadline = std::chrono::steady_clock::now() + kOnScreenWait;
  for (HWND h : top_levels) {
    if (!p->WaitPresentedUntil(h, deadline)) return;
  }
}

void PresentSetBeforeWindowLeaves(std::function<void(std::uint32_t)> hook) {
  if (Presenter* p = Presenter::Get()) p->SetLeavingHook(std::move(hook));
}

bool PresentShowsWindows() {
  Presenter* p = Presenter::Get();
  return p != nullptr && p->Showing();
}

}  // namespace platform::window_internal

namespace platform {

bool WaitForPresentationForTesting(HWND window) {
  window_internal::Presenter* p = window_internal::Presenter::Get();
  return p != nullptr && p->WaitPresented(window);
}

std::uint32_t PresentedWindowIdForTesting(HWND window) {
  window_internal::Presenter* p = window_internal::Presenter::Get();
  return p == nullptr ? 0 : p->XWindowOf(window);
}

}  // namespace platform
