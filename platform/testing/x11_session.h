// A real X11 session for tests: an Xvfb server on a display number it picks
// itself, optionally a window manager and a compositing manager on it, the
// screen's pixels as the server holds them, the XWD images that xwd writes
// read back pixel by pixel, and a command run with a bound on its time.
//
//   platform::testing::X11Session session(XVFB_PATH);
//   ASSERT_TRUE(session.StartWindowManager(OPENBOX_PATH));
//   platform::testing::Pixels shot = session.Screen();
//   std::uint32_t rgb = shot.rgb(10, 10);
//
// Every wait here is bounded; a helper process ends with the session, and
// with the test's process however that ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::testing {

// A picture as 0xRRGGBB pixels, row by row.
class Pixels {
 public:
  Pixels() = default;
  Pixels(int width, int height, std::vector<std::uint32_t> rgb)
      : width_(width), height_(height), rgb_(std::move(rgb)) {}
  bool ok() const { return width_ > 0 && height_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  // 0 outside the picture.
  std::uint32_t rgb(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return rgb_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }
  // How many pixels of the rectangle are exactly `wanted`.
  int Count(int left, int top, int right, int bottom, std::uint32_t wanted) const {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) n += rgb(x, y) == wanted ? 1 : 0;
    }
    return n;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> rgb_;
};

// The channel of `v` under `mask`, shifted down.
inline std::uint32_t MaskedChannel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return (v & mask) >> shift;
}

// An XWD file as xwd writes it: a big-endian header of 25 words, the window
// name, the colour map, then the pixels (24 or 32 bits each) in the
// header's byte order. An empty picture for anything else.
inline Pixels ReadXwd(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 100) return Pixels();
  auto word = [&](std::size_t index) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  };
  const std::uint32_t header_size = word(0), width = word(4), height = word(5), byte_order = word(7),
                      bits_per_pixel = word(11), bytes_per_line = word(12), red = word(14), green = word(15),
                      blue = word(16), colours = word(19);
  const std::size_t data = header_size + static_cast<std::size_t>(colours) * 12;
  if ((bits_per_pixel != 32 && bits_per_pixel != 24) ||
      data + static_cast<std::size_t>(bytes_per_line) * height > bytes.size() ||
      static_cast<std::size_t>(width) * bits_per_pixel / 8 > bytes_per_line) {
    return Pixels();
  }
  std::vector<std::uint32_t> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + data +
                      static_cast<std::size_t>(y) * bytes_per_line + static_cast<std::size_t>(x) * (bits_per_pixel / 8);
      std::uint32_t v;
      if (bits_per_pixel == 24) {
        v = byte_order == 0 ? (p[0] | p[1] << 8 | static_cast<std::uint32_t>(p[2]) << 16)
                            : (p[2] | p[1] << 8 | static_cast<std::uint32_t>(p[0]) << 16);
      } else {
        v = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
                            : (p[3] | p[2] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[0]) << 24);
      }
      rgb.push_back(MaskedChannel(v, red) << 16 | MaskedChannel(v, green) << 8 | MaskedChannel(v, blue));
    }
  }
  return Pixels(static_cast<int>(width), static_cast<int>(height), std::move(rgb));
}

// A shell command's exit status; 124 when it ran past `seconds` and was
// ended (coreutils' timeout).
inline int RunBounded(const std::string& command, int seconds = 30) {
  const std::string bounded = "timeout " + std::to_string(seconds) + " sh -c '" + command + "'";
  const int status = std::system(bounded.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command's standard output, within `seconds`.
inline std::string OutputOf(const std::string& command, int seconds = 30) {
  const std::string bounded = "timeout " + std::to_string(seconds) + " sh -c '" + command + "'";
  std::string out;
  if (std::FILE* pipe = ::popen(bounded.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Polls `ready` every 50 ms for at most `seconds`.
inline bool WaitUntil(const std::function<bool()>& ready, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

class X11Session {
 public:
  // Xvfb with one 1280 x 1024 screen of 24 bits and a white root window.
  // The helpers' error output goes to `log` when one is given.
  explicit X11Session(const char* xvfb, std::string log = "") : log_(std::move(log)) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    server_ = Spawn({xvfb, "-displayfd", fd, "-screen", "0", "1280x1024x24", "-wr", "-nolisten", "tcp"});
    close(fds[1]);
    // The display's number, within 20 s.
    std::string number;
    char c;
    pollfd ready{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
        number.clear();
        break;
      }
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~X11Session() {
    End(window_manager_, SIGTERM);
    End(compositor_, SIGTERM);
    StopServer(SIGTERM);
  }
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }

  // The server goes, as a display that is switched off or lost.
  void StopServer(int signal) { End(server_, signal); }

  // Starts a window manager and waits until it says it runs
  // (_NET_SUPPORTING_WM_CHECK on the root window).
  bool StartWindowManager(const char* openbox) {
    return StartHelper(&window_manager_, {openbox, "--sm-disable"}, [this] { return RootHas("_NET_SUPPORTING_WM_CHECK"); });
  }
  // Starts a compositing manager and waits until it owns _NET_WM_CM_S0.
  bool StartCompositingManager(const char* xcompmgr) {
    return StartHelper(&compositor_, {xcompmgr}, [this] { return SelectionOwned("_NET_WM_CM_S0"); });
  }
  // Ends it, as a user may; true once it has let go of _NET_WM_CM_S0.
  bool StopCompositingManager() {
    End(compositor_, SIGTERM);
    return WaitUntil([this] { return !SelectionOwned("_NET_WM_CM_S0"); }, 20);
  }

  // The whole screen as the server holds it: what the displayed windows
  // show, or what a compositing manager painted of them. (xwd -root is no
  // witness here: on a screen with windows of more than one visual, such
  // as a 32-bit one under a compositing manager, it rebuilds the picture
  // from each window's own contents instead of reading the screen.)
  Pixels Screen() const { return Image(0); }
  // A 24-bit window's own contents (kept apart from the screen while a
  // compositing manager runs).
  Pixels WindowImage(std::uint32_t window) const { return Image(window); }

  // The environment assignment of this display, for a command line.
  std::string Env() const { return "DISPLAY=" + display_; }

 private:
  // The image of a drawable of 24 bits; 0: the root window.
  Pixels Image(std::uint32_t drawable) const {
    Pixels shot;
    WithConnection([&](xcb_connection_t* c, xcb_screen_t* screen) {
      const xcb_drawable_t from = drawable != 0 ? drawable : screen->root;
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, from), nullptr);
      xcb_get_image_reply_t* image =
          g == nullptr ? nullptr
                       : xcb_get_image_reply(
                             c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, from, 0, 0, g->width, g->height, ~0u), nullptr);
      // The test's Xvfb: 24 bits a pixel in 32-bit units, in this machine's
      // byte order, the channels where the root's visual puts them.
      const xcb_visualtype_t* visual = RootVisual(screen);
      const std::size_t count = g == nullptr ? 0 : static_cast<std::size_t>(g->width) * g->height;
      if (image != nullptr && visual != nullptr && image->depth == 24 &&
          static_cast<std::size_t>(xcb_get_image_data_length(image)) == count * 4) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        std::vector<std::uint32_t> rgb(p, p + count);
        for (std::uint32_t& v : rgb) {
          v = MaskedChannel(v, visual->red_mask) << 16 | MaskedChannel(v, visual->green_mask) << 8 |
              MaskedChannel(v, visual->blue_mask);
        }
        shot = Pixels(g->width, g->height, std::move(rgb));
      }
      free(image);
      free(g);
      return true;
    });
    return shot;
  }
  // A helper that has not said it runs within 10 s is ended and started
  // once more (a rare start on a loaded machine stalls before its first
  // word); the log tells of it.
  bool StartHelper(pid_t* pid, const std::vector<std::string>& argv, const std::function<bool()>& runs) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      *pid = Spawn(argv);
      if (WaitUntil(runs, 10)) return true;
      int status = 0;
      const bool ended = waitpid(*pid, &status, WNOHANG) == *pid;
      if (ended) *pid = -1;
      Log(argv[0] + (ended ? " ended (status " + std::to_string(status) + ")" : std::string(" still starting")) +
          " after 10 s\n");
      End(*pid, SIGKILL);
    }
    return false;
  }
  void Log(const std::string& line) const {
    if (log_.empty()) return;
    std::ofstream(log_, std::ios::app) << line;
  }
  // The child keeps the descriptors it was given, such as Xvfb's -displayfd.
  // Between fork and exec it only makes calls that are safe in the child of
  // a process with threads: its arguments and environment are made before.
  pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) environment.emplace_back(*e);
    }
    if (!display_.empty()) environment.push_back("DISPLAY=" + display_);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    const char* log = log_.empty() ? nullptr : log_.c_str();
    pid_t pid = fork();
    if (pid == 0) {
      // A helper ends with this process, however it ends, and keeps off its
      // output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      int err = log == nullptr ? -1 : open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(err >= 0 ? err : null, 2);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    return pid;
  }
  static void End(pid_t& pid, int signal) {
    if (pid > 0) {
      kill(pid, signal);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  template <typename F>
  bool WithConnection(F f) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool answer = false;
    if (xcb_connection_has_error(c) == 0) answer = f(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data);
    xcb_disconnect(c);
    return answer;
  }
  static const xcb_visualtype_t* RootVisual(xcb_screen_t* screen) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == screen->root_visual) return v.data;
      }
    }
    return nullptr;
  }
  static xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::string(name).size()), name), nullptr);
    xcb_atom_t atom = r != nullptr ? r->atom : 0;
    free(r);
    return atom;
  }
  bool RootHas(const char* property) const {
    return WithConnection([&](xcb_connection_t* c, xcb_screen_t* screen) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 0, screen->root, Atom(c, property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
      bool has = r != nullptr && xcb_get_property_value_length(r) > 0;
      free(r);
      return has;
    });
  }
  bool SelectionOwned(const char* selection) const {
    return WithConnection([&](xcb_connection_t* c, xcb_screen_t*) {
      xcb_get_selection_owner_reply_t* r =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(c, selection)), nullptr);
      bool owned = r != nullptr && r->owner != 0;
      free(r);
      return owned;
    });
  }

  std::string log_;
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  pid_t compositor_ = -1;
  std::string display_;
};

}  // namespace platform::testing
