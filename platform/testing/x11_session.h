// A real X11 session for tests: an Xvfb server on a display number it picks
// itself, optionally a window manager and a compositing manager on it, the
// XWD images that xwd writes read back pixel by pixel, and a command run
// with a bound on its time.
//
//   platform::testing::X11Session session(XVFB_PATH);
//   ASSERT_TRUE(session.StartWindowManager(OPENBOX_PATH));
//   platform::testing::XwdImage shot = session.Screen(XWD_PATH, root() + "/screen.xwd");
//   std::uint32_t rgb = shot.rgb(10, 10);
//
// Every wait here is bounded; a helper process ends with the session, and
// with the test's process however that ends.
#pragma once

#include <fcntl.h>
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
#include <vector>

namespace platform::testing {

// An XWD file as xwd writes it: a big-endian header of 25 words, the window
// name, the colour map, then the pixels in the header's byte order.
class XwdImage {
 public:
  XwdImage() = default;
  explicit XwdImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 100) return;
    header_size_ = Word(0);
    width_ = static_cast<int>(Word(4 * 4));
    height_ = static_cast<int>(Word(5 * 4));
    byte_order_ = Word(7 * 4);
    bits_per_pixel_ = Word(11 * 4);
    bytes_per_line_ = Word(12 * 4);
    red_mask_ = Word(14 * 4);
    green_mask_ = Word(15 * 4);
    blue_mask_ = Word(16 * 4);
    std::uint32_t colours = Word(19 * 4);
    data_ = header_size_ + colours * 12;
  }
  // 32 or 24 bits a pixel (a screen under a compositing manager may be
  // written with 24).
  bool ok() const {
    return (bits_per_pixel_ == 32 || bits_per_pixel_ == 24) &&
           data_ + static_cast<std::size_t>(bytes_per_line_) * static_cast<std::size_t>(height_) <= bytes_.size();
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // The pixel as 0xRRGGBB; 0 outside the image.
  std::uint32_t rgb(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + data_ +
                    static_cast<std::size_t>(y) * bytes_per_line_ + static_cast<std::size_t>(x) * (bits_per_pixel_ / 8);
    std::uint32_t v;
    if (bits_per_pixel_ == 24) {
      v = byte_order_ == 0 ? (p[0] | p[1] << 8 | static_cast<std::uint32_t>(p[2]) << 16)
                           : (p[2] | p[1] << 8 | static_cast<std::uint32_t>(p[0]) << 16);
    } else {
      v = byte_order_ == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
                           : (p[3] | p[2] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[0]) << 24);
    }
    return Channel(v, red_mask_) << 16 | Channel(v, green_mask_) << 8 | Channel(v, blue_mask_);
  }
  // How many pixels of the rectangle are exactly `rgb`.
  int Count(int left, int top, int right, int bottom, std::uint32_t wanted) const {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) n += rgb(x, y) == wanted ? 1 : 0;
    }
    return n;
  }

 private:
  std::uint32_t Word(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + at;
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
  static std::uint32_t Channel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return (v & mask) >> shift;
  }
  std::string bytes_;
  std::uint32_t header_size_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::uint32_t byte_order_ = 0;
  std::uint32_t bits_per_pixel_ = 0;
  std::uint32_t bytes_per_line_ = 0;
  std::uint32_t red_mask_ = 0, green_mask_ = 0, blue_mask_ = 0;
  std::size_t data_ = 0;
};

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
  explicit X11Session(const char* xvfb) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    server_ = Spawn({xvfb, "-displayfd", fd, "-screen", "0", "1280x1024x24", "-wr", "-nolisten", "tcp"}, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~X11Session() {
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) End(*it, SIGTERM);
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
    helpers_.push_back(Spawn({openbox, "--sm-disable"}, -1));
    return WaitUntil([this] { return RootHas("_NET_SUPPORTING_WM_CHECK"); }, 20);
  }
  // Starts a compositing manager and waits until it owns _NET_WM_CM_S0.
  bool StartCompositingManager(const char* xcompmgr) {
    helpers_.push_back(Spawn({xcompmgr}, -1));
    return WaitUntil([this] { return SelectionOwned("_NET_WM_CM_S0"); }, 20);
  }

  // The whole screen as xwd grabs it.
  XwdImage Screen(const char* xwd, const std::string& path) const {
    const std::string command =
        "DISPLAY=" + display_ + " " + xwd + " -root -silent -out \"" + path + "\"";
    if (RunBounded(command, 30) != 0) return XwdImage();
    return XwdImage(path);
  }

  // The environment assignment of this display, for a command line.
  std::string Env() const { return "DISPLAY=" + display_; }

 private:
  pid_t Spawn(const std::vector<std::string>& argv, int keep_fd) {
    pid_t pid = fork();
    if (pid == 0) {
      // A helper ends with this process, however it ends, and keeps off its
      // output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      (void)keep_fd;
      execv(args[0], args.data());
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

  pid_t server_ = -1;
  std::vector<pid_t> helpers_;
  std::string display_;
};

}  // namespace platform::testing
