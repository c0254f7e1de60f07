// The page tree on a real X11 display: under an Xvfb started here, the tree
// shows as a real window whose pixels, read back with xwd, equal the
// off-screen image, and a click sent with xdotool reaches the push button.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/testing/platform_test.h"

namespace NorvaleInstaller::testing {
namespace {

// An Xvfb server on a display number it picks itself; ready once it has
// written that number.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with this process, however it ends, and keeps off
      // its output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl(XVFB_PATH, XVFB_PATH, "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() { Stop(SIGTERM); }
  void Stop(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An XWD file as xwd writes it: a big-endian header of 25 words, the window
// name, the colour map, then the pixels in the header's byte order.
class XwdImage {
 public:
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
  bool ok() const {
    return bits_per_pixel_ == 32 && data_ + static_cast<std::size_t>(bytes_per_line_) * static_cast<std::size_t>(height_) <= bytes_.size();
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // The pixel as 0xRRGGBB.
  std::uint32_t rgb(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + data_ +
                    static_cast<std::size_t>(y) * bytes_per_line_ + static_cast<std::size_t>(x) * 4;
    std::uint32_t v = byte_order_ == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
                                       : (p[3] | p[2] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[0]) << 24);
    return Channel(v, red_mask_) << 16 | Channel(v, green_mask_) << 8 | Channel(v, blue_mask_);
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

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

class PageTreeX11Test : public platform::testing::PlatformTest {};

TEST_F(PageTreeX11Test, TheTreeShowsAsARealWindowAndTakesRealClicks) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);

  constexpr int kLeft = 100;
  constexpr int kTop = 50;
  DpiScaler scaler;
  PageTree tree(scaler, kLeft, kTop);
  ASSERT_TRUE(platform::WaitForPresentationForTesting(tree.window));
  std::uint32_t id = platform::PresentedWindowIdForTesting(tree.window);
  ASSERT_NE(id, 0u);

  std::string png_path = root() + "/tree.png";
  std::string xwd_path = root() + "/tree.xwd";
  ASSERT_TRUE(platform::SaveWindowPngForTesting(tree.window, png_path));
  ASSERT_EQ(RunCommand(std::string(XWD_PATH) + " -silent -id " + std::to_string(id) + " -out '" + xwd_path + "'"), 0);
  PngPixels png(png_path);
  XwdImage shot(xwd_path);
  ASSERT_TRUE(png.ok());
  ASSERT_TRUE(shot.ok());
  ASSERT_EQ(shot.width(), png.width());
  ASSERT_EQ(shot.height(), png.height());
  int differing = 0;
  for (int y = 0; y < png.height(); ++y) {
    for (int x = 0; x < png.width(); ++x) {
      if (shot.rgb(x, y) != (png.at(x, y) & 0xFFFFFF)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);

  // A real click on the push button comes back as the window's messages.
  Box b = tree.ExpectedButton();
  ASSERT_EQ(RunCommand(std::string(XDOTOOL_PATH) + " mousemove " + std::to_string(kLeft + b.x + b.width / 2) + " " +
                std::to_string(kTop + b.y + b.height / 2) + " click 1"),
            0);
  // Gives up after 20 seconds of real time rather than hanging.
  UINT_PTR limit = SetTimer(tree.window, 77, 20000, nullptr);
  MSG m;
  bool gave_up = false;
  while (tree.root.commands.empty() && GetMessageW(&m, nullptr, 0, 0)) {
    if (m.message == WM_TIMER && m.wParam == 77) {
      gave_up = true;
      break;
    }
    DispatchMessageW(&m);
  }
  KillTimer(tree.window, limit);
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(tree.root.commands, (std::vector<std::pair<int, int>>{{PageTree::kButtonId, 0}}));
}

// The thread of this process's presentation, found by the name it takes
// before it presents anything; 0 when there is none.
pid_t PresenterThread() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "x11-presenter") return static_cast<pid_t>(std::stoi(task.path().filename().string()));
  }
  return 0;
}

// A write to a display that went away raises SIGPIPE on the thread that
// wrote: the presentation's thread takes it without the program ending, and
// once the display has gone the presentation ends. Run in a process of its
// own, since the process's presentation is bound to the first display it met.
TEST_F(PageTreeX11Test, ADisplayThatGoesAwayEndsThePresentationNotTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Xvfb server;
        if (server.display().empty()) std::_Exit(10);
        setenv("DISPLAY", server.display().c_str(), 1);
        DpiScaler scaler;
        PageTree tree(scaler, 100, 50);
        if (!platform::WaitForPresentationForTesting(tree.window)) std::_Exit(11);
        const pid_t presenter = PresenterThread();
        if (presenter == 0) std::_Exit(12);
        syscall(SYS_tgkill, getpid(), presenter, SIGPIPE);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.Stop(SIGKILL);
        bool presented = true;
        for (int i = 0; i < 50 && presented; ++i) {
          InvalidateRect(tree.window, nullptr, TRUE);
          UpdateWindow(tree.window);
          presented = platform::WaitForPresentationForTesting(tree.window);
        }
        std::_Exit(presented ? 13 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace NorvaleInstaller::testing
