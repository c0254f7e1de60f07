// The page tree on a real X11 display: under an Xvfb started here, the tree
// shows as a real window whose pixels, read back with xwd, equal the
// off-screen image, and a click sent with xdotool reaches the push button.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "installer/ui/toolkit/page_tree_fixture.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/x11_session.h"

namespace NorvaleInstaller::testing {
namespace {

using platform::testing::ReadXwd;
using Xvfb = platform::testing::X11Session;

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

class PageTreeX11Test : public platform::testing::PlatformTest {};

TEST_F(PageTreeX11Test, TheTreeShowsAsARealWindowAndTakesRealClicks) {
  Xvfb server(XVFB_PATH);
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
  platform::testing::Pixels shot = ReadXwd(xwd_path);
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
        Xvfb server(XVFB_PATH);
        if (server.display().empty()) std::_Exit(10);
        setenv("DISPLAY", server.display().c_str(), 1);
        DpiScaler scaler;
        PageTree tree(scaler, 100, 50);
        if (!platform::WaitForPresentationForTesting(tree.window)) std::_Exit(11);
        const pid_t presenter = PresenterThread();
        if (presenter == 0) std::_Exit(12);
        syscall(SYS_tgkill, getpid(), presenter, SIGPIPE);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.StopServer(SIGKILL);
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
