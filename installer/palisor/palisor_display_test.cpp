// Palisor.exe on a real X display, as a user meets it: started from its
// setup folder under an Xvfb of the test's own (with and without a window
// manager, with and without a compositing manager), found by its title with
// xdotool, driven with real X input, and judged by the screen's own pixels
// (xwd -root) and by what the run leaves on the machine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "installer/palisor/sample_package_test_support.h"
#include "platform/msi/installed_product.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/x11_session.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::OutputOf;
using platform::testing::RunBounded;
using platform::testing::WaitUntil;
using platform::testing::X11Session;
using platform::testing::XwdImage;

constexpr const char16_t* kNewCode = u"{7B000000-0000-4000-8000-000000006036}";
constexpr const char* kTitle = "Brenmark Vaultkeep Setup";
// The dialog's background, and the faces of its primary push button.
constexpr std::uint32_t kDialogColour = 0x00214D;
constexpr std::uint32_t kButtonFace = 0x4287D7;
constexpr std::uint32_t kButtonHoverFace = 0x5C9CE6;
// The thumb of a rich-edit view's scroll bar.
constexpr std::uint32_t kThumb = 0xCDCDCD;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

// Palisor.exe started as a Windows program starts it, in its folder; its
// whole exit code is read from the starter's report.
class RunningPalisor {
 public:
  RunningPalisor(const std::string& folder, const std::string& environment, const std::string& arguments,
                 const std::string& err_path)
      : err_path_(err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(folder.c_str()) != 0) _exit(126);
      const std::string command = "exec env " + environment + " '" + START_PROGRAM_PATH + "' '" + PALISOR_PATH + "' " +
                                  arguments + " 2>'" + err_path + "' >/dev/null";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RunningPalisor() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunningPalisor(const RunningPalisor&) = delete;
  RunningPalisor& operator=(const RunningPalisor&) = delete;

  // The exit code once the program has ended, within `seconds`; -1 when it
  // is still running then.
  int Wait(int seconds) {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return -1;
    pid_ = -1;
    const std::string err = platform::testing::ReadHostFile(err_path_);
    const std::size_t at = err.rfind("exit code ");
    return at == std::string::npos ? -2 : std::atoi(err.c_str() + at + 10);
  }
  std::string Errors() const { return platform::testing::ReadHostFile(err_path_); }

 private:
  std::string err_path_;
  pid_t pid_ = -1;
};

class PalisorDisplayTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The setup folder, as a user's download lands: blanks and a non-ASCII
    // letter in its name.
    folder_ = root() + "/drive_c/Users/User/Downloads/Vaultkeep Setup \xC3\xA9t\xC3\xA9";
    fs::create_directories(folder_);
    fs::copy_file(SAMPLE_PACKAGE_PATH, folder_ + "/QuillonHarborlineOEM.msi");
  }

  bool StartSession(bool window_manager, bool compositor) {
    session_ = std::make_unique<X11Session>(XVFB_PATH);
    if (!session_->ok()) return false;
    if (compositor && !session_->StartCompositingManager(XCOMPMGR_PATH)) return false;
    if (window_manager && !session_->StartWindowManager(OPENBOX_PATH)) return false;
    // The pointer starts off the dialog, so nothing shows hovered.
    Xdo("mousemove 2 2");
    return true;
  }

  std::unique_ptr<RunningPalisor> Start(const std::string& arguments = "") {
    return std::make_unique<RunningPalisor>(folder_, session_->Env(), arguments, root() + "/palisor-stderr.txt");
  }

  int Xdo(const std::string& command, int seconds = 30) {
    return RunBounded(session_->Env() + " " + XDOTOOL_PATH + " " + command, seconds);
  }

  // The dialog's X window, once it shows (first shown 1.5 s after it starts).
  std::string FindDialog() {
    std::string out = OutputOf(session_->Env() + " " + XDOTOOL_PATH + " search --sync --onlyvisible --name \"^" + kTitle +
                                   "$\"",
                               60);
    std::istringstream lines(out);
    std::string first;
    std::getline(lines, first);
    return first;
  }

  Rect Geometry(const std::string& window) {
    std::map<std::string, int> values;
    std::istringstream lines(OutputOf(session_->Env() + " " + XDOTOOL_PATH + " getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return Rect{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }

  XwdImage Shot() { return session_->Screen(XWD_PATH, root() + "/screen.xwd"); }

  // How many of the dialog's pixels show its primary button's face: it is
  // there on the proposal, repair, question and result pages, not on the
  // progress page, where a progress bar stands.
  int ButtonFace(const Rect& d, std::uint32_t face = kButtonFace) {
    XwdImage shot = Shot();
    return shot.Count(d.x, d.y, d.right(), d.bottom(), face);
  }
  bool ButtonShows(const Rect& d) { return ButtonFace(d) > 1000; }

  // Waits for a run: the button goes (the progress page) and comes back
  // (the next page: a result or a question).
  bool WaitThroughRun(const Rect& d, int seconds = 120) {
    return WaitUntil([&] { return !ButtonShows(d); }, 30) && WaitUntil([&] { return ButtonShows(d); }, seconds);
  }

  static std::string Version() { return NorvaleInstaller::testing::InstalledVersion(kNewCode); }

  std::string folder_;
  std::unique_ptr<X11Session> session_;
};

// The four desktops: a window manager or none, a compositing manager or none.
struct Desktop {
  bool window_manager;
  bool compositor;
};

class PalisorDesktopTest : public PalisorDisplayTest, public ::testing::WithParamInterface<Desktop> {};

// The dialog shows, complete, above its drop shadow (the shadow's clear
// middle shows the dialog beneath it), carries its title and class, and
// Alt+F4 closes it as the header's close does.
TEST_P(PalisorDesktopTest, TheDialogShowsAboveItsShadowAndAltF4ClosesIt) {
  ASSERT_TRUE(StartSession(GetParam().window_manager, GetParam().compositor));
  auto palisor = Start();
  const std::string window = FindDialog();
  ASSERT_FALSE(window.empty()) << palisor->Errors();
  const Rect d = Geometry(window);
  EXPECT_EQ(d.width, 392);
  EXPECT_EQ(d.height, 480);

  const std::string properties = OutputOf(session_->Env() + " " + XPROP_PATH + " -id " + window);
  EXPECT_NE(properties.find("WM_NAME(STRING) = \"Brenmark Vaultkeep Setup\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Brenmark Vaultkeep Setup\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"Palisor.exe\", \"#32770\""), std::string::npos) << properties;

  ASSERT_TRUE(WaitUntil([&] { return ButtonShows(d); }, 20));
  XwdImage shot = Shot();
  ASSERT_TRUE(shot.ok());
  const int area = d.width * d.height;
  EXPECT_GT(shot.Count(d.x, d.y, d.right(), d.bottom(), kDialogColour), area / 4);
  EXPECT_LT(shot.Count(d.x, d.y, d.right(), d.bottom(), 0x000000), area / 100);
  // The shadow darkens what lies beneath it around the dialog, and nothing
  // farther out.
  const std::uint32_t desktop = shot.rgb(2, 1000);
  for (auto [x, y] : {std::pair{d.x - 2, d.y + d.height / 2}, {d.right() + 1, d.y + d.height / 2},
                      {d.x + d.width / 2, d.y - 2}, {d.x + d.width / 2, d.bottom() + 1}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const std::uint32_t shade = shot.rgb(x, y);
    EXPECT_NE(shade, desktop);
    EXPECT_LT(shade & 0xFF, desktop & 0xFF);
  }
  EXPECT_EQ(shot.rgb(d.x - 20, d.y + 20), desktop);

  ASSERT_EQ(Xdo("key alt+F4"), 0);
  // Closed on the proposal page, nothing done: 1604, reported as 1603.
  EXPECT_EQ(palisor->Wait(30), 1603) << palisor->Errors();
  EXPECT_EQ(Version(), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Desktops, PalisorDesktopTest,
                         ::testing::Values(Desktop{false, false}, Desktop{false, true}, Desktop{true, false},
                                           Desktop{true, true}),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return std::string(info.param.window_manager ? "Openbox" : "NoWindowManager") +
                                  (info.param.compositor ? "Xcompmgr" : "NoCompositor");
                         });

// An install, a repair and a removal, each with the keyboard alone: Enter
// is the page's default button, Tab moves the focus to the next button,
// Escape is the header's close on a result page.
TEST_F(PalisorDisplayTest, InstallRepairAndRemovalByKeyboardAlone) {
  ASSERT_TRUE(StartSession(false, false));
  struct Road {
    const char* name;
    const char* keys;        // on the first page
    const char* end_keys;    // on the result page
    std::string version;     // afterwards
  };
  const Road roads[] = {
      {"install", "Return", "Escape", "18.0.6036"},
      {"repair", "Return", "Escape", "18.0.6036"},
      {"removal", "Tab Return", "Return", "<none>"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    auto palisor = Start();
    const std::string window = FindDialog();
    ASSERT_FALSE(window.empty()) << palisor->Errors();
    const Rect d = Geometry(window);
    ASSERT_TRUE(WaitUntil([&] { return ButtonShows(d); }, 20));
    ASSERT_EQ(Xdo(std::string("key --delay 200 ") + road.keys), 0);
    ASSERT_TRUE(WaitThroughRun(d)) << palisor->Errors();
    ASSERT_EQ(Xdo(std::string("key ") + road.end_keys), 0);
    EXPECT_EQ(palisor->Wait(30), 0) << palisor->Errors();
    EXPECT_EQ(Version(), road.version);
  }
}

// The pointer over the Install button shows its hover face; leaving the
// whole window drops it.
TEST_F(PalisorDisplayTest, HoverIsDroppedWhenThePointerLeaves) {
  ASSERT_TRUE(StartSession(false, false));
  auto palisor = Start();
  const std::string window = FindDialog();
  ASSERT_FALSE(window.empty()) << palisor->Errors();
  const Rect d = Geometry(window);
  ASSERT_TRUE(WaitUntil([&] { return ButtonShows(d); }, 20));
  // The button: the lowest row of its face across the dialog.
  XwdImage shot = Shot();
  int button_y = -1;
  for (int y = d.bottom() - 1; y > d.y && button_y < 0; --y) {
    if (shot.Count(d.x, y, d.right(), y + 1, kButtonFace) > d.width / 2) button_y = y - 10;
  }
  ASSERT_GT(button_y, 0);
  ASSERT_EQ(Xdo("mousemove " + std::to_string(d.x + d.width / 2) + " " + std::to_string(button_y)), 0);
  EXPECT_TRUE(WaitUntil([&] { return ButtonFace(d, kButtonHoverFace) > 1000; }, 10));
  ASSERT_EQ(Xdo("mousemove 2 2"), 0);
  EXPECT_TRUE(WaitUntil([&] { return ButtonFace(d, kButtonHoverFace) == 0 && ButtonShows(d); }, 10));
  ASSERT_EQ(Xdo("key alt+F4"), 0);
  EXPECT_EQ(palisor->Wait(30), 1603);
}

// A long error on the error page is read to its end: the wheel scrolls it,
// the scroll bar's thumb is dragged to the bottom, and a click above the
// thumb goes a page back.
TEST_F(PalisorDisplayTest, ALongErrorIsScrolledToItsEnd) {
  std::string text = "fail";
  for (int i = 1; i <= 80; ++i) text += " Step " + std::to_string(i) + " of the installation could not be completed.";
  WriteHostFile(root() + "/msi/scenario", text + "\n");
  ASSERT_TRUE(StartSession(false, false));
  auto palisor = Start();
  const std::string window = FindDialog();
  ASSERT_FALSE(window.empty()) << palisor->Errors();
  const Rect d = Geometry(window);
  ASSERT_TRUE(WaitUntil([&] { return ButtonShows(d); }, 20));
  ASSERT_EQ(Xdo("key Return"), 0);
  ASSERT_TRUE(WaitThroughRun(d));
  // The thumb of the view's scroll bar, by its colour.
  auto thumb = [&] {
    XwdImage shot = Shot();
    Rect t{0, 0, 0, 0};
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = d.y; y < d.bottom(); ++y) {
      for (int x = d.x; x < d.right(); ++x) {
        if (shot.rgb(x, y) != kThumb) continue;
        if (top < 0) top = y;
        bottom = y;
        left = left < 0 ? x : std::min(left, x);
        right = std::max(right, x);
      }
    }
    if (top >= 0) t = Rect{left, top, right - left + 1, bottom - top + 1};
    return t;
  };
  const Rect first = thumb();
  ASSERT_GT(first.height, 0) << "no scroll bar";
  const int track_top = first.y;

  // Three notches of the wheel over the text.
  ASSERT_EQ(Xdo("mousemove " + std::to_string(first.x - 60) + " " + std::to_string(first.y + 10) + " click --repeat 3 5"), 0);
  ASSERT_TRUE(WaitUntil([&] { return thumb().y > track_top; }, 10));

  // The thumb dragged past the end of its track stops at the end.
  const Rect before = thumb();
  ASSERT_EQ(Xdo("mousemove " + std::to_string(before.x + before.width / 2) + " " + std::to_string(before.y + before.height / 2) +
                " mousedown 1 mousemove " + std::to_string(before.x + before.width / 2) + " " +
                std::to_string(before.y + 100) + " mousemove " + std::to_string(before.x + before.width / 2) + " " +
                std::to_string(d.bottom() + 200) + " mouseup 1"),
            0);
  ASSERT_TRUE(WaitUntil([&] { return thumb().y > before.y + 20; }, 10));
  const Rect end = thumb();
  // At the end, the wheel moves it no farther.
  ASSERT_EQ(Xdo("mousemove " + std::to_string(end.x - 60) + " " + std::to_string(end.y) + " click 5"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(thumb().y, end.y);

  // A click in the track above the thumb: a page back.
  ASSERT_EQ(Xdo("mousemove " + std::to_string(end.x + end.width / 2) + " " + std::to_string(track_top + 2) + " click 1"), 0);
  EXPECT_TRUE(WaitUntil([&] { return thumb().y < end.y; }, 10));

  ASSERT_EQ(Xdo("key Escape"), 0);
  EXPECT_EQ(palisor->Wait(30), 1603);
}

// Another program's window over the dialog: a click on the dialog brings it
// in front, with or without a window manager. Under the manager the dialog
// has no frame of its manager's, its own header drag moves it, and its
// minimise button iconifies it.
TEST_P(PalisorDesktopTest, AClickRaisesTheDialogAndTheManagerKeepsItADesktopWindow) {
  ASSERT_TRUE(StartSession(GetParam().window_manager, GetParam().compositor));
  auto palisor = Start();
  const std::string window = FindDialog();
  ASSERT_FALSE(window.empty()) << palisor->Errors();
  Rect d = Geometry(window);
  // Where the program put it: centred on the screen, no frame around it.
  EXPECT_EQ(d.x, (1280 - 392) / 2);
  EXPECT_EQ(d.y, (1024 - 480) / 2);
  ASSERT_TRUE(WaitUntil([&] { return ButtonShows(d); }, 20));

  const std::string over = std::to_string(d.x + 150) + "+" + std::to_string(d.y + 150);
  pid_t logo = fork();
  if (logo == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", session_->display().c_str(), 1);
    execl(XLOGO_PATH, XLOGO_PATH, "-geometry", ("200x200+" + over).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto covered = [&] {
    XwdImage shot = Shot();
    return shot.Count(d.x + 160, d.y + 160, d.x + 340, d.y + 340, kDialogColour) < 100;
  };
  EXPECT_TRUE(WaitUntil(covered, 20));
  // A press on a plain part of the dialog, away from the other window.
  ASSERT_EQ(Xdo("mousemove " + std::to_string(d.x + 60) + " " + std::to_string(d.y + 60) + " click 1"), 0);
  EXPECT_TRUE(WaitUntil([&] { return !covered(); }, 10));
  kill(logo, SIGKILL);
  waitpid(logo, nullptr, 0);

  if (GetParam().window_manager) {
    // The header drags the window.
    ASSERT_EQ(Xdo("mousemove " + std::to_string(d.x + 60) + " " + std::to_string(d.y + 20) + " mousedown 1 mousemove " +
                  std::to_string(d.x + 110) + " " + std::to_string(d.y + 45) + " mousemove " + std::to_string(d.x + 160) +
                  " " + std::to_string(d.y + 70) + " mouseup 1"),
              0);
    EXPECT_TRUE(WaitUntil([&] { Rect now = Geometry(window); return now.x == d.x + 100 && now.y == d.y + 50; }, 10));
    d = Geometry(window);
    // The minimise button iconifies it.
    ASSERT_EQ(Xdo("mousemove " + std::to_string(d.right() - 8 - 48) + " " + std::to_string(d.y + 24) + " click 1"), 0);
    EXPECT_TRUE(WaitUntil([&] {
      return OutputOf(session_->Env() + " " + XPROP_PATH + " -id " + window + " WM_STATE").find("Iconic") != std::string::npos;
    }, 10));
    EXPECT_TRUE(WaitUntil([&] { return ButtonFace(d) == 0; }, 10));
  }
}

// The display goes away while the run waits on a question: Palisor ends
// within 30 seconds, the run cancelled, and leaves nothing behind: the
// product is not installed and Windows Installer is free for the next one.
TEST_F(PalisorDisplayTest, ALostDisplayEndsTheProgramAndFreesWindowsInstaller) {
  WriteHostFile(root() + "/msi/scenario", "error The disk is busy.\n");
  ASSERT_TRUE(StartSession(false, false));
  auto palisor = Start();
  const std::string window = FindDialog();
  ASSERT_FALSE(window.empty()) << palisor->Errors();
  const Rect d = Geometry(window);
  ASSERT_TRUE(WaitUntil([&] { return ButtonShows(d); }, 20));
  ASSERT_EQ(Xdo("key Return"), 0);
  // The question's page: Retry as its default button.
  ASSERT_TRUE(WaitThroughRun(d));
  const auto lost = std::chrono::steady_clock::now();
  session_->StopServer(SIGKILL);
  const int code = palisor->Wait(30);
  const auto took = std::chrono::steady_clock::now() - lost;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(code == 1602 || code == 1603) << code << palisor->Errors();
  EXPECT_EQ(Version(), "<none>");

  fs::remove(root() + "/msi/scenario");
  RunningPalisor silent(folder_, "", "/silent_installation", root() + "/silent-stderr.txt");
  EXPECT_EQ(silent.Wait(120), 0) << silent.Errors();
  EXPECT_EQ(Version(), "18.0.6036");
}

}  // namespace
