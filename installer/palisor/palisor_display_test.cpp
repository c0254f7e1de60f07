// Palisor.exe on a real X display, as a user meets it: started from its
// setup folder under an Xvfb of the test's own (with and without a window
// manager, with and without a compositing manager), found by its title with
// xdotool, driven with real X input, and judged by the screen's own pixels
// (read from the server's root window) and by what the run leaves on the
// machine.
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
#include <vector>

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
using platform::testing::Pixels;

constexpr const char16_t* kNewCode = u"{7B000000-0000-4000-8000-000000006036}";
constexpr const char* kTitle = "Brenmark Vaultkeep Setup";
// The dialog's background, and the faces of its primary push button.
constexpr std::uint32_t kDialogColour = 0x00214D;
constexpr std::uint32_t kButtonFace = 0x4287D7;
constexpr std::uint32_t kButtonHoverFace = 0x5C9CE6;
// The licence link, and the link under the pointer.
constexpr std::uint32_t kLink = 0x4790E4;
constexpr std::uint32_t kHoveredLink = 0x0066CC;
// A rich-edit view's scroll bar: its thumb and its track.
constexpr std::uint32_t kThumb = 0xCDCDCD;
constexpr std::uint32_t kTrack = 0xF0F0F0;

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

  void StartSession(bool window_manager, bool compositor) {
    const std::string log = root() + "/x11-helpers.txt";
    session_ = std::make_unique<X11Session>(XVFB_PATH, log);
    ASSERT_TRUE(session_->ok()) << "no Xvfb\n" << platform::testing::ReadHostFile(log);
    if (compositor) {
      ASSERT_TRUE(session_->StartCompositingManager(XCOMPMGR_PATH)) << "no xcompmgr\n" << platform::testing::ReadHostFile(log);
    }
    if (window_manager) {
      ASSERT_TRUE(session_->StartWindowManager(OPENBOX_PATH)) << "no openbox\n" << platform::testing::ReadHostFile(log);
    }
    // The pointer starts off the dialog, so nothing shows hovered.
    ASSERT_EQ(Xdo("mousemove 2 2"), 0);
  }

  std::unique_ptr<RunningPalisor> Start(const std::string& arguments = "") {
    return std::make_unique<RunningPalisor>(folder_, session_->Env(), arguments, root() + "/palisor-stderr.txt");
  }

  int Xdo(const std::string& command, int seconds = 30) {
    return RunBounded(session_->Env() + " " + XDOTOOL_PATH + " " + command, seconds);
  }

  // The dialog's X window, once it shows.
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

  Pixels Shot() { return session_->Screen(); }

  // How many of the dialog's pixels show `face`.
  int Face(const Rect& d, std::uint32_t face) { return Shot().Count(d.x, d.y, d.right(), d.bottom(), face); }

  // Whether the dialog shows a primary push button: 20 rows on end with its
  // face across 2/5 of the dialog or more (a row of the focus frame breaks
  // them, a row of its text does not; the icon shows the same colour,
  // narrower). A progress bar filled that far looks the same.
  static bool HasButton(const Pixels& shot, const Rect& d) {
    int rows = 0;
    for (int y = d.y; y < d.bottom() && rows < 20; ++y) {
      rows = shot.Count(d.x, y, d.right(), y + 1, kButtonFace) >= d.width * 2 / 5 ? rows + 1 : 0;
    }
    return rows >= 20;
  }
  bool ButtonShows(const Rect& d) { return HasButton(Shot(), d); }

  // How many pixels of the dialog come within 24 of `colour` in each
  // channel (the cores of a smoothed text's letters).
  static int Near(const Pixels& shot, const Rect& d, std::uint32_t colour) {
    int n = 0;
    for (int y = d.y; y < d.bottom(); ++y) {
      for (int x = d.x; x < d.right(); ++x) {
        const std::uint32_t v = shot.rgb(x, y);
        bool near = true;
        for (int shift : {0, 8, 16}) {
          near = near && std::abs(static_cast<int>(v >> shift & 0xFF) - static_cast<int>(colour >> shift & 0xFF)) <= 24;
        }
        n += near ? 1 : 0;
      }
    }
    return n;
  }

  // Whether the screen shows, over the dialog's rectangle, the dialog
  // window's own contents pixel for pixel: nothing lies over it, and a
  // compositing manager paints it as it is.
  bool ShowsItsOwnContents(const std::string& window, const Rect& d) {
    const Pixels own = session_->WindowImage(static_cast<std::uint32_t>(std::stoul(window)));
    if (own.width() != d.width || own.height() != d.height) return false;
    const Pixels now = Shot();
    for (int y = 0; y < d.height; ++y) {
      for (int x = 0; x < d.width; ++x) {
        if (now.rgb(d.x + x, d.y + y) != own.rgb(x, y)) return false;
      }
    }
    return true;
  }

  // How many of the dialog's pixels differ between two shots.
  static int Differing(const Pixels& a, const Pixels& b, const Rect& d) {
    int n = 0;
    for (int y = d.y; y < d.bottom(); ++y) {
      for (int x = d.x; x < d.right(); ++x) n += a.rgb(x, y) != b.rgb(x, y) ? 1 : 0;
    }
    return n;
  }

  // How many install calls Windows Installer has ended here, by its log
  // beside the package (UTF-16, little-endian).
  int EndedRuns() {
    const std::string log = platform::testing::ReadHostFile(folder_ + "/QuillonHarborline.msi.txt");
    std::string stopped;
    for (char c : std::string("=== Logging stopped")) stopped += {c, '\0'};
    int n = 0;
    for (std::size_t at = log.find(stopped); at != std::string::npos; at = log.find(stopped, at + 1)) ++n;
    return n;
  }

  // Waits for the page after `before` that a run stops on: its result page
  // once Windows Installer has ended more than `ended` calls, or (`ended`
  // -1) a question. That page has a primary button, stays as it is for
  // 0.7 s (the progress page's bar moves while the run goes on), and
  // differs from `before` by more than the focus moving from one control to
  // another does (some 1,500 pixels).
  bool WaitForNextPage(const Rect& d, const Pixels& before, int ended, int seconds = 120) {
    return WaitUntil(
        [&] {
          if (ended >= 0 && EndedRuns() <= ended) return false;
          const Pixels now = Shot();
          if (!HasButton(now, d) || Differing(now, before, d) < 5000) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
          return Differing(now, Shot(), d) == 0;
        },
        seconds);
  }

  // Palisor started, its dialog's window found (at `opened`) and showing
  // its first page's button.
  struct Opened {
    std::unique_ptr<RunningPalisor> palisor;
    std::string window;
    Rect d;
    std::chrono::steady_clock::time_point opened;
  };
  void Open(Opened* dialog) {
    dialog->palisor = Start();
    dialog->window = FindDialog();
    dialog->opened = std::chrono::steady_clock::now();
    ASSERT_FALSE(dialog->window.empty()) << dialog->palisor->Errors();
    dialog->d = Geometry(dialog->window);
    ASSERT_TRUE(WaitUntil([&] { return ButtonShows(dialog->d); }, 20));
  }

  // On a display of its own, without managers, Palisor opened with Windows
  // Installer following `scenario`, and Enter pressed on its first page
  // (the proposal, whose picture is kept in `proposal`).
  void OpenAndInstall(const std::string& scenario, Opened* dialog, Pixels* proposal) {
    WriteHostFile(root() + "/msi/scenario", scenario + "\n");
    ASSERT_NO_FATAL_FAILURE(StartSession(false, false));
    ASSERT_NO_FATAL_FAILURE(Open(dialog));
    *proposal = Shot();
    ASSERT_EQ(Xdo("key Return"), 0);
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
// middle shows the dialog beneath it, also once a compositing manager has
// gone, and the shadow takes no pointer input), carries its title and
// class, and Alt+F4 closes it as the header's close does.
TEST_P(PalisorDesktopTest, TheDialogShowsAboveItsShadowAndAltF4ClosesIt) {
  ASSERT_NO_FATAL_FAILURE(StartSession(GetParam().window_manager, GetParam().compositor));
  Opened dialog;
  ASSERT_NO_FATAL_FAILURE(Open(&dialog));
  auto& [palisor, window, d, opened] = dialog;
  EXPECT_EQ(d.width, 392);
  EXPECT_EQ(d.height, 480);

  const std::string properties = OutputOf(session_->Env() + " " + XPROP_PATH + " -id " + window);
  EXPECT_NE(properties.find("WM_NAME(STRING) = \"Brenmark Vaultkeep Setup\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Brenmark Vaultkeep Setup\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"Palisor.exe\", \"#32770\""), std::string::npos) << properties;

  const Pixels shot = Shot();
  ASSERT_TRUE(shot.ok());
  const int area = d.width * d.height;
  EXPECT_GT(shot.Count(d.x, d.y, d.right(), d.bottom(), kDialogColour), area / 4);
  EXPECT_LT(shot.Count(d.x, d.y, d.right(), d.bottom(), 0x000000), area / 100);
  EXPECT_TRUE(WaitUntil([&] { return ShowsItsOwnContents(window, d); }, 10));
  // The shadow darkens what lies beneath it around the dialog, and nothing
  // farther out. A compositing manager blends it: darker nearer the
  // dialog, and never black.
  const std::uint32_t desktop = shot.rgb(2, 1000);
  struct Edge {
    int x, y;    // the shadow's pixel next to the dialog
    int dx, dy;  // the way out
  };
  const int middle_x = d.x + d.width / 2, middle_y = d.y + d.height / 2;
  for (Edge e : {Edge{d.x - 1, middle_y, -1, 0}, Edge{d.right(), middle_y, 1, 0}, Edge{middle_x, d.y - 1, 0, -1},
                 Edge{middle_x, d.bottom(), 0, 1}}) {
    SCOPED_TRACE(std::to_string(e.x) + "," + std::to_string(e.y));
    const std::uint32_t near = shot.rgb(e.x, e.y);
    const std::uint32_t farther = shot.rgb(e.x + 2 * e.dx, e.y + 2 * e.dy);
    EXPECT_LT(near & 0xFF, desktop & 0xFF);
    EXPECT_LT(farther & 0xFF, desktop & 0xFF);
    if (GetParam().compositor) {
      EXPECT_GT(near & 0xFF, 0u);
      EXPECT_LT(near & 0xFF, farther & 0xFF);
    }
  }
  EXPECT_EQ(shot.rgb(d.x - 20, d.y + 20), desktop);
  // The shadow takes no pointer input: the pointer over it is in the window
  // beneath, as it is farther out, and over the dialog in another (the
  // dialog's, or the frame the manager keeps it in).
  auto window_under = [&](int x, int y) {
    Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
    const std::string out = OutputOf(session_->Env() + " " + XDOTOOL_PATH + " getmouselocation --shell");
    const std::size_t at = out.find("WINDOW=");
    return at == std::string::npos ? std::string() : out.substr(at + 7, out.find('\n', at) - at - 7);
  };
  const std::string beneath = window_under(d.x - 20, d.y + 20);
  EXPECT_FALSE(beneath.empty());
  EXPECT_EQ(window_under(d.x - 3, middle_y), beneath);
  EXPECT_EQ(window_under(middle_x, d.bottom() + 2), beneath);
  EXPECT_NE(window_under(d.x + 20, middle_y), beneath);

  if (GetParam().compositor) {
    // The compositing manager goes: the shadow's clear middle still shows
    // the dialog.
    ASSERT_TRUE(session_->StopCompositingManager());
    EXPECT_TRUE(WaitUntil([&] {
      const Pixels now = Shot();
      return now.Count(d.x, d.y, d.right(), d.bottom(), kDialogColour) > area / 4 &&
             now.Count(d.x, d.y, d.right(), d.bottom(), 0x000000) < area / 100 && ShowsItsOwnContents(window, d);
    }, 10));
  }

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
// is the page's default button or the focused one, Tab and Shift+Tab move
// the focus over the buttons (and wrap), Escape is the header's close on a
// result page and the page's Cancel on a question. The focus shows: Tab
// moves its frame from the Install button to the licence link.
TEST_F(PalisorDisplayTest, InstallRepairAndRemovalByKeyboardAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSession(false, false));
  struct Road {
    const char* name;
    const char* scenario;    // of Windows Installer, or none
    const char* keys;        // on the first page
    const char* end_keys;    // on the result page, or the question
    std::vector<int> codes;  // the program's exit code, one of these
    std::string version;     // afterwards
  };
  const Road roads[] = {
      {"install", nullptr, "Return", "Escape", {0}, "18.0.6036"},
      {"repair", nullptr, "Return", "Escape", {0}, "18.0.6036"},
      {"removal", nullptr, "Tab Tab shift+Tab Return", "Return", {0}, "<none>"},
      {"install cancelled on a question", "warning The disk is nearly full.", "Return", "Escape", {1602}, "<none>"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    if (road.scenario != nullptr) WriteHostFile(root() + "/msi/scenario", std::string(road.scenario) + "\n");
    Opened dialog;
    ASSERT_NO_FATAL_FAILURE(Open(&dialog));
    auto& [palisor, window, d, opened] = dialog;
    const Pixels first = Shot();
    if (&road == &roads[0]) {
      ASSERT_EQ(Xdo("key Tab"), 0);
      EXPECT_TRUE(WaitUntil([&] {
        const int moved = Differing(Shot(), first, d);
        return moved > 200 && moved < 5000;
      }, 10));
      ASSERT_EQ(Xdo("key shift+Tab"), 0);
      EXPECT_TRUE(WaitUntil([&] { return Differing(Shot(), first, d) == 0; }, 10));
    }
    const int ended = road.scenario != nullptr ? -1 : EndedRuns();
    ASSERT_EQ(Xdo(std::string("key --delay 200 ") + road.keys), 0);
    ASSERT_TRUE(WaitForNextPage(d, first, ended)) << palisor->Errors();
    ASSERT_EQ(Xdo(std::string("key ") + road.end_keys), 0);
    const int code = palisor->Wait(30);
    EXPECT_NE(std::find(road.codes.begin(), road.codes.end(), code), road.codes.end()) << code << palisor->Errors();
    EXPECT_EQ(Version(), road.version);
  }
}

// The pointer over the Install button or over the licence link shows their
// hover looks; leaving either, for a plain part of the dialog, for the other
// one, or off the whole window, drops that look. A press moves the focus.
TEST_F(PalisorDisplayTest, HoverIsDroppedWhenThePointerLeavesAndAPressTakesTheFocus) {
  ASSERT_NO_FATAL_FAILURE(StartSession(false, false));
  Opened dialog;
  ASSERT_NO_FATAL_FAILURE(Open(&dialog));
  auto& [palisor, window, d, opened] = dialog;
  // The button, by the lowest row of its face across the dialog; the link,
  // by its colour below the button.
  const Pixels shot = Shot();
  int button_y = -1;
  for (int y = d.bottom() - 1; y > d.y && button_y < 0; --y) {
    if (shot.Count(d.x, y, d.right(), y + 1, kButtonFace) > d.width / 2) button_y = y - 10;
  }
  ASSERT_GT(button_y, 0);
  int link_x = 0, link_y = 0, link_pixels = 0;
  for (int y = button_y + 20; y < d.bottom(); ++y) {
    for (int x = d.x; x < d.right(); ++x) {
      if (Near(shot, Rect{x, y, 1, 1}, kLink) == 0) continue;
      link_x += x;
      link_y += y;
      ++link_pixels;
    }
  }
  ASSERT_GT(link_pixels, 20);
  struct Place {
    int x, y;
    bool button;  // the button's place (else the link's, as a place left)
  };
  const Place button{d.x + d.width / 2, button_y, true};
  const Place link{link_x / link_pixels, link_y / link_pixels, false};
  const Place plain{d.x + 60, d.y + 120, false};
  const Place outside{2, 2, false};
  auto hovered = [&](const Place& where) {
    if (where.button) return Face(d, kButtonHoverFace) > 1000;
    return Near(Shot(), d, kHoveredLink) > 10;
  };
  auto move = [&](const Place& to) { return Xdo("mousemove " + std::to_string(to.x) + " " + std::to_string(to.y)); };
  struct Leave {
    const char* name;
    Place from;
    Place to;
  };
  for (const Leave& leave : {Leave{"button to the dialog", button, plain}, Leave{"button to the link", button, link},
                             Leave{"button off the window", button, outside}, Leave{"link to the dialog", link, plain},
                             Leave{"link to the button", link, button}, Leave{"link off the window", link, outside}}) {
    SCOPED_TRACE(leave.name);
    ASSERT_EQ(move(leave.from), 0);
    EXPECT_TRUE(WaitUntil([&] { return hovered(leave.from); }, 10));
    ASSERT_EQ(move(leave.to), 0);
    EXPECT_TRUE(WaitUntil([&] { return !hovered(leave.from); }, 10));
  }

  // The focus follows a press: Tab takes it to the link, a press on the
  // button brings it back there (released off the button, so that nothing
  // is clicked), and the dialog looks as it first did.
  ASSERT_EQ(Xdo("key Tab"), 0);
  EXPECT_TRUE(WaitUntil([&] { return Differing(Shot(), shot, d) > 200; }, 10));
  ASSERT_EQ(Xdo("mousemove" + std::string(" ") + std::to_string(button.x) + " " + std::to_string(button.y) +
                " mousedown 1 mousemove 2 2 mouseup 1"),
            0);
  EXPECT_TRUE(WaitUntil([&] { return Differing(Shot(), shot, d) == 0; }, 10));
  ASSERT_EQ(Xdo("key alt+F4"), 0);
  EXPECT_EQ(palisor->Wait(30), 1603);
  EXPECT_EQ(Version(), "<none>");
}

// A long error on the error page is read to its end: the wheel scrolls it,
// the scroll bar's thumb is dragged to the bottom, and a click above the
// thumb goes a page back.
TEST_F(PalisorDisplayTest, ALongErrorIsScrolledToItsEnd) {
  std::string text = "fail";
  for (int i = 1; i <= 80; ++i) text += " Step " + std::to_string(i) + " of the installation could not be completed.";
  Opened dialog;
  Pixels proposal;
  ASSERT_NO_FATAL_FAILURE(OpenAndInstall(text, &dialog, &proposal));
  auto& [palisor, window, d, opened] = dialog;
  ASSERT_TRUE(WaitForNextPage(d, proposal, 0));
  // The thumb of the view's scroll bar: the rows with a run of its colour
  // (smoothed letters show the same grey, never as a run); its track: the
  // rows around it that show the bar's ground or the thumb's greys.
  struct Bar {
    Rect thumb;
    int track_top = 0, track_bottom = 0;
  };
  auto bar = [&] {
    const Pixels shot = Shot();
    Bar b;
    int top = -1, bottom = -1, left = 0, right = 0;
    for (int y = d.y; y < d.bottom(); ++y) {
      for (int x = d.x, run = 0; x < d.right(); ++x) {
        run = shot.rgb(x, y) == kThumb ? run + 1 : 0;
        if (run != 8) continue;
        if (top < 0) top = y, left = x - 7;
        bottom = y;
        while (x + 1 < d.right() && shot.rgb(x + 1, y) == kThumb) ++x;
        right = x;
      }
    }
    if (top < 0) return b;
    b.thumb = Rect{left, top, right - left + 1, bottom - top + 1};
    const int x = left + b.thumb.width / 2;
    auto in_track = [&](int y) {
      const std::uint32_t v = shot.rgb(x, y);
      return v == kTrack || (v >> 16 == (v >> 8 & 0xFF) && (v & 0xFF) == (v >> 8 & 0xFF) && (v & 0xFF) >= 0xA0);
    };
    for (b.track_top = top; in_track(b.track_top - 1); --b.track_top) {
    }
    for (b.track_bottom = bottom + 1; in_track(b.track_bottom); ++b.track_bottom) {
    }
    return b;
  };
  const Bar first = bar();
  ASSERT_GT(first.thumb.height, 0) << "no scroll bar";
  // At the start of the text; its end lies far below.
  EXPECT_LE(first.thumb.y - first.track_top, 1);
  EXPECT_GT(first.track_bottom - first.thumb.bottom(), first.thumb.height);
  const int thumb_x = first.thumb.x + first.thumb.width / 2;
  const int text_x = first.thumb.x - 60;
  auto at = [](int x, int y) { return " " + std::to_string(x) + " " + std::to_string(y); };

  // Three notches of the wheel over the text scroll it down.
  ASSERT_EQ(Xdo("mousemove" + at(text_x, first.thumb.y + 10) + " click --repeat 3 5"), 0);
  ASSERT_TRUE(WaitUntil([&] { return bar().thumb.y > first.thumb.y + 2; }, 10));

  // The thumb dragged past the end of its track stops at the end: the end
  // of the text shows.
  const Bar wheeled = bar();
  ASSERT_EQ(Xdo("mousemove" + at(thumb_x, wheeled.thumb.y + wheeled.thumb.height / 2) + " mousedown 1 mousemove" +
                at(thumb_x, wheeled.thumb.y + 100) + " mousemove" + at(thumb_x, d.bottom() + 200) + " mouseup 1"),
            0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Bar now = bar();
        return now.thumb.height > 0 && now.track_bottom - now.thumb.bottom() <= 1;
      },
      10));
  const Bar end = bar();
  ASSERT_GT(end.thumb.y, wheeled.thumb.y);
  // There the wheel moves it no farther.
  ASSERT_EQ(Xdo("mousemove" + at(text_x, end.thumb.y) + " click 5"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(bar().thumb.y, end.thumb.y);

  // A click in the track above the thumb goes a page back, not to the top.
  ASSERT_EQ(Xdo("mousemove" + at(thumb_x, end.track_top + 2) + " click 1"), 0);
  EXPECT_TRUE(WaitUntil([&] { return bar().thumb.y < end.thumb.y; }, 10));
  EXPECT_GT(bar().thumb.y, end.track_top + 1);

  ASSERT_EQ(Xdo("key Escape"), 0);
  EXPECT_EQ(palisor->Wait(30), 1603);
}

// Another program's window over the dialog: a click on the dialog brings it
// in front, with or without a window manager. Under the manager the dialog
// has no frame of its manager's, its own header drag moves it, and its
// minimise button iconifies it.
TEST_P(PalisorDesktopTest, AClickRaisesTheDialogAndTheManagerKeepsItADesktopWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSession(GetParam().window_manager, GetParam().compositor));
  Opened dialog;
  ASSERT_NO_FATAL_FAILURE(Open(&dialog));
  auto& [palisor, window, d, opened] = dialog;
  // Where the program put it: centred on the screen, no frame around it.
  EXPECT_EQ(d.x, (1280 - 392) / 2);
  EXPECT_EQ(d.y, (1024 - 480) / 2);
  // The dialog shows and activates itself once more 1.5 s after it opens
  // (restoring itself if it was minimised, raising itself over any other
  // window): what follows comes well after that.
  std::this_thread::sleep_until(opened + std::chrono::seconds(3));

  const std::string over = std::to_string(d.x + 150) + "+" + std::to_string(d.y + 150);
  pid_t logo = fork();
  if (logo == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", session_->display().c_str(), 1);
    execl(XLOGO_PATH, XLOGO_PATH, "-geometry", ("200x200+" + over).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto covered = [&] {
    const Pixels shot = Shot();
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
    }, 10)) << palisor->Errors();
    EXPECT_TRUE(WaitUntil([&] { return Face(d, kButtonFace) == 0; }, 10));
  }
}

// The display goes away while the run waits on a question: Palisor ends
// within 30 seconds, the run cancelled, and leaves nothing behind: the
// product is not installed and Windows Installer is free for the next one.
TEST_F(PalisorDisplayTest, ALostDisplayEndsTheProgramAndFreesWindowsInstaller) {
  Opened dialog;
  Pixels proposal;
  ASSERT_NO_FATAL_FAILURE(OpenAndInstall("warning The disk is nearly full.", &dialog, &proposal));
  auto& [palisor, window, d, opened] = dialog;
  // The question's page: the run waits for its answer.
  ASSERT_TRUE(WaitForNextPage(d, proposal, -1));
  ASSERT_EQ(EndedRuns(), 0);
  const auto lost = std::chrono::steady_clock::now();
  session_->StopServer(SIGKILL);
  const int code = palisor->Wait(30);
  const auto took = std::chrono::steady_clock::now() - lost;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(code, 1602) << palisor->Errors();
  EXPECT_EQ(Version(), "<none>");

  fs::remove(root() + "/msi/scenario");
  RunningPalisor silent(folder_, "", "/silent_installation", root() + "/silent-stderr.txt");
  EXPECT_EQ(silent.Wait(120), 0) << silent.Errors();
  EXPECT_EQ(Version(), "18.0.6036");
}

}  // namespace
