// The save-file dialog: names typed or set and saved with Save or Enter,
// default extensions, cancelling, the checks that keep the chooser up, the
// overwrite question, the caller's buffer, the record's errors, the owner,
// the program's hook, the tab order, the drawing and the answer without a
// display.
#include "platform/win32/window/file_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/std_capture.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/files/file.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process_settings.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/window_pixels_test_support.h"

namespace {

// OFN_ENABLEHOOK makes a hook compulsory: a record with these flags and a null lpfnHook fails with
// CDERR_NOHOOK.
constexpr DWORD kInstallerFlags =
    OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;

// What ProgramHook saw at one WM_INITDIALOG; field_there records whether the name field already
// existed at that moment.
struct HookCall {
  HWND window;
  HWND parent;
  LPARAM l;
  bool field_there;
};
// Global because the hook is a plain function with no context of its own. SetUp empties it for
// each test.
std::vector<HookCall> g_hook_calls;

UINT_PTR CALLBACK ProgramHook(HWND window, UINT message, WPARAM, LPARAM l) {
  if (message == WM_INITDIALOG) {
    HWND chooser = GetParent(window);
    // The field is looked for in both windows because the hook may run on a child of the chooser
    // or on the chooser itself, depending on OFN_EXPLORER.
    g_hook_calls.push_back(HookCall{window, chooser, l, GetDlgItem(chooser, edt1) != nullptr || GetDlgItem(window, edt1) != nullptr});
  }
  return 0;
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM w, LPARAM l) { return DefWindowProcW(window, message, w, l); }

// Handles what is queued and returns once the queue is empty; it does not wait for more.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void ClickOn(HWND control) {
  // GetWindowRect gives screen coordinates, so the click lands at the control's centre wherever
  // the chooser stands.
  RECT r;
  GetWindowRect(control, &r);
  platform::InjectClickForTesting((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void PressKey(UINT key) {
  platform::InjectKeyForTesting(key, true);
  platform::InjectKeyForTesting(key, false);
}

// Typed as keys go through the message loop: '\b' is the backspace key.
void Type(const std::u16string& text) {
  for (char16_t c : text) {
    if (c == u'\b') {
      // The key's character comes after what was typed before it.
      Pump();
      PressKey(VK_BACK);
      // The backspace must be handled before the next character arrives, so that "abcx\bd" ends as
      // "abcd".
      Pump();
    } else {
      platform::InjectCharForTesting(c);
    }
  }
}

std::u16string TextOf(HWND window) {
  // Holds 511 characters and a terminator; a longer text would come back cut.
  WCHAR buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

constexpr UINT_PTR kFailSafeTimer = 0x7E57;

void CALLBACK CloseForgottenChooser(HWND chooser, UINT, UINT_PTR id, DWORD) {
  // A window timer repeats, so without this the failure could be reported again before the posted
  // close is handled.
  KillTimer(chooser, id);
  ADD_FAILURE() << "the chooser was left up";
  PostMessageW(chooser, WM_CLOSE, 0, 0);
}

// Answers each chooser shown; one still up seconds later is closed, so that
// a fault fails the test instead of hanging it.
void OnChooser(std::function<void(HWND)> answer) {
  // The hook stays set until it is replaced or TearDown removes it, so one answer can serve
  // several dialogs in a test. The timer starts before the answer runs, which covers an answer
  // that leaves the chooser up.
  platform::SetFileDialogHookForTesting([answer = std::move(answer)](HWND chooser) {
    SetTimer(chooser, kFailSafeTimer, 3000, CloseForgottenChooser);
    answer(chooser);
  });
}

// Answers every message box with the button of the next id in the list.
void AnswerBoxesWith(std::vector<int> ids) {
  // The list is shared so that the lambda, whose captures are const, can still remove ids from it,
  // and so that copies of the hook use up the same list.
  auto remaining = std::make_shared<std::vector<int>>(std::move(ids));
  platform::SetMessageBoxHookForTesting([remaining](HWND box) {
    if (remaining->empty()) {
      ADD_FAILURE() << "a message box more than expected";
      // Closing the unexpected box lets the dialog behind it go on. Ids left over are not
      // reported, so tests that care count the boxes in the journal.
      PostMessageW(box, WM_CLOSE, 0, 0);
      return;
    }
    int id = remaining->front();
    remaining->erase(remaining->begin());
    ClickOn(GetDlgItem(box, id));
  });
}

// Gives each test a visible owner window, the folders C:\Logs, C:\Logs\sub and C:\Other, and a
// valid record that proposes installer_logs.zip in C:\Logs. Tests change single fields of ofn_ and
// answer the chooser through OnChooser.
class FileDialogTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = OwnerProc;
    c.lpszClassName = u"FileDialogTestOwner";
    RegisterClassExW(&c);
    owner_ = CreateWindowExW(0, u"FileDialogTestOwner", u"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 640, 480, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs\\sub", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Other", nullptr));
    platform::ClearFileDialogJournalForTesting();
    platform::ClearMessageBoxJournalForTesting();
    g_hook_calls.clear();
    std::u16string initial = u"installer_logs.zip";
    // No terminator is copied; file_ starts out filled with zeros, so the name is still
    // terminated.
    std::copy(initial.begin(), initial.end(), file_);
    ofn_.lStructSize = sizeof ofn_;
    ofn_.hwndOwner = owner_;
    ofn_.lpstrFile = file_;
    ofn_.nMaxFile = MAX_PATH;
    ofn_.lpstrFileTitle = title_;
    ofn_.nMaxFileTitle = MAX_PATH;
    ofn_.lpstrInitialDir = u"C:\\Logs";
    ofn_.lpstrDefExt = u"zip";
    ofn_.Flags = kInstallerFlags;
    ofn_.lpfnHook = ProgramHook;
  }
  // The hooks go first so that no answer from this test can run later. The screen returns to 96
  // dpi because the drawing tests change it, and the base class is torn down last.
  void TearDown() override {
    platform::SetFileDialogHookForTesting(nullptr);
    platform::SetMessageBoxHookForTesting(nullptr);
    if (IsWindow(owner_)) DestroyWindow(owner_);
    Pump();
    platform::SetScreenDpiForTesting(96, 96);
    PlatformTest::TearDown();
  }
  static void MakeFile(const char16_t* path) {
    // CREATE_NEW fails when the file is already there. A failed ASSERT leaves only this helper, so
    // the calling test would carry on.
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  HWND owner_ = nullptr;
  WCHAR file_[MAX_PATH] = {};
  WCHAR title_[MAX_PATH] = {};
  OPENFILENAMEW ofn_{};
};

TEST_F(FileDialogTest, SaveAnswersTheNameInTheShownFolderOrTheFullPathTyped) {
  enum class Press { SaveButton, Enter };
  struct Case {
    const char16_t* typed;  // null: the proposed name as it is
    Press press;
    const char16_t* default_extension;
    const char16_t* path;
    // Both offsets count characters from the start of the path. In C:\Logs\installer_logs.zip the
    // folder takes 8, the 14 letters of the stem put the dot at 22, and the extension starts at
    // 23.
    WORD file_offset;
    WORD extension_offset;
  };
  // Without any extension the offset is that of the terminator, 14 for C:\Logs\report. A typed
  // trailing dot is dropped, keeps the default extension off and gives offset 0. Forward slashes,
  // dot-dot parts and a path from the drive's root are resolved to a full path.
  const Case cases[] = {
      {nullptr, Press::SaveButton, u"zip", u"C:\\Logs\\installer_logs.zip", 8, 23},
      {u"report", Press::Enter, u"zip", u"C:\\Logs\\report.zip", 8, 15},
      {u"report", Press::SaveButton, nullptr, u"C:\\Logs\\report", 8, 14},
      {u"report.txt", Press::Enter, u"zip", u"C:\\Logs\\report.txt", 8, 15},
      {u"report.", Press::Enter, u"zip", u"C:\\Logs\\report", 8, 0},
      {u"abcx\bd", Press::Enter, u"zip", u"C:\\Logs\\abcd.zip", 8, 13},
      {u"sub\\day.log", Press::SaveButton, u"zip", u"C:\\Logs\\sub\\day.log", 12, 16},
      {u"c:/other/../Other/x.log", Press::Enter, u"zip", u"C:\\Other\\x.log", 9, 11},
      {u"\\Other\\y", Press::Enter, u"zip", u"C:\\Other\\y.zip", 9, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    std::u16string initial = u"installer_logs.zip";
    // The terminator is copied too, because the buffer now holds the longer full path answered in
    // the pass before.
    std::copy(initial.c_str(), initial.c_str() + initial.size() + 1, file_);
    ofn_.lpstrDefExt = c.default_extension;
    std::u16string field_text;
    OnChooser([&](HWND chooser) {
      HWND field = GetDlgItem(chooser, edt1);
      field_text = TextOf(field);
      // The typed text replaces the proposed name because that name starts out selected.
      if (c.typed != nullptr) Type(c.typed);
      if (c.press == Press::Enter) {
        PressKey(VK_RETURN);
      } else {
        ClickOn(GetDlgItem(chooser, IDOK));
      }
    });
    // The dialog is modal: the answer above runs inside this call, so what it captured by
    // reference is filled in by the time the call returns.
    ASSERT_TRUE(GetSaveFileNameW(&ofn_));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(field_text, u"installer_logs.zip");
    EXPECT_EQ(std::u16string(file_), c.path);
    EXPECT_EQ(ofn_.nFileOffset, c.file_offset);
    EXPECT_EQ(ofn_.nFileExtension, c.extension_offset);
    EXPECT_EQ(std::u16string(title_), std::u16string(c.path).substr(c.file_offset));
    auto journal = platform::FileDialogJournalForTesting();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().answer, c.path);
  }
  // No case names a file that exists, so even with OFN_OVERWRITEPROMPT set there is nothing to
  // ask.
  EXPECT_TRUE(platform::MessageBoxJournalForTesting().empty());
  auto journal = platform::FileDialogJournalForTesting();
  // The journal grows over the whole loop; entry 0 belongs to the first case, whose default
  // extension is zip.
  EXPECT_EQ(journal[0].owner, owner_);
  EXPECT_EQ(journal[0].flags, kInstallerFlags);
  EXPECT_EQ(journal[0].initial_name, u"installer_logs.zip");
  EXPECT_EQ(journal[0].default_extension, u"zip");
  EXPECT_EQ(journal[0].folder, u"C:\\Logs");
}

TEST_F(FileDialogTest, TheCurrentDirectoryFollowsTheChoiceUnlessTheCallerSaysNot) {
  WCHAR before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  OnChooser([](HWND chooser) {
    SetWindowTextW(GetDlgItem(chooser, edt1), u"sub\\a.zip");
    ClickOn(GetDlgItem(chooser, IDOK));
  });
  // The flags from SetUp include OFN_NOCHANGEDIR, so choosing a file in C:\Logs\sub must leave the
  // current directory alone.
  ASSERT_TRUE(GetSaveFileNameW(&ofn_));
  WCHAR now[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, now);
  EXPECT_EQ(std::u16string(now), std::u16string(before));

  ofn_.Flags &= ~OFN_NOCHANGEDIR;
  ofn_.lpstrFileTitle = nullptr;
  // The same answer runs again. file_ now holds the full path from the first call, yet sub\a.zip
  // is still taken from C:\Logs, the initial folder.
  ASSERT_TRUE(GetSaveFileNameW(&ofn_));
  GetCurrentDirectoryW(MAX_PATH, now);
  EXPECT_EQ(std::u16string(now), u"C:\\Logs\\sub");
  // Without an initial folder the chooser shows the current one.
  ofn_.lpstrInitialDir = nullptr;
  OnChooser([](HWND chooser) { PostMessageW(chooser, WM_CLOSE, 0, 0); });
  EXPECT_FALSE(GetSaveFileNameW(&ofn_));
  EXPECT_EQ(platform::FileDialogJournalForTesting().back().folder, u"C:\\Logs\\sub");
  // The current directory belongs to the process, so it is put back for whatever runs next.
  SetCurrentDirectoryW(before);
}

TEST_F(FileDialogTest, EveryWayOfCancellingAnswersFalseWithNoError) {
  enum class Way { CancelButton, Escape, EscapeOnAButton, CloseMessage, CaptionClose };
  for (Way way : {Way::CancelButton, Way::Escape, Way::EscapeOnAButton, Way::CloseMessage, Way::CaptionClose}) {
    SCOPED_TRACE(static_cast<int>(way));
    OnChooser([way](HWND chooser) {
      // Typing first shows that a changed field does not reach the caller's buffer when the dialog
      // is cancelled.
      Type(u"typed.zip");
      switch (way) {
        case Way::CancelButton:
          ClickOn(GetDlgItem(chooser, IDCANCEL));
          break;
        case Way::Escape:
          PressKey(VK_ESCAPE);
          break;
        case Way::EscapeOnAButton:
          // With the focus on a button the Escape key arrives at another control than the name
          // field, and must still cancel.
          SetFocus(GetDlgItem(chooser, IDOK));
          PressKey(VK_ESCAPE);
          break;
        case Way::CloseMessage:
          PostMessageW(chooser, WM_CLOSE, 0, 0);
          break;
        case Way::CaptionClose: {
          RECT r;
          GetWindowRect(chooser, &r);
          // A point 8 pixels in from the right edge and 12 down from the top lies on the caption's
          // close button.
          platform::InjectClickForTesting(r.right - 8, r.top + 12);
          break;
        }
      }
    });
    EXPECT_FALSE(GetSaveFileNameW(&ofn_));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(std::u16string(file_), u"installer_logs.zip");
    EXPECT_EQ(platform::FileDialogJournalForTesting().back().answer, u"");
  }
  // One journal entry for each of the five ways, so a cancelled dialog is recorded too, with an
  // empty answer.
  EXPECT_EQ(platform::FileDialogJournalForTesting().size(), 5u);
}

TEST_F(FileDialogTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysYes) {
  MakeFile(u"C:\\Logs\\installer_logs.zip");
  // The first box is answered No and the second Yes, in the order the two presses of Save bring
  // them up.
  AnswerBoxesWith({IDNO, IDYES});
  bool stayed_after_no = false;
  HWND chooser_seen = nullptr;
  OnChooser([&](HWND chooser) {
    chooser_seen = chooser;
    // A sent click returns only after the button's work is done, the box and its answer included,
    // so the next line sees the chooser as it is after No.
    SendMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
    stayed_after_no = IsWindowVisible(chooser) != FALSE;
    ClickOn(GetDlgItem(chooser, IDOK));
  });
  ASSERT_TRUE(GetSaveFileNameW(&ofn_));
  EXPECT_TRUE(stayed_after_no);
  EXPECT_EQ(std::u16string(file_), u"C:\\Logs\\installer_logs.zip");
  auto boxes = platform::MessageBoxJournalForTesting();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"installer_logs.zip already exists.\nDo you want to replace it?");
  EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONWARNING);
  // The question belongs to the chooser, not to the program's window that owns the chooser.
  EXPECT_EQ(boxes[0].owner, chooser_seen);
  EXPECT_EQ(boxes[0].caption, u"Save As");
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_EQ(boxes[1].answer, IDYES);

  // Without the flag nobody is asked.
  platform::ClearMessageBoxJournalForTesting();
  // Both ids have been used up by now, so a further box would fail the test through the hook as
  // well as through the journal.
  ofn_.Flags &= ~OFN_OVERWRITEPROMPT;
  OnChooser([](HWND chooser) { ClickOn(GetDlgItem(chooser, IDOK)); });
  ASSERT_TRUE(GetSaveFileNameW(&ofn_));
  EXPECT_TRUE(platform::MessageBoxJournalForTesting().empty());
}

TEST_F(FileDialogTest, OpeningAsksForAFileThatIsThereAndNeverToReplaceIt) {
  MakeFile(u"C:\\Logs\\installer_logs.zip");
  // The overwrite flag is set on purpose: the open dialog must ignore it for a file that exists.
  ofn_.Flags = (kInstallerFlags & ~OFN_OVERWRITEPROMPT) | OFN_FILEMUSTEXIST | OFN_OVERWRITEPROMPT;
  AnswerBoxesWith({IDOK});
  std::u16string caption, button;
  bool stayed = false;
  OnChooser([&](HWND chooser) {
    caption = TextOf(chooser);
    button = TextOf(GetDlgItem(chooser, IDOK));
    HWND field = GetDlgItem(chooser, edt1);
    SetWindowTextW(field, u"missing.zip");
    // Sent, not injected, so that the missing-file box has been answered before visibility is
    // checked and the field is corrected.
    SendMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
    stayed = IsWindowVisible(chooser) != FALSE;
    SetWindowTextW(field, u"installer_logs.zip");
    ClickOn(GetDlgItem(chooser, IDOK));
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn_));
  EXPECT_EQ(caption, u"Open");
  EXPECT_EQ(button, u"&Open");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(std::u16string(file_), u"C:\\Logs\\installer_logs.zip");
  // One box, for the missing file; the existing one is opened unasked.
  auto boxes = platform::MessageBoxJournalForTesting();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"missing.zip\nFile not found.\nCheck the file name and try again.");
  EXPECT_EQ(boxes[0].caption, u"Open");
  auto journal = platform::FileDialogJournalForTesting();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].open);

  // Without the flag a name that is not there is the answer.
  ofn_.Flags &= ~OFN_FILEMUSTEXIST;
  OnChooser([](HWND chooser) {
    SetWindowTextW(GetDlgItem(chooser, edt1), u"new.zip");
    ClickOn(GetDlgItem(chooser, IDOK));
  });
  ASSERT_TRUE(GetOpenFileNameW(&ofn_));
  EXPECT_EQ(std::u16string(file_), u"C:\\Logs\\new.zip");
}

TEST_F(FileDialogTest, TheAnsiFormsConvertTheRecordBothWays) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Logs\\Übersicht", nullptr));
  char file[MAX_PATH] = "Bericht.zip";
  char title[MAX_PATH] = {};
  // Two texts, "Alle" and "*.*", starting at bytes 0 and 5; the rest of the array is zero.
  char custom[64] = "Alle\0*.*\0";
  OPENFILENAMEA a{};
  a.lStructSize = sizeof a;
  a.hwndOwner = owner_;
  // The literal's own terminator follows the last \0 and makes the double zero that ends a filter
  // list.
  a.lpstrFilter = "Archive (*.zip)\0*.zip\0Texte\0*.txt\0";
  a.lpstrCustomFilter = custom;
  a.nMaxCustFilter = sizeof custom;
  a.nFilterIndex = 2;
  a.lpstrFile = file;
  a.nMaxFile = sizeof file;
  a.lpstrFileTitle = title;
  a.nMaxFileTitle = sizeof title;
  // The literal is split because a hex escape takes in all hex digits that follow, and the b of
  // "bersicht" is one. The same holds for the other split literals here.
  a.lpstrInitialDir = "C:\\Logs\\\xDC" "bersicht";
  a.lpstrTitle = "Sichern \xFC" "ber";
  a.lpstrDefExt = "zip";
  a.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
  std::u16string caption, field_text;
  OnChooser([&](HWND chooser) {
    caption = TextOf(chooser);
    field_text = TextOf(GetDlgItem(chooser, edt1));
    SetWindowTextW(GetDlgItem(chooser, edt1), u"Größe");
    ClickOn(GetDlgItem(chooser, IDOK));
  });
  ASSERT_TRUE(GetSaveFileNameA(&a));
  EXPECT_EQ(caption, u"Sichern über");
  EXPECT_EQ(field_text, u"Bericht.zip");
  EXPECT_STREQ(file, "C:\\Logs\\\xDC" "bersicht\\Gr\xF6\xDF" "e.zip");
  EXPECT_STREQ(title, "Gr\xF6\xDF" "e.zip");
  EXPECT_EQ(a.nFileOffset, 18);
  EXPECT_EQ(a.nFileExtension, 24);
  EXPECT_EQ(a.nFilterIndex, 2u);
  // The comparison stops at the first zero, so it covers the first of the two texts.
  EXPECT_STREQ(custom, "Alle");
  EXPECT_EQ(platform::FileDialogJournalForTesting().back().folder, u"C:\\Logs\\Übersicht");

  // A path that does not fit the ANSI buffer says how many bytes it needs.
  char small[12] = "x";
  a.lpstrFile = small;
  // The answer, x.zip in the folder with the umlaut, takes 23 bytes and a terminator, twice what
  // these 12 bytes can hold.
  a.nMaxFile = sizeof small;
  a.lpstrFileTitle = nullptr;
  OnChooser([](HWND chooser) { ClickOn(GetDlgItem(chooser, IDOK)); });
  EXPECT_FALSE(GetOpenFileNameA(&a));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // sizeof counts the terminator, so 24 is expected. It is below 256, so the low byte alone
  // carries it.
  EXPECT_EQ(static_cast<unsigned char>(small[0]), sizeof "C:\\Logs\\\xDC" "bersicht\\x.zip");

  // A size matching neither form of the record must be refused, not converted.
  a.lStructSize = sizeof a - 1;
  EXPECT_FALSE(GetOpenFileNameA(&a));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);

  HMODULE comdlg32 = GetModuleHandleA("comdlg32");
  // A program may look the functions up by name, so the comdlg32 module must export all four.
  for (const char* name : {"GetOpenFileNameA", "GetOpenFileNameW", "GetSaveFileNameA", "GetSaveFileNameW"}) {
    EXPECT_NE(GetProcAddress(comdlg32, name), nullptr) << name;
  }
}

TEST_F(FileDialogTest, ANameThatCannotBeSavedKeepsTheChooserUpWithABoxSayingWhy) {
  struct Case {
    const char16_t* typed;
    const char16_t* default_extension;
    const char16_t* box_text;  // null: no box
  };
  // The default extension is added before the name is checked, so the boxes quote what?.zip and
  // logs.*.txt. The folder case passes no extension, since sub would otherwise become sub.zip and
  // be a good name.
  const Case cases[] = {
      {u"C:\\Missing\\x.zip", u"zip", u"C:\\Missing\nThis folder does not exist."},
      {u"Q:\\x.zip", u"zip", u"Q:\\\nThis folder does not exist."},
      {u"a<b.zip", u"zip", u"a<b.zip\nThis file name is not valid."},
      {u"what?", u"zip", u"what?.zip\nThis file name is not valid."},
      {u"logs", u"*.txt", u"logs.*.txt\nThis file name is not valid."},
      {u"sub\\", u"zip", u"sub\\\nThis file name is not valid."},
      {u"sub", nullptr, u"C:\\Logs\\sub\nThis is a folder."},
      {u"", u"zip", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.typed));
    platform::ClearMessageBoxJournalForTesting();
    ofn_.lpstrDefExt = c.default_extension;
    // The empty name brings no box and leaves this id unused, which the hook does not mind.
    AnswerBoxesWith({IDOK});
    bool stayed = false;
    std::vector<platform::MessageBoxRecord> boxes;
    OnChooser([&](HWND chooser) {
      HWND field = GetDlgItem(chooser, edt1);
      SetWindowTextW(field, c.typed);
      SendMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
      stayed = IsWindowVisible(chooser) != FALSE;
      // Copied while the chooser is still up, so it holds just the boxes of the bad name and none
      // from the corrected one.
      boxes = platform::MessageBoxJournalForTesting();
      // Corrected, the name is saved.
      SetWindowTextW(field, u"ok.zip");
      ClickOn(GetDlgItem(chooser, IDOK));
    });
    ASSERT_TRUE(GetSaveFileNameW(&ofn_));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(std::u16string(file_), u"C:\\Logs\\ok.zip");
    if (c.box_text == nullptr) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    // Only the start is compared, so a box may say more after the expected text.
    EXPECT_EQ(boxes[0].text.substr(0, std::char_traits<char16_t>::length(c.box_text)), c.box_text);
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONWARNING);
    EXPECT_NE(boxes[0].owner, owner_);
  }
}

TEST_F(FileDialogTest, APathLongerThanTheBufferFailsWithTheSizeItNeeds) {
  // "C:\Logs\installer_logs.zip" is 26 characters and its terminator.
  struct Case {
    DWORD size;
    bool fits;
  };
  // 27 fits exactly and 26 lacks the place for the terminator. 19 is just enough for the proposed
  // name, 18 characters and its zero, but not for the full path.
  for (const Case c : {Case{27, true}, Case{26, false}, Case{19, false}}) {
    SCOPED_TRACE(c.size);
    std::u16string initial = u"installer_logs.zip";
    // A refused call leaves the needed size in file_[0], so the name is written afresh for each
    // size.
    std::copy(initial.c_str(), initial.c_str() + initial.size() + 1, file_);
    ofn_.nMaxFile = c.size;
    OnChooser([](HWND chooser) { ClickOn(GetDlgItem(chooser, IDOK)); });
    EXPECT_EQ(GetSaveFileNameW(&ofn_), c.fits ? TRUE : FALSE);
    if (c.fits) {
      EXPECT_EQ(CommDlgExtendedError(), 0u);
      EXPECT_EQ(std::u16string(file_), u"C:\\Logs\\installer_logs.zip");
    } else {
      EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
      // The wide form puts the whole count, terminator included, in the first character, where the
      // ANSI form spreads it over two bytes.
      EXPECT_EQ(static_cast<WORD>(file_[0]), 27);
    }
  }
}

TEST_F(FileDialogTest, AMalformedRecordOrOwnerFailsWithoutAChooser) {
  int shown = 0;
  OnChooser([&](HWND chooser) {
    ++shown;
    PostMessageW(chooser, WM_CLOSE, 0, 0);
  });
  struct Case {
    const char* name;
    // Breaks one field of an otherwise valid record; lambdas without captures convert to this
    // plain pointer.
    void (*spoil)(OPENFILENAMEW*);
    DWORD error;
  };
  const Case cases[] = {
      {"size 0", [](OPENFILENAMEW* o) { o->lStructSize = 0; }, CDERR_STRUCTSIZE},
      {"size too big", [](OPENFILENAMEW* o) { o->lStructSize = sizeof(OPENFILENAMEW) + 4; }, CDERR_STRUCTSIZE},
      {"no file buffer", [](OPENFILENAMEW* o) { o->lpstrFile = nullptr; }, CDERR_INITIALIZATION},
      {"hook flag, no hook", [](OPENFILENAMEW* o) { o->lpfnHook = nullptr; }, CDERR_NOHOOK},
      {"owner no window", [](OPENFILENAMEW* o) { o->hwndOwner = reinterpret_cast<HWND>(0x7777); }, CDERR_DIALOGFAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own copy, so ofn_ stays valid and one fault is tested at a time.
    OPENFILENAMEW spoilt = ofn_;
    c.spoil(&spoilt);
    EXPECT_FALSE(GetSaveFileNameW(&spoilt));
    EXPECT_EQ(CommDlgExtendedError(), c.error);
  }
  EXPECT_FALSE(GetSaveFileNameW(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  // None of the refused records may bring up a chooser, not even for a moment.
  EXPECT_EQ(shown, 0);
  // The older, shorter record is accepted, and the error is cleared.
  OPENFILENAMEW older = ofn_;
  older.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  // FALSE here comes from the close posted by the hook, not from a refusal: the error is 0 and the
  // chooser was shown once.
  EXPECT_FALSE(GetSaveFileNameW(&older));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(shown, 1);
}

TEST_F(FileDialogTest, TheOwnerIsDisabledWhileTheChooserIsUpAndTabMovesThroughItsControls) {
  bool owner_enabled = true;
  std::vector<HWND> order;
  HWND chooser_seen = nullptr, field = nullptr, save = nullptr, cancel = nullptr;
  std::u16string caption;
  OnChooser([&](HWND chooser) {
    chooser_seen = chooser;
    owner_enabled = IsWindowEnabled(owner_) != FALSE;
    caption = TextOf(chooser);
    field = GetDlgItem(chooser, edt1);
    save = GetDlgItem(chooser, IDOK);
    cancel = GetDlgItem(chooser, IDCANCEL);
    // The focus is noted before any key, to show that the chooser starts in the name field.
    order.push_back(GetFocus());
    for (int i = 0; i < 3; ++i) {
      PressKey(VK_TAB);
      // The Tab must be handled before the focus is read. Three of them go to Save, to Cancel and
      // round to the field again.
      Pump();
      order.push_back(GetFocus());
    }
    // Shift stays down until the Tab has been pumped, since its state counts when the key is
    // handled. Going back from the field wraps to Cancel.
    platform::InjectKeyForTesting(VK_SHIFT, true);
    PressKey(VK_TAB);
    Pump();
    platform::InjectKeyForTesting(VK_SHIFT, false);
    order.push_back(GetFocus());
    // Enter on a focused button presses that button.
    PressKey(VK_RETURN);
  });
  ofn_.lpstrTitle = u"Save the logs";
  // The last key was Enter with the focus on Cancel, so the dialog answers FALSE.
  EXPECT_FALSE(GetSaveFileNameW(&ofn_));
  EXPECT_FALSE(owner_enabled);
  // The owner must be usable again once the call returns.
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_FALSE(IsWindow(chooser_seen));
  EXPECT_EQ(caption, u"Save the logs");
  EXPECT_EQ(order, (std::vector<HWND>{field, save, cancel, field, cancel}));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, TheProgramsHookGetsInitDialogWithTheRecordOnceTheControlsExist) {
  for (DWORD style : {OFN_EXPLORER, DWORD{0}}) {
    SCOPED_TRACE(style);
    // Emptied for each style, so that entry 0 and the count of one belong to this pass.
    g_hook_calls.clear();
    ofn_.Flags = (kInstallerFlags & ~OFN_EXPLORER) | style;
    HWND chooser_seen = nullptr;
    OnChooser([&](HWND chooser) {
      chooser_seen = chooser;
      ClickOn(GetDlgItem(chooser, IDCANCEL));
    });
    EXPECT_FALSE(GetSaveFileNameW(&ofn_));
    ASSERT_EQ(g_hook_calls.size(), 1u);
    // The hook is given the address of the caller's own record, not of a copy.
    EXPECT_EQ(g_hook_calls[0].l, reinterpret_cast<LPARAM>(&ofn_));
    EXPECT_TRUE(g_hook_calls[0].field_there);
    // An explorer-style hook runs on a child of the chooser, an old-style one
    // on the chooser itself.
    if (style == OFN_EXPLORER) {
      EXPECT_EQ(g_hook_calls[0].parent, chooser_seen);
    } else {
      EXPECT_EQ(g_hook_calls[0].window, chooser_seen);
    }
  }
}

// Runs each drawing test once for every dpi value in the suite below; the parameter is that dpi.
class FileDialogDrawingTest : public FileDialogTest, public ::testing::WithParamInterface<int> {
 protected:
  static int Count(HWND top, RECT r, COLORREF colour, int tolerance) {
    return platform::testing::CountPixelsNear(top, r, colour, tolerance);
  }
  // Turns screen coordinates into ones measured from the chooser's outer top left corner, frame
  // included: a control at x 220 in a chooser at x 200 starts at 20.
  static RECT InChooser(HWND chooser, HWND control) {
    RECT outer, inner;
    GetWindowRect(chooser, &outer);
    GetWindowRect(control, &inner);
    return RECT{inner.left - outer.left, inner.top - outer.top, inner.right - outer.left, inner.bottom - outer.top};
  }
};

TEST_P(FileDialogDrawingTest, TheChooserDrawsItsFolderAndTheFieldsTextAtEachDpi) {
  const int dpi = GetParam();
  // Set before the dialog opens, so that the chooser is laid out at this dpi from the start.
  platform::SetScreenDpiForTesting(dpi, dpi);
  int selected = 0, typed_text = 0, folder_text = 0, width = 0;
  OnChooser([&](HWND chooser) {
    HWND field = GetDlgItem(chooser, edt1);
    RECT f = InChooser(chooser, field);
    RECT whole;
    GetWindowRect(chooser, &whole);
    width = whole.right - whole.left;
    EXPECT_TRUE(platform::SaveWindowPngForTesting(chooser, root() + "/chooser_" + std::to_string(dpi) + ".png"));
    // The proposed name is selected, then replaced by a name set.
    selected = Count(chooser, f, GetSysColor(COLOR_HIGHLIGHT), 10);
    // Black text is counted in the strip from 40 scaled pixels below the top (60 at 144 dpi) to
    // just above the field, where the folder is drawn. The tolerance of 80 lets in the softened
    // edges of letters.
    folder_text = Count(chooser, RECT{0, MulDiv(40, dpi, 96), width, f.top - 2}, RGB(0, 0, 0), 80);
    SetWindowTextW(field, u"report.zip");
    // Paints at once; otherwise the count below could still see the old, selected name.
    UpdateWindow(field);
    typed_text = Count(chooser, f, RGB(0, 0, 0), 80);
    // A name set by the program is not selected, so no highlight colour may remain in the field.
    EXPECT_EQ(Count(chooser, f, GetSysColor(COLOR_HIGHLIGHT), 10), 0);
    ClickOn(GetDlgItem(chooser, IDCANCEL));
  });
  EXPECT_FALSE(GetSaveFileNameW(&ofn_));
  // The width scales with the dpi: 460 at 96, 575 at 120 and 690 at 144.
  EXPECT_EQ(width, MulDiv(460, dpi, 96));
  // Lower bounds that hold at all three sizes; exact counts would hang on how the glyphs are
  // drawn.
  EXPECT_GT(selected, 500);
  EXPECT_GT(typed_text, 40);
  EXPECT_GT(folder_text, 40);
}

INSTANTIATE_TEST_SUITE_P(Dpi, FileDialogDrawingTest, ::testing::Values(96, 120, 144));

TEST_F(FileDialogTest, WithoutADisplayOrAHookTheChooserCancelsAndSaysWhy) {
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv may no longer be valid after unsetenv.
  std::string kept = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  std::string written;
  BOOL first, second;
  DWORD cancel_error;
  {
    // Captures descriptor 2, standard error, until the end of the block.
    platform::testing::StdCapture err(2);
    first = GetSaveFileNameW(&ofn_);
    ofn_.lpstrTitle = u"Save the logs";
    second = GetSaveFileNameW(&ofn_);
    // Read now, because the call with the bad owner below replaces the thread's error.
    cancel_error = CommDlgExtendedError();
    // An owner that is no window fails before anything is written.
    OPENFILENAMEW orphan = ofn_;
    orphan.hwndOwner = reinterpret_cast<HWND>(0x7777);
    // EXPECT, not ASSERT: leaving the test here would skip the line that puts DISPLAY back for
    // later tests.
    EXPECT_FALSE(GetSaveFileNameW(&orphan));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
    written = err.Text();
  }
  if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(cancel_error, 0u);
  // Without a title of its own the dialog is named Save As in the message; the second call uses
  // the caller's title.
  EXPECT_NE(written.find("Save As: installer_logs.zip\n"), std::string::npos);
  EXPECT_NE(written.find("Save the logs: installer_logs.zip\n"), std::string::npos);
  auto journal = platform::FileDialogJournalForTesting();
  // The two cancelled dialogs are recorded, the one refused for its owner is not.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].answer, u"");
  EXPECT_EQ(journal[0].initial_name, u"installer_logs.zip");
  // No chooser was made, so the program's hook had no window to be called for.
  EXPECT_TRUE(g_hook_calls.empty());
}

}  // namespace
