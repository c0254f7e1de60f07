// Every slot of the Unicode layer, through the wide layer and the ANSI one:
// each call must reach the function its layer names (the wide one on the NT
// family, the ANSI one on Windows 9x where the slot has an ANSI form) and
// give that function's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/unicode_layer.h"
#include "platform/base/fault.h"
#include "platform/shell/shell_namespace.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/scoped_layer_log.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/clipboard_format.h"
#include "platform/win32/window/controls.h"
#include "platform/win32/window/file_dialog.h"
#include "platform/win32/window/gdi.h"
#include "platform/win32/window/gdi_fonts.h"
#include "platform/win32/window/menu.h"
#include "platform/win32/window/window.h"

namespace {

// Messages from WM_APP up belong to the application, so the system sends neither number by itself.
// Slots 5, 6 and 10 use kAsk to see the window procedure's answer come back; slots 7 and 9 filter
// the queue on exactly kPosted, so the two must stay different.
constexpr UINT kAsk = WM_APP + 1;     // answered with 42
constexpr UINT kPosted = WM_APP + 2;  // only queued

// The count runs on through the whole process and is never reset, so a check must compare it with
// a value taken just before the call, as slot 6 does.
int g_asked = 0;
// Serves the LayerSlots window, the classes of slot 1 and the Shell_TrayWnd window. 42 differs
// from the 0 that DefWindowProcW gives for an unknown message, so the answer proves this procedure
// ran; the rest must go on to DefWindowProcW, which keeps the title that slots 2 and 37 read.
LRESULT CALLBACK SlotWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kAsk) {
    ++g_asked;
    return 42;
  }
  return DefWindowProcW(window, message, w, l);
}

// The filter list the chooser was given, up to its empty closing text.
std::u16string g_filter_seen;
// FileDialog installs this hook. With OFN_EXPLORER the parameter of WM_INITDIALOG is the chooser's
// own OPENFILENAMEW, so what is copied here is the list after the layer has passed it on. The text
// is copied because the pointer need not outlive the call. Returning 0 leaves the message to the
// default handling.
UINT_PTR CALLBACK SeeFilter(HWND, UINT message, WPARAM, LPARAM l) {
  if (message == WM_INITDIALOG) {
    const auto* dialog = reinterpret_cast<const OPENFILENAMEW*>(l);
    const WCHAR* p = dialog->lpstrFilter;
    // The scan stops at the first of two adjacent nulls, and n + 2 keeps both. For "Text", null,
    // "*.txt", null, null that is n = 10 and 12 units copied. The list must therefore end in a
    // double null, which FileDialog sees to.
    std::size_t n = 0;
    while (p[n] != 0 || p[n + 1] != 0) ++n;
    g_filter_seen.assign(p, n + 2);
  }
  return 0;
}

// Builds the record for slots 52 and 53. `file` and `title` must each hold MAX_PATH units and
// outlive the chooser. The filter lives in the one static string, so a second call changes the
// text that an earlier record points to; use one record at a time.
OPENFILENAMEW FileDialog(const std::u16string& filter, WCHAR* file, WCHAR* title) {
  static std::u16string kept;
  // The argument ends with the null of its last pattern; the added one is the empty text that
  // closes the list.
  kept = filter + u'\0';
  // Cleared so that a list left by an earlier chooser cannot satisfy the check if the hook never
  // runs.
  g_filter_seen.clear();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = kept.c_str();
  // The index counts from 1, so 2 picks the second pair of the filter; slot 52 checks that it
  // comes back unchanged.
  dialog.nFilterIndex = 2;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrFileTitle = title;
  dialog.nMaxFileTitle = MAX_PATH;
  dialog.lpstrInitialDir = u"C:\\slots";
  // lpfnHook is ignored without OFN_ENABLEHOOK, and OFN_EXPLORER settles what the hook receives.
  // OFN_NOCHANGEDIR keeps the chooser from moving the process's current directory under the other
  // slots.
  dialog.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_NOCHANGEDIR;
  dialog.lpfnHook = SeeFilter;
  return dialog;
}

// Answers the next chooser with OK, having typed `name` (when given).
void AnswerChooser(const char16_t* name) {
  // The lambda keeps the pointer and not the text, so `name` must live until the chooser has run;
  // the callers pass literals. The name is set before OK is pressed, and a null name leaves what
  // the record's lpstrFile put there. The hook stays installed until the caller sets a null one.
  platform::SetFileDialogHookForTesting([name](HWND chooser) {
    if (name != nullptr) SetWindowTextW(GetDlgItem(chooser, edt1), name);
    // Sent and not posted, so the button has handled the click by the time the hook returns.
    SendMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
  });
}

// True for WM_INITDIALOG lets the dialog manager set the focus; false for the others hands them to
// its default handling.
INT_PTR CALLBACK SlotDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// An extended dialog template without controls.
std::vector<BYTE> DialogTemplate() {
  // Writes the template field by field into bytes, as its strings have variable length and no
  // struct can describe it. The order of the writes is the format: moving or dropping one shifts
  // everything after it. Slot 8 reads the caption back to see that it was parsed.
  std::vector<BYTE> t;
  // Low byte first: 400 is 0x0190 and goes out as 90 01.
  auto word = [&](WORD v) {
    t.push_back(static_cast<BYTE>(v));
    t.push_back(static_cast<BYTE>(v >> 8));
  };
  // Low word first, so WS_POPUP | DS_SETFONT, 0x80000040, goes out as 40 00 00 80.
  auto dword = [&](DWORD v) {
    word(static_cast<WORD>(v));
    word(static_cast<WORD>(v >> 16));
  };
  // The pair 1 and 0xFFFF marks the extended form; without it the bytes would be read as an
  // old-style template, which begins with its style.
  word(1);
  word(0xFFFF);
  dword(0);
  dword(0);
  // DS_SETFONT announces the font fields after the title. Without the flag the point size, weight,
  // style bytes and face name below would not belong to the template.
  dword(WS_POPUP | DS_SETFONT);
  for (WORD v : {0, 0, 0, 100, 50, 0, 0}) word(v);  // no items, place, size, no menu, the dialog class
  for (char16_t c : std::u16string(u"Slots")) word(c);
  // Closes the title; the next words are the point size and the weight.
  word(0);
  word(9);
  word(400);
  // Italic and character set take one byte each, so the pair keeps the face name that follows on
  // an even offset.
  t.push_back(0);
  t.push_back(1);
  for (char16_t c : std::u16string(u"Segoe UI")) word(c);
  // Closes the face name. Items would have to start on a DWORD boundary; the template has none, so
  // no padding follows.
  word(0);
  return t;
}

// One row of the table. `call` uses the slot through the layer and checks its answer; the two
// names let the last test count which function was reached. With both names null nothing is
// counted and the row rests on the checks in `call` alone.
struct Slot {
  int number;
  const char* wide;  // the wide function's fault point, or null when it has none
  const char* ansi;  // the ANSI function's, or null when Layer9x inherits the slot
  std::function<void(Windows::LayerNT*)> call;
};

// The parameter is true for the run on Windows 98 and false for the NT one. The fixture prepares
// its objects with direct wide calls, so the layer is measured against something it did not make.
// The slots run one after another on a single fixture and share its window, menu, key and files,
// so a slot that changes one must leave it fit for those after it.
class UnicodeLayerSlotsTest : public platform::testing::PlatformTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Must come before StartUnicodeLayer, as the check below expects the started layer to match
    // this version.
    if (ansi()) platform::SetVersionRecordForTesting(platform::VersionRecord::Windows98());
    Windows::StartUnicodeLayer();
    layer_ = Windows::GetLayer();
    // Layer9x derives from LayerNT, so the cast succeeds for the 9x layer and gives null for the
    // plain one. Stopping here keeps the slots from being tried on the wrong layer.
    ASSERT_EQ(dynamic_cast<Windows::Layer9x*>(layer_) != nullptr, ansi());

    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = SlotWindowProc;
    c.lpszClassName = u"LayerSlots";
    ASSERT_NE(RegisterClassExW(&c), 0);
    // The title has five characters, the length that slot 2 expects from WM_GETTEXTLENGTH.
    window_ = CreateWindowExW(0, u"LayerSlots", u"title", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    menu_ = CreatePopupMenu();
    // U+00E9 exists in code page 1252, so the name survives conversion and both forms find the
    // same format: registering a known name again gives the same number, which slot 11 relies on.
    format_ = RegisterClipboardFormatW(u"Caf\u00e9 Format");
    ASSERT_NE(format_, 0u);

    ASSERT_TRUE(CreateDirectoryW(u"C:\\slots", nullptr));
    ASSERT_TRUE(SetEnvironmentVariableW(u"SLOTS_DIR", u"C:\\slots"));
    // Written before the search below is opened, so that slot 13 still has entries to step to
    // after the first. The extension of a.slot leads to the type name set further down, for slot
    // 71.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "a.slot"}) WriteHostFile(root() + "/drive_c/slots/" + name, "x");
    WIN32_FIND_DATAW found{};
    find_ = FindFirstFileW(u"C:\\slots\\*", &found);
    ASSERT_NE(find_, INVALID_HANDLE_VALUE);
    // Creating the subkey makes its parent as well. This handle, to `sub`, is closed at once and
    // key_ then holds the parent, where slot 41 finds `sub` to enumerate.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Slots\\sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key_);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Slots", 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
    // The key's first value. Slot 42 expects it at index 0, and slots 44 and 46 add theirs after
    // that, so the order of the slots matters here.
    SetText(u"v", u"text");
    snapshot_ = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    ASSERT_TRUE(Process32FirstW(snapshot_, &entry));
    WriteHostFile(root() + "/drive_c/tool.exe", "not a PE file");
    // The file itself has no version resource, so this line, with tabs between path, language and
    // code page, name and value, is what the size query below has to go on. 040904e4 is language
    // 0409 with code page 04e4, which is 1252.
    WriteHostFile(root() + "/file_versions.txt", "C:\\tool.exe\t040904e4\tCompanyName\tWorks\n");
    DWORD handle = 0;
    // The query gives 0 on failure, which leaves the block empty and stops the test at the next
    // check.
    version_.resize(GetFileVersionInfoSizeW(u"C:\\tool.exe", &handle));
    ASSERT_FALSE(version_.empty());
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\tool.exe", 0, static_cast<DWORD>(version_.size()), version_.data()));
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::u16string path = u"C:\\slots";
    // ParseDisplayName takes a writable string, hence the u16string. It allocates list_ with the
    // shell's allocator, and TearDown has to free it through the same one.
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &list_, nullptr), S_OK);
    desktop->Release();
    // Slots 81, 83 and 84 read this credential, so no slot may delete it; slots 80 and 82 write
    // under names of their own.
    ASSERT_TRUE(CredWriteW(Credential(u"slots/target"), 0));
    // The extension's key names the class SlotFile, and the default value of that class, set
    // below, is the text shown as the file's type. U+0101 in it has no place in code page 1252, so
    // slot 71 can tell the layers apart.
    SetClassName(u".slot", u"SlotFile");
    // The class record is used again with the same window procedure; Shell_TrayWnd is the class
    // name of the taskbar, and the window made from it covers y 728 to 768.
    c.lpszClassName = u"Shell_TrayWnd";
    RegisterClassExW(&c);
    tray_ = CreateWindowExW(0, u"Shell_TrayWnd", u"", WS_POPUP, 0, 728, 1024, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(tray_, nullptr);
    SetClassName(u"SlotFile", u"Caf\u00e9 \u0101 Slot");
    platform::ClearFaultsForTesting();
  }

  void TearDown() override {
    // TearDown runs even when an assertion ended SetUp early, and list_ is then still null.
    IMalloc* allocator = nullptr;
    if (list_ != nullptr && SHGetMalloc(&allocator) == S_OK) {
      allocator->Free(list_);
      allocator->Release();
    }
    CloseHandle(snapshot_);
    FindClose(find_);
    RegCloseKey(key_);
    DestroyMenu(menu_);
    // Both windows go before their classes, since a class with a living window cannot be
    // unregistered.
    DestroyWindow(tray_);
    DestroyWindow(window_);
    UnregisterClassW(u"Shell_TrayWnd", nullptr);
    UnregisterClassW(u"LayerSlots", nullptr);
    SetEnvironmentVariableW(u"SLOTS_DIR", nullptr);
    // The version is put back first and the layer started again after it, so that the next test
    // does not inherit the Windows 98 layer of this one.
    platform::ResetSystemInfoForTesting();
    Windows::StartUnicodeLayer();
    PlatformTest::TearDown();
  }

  // Static, as are Digits and RootFolder, so that the slots' lambdas can call it without capturing
  // `this`.
  static bool ansi() { return GetParam(); }

  // The registry counts bytes and wants the closing null stored too: "text" gives (4 + 1) * 2 =
  // 10, the size slot 45 expects back. A failed assertion here leaves only this helper, not the
  // calling test.
  void SetText(const char16_t* name, const std::u16string& text) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
  }

  // Creates the key under HKEY_CLASSES_ROOT if needed and writes its default value, which is what
  // the null value name means.
  static void SetClassName(const char16_t* key, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(k);
  }
  static std::string RootFolder() { return std::getenv("PLATFORM_ROOT"); }

  // A path of C:\slots that no call has used yet.
  std::u16string Fresh(const char16_t* stem) { return u"C:\\slots\\" + std::u16string(stem) + Digits(++fresh_); }
  // Widens character by character, which is enough because decimal digits are ASCII.
  static std::u16string Digits(int n) {
    std::u16string s;
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
  }

  std::vector<Slot> Slots();

  // A generic credential of this user with the blob "blob".
  PCREDENTIALW Credential(const char16_t* target) {
    // Each call refills the same record and name, so the pointer returned by an earlier call then
    // describes the new target. The name is kept in a member because TargetName points into it and
    // must be writable.
    target_ = target;
    credential_ = {};
    credential_.Type = CRED_TYPE_GENERIC;
    credential_.TargetName = target_.data();
    // Four bytes without a closing null; a reader has to use the size, as slot 81 does.
    credential_.CredentialBlobSize = 4;
    credential_.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>("blob"));
    credential_.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return &credential_;
  }
  std::u16string target_;
  CREDENTIALW credential_{};

  NOTIFYICONDATAW Icon(UINT id, UINT flags, const char16_t* tip) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window_;
    icon.uID = id;
    icon.uFlags = flags;
    // The same number as kAsk, though here it is read back from the stored icon and no message is
    // awaited.
    icon.uCallbackMessage = 0x8001;
    // Copies at most 127 characters into the zeroed field of 128, so the closing null is there
    // even for a longer tip.
    std::u16string(tip).copy(icon.szTip, 127);
    return icon;
  }

  Windows::LayerNT* layer_ = nullptr;
  HWND window_ = nullptr;
  HWND tray_ = nullptr;
  HMENU menu_ = nullptr;
  UINT format_ = 0;
  HANDLE find_ = INVALID_HANDLE_VALUE;
  HKEY key_ = nullptr;
  HANDLE snapshot_ = nullptr;
  std::vector<BYTE> version_;
  LPITEMIDLIST list_ = nullptr;
  // Starts at 0 for each test and is shared by Fresh and the class names of slot 1.
  int fresh_ = 0;
};

// Building the table does nothing but store lambdas; the work happens when `call` runs, so the
// test can build it twice. Many of the lambdas hold `this`, so the rows must not outlive the
// fixture. Preparations and checks mostly use the direct wide functions and leave just the tested
// step to the layer.
std::vector<Slot> UnicodeLayerSlotsTest::Slots() {
  using L = Windows::LayerNT*;
  return {
      {1, "RegisterClassExW", "RegisterClassExA",
       [this](L l) {
         // The letter keeps the two runs apart: the counter restarts with each fixture, and since
         // these classes are not unregistered, a plain "Slot1" would already exist in the second
         // run.
         std::u16string name = (ansi() ? u"SlotA" : u"SlotW") + Digits(++fresh_);
         WNDCLASSEXW c{};
         c.cbSize = sizeof c;
         c.lpfnWndProc = SlotWindowProc;
         c.lpszClassName = name.c_str();
         EXPECT_NE(l->RegisterClassExW(&c), 0);
         WNDCLASSEXW got{};
         EXPECT_TRUE(GetClassInfoExW(nullptr, name.c_str(), &got));
       }},
      {2, nullptr, "DefWindowProcA", [this](L l) { EXPECT_EQ(l->DefWindowProcW(window_, WM_GETTEXTLENGTH, 0, 0), 5); }},
      {3, nullptr, "GetWindowLongA",
       [this](L l) {
         SetWindowLongW(window_, GWL_USERDATA, 7);
         EXPECT_EQ(l->GetWindowLongW(window_, GWL_USERDATA), 7);
       }},
      {4, nullptr, "SetWindowLongA",
       [this](L l) {
         SetWindowLongW(window_, GWL_USERDATA, 7);
         // The call returns the value it replaces, so the 7 shows the old state and the next line
         // the new one.
         EXPECT_EQ(l->SetWindowLongW(window_, GWL_USERDATA, 9), 7);
         EXPECT_EQ(GetWindowLongW(window_, GWL_USERDATA), 9);
       }},
      {5, nullptr, "SendMessageA", [this](L l) { EXPECT_EQ(l->SendMessageW(window_, kAsk, 0, 0), 42); }},
      {6, nullptr, "SendNotifyMessageA",
       [this](L l) {
         const int before = g_asked;
         EXPECT_TRUE(l->SendNotifyMessageW(window_, kAsk, 0, 0));
         EXPECT_EQ(g_asked, before + 1);  // a window of this thread is called at once
       }},
      {7, "PostMessageW", "PostMessageA",
       [this](L l) {
         EXPECT_TRUE(l->PostMessageW(window_, kPosted, 3, 0));
         MSG m{};
         EXPECT_TRUE(PeekMessageW(&m, window_, kPosted, kPosted, PM_REMOVE));
         EXPECT_EQ(m.wParam, 3u);
       }},
      {8, nullptr, "CreateDialogIndirectParamA",
       [](L l) {
         std::vector<BYTE> t = DialogTemplate();
         // The bytes come from a vector whose storage is aligned well enough for a template, which
         // must start on a DWORD boundary.
         HWND dialog = l->CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                                     SlotDialogProc, 0);
         ASSERT_NE(dialog, nullptr);
         WCHAR caption[8] = {};
         GetWindowTextW(dialog, caption, 8);
         EXPECT_EQ(std::u16string(caption), u"Slots");
         DestroyWindow(dialog);
       }},
      {9, nullptr, "PeekMessageA",
       [this](L l) {
         // The mirror of slot 7: here the post is direct and the removal goes through the layer.
         // The differing numbers, 3 and 4, keep a message left by one from passing in the other.
         PostMessageW(window_, kPosted, 4, 0);
         MSG m{};
         EXPECT_TRUE(l->PeekMessageW(&m, window_, kPosted, kPosted, PM_REMOVE));
         EXPECT_EQ(m.wParam, 4u);
       }},
      {10, nullptr, "DispatchMessageA",
       [this](L l) {
         // A message need not come from the queue to be dispatched; the result is what
         // SlotWindowProc returns.
         MSG m{};
         m.hwnd = window_;
         m.message = kAsk;
         EXPECT_EQ(l->DispatchMessageW(&m), 42);
       }},
      {11, "RegisterClipboardFormatW", "RegisterClipboardFormatA",
       [this](L l) { EXPECT_EQ(l->RegisterClipboardFormatW(u"Caf\u00e9 Format"), format_); }},
      {12, "GetClipboardFormatNameW", "GetClipboardFormatNameA",
       [this](L l) {
         WCHAR name[32] = {};
         EXPECT_EQ(l->GetClipboardFormatNameW(format_, name, 32), 11);
         EXPECT_EQ(std::u16string(name), u"Caf\u00e9 Format");
       }},
      {13, "FindNextFileW", "FindNextFileA",
       [this](L l) {
         WIN32_FIND_DATAW found{};
         EXPECT_TRUE(l->FindNextFileW(find_, &found));
       }},
      {14, "FindFirstFileW", "FindFirstFileA",
       [](L l) {
         WIN32_FIND_DATAW found{};
         HANDLE find = l->FindFirstFileW(u"C:\\slots\\b.*", &found);
         ASSERT_NE(find, INVALID_HANDLE_VALUE);
         EXPECT_EQ(std::u16string(found.cFileName), u"b.txt");
         FindClose(find);
       }},
      {15, "GetCurrentDirectoryW", "GetCurrentDirectoryA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetCurrentDirectoryW(MAX_PATH, b), 0u);
       }},
      {16, "SetCurrentDirectoryW", "SetCurrentDirectoryA",
       [](L l) {
         EXPECT_TRUE(l->SetCurrentDirectoryW(u"C:\\slots"));
         WCHAR b[MAX_PATH];
         GetCurrentDirectoryW(MAX_PATH, b);
         EXPECT_EQ(std::u16string(b), u"C:\\slots");
       }},
      {17, "CreateFileW", "CreateFileA",
       [this](L l) {
         HANDLE h = l->CreateFileW(Fresh(u"new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
         EXPECT_NE(h, INVALID_HANDLE_VALUE);
         CloseHandle(h);
       }},
      {18, "AppendMenuW", "AppendMenuA",
       [this](L l) {
         // Other slots add to the same menu, so the count is compared with the one before the
         // call.
         const int before = GetMenuItemCount(menu_);
         EXPECT_TRUE(l->AppendMenuW(menu_, MF_STRING, 7, u"&\u00d6ffnen"));
         EXPECT_EQ(GetMenuItemCount(menu_), before + 1);
       }},
      {19, "ModifyMenuW", "ModifyMenuA",
       [this](L l) {
         AppendMenuW(menu_, MF_STRING, 8, u"old");
         EXPECT_TRUE(l->ModifyMenuW(menu_, 8, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 8, u"&Sch\u00fctzen"));
         WCHAR text[16] = {};
         EXPECT_EQ(GetMenuStringW(menu_, 8, text, 16, MF_BYCOMMAND), 9);
         EXPECT_EQ(std::u16string(text), u"&Sch\u00fctzen");
         EXPECT_EQ(GetMenuState(menu_, 8, MF_BYCOMMAND), MF_GRAYED);
       }},
      {20, "FormatMessageW", "FormatMessageA",
       [](L l) {
         WCHAR b[256];
         EXPECT_GT(l->FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, b, 256, nullptr), 0u);
       }},
      {21, "GetTempPathW", "GetTempPathA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetTempPathW(MAX_PATH, b), 0u);
       }},
      {22, "GetTempFileNameW", "GetTempFileNameA",
       [](L l) {
         WCHAR b[MAX_PATH];
         // With 0 for the number the function picks a free name and creates the file, so the
         // attributes can be read afterwards.
         EXPECT_NE(l->GetTempFileNameW(u"C:\\slots", u"t", 0, b), 0u);
         EXPECT_NE(GetFileAttributesW(b), INVALID_FILE_ATTRIBUTES);
       }},
      {23, "GetLogicalDriveStringsW", "GetLogicalDriveStringsA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetLogicalDriveStringsW(MAX_PATH, b), 0u);
       }},
      {24, "GetDriveTypeW", "GetDriveTypeA", [](L l) { EXPECT_EQ(l->GetDriveTypeW(u"C:\\"), DRIVE_FIXED); }},
      {25, "GetSystemDirectoryW", "GetSystemDirectoryA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetSystemDirectoryW(b, MAX_PATH), 0u);
       }},
      {26, "GetWindowsDirectoryW", "GetWindowsDirectoryA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetWindowsDirectoryW(b, MAX_PATH), 0u);
       }},
      {27, "GetShortPathNameW", "GetShortPathNameA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetShortPathNameW(u"C:\\slots\\a.txt", b, MAX_PATH), 0u);
       }},
      {28, "CreateDirectoryW", "CreateDirectoryA",
       [this](L l) {
         std::u16string path = Fresh(u"dir");
         EXPECT_TRUE(l->CreateDirectoryW(path.c_str(), nullptr));
         EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
       }},
      {29, "RemoveDirectoryW", "RemoveDirectoryA",
       [this](L l) {
         std::u16string path = Fresh(u"dir");
         CreateDirectoryW(path.c_str(), nullptr);
         EXPECT_TRUE(l->RemoveDirectoryW(path.c_str()));
       }},
      {30, "GetFileAttributesW", "GetFileAttributesA",
       [](L l) { EXPECT_NE(l->GetFileAttributesW(u"C:\\slots\\a.txt"), INVALID_FILE_ATTRIBUTES); }},
      {31, "SetFileAttributesW", "SetFileAttributesA",
       [](L l) {
         EXPECT_TRUE(l->SetFileAttributesW(u"C:\\slots\\a.txt", FILE_ATTRIBUTE_READONLY));
         EXPECT_NE(GetFileAttributesW(u"C:\\slots\\a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
         // Put back because slots 33 to 35 copy this file, and a copy takes over the read-only
         // attribute.
         SetFileAttributesW(u"C:\\slots\\a.txt", FILE_ATTRIBUTE_NORMAL);
       }},
      {32, "DeleteFileW", "DeleteFileA",
       [this](L l) {
         std::u16string path = Fresh(u"gone");
         // The handle shares nothing, so it has to be closed before the deletion can succeed.
         CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
         EXPECT_TRUE(l->DeleteFileW(path.c_str()));
         EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
       }},
      {33, "CopyFileW", "CopyFileA",
       [this](L l) { EXPECT_TRUE(l->CopyFileW(u"C:\\slots\\a.txt", Fresh(u"copy").c_str(), TRUE)); }},
      {34, "MoveFileW", "MoveFileA",
       [this](L l) {
         std::u16string from = Fresh(u"from");
         CopyFileW(u"C:\\slots\\a.txt", from.c_str(), TRUE);
         EXPECT_TRUE(l->MoveFileW(from.c_str(), Fresh(u"to").c_str()));
         EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);
       }},
      {35, "MoveFileExW", "MoveFileA",
       [this](L l) {
         std::u16string from = Fresh(u"from");
         CopyFileW(u"C:\\slots\\a.txt", from.c_str(), TRUE);
         // The 9x side is counted at MoveFileA, which takes no flags. MOVEFILE_COPY_ALLOWED
         // matters between volumes, and both names here lie in C:\slots.
         EXPECT_TRUE(l->MoveFileExW(from.c_str(), Fresh(u"to").c_str(), MOVEFILE_COPY_ALLOWED));
         EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);
       }},
      {36, "GetFullPathNameW", "GetFullPathNameA",
       [](L l) {
         WCHAR b[MAX_PATH];
         LPWSTR part = nullptr;
         // 14 is the length without the closing null, 9 for "C:\slots\" and 5 for "a.txt"; `part`
         // points into b, at its index 9.
         EXPECT_EQ(l->GetFullPathNameW(u"C:\\slots\\a.txt", MAX_PATH, b, &part), 14u);
         EXPECT_EQ(std::u16string(part), u"a.txt");
       }},
      {37, nullptr, "SetWindowTextA",
       [this](L l) {
         EXPECT_TRUE(l->SetWindowTextW(window_, u"t\u00eftle"));
         WCHAR b[8] = {};
         GetWindowTextW(window_, b, 8);
         EXPECT_EQ(std::u16string(b), u"t\u00eftle");
         SetWindowTextW(window_, u"title");
       }},
      {38, nullptr, nullptr,
       [](L l) {
         platform::testing::ScopedLayerLog log(RootFolder() + "/debug.log");
         l->OutputDebugStringW(u"caf\u00e9 \u0101");
         // U+00E9 passes through code page 1252 unchanged and U+0101 turns into '?', so the log
         // shows whether the text was converted.
         EXPECT_EQ(log.Text(), ansi() ? "OutputDebugString: caf\u00e9 ?\n" : "OutputDebugString: caf\u00e9 \u0101\n");
       }},
      {39, "RegOpenKeyExW", "RegOpenKeyExA",
       [](L l) {
         HKEY k = nullptr;
         EXPECT_EQ(l->RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Slots", 0, KEY_READ, &k), ERROR_SUCCESS);
         RegCloseKey(k);
       }},
      {40, "RegCreateKeyExW", "RegCreateKeyExA",
       [this](L l) {
         HKEY k = nullptr;
         DWORD disposition = 0;
         // The path before the stem has 9 characters, so substr(10) drops the `k` as well:
         // "C:\slots\k7" gives the key name "7". The number keeps it new, as REG_CREATED_NEW_KEY
         // below requires.
         EXPECT_EQ(l->RegCreateKeyExW(key_, Fresh(u"k").substr(10).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                      &disposition),
                   ERROR_SUCCESS);
         EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
         RegCloseKey(k);
       }},
      {41, "RegEnumKeyExW", "RegEnumKeyExA",
       [this](L l) {
         WCHAR name[16];
         DWORD size = 16;
         // The name is not checked, since slot 40 has added a second subkey by now and the order
         // is not what this slot is about.
         EXPECT_EQ(l->RegEnumKeyExW(key_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
       }},
      {42, "RegEnumValueW", "RegEnumValueA",
       [this](L l) {
         WCHAR name[16];
         DWORD size = 16;
         EXPECT_EQ(l->RegEnumValueW(key_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
         // On the way in the size counts the room with the null, on the way out the characters
         // without it, so here it is 1.
         EXPECT_EQ(std::u16string(name, size), u"v");
       }},
      {43, "RegDeleteKeyW", "RegDeleteKeyA",
       [this](L l) {
         HKEY k = nullptr;
         RegCreateKeyExW(key_, u"gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
         RegCloseKey(k);
         EXPECT_EQ(l->RegDeleteKeyW(key_, u"gone"), ERROR_SUCCESS);
       }},
      {44, "RegSetValueExW", "RegSetValueExA",
       [this](L l) {
         const std::u16string text = u"caf\u00e9";
         // 10 bytes are the four characters and the null, two bytes each.
         EXPECT_EQ(l->RegSetValueExW(key_, u"set", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 10),
                   ERROR_SUCCESS);
         WCHAR b[8] = {};
         DWORD size = sizeof b;
         EXPECT_EQ(RegQueryValueExW(key_, u"set", nullptr, nullptr, reinterpret_cast<BYTE*>(b), &size), ERROR_SUCCESS);
         EXPECT_EQ(std::u16string(b), text);
       }},
      {45, "RegQueryValueExW", "RegQueryValueExA",
       [this](L l) {
         WCHAR b[8] = {};
         DWORD type = REG_SZ, size = sizeof b;
         EXPECT_EQ(l->RegQueryValueExW(key_, u"v", nullptr, &type, reinterpret_cast<BYTE*>(b), &size), ERROR_SUCCESS);
         EXPECT_EQ(std::u16string(b), u"text");
         // The size counts bytes of wide text, (4 + 1) * 2, on both layers; the ANSI text alone
         // would take 5.
         EXPECT_EQ(size, 10u);
       }},
      {46, "RegDeleteValueW", "RegDeleteValueA",
       [this](L l) {
         SetText(u"w", u"x");
         EXPECT_EQ(l->RegDeleteValueW(key_, u"w"), ERROR_SUCCESS);
       }},
      {47, "SystemParametersInfoW", nullptr,
       [](L l) {
         // The metrics' fonts come back wide through the ANSI record; other
         // actions pass as they are.
         NONCLIENTMETRICSW metrics{};
         metrics.cbSize = sizeof metrics;
         // Filled without a null, so a face name written back without its own terminator would
         // show as "Segoe UIxxx".
         std::fill(std::begin(metrics.lfMessageFont.lfFaceName), std::end(metrics.lfMessageFont.lfFaceName), u'x');
         ASSERT_TRUE(l->SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
         NONCLIENTMETRICSW wide{};
         wide.cbSize = sizeof wide;
         ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof wide, &wide, 0));
         for (const LOGFONTW* font : {&metrics.lfCaptionFont, &metrics.lfSmCaptionFont, &metrics.lfMenuFont,
                                      &metrics.lfStatusFont, &metrics.lfMessageFont}) {
           EXPECT_EQ(std::u16string(font->lfFaceName), u"Segoe UI");
         }
         EXPECT_EQ(metrics.lfMessageFont.lfHeight, wide.lfMessageFont.lfHeight);
         EXPECT_EQ(metrics.iCaptionHeight, wide.iCaptionHeight);
         EXPECT_EQ(metrics.iMenuHeight, wide.iMenuHeight);
         RECT area{};
         EXPECT_TRUE(l->SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
         EXPECT_GT(area.right, area.left);
       }},
      {48, nullptr, nullptr,
       [](L l) {
         LOGFONTW font{};
         font.lfHeight = -12;
         font.lfWeight = FW_BOLD;
         std::u16string face = u"Segoe UI";
         // Copies no null; the zeroed record supplies it.
         std::copy(face.begin(), face.end(), font.lfFaceName);
         HFONT made = l->CreateFontIndirectW(&font);
         ASSERT_NE(made, nullptr);
         LOGFONTW back{};
         EXPECT_EQ(GetObjectW(made, sizeof back, &back), static_cast<int>(sizeof back));
         EXPECT_EQ(std::u16string(back.lfFaceName), face);
         EXPECT_EQ(back.lfWeight, FW_BOLD);
         DeleteObject(made);
       }},
      {49, nullptr, nullptr,
       [](L l) {
         HDC dc = CreateCompatibleDC(nullptr);
         TEXTMETRICW got{}, wide{};
         ASSERT_TRUE(l->GetTextMetricsW(dc, &got));
         ASSERT_TRUE(GetTextMetricsW(dc, &wide));
         EXPECT_EQ(got.tmHeight, wide.tmHeight);
         EXPECT_EQ(got.tmAveCharWidth, wide.tmAveCharWidth);
         EXPECT_EQ(got.tmFirstChar, wide.tmFirstChar);
         // The ANSI metrics end the range at the code page's last byte.
         EXPECT_EQ(got.tmLastChar, ansi() ? u'\u00ff' : wide.tmLastChar);
         DeleteDC(dc);
       }},
      {50, nullptr, nullptr,
       [](L l) {
         // The 9x layer's adapter hands the caller's callback, with the
         // caller's value, the fonts the wide enumeration gives.
         struct Found {
           std::vector<std::u16string> fonts;
           int calls = 0;
         };
         // It captures nothing, so it converts to the plain function pointer the enumeration
         // takes; its results travel through the LPARAM instead.
         auto collect = [](const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM param) -> int {
           auto* found = reinterpret_cast<Found*>(param);
           // The LOGFONTW is the first member of the longer record that this enumeration passes,
           // so the same address serves for both.
           const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
           found->fonts.push_back(std::u16string(font->lfFaceName) + u"|" + full->elfFullName + u"|" + full->elfStyle +
                                  u"|" + Digits(metrics->tmHeight) + u"|" + Digits(static_cast<int>(type)));
           // The first two calls give 1 and go on, the third gives 0 and ends the enumeration. Its
           // result is the last value of the callback, hence the 0 expected below.
           return ++found->calls < 3;  // stops after the third
         };
         HDC dc = CreateCompatibleDC(nullptr);
         LOGFONTW query{};
         query.lfCharSet = DEFAULT_CHARSET;
         Found got, wide;
         EXPECT_EQ(l->EnumFontFamiliesExW(dc, &query, collect, reinterpret_cast<LPARAM>(&got), 0), 0);
         EnumFontFamiliesExW(dc, &query, collect, reinterpret_cast<LPARAM>(&wide), 0);
         EXPECT_EQ(got.calls, 3);
         EXPECT_EQ(got.fonts, wide.fonts);
         std::u16string face = u"Segoe UI";
         std::copy(face.begin(), face.end(), query.lfFaceName);
         Found styles;
         // With a face name set, the styles of that one family are listed. Two calls come and the
         // second returns 2 < 3, so the result is 1.
         EXPECT_EQ(l->EnumFontFamiliesExW(dc, &query, collect, reinterpret_cast<LPARAM>(&styles), 0), 1);
         ASSERT_EQ(styles.fonts.size(), 2u);
         // 24 characters are "Segoe UI", a bar, "Segoe UI Bold", a bar and the B that starts the
         // style: 8 + 1 + 13 + 1 + 1.
         EXPECT_EQ(styles.fonts[1].substr(0, 24), u"Segoe UI|Segoe UI Bold|B");
         DeleteDC(dc);
       }},
      {51, "ExpandEnvironmentStringsW", "ExpandEnvironmentStringsA",
       [](L l) {
         WCHAR b[MAX_PATH];
         // This count includes the closing null: "C:\slots\a" has 10 characters. Slot 88 gets 8
         // for "C:\slots", since that function leaves the null out when the buffer is large
         // enough.
         EXPECT_EQ(l->ExpandEnvironmentStringsW(u"%SLOTS_DIR%\\a", b, MAX_PATH), 11u);
         EXPECT_EQ(std::u16string(b), u"C:\\slots\\a");
       }},
      {52, nullptr, nullptr,
       [](L l) {
         // The filter list reaches the chooser whole, both its pairs and its
         // closing empty text; U+0101 through the code page as '?'.
         const std::u16string filter(u"Caf\u00e9 (*.txt)\0*.txt\0Al\u0101 files\0*.*\0", 33);
         WCHAR file[MAX_PATH] = {};
         WCHAR title[MAX_PATH] = {};
         OPENFILENAMEW dialog = FileDialog(filter, file, title);
         // The typed a.txt exists in C:\slots, the initial directory, so the flag does not hold
         // the chooser open.
         dialog.Flags |= OFN_FILEMUSTEXIST;
         platform::ClearFileDialogJournalForTesting();
         AnswerChooser(u"a.txt");
         EXPECT_TRUE(l->GetOpenFileNameW(&dialog));
         // Removed so that the answer, and the name it holds, cannot reach a later chooser.
         platform::SetFileDialogHookForTesting(nullptr);
         ASSERT_EQ(platform::FileDialogJournalForTesting().size(), 1u);
         EXPECT_TRUE(platform::FileDialogJournalForTesting()[0].open) << "not the opening chooser";
         // The length is given because the literal contains nulls. It stays 33, 13 + 6 + 10 + 4,
         // as '?' takes the place of one character.
         std::u16string seen = ansi() ? std::u16string(u"Caf\u00e9 (*.txt)\0*.txt\0Al? files\0*.*\0", 33) : filter;
         EXPECT_EQ(g_filter_seen, seen + u'\0');
         EXPECT_EQ(std::u16string(file), u"C:\\slots\\a.txt");
         EXPECT_EQ(std::u16string(title), u"a.txt");
         // The name starts after "C:\slots\", at 9, and the extension after the dot at 10, so at
         // 11.
         EXPECT_EQ(dialog.nFileOffset, 9);
         EXPECT_EQ(dialog.nFileExtension, 11);
         EXPECT_EQ(dialog.nFilterIndex, 2u);
       }},
      {53, nullptr, nullptr,
       [](L l) {
         // The name is given in advance and AnswerChooser gets null, so it has to reach the
         // chooser through the layer. It has no extension, and lpstrDefExt adds ".txt" to the
         // result.
         WCHAR file[MAX_PATH] = u"r\u00e9sum\u00e9";
         WCHAR title[MAX_PATH] = {};
         OPENFILENAMEW dialog = FileDialog(std::u16string(u"Text\0*.txt\0", 11), file, title);
         dialog.lpstrDefExt = u"txt";
         platform::ClearFileDialogJournalForTesting();
         AnswerChooser(nullptr);
         EXPECT_TRUE(l->GetSaveFileNameW(&dialog));
         platform::SetFileDialogHookForTesting(nullptr);
         ASSERT_EQ(platform::FileDialogJournalForTesting().size(), 1u);
         EXPECT_FALSE(platform::FileDialogJournalForTesting()[0].open) << "not the saving chooser";
         EXPECT_EQ(std::u16string(file), u"C:\\slots\\r\u00e9sum\u00e9.txt");
         EXPECT_EQ(std::u16string(title), u"r\u00e9sum\u00e9.txt");
         EXPECT_EQ(dialog.nFileOffset, 9);
       }},
      // U+0101 is on no key; through the code page it becomes '?', which is.
      {54, nullptr, nullptr,
       [](L l) {
         // The low byte is the key, 0xBF, and the high byte the shift state, 1 for Shift. -1 means
         // that no key gives the character.
         EXPECT_EQ(l->VkKeyScanW(u'?'), 0x01BF);
         EXPECT_EQ(l->VkKeyScanW(u'\u0101'), ansi() ? 0x01BF : -1);
       }},
      {55, nullptr, nullptr,
       [](L l) {
         HKL layout = GetKeyboardLayout(0);
         // The A key, 0x41, with no shift state; the capital letter would add 0x0100.
         EXPECT_EQ(l->VkKeyScanExW(u'a', layout), 0x41);
         EXPECT_EQ(l->VkKeyScanExW(u'\u0101', layout), ansi() ? 0x01BF : -1);
       }},
      {56, nullptr, nullptr,
       [](L l) {
         platform::testing::ScopedLayerLog log(RootFolder() + "/help.log");
         EXPECT_TRUE(l->WinHelpW(nullptr, u"C:\\\u00dcber\u0101.hlp", HELP_CONTEXT, 1));
         EXPECT_EQ(log.Text(), std::string("WinHelp: C:\\\u00dcber") + (ansi() ? "?" : "\u0101") +
                                   ".hlp: this version of Windows does not include Windows Help\n");
       }},
      {57, "LoadLibraryW", "LoadLibraryA",
       [](L l) {
         HMODULE m = l->LoadLibraryW(u"version.dll");
         EXPECT_NE(m, nullptr);
         FreeLibrary(m);
       }},
      {58, "LoadLibraryExW", "LoadLibraryExA",
       [](L l) {
         HMODULE m = l->LoadLibraryExW(u"version.dll", nullptr, 0);
         EXPECT_NE(m, nullptr);
         FreeLibrary(m);
       }},
      {59, "CreateProcessW", "CreateProcessA",
       [](L l) {
         // CreateProcessW may write into its command line, so a writable string is passed.
         std::u16string command = u"C:\\slots\\missing.exe";
         STARTUPINFOW startup{};
         startup.cb = sizeof startup;
         PROCESS_INFORMATION information{};
         EXPECT_FALSE(l->CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                        &information));
         // Read straight after the failed call: the layer has to hand on the reason as well as the
         // failure, so its own cleanup must not replace the last error.
         EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
       }},
      {60, nullptr, nullptr,
       [](L l) {
         // The record's strings widened from the ANSI record are the wide
         // record's.
         STARTUPINFOW got{}, wide{};
         l->GetStartupInfoW(&got);
         ::GetStartupInfoW(&wide);
         EXPECT_EQ(got.cb, sizeof got);
         ASSERT_NE(got.lpTitle, nullptr);
         ASSERT_NE(got.lpDesktop, nullptr);
         EXPECT_EQ(std::u16string(got.lpTitle), std::u16string(wide.lpTitle));
         EXPECT_EQ(std::u16string(got.lpDesktop), std::u16string(wide.lpDesktop));
         EXPECT_EQ(got.dwFlags, wide.dwFlags);
       }},
      {61, "GetUserNameW", "GetUserNameA",
       [](L l) {
         WCHAR b[64];
         DWORD size = 64;
         EXPECT_TRUE(l->GetUserNameW(b, &size));
       }},
      {62, "GetComputerNameW", "GetComputerNameA",
       [](L l) {
         WCHAR b[64];
         DWORD size = 64;
         EXPECT_TRUE(l->GetComputerNameW(b, &size));
       }},
      {63, "SetComputerNameW", nullptr,
       [](L l) {
         EXPECT_TRUE(l->SetComputerNameW(u"CAFE-SLOTS"));
         WCHAR name[32] = {};
         DWORD size = sizeof name;
         HKEY k = nullptr;
         // A new computer name takes effect at the next start, so the check reads the stored name
         // from the registry and does not ask GetComputerNameW.
         ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                 0, KEY_READ, &k),
                   ERROR_SUCCESS);
         EXPECT_EQ(RegQueryValueExW(k, u"ComputerName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size),
                   ERROR_SUCCESS);
         RegCloseKey(k);
         EXPECT_EQ(std::u16string(name), u"CAFE-SLOTS");
       }},
      {64, "GetModuleFileNameW", "GetModuleFileNameA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_GT(l->GetModuleFileNameW(nullptr, b, MAX_PATH), 0u);
       }},
      {65, "GetLocaleInfoW", "GetLocaleInfoA",
       [](L l) {
         WCHAR b[16];
         // The four digits and the closing null; slots 66 and 67 count the null too, giving 3 for
         // "13" and 5 for "2024".
         EXPECT_EQ(l->GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE, b, 16), 5);
         EXPECT_EQ(std::u16string(b), u"1252");
       }},
      {66, nullptr, "GetTimeFormatA",
       [](L l) {
         SYSTEMTIME t{};
         t.wYear = 2024, t.wMonth = 1, t.wDay = 2, t.wHour = 13;
         WCHAR b[16];
         EXPECT_EQ(l->GetTimeFormatW(0x0409, 0, &t, u"HH", b, 16), 3);
         EXPECT_EQ(std::u16string(b), u"13");
       }},
      {67, nullptr, "GetDateFormatA",
       [](L l) {
         SYSTEMTIME t{};
         t.wYear = 2024, t.wMonth = 1, t.wDay = 2;
         WCHAR b[16];
         EXPECT_EQ(l->GetDateFormatW(0x0409, 0, &t, u"yyyy", b, 16), 5);
         EXPECT_EQ(std::u16string(b), u"2024");
       }},
      {68, "GetNumberFormatW", "GetNumberFormatA",
       [](L l) {
         // The separators of the caller's format are converted: U+0101 has
         // no place in code page 1252.
         NUMBERFMTW format{};
         format.NumDigits = 2;
         format.Grouping = 3;
         std::u16string decimal = u"\u0101", thousand = u"\u00a0";
         format.lpDecimalSep = decimal.data();
         format.lpThousandSep = thousand.data();
         format.NegativeOrder = 1;
         WCHAR b[32] = {};
         // "-1", the thousand separator, "234", the decimal separator and "50" make 9 characters,
         // and the null makes 10. NegativeOrder 1 puts the minus directly before the number.
         EXPECT_EQ(l->GetNumberFormatW(0x0409, 0, u"-1234.5", &format, b, 32), 10);
         // U+00A0 exists in code page 1252 and stays; U+0101 becomes '?'.
         EXPECT_EQ(std::u16string(b), ansi() ? u"-1\u00a0234?50" : u"-1\u00a0234\u010150");
         EXPECT_EQ(l->GetNumberFormatW(0x0409, 0, u"1234.5", nullptr, b, 32), 9);
         EXPECT_EQ(std::u16string(b), u"1,234.50");
         // A size of 0 asks for the room needed, which is the same 9 that the call above reported
         // for "1,234.50" and its null.
         EXPECT_EQ(l->GetNumberFormatW(0x0409, 0, u"1234.5", nullptr, nullptr, 0), 9);
       }},
      {69, "ShellExecuteW", "ShellExecuteA",
       [](L l) {
         // ShellExecute reports success as a number above 32 in the form of a handle, hence the
         // cast.
         EXPECT_GT(reinterpret_cast<ULONG_PTR>(
                       l->ShellExecuteW(nullptr, nullptr, u"C:\\slots\\a.txt", nullptr, nullptr, SW_SHOWNORMAL)),
                   32u);
       }},
      {70, "ShellExecuteExW", "ShellExecuteExA",
       [](L l) {
         SHELLEXECUTEINFOW info{};
         info.cbSize = sizeof info;
         info.lpFile = u"C:\\slots\\a.txt";
         EXPECT_TRUE(l->ShellExecuteExW(&info));
       }},
      {71, "SHGetFileInfoW", nullptr,
       [](L l) {
         SHFILEINFOW info{};
         EXPECT_NE(l->SHGetFileInfoW(u"C:\\slots\\a.slot", 0, &info, sizeof info, SHGFI_DISPLAYNAME | SHGFI_TYPENAME),
                   0u);
         EXPECT_EQ(std::u16string(info.szDisplayName), u"a.slot");
         // The row names no ANSI function, so SHGetFileInfoW must be reached in both runs; even
         // so, the type name expected on the 9x layer is the one reduced to its code page.
         EXPECT_EQ(std::u16string(info.szTypeName), ansi() ? u"Caf\u00e9 ? Slot" : u"Caf\u00e9 \u0101 Slot");
       }},
      {72, nullptr, "SHGetPathFromIDListA",
       [this](L l) {
         WCHAR path[MAX_PATH] = {};
         EXPECT_TRUE(l->SHGetPathFromIDListW(list_, path));
         EXPECT_EQ(std::u16string(path), u"C:\\slots");
       }},
      {73, "Shell_NotifyIconW", nullptr,
       [this](L l) {
         NOTIFYICONDATAW icon = Icon(1, NIF_TIP | NIF_MESSAGE, u"Sicherung \u0101");
         EXPECT_TRUE(l->Shell_NotifyIconW(NIM_ADD, &icon));
         std::vector<platform::NotificationIcon> icons = platform::NotificationAreaIcons();
         ASSERT_EQ(icons.size(), 1u);
         EXPECT_EQ(icons[0].tip, u"Sicherung \u0101");  // the wide function on both layers
         // Taken away again, since the checks here and in the notification test expect exactly one
         // icon in the area.
         EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
       }},
      {74, "Process32FirstW", "Process32First",
       [this](L l) {
         PROCESSENTRY32W entry{};
         entry.dwSize = sizeof entry;
         EXPECT_TRUE(l->Process32FirstW(snapshot_, &entry));
       }},
      {75, "Process32NextW", "Process32Next",
       [this](L l) {
         PROCESSENTRY32W entry{};
         entry.dwSize = sizeof entry;
         // The snapshot keeps a position that slot 74 and SetUp have moved, so the walk is started
         // anew before the next entry is asked for.
         Process32FirstW(snapshot_, &entry);
         EXPECT_TRUE(l->Process32NextW(snapshot_, &entry));
       }},
      {76, "Module32FirstW", "Module32First",
       [](L l) {
         // Process 0 means the calling one, and its first module is the program itself, so the
         // path must match the module file name.
         HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
         MODULEENTRY32W entry{};
         entry.dwSize = sizeof entry;
         EXPECT_TRUE(l->Module32FirstW(modules, &entry));
         WCHAR own[MAX_PATH] = {};
         GetModuleFileNameW(nullptr, own, MAX_PATH);
         EXPECT_EQ(std::u16string(entry.szExePath), std::u16string(own));
         CloseHandle(modules);
       }},
      {77, "GetFileVersionInfoSizeW", "GetFileVersionInfoSizeA",
       [this](L l) {
         DWORD handle = 0;
         EXPECT_GT(l->GetFileVersionInfoSizeW(u"C:\\tool.exe", &handle), 0u);
       }},
      {78, "GetFileVersionInfoW", "GetFileVersionInfoA",
       [this](L l) {
         std::vector<BYTE> block(version_.size());
         EXPECT_TRUE(l->GetFileVersionInfoW(u"C:\\tool.exe", 0, static_cast<DWORD>(block.size()), block.data()));
       }},
      {79, nullptr, "VerQueryValueA",
       [this](L l) {
         void* value = nullptr;
         UINT length = 0;
         // The translation is one pair of words, language and code page, so 4 bytes. The pointer
         // leads into version_ and is not freed.
         EXPECT_TRUE(l->VerQueryValueW(version_.data(), u"\\VarFileInfo\\Translation", &value, &length));
         EXPECT_EQ(length, 4u);
       }},
      {80, "CredWriteW", nullptr,
       [this](L l) {
         EXPECT_TRUE(l->CredWriteW(Credential(u"slots/written"), 0));
         PCREDENTIALW found = nullptr;
         ASSERT_TRUE(CredReadW(u"slots/written", CRED_TYPE_GENERIC, 0, &found));
         CredFree(found);
       }},
      {81, "CredReadW", nullptr,
       [](L l) {
         PCREDENTIALW found = nullptr;
         ASSERT_TRUE(l->CredReadW(u"slots/target", CRED_TYPE_GENERIC, 0, &found));
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize),
                   "blob");
         CredFree(found);
       }},
      {82, "CredDeleteW", nullptr,
       [this](L l) {
         ASSERT_TRUE(CredWriteW(Credential(u"slots/deleted"), 0));
         EXPECT_TRUE(l->CredDeleteW(u"slots/deleted", CRED_TYPE_GENERIC, 0));
         PCREDENTIALW found = nullptr;
         EXPECT_FALSE(CredReadW(u"slots/deleted", CRED_TYPE_GENERIC, 0, &found));
       }},
      {83, nullptr, nullptr,
       [](L l) {
         PCREDENTIALW found = nullptr;
         ASSERT_TRUE(CredReadW(u"slots/target", CRED_TYPE_GENERIC, 0, &found));
         l->CredFree(found);  // a leak or a second free shows under the sanitizer
       }},
      {84, "CredEnumerateW", nullptr,
       [](L l) {
         DWORD count = 0;
         PCREDENTIALW* found = nullptr;
         // The filter "slots/t*" meets slots/target and passes over slots/written from slot 80,
         // which is still stored; that is why the count is 1.
         ASSERT_TRUE(l->CredEnumerateW(u"slots/t*", 0, &count, &found));
         ASSERT_EQ(count, 1u);
         EXPECT_EQ(std::u16string(found[0]->TargetName), u"slots/target");
         // The array and the credentials it points to are one allocation, so a single CredFree
         // releases them.
         CredFree(found);
       }},
      {85, "CredMarshalCredentialW", nullptr,
       [](L l) {
         USERNAME_TARGET_CREDENTIAL_INFO info{};
         std::u16string user = u"caf\u00e9";
         info.UserName = user.data();
         LPWSTR marshaled = nullptr;
         ASSERT_TRUE(l->CredMarshalCredentialW(UsernameTargetCredential, &info, &marshaled));
         // Marshaled credentials begin with "@@", which tells them from an ordinary user name; the
         // rest of the text is left unchecked.
         EXPECT_EQ(std::u16string(marshaled).substr(0, 2), u"@@");
         CredFree(marshaled);
       }},
      {86, "CredUnmarshalCredentialW", nullptr,
       [](L l) {
         USERNAME_TARGET_CREDENTIAL_INFO info{};
         std::u16string user = u"caf\u00e9";
         info.UserName = user.data();
         LPWSTR marshaled = nullptr;
         // Marshaled directly so that only the way back goes through the layer. Each of the two
         // results is an allocation of its own and needs its own CredFree.
         ASSERT_TRUE(CredMarshalCredentialW(UsernameTargetCredential, &info, &marshaled));
         CRED_MARSHAL_TYPE type{};
         PVOID back = nullptr;
         ASSERT_TRUE(l->CredUnmarshalCredentialW(marshaled, &type, &back));
         EXPECT_EQ(type, UsernameTargetCredential);
         EXPECT_EQ(std::u16string(static_cast<USERNAME_TARGET_CREDENTIAL_INFO*>(back)->UserName), user);
         CredFree(back);
         CredFree(marshaled);
       }},
      {87, "WriteConsoleW", "WriteConsoleA",
       [](L l) {
         // The tests' output is no terminal.
         DWORD written = 0;
         EXPECT_FALSE(l->WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), u" ", 1, &written, nullptr));
         EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
       }},
      {88, "GetEnvironmentVariableW", "GetEnvironmentVariableA",
       [](L l) {
         WCHAR b[MAX_PATH];
         EXPECT_EQ(l->GetEnvironmentVariableW(u"SLOTS_DIR", b, MAX_PATH), 8u);
       }},
      {89, "SetEnvironmentVariableW", "SetEnvironmentVariableA",
       [](L l) {
         EXPECT_TRUE(l->SetEnvironmentVariableW(u"SLOTS_VAR", u"caf\u00e9"));
         WCHAR b[8];
         EXPECT_EQ(GetEnvironmentVariableW(u"SLOTS_VAR", b, 8), 4u);
         SetEnvironmentVariableW(u"SLOTS_VAR", nullptr);
       }},
      {90, "RegDeleteKeyExW", nullptr,
       [this](L l) {
         HKEY k = nullptr;
         RegCreateKeyExW(key_, u"gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
         RegCloseKey(k);
         EXPECT_EQ(l->RegDeleteKeyExW(key_, u"gone", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
       }},
      {91, "Wow64DisableWow64FsRedirection", nullptr,
       [](L l) {
         PVOID old = nullptr;
         // 64-bit Windows 7 lets its 32-bit programs turn redirection off;
         // Windows 98 has none to turn off.
         EXPECT_EQ(l->Wow64DisableWow64FsRedirection(&old), !ansi());
         // Redirection is off for this thread until it is reverted with the value handed out, and
         // would otherwise stay off for the slots that follow.
         if (!ansi()) Wow64RevertWow64FsRedirection(old);
       }},
      {92, "Wow64RevertWow64FsRedirection", nullptr,
       [](L l) {
         PVOID old = nullptr;
         Wow64DisableWow64FsRedirection(&old);
         EXPECT_EQ(l->Wow64RevertWow64FsRedirection(old), !ansi());
       }},
      {93, nullptr, nullptr,
       [](L l) {
         SYSTEM_INFO info{};
         l->GetNativeSystemInfo(&info);
         EXPECT_EQ(info.wProcessorArchitecture, ansi() ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64);
       }},
  };
}

// Every optional function is exported where the layer looks for it, as
// Windows 7 exports them all.
TEST_P(UnicodeLayerSlotsTest, EveryOptionalFunctionIsBound) {
  // The bindings are asserted for the Windows 7 run alone; in the 9x run the test ends here and
  // counts as passed.
  if (ansi()) return;
  const Windows::OptionalFunctions& o = Windows::Optional();
  const std::pair<const char*, bool> bound[] = {
      {"SHGetFileInfoW", o.SHGetFileInfoW != nullptr},
      {"SHGetPathFromIDListW", o.SHGetPathFromIDListW != nullptr},
      {"Shell_NotifyIconW", o.Shell_NotifyIconW != nullptr},
      {"VerQueryValueW", o.VerQueryValueW != nullptr},
      {"GetFileVersionInfoSizeW", o.GetFileVersionInfoSizeW != nullptr},
      {"GetFileVersionInfoW", o.GetFileVersionInfoW != nullptr},
      {"Process32FirstW", o.Process32FirstW != nullptr},
      {"Process32NextW", o.Process32NextW != nullptr},
      {"Module32FirstW", o.Module32FirstW != nullptr},
      {"Process32First", o.Process32First != nullptr},
      {"Process32Next", o.Process32Next != nullptr},
      {"Module32First", o.Module32First != nullptr},
      {"Wow64DisableWow64FsRedirection", o.Wow64DisableWow64FsRedirection != nullptr},
      {"Wow64RevertWow64FsRedirection", o.Wow64RevertWow64FsRedirection != nullptr},
      {"GetNativeSystemInfo", o.GetNativeSystemInfo != nullptr},
      {"CredWriteW", o.CredWriteW != nullptr},
      {"CredReadW", o.CredReadW != nullptr},
      {"CredDeleteW", o.CredDeleteW != nullptr},
      {"CredFree", o.CredFree != nullptr},
      {"CredEnumerateW", o.CredEnumerateW != nullptr},
      {"CredMarshalCredentialW", o.CredMarshalCredentialW != nullptr},
      {"CredUnmarshalCredentialW", o.CredUnmarshalCredentialW != nullptr},
      {"RegDeleteKeyExW", o.RegDeleteKeyExW != nullptr},
  };
  // Expectations and not assertions, so one run names each function that is not bound.
  for (const auto& [name, is_bound] : bound) EXPECT_TRUE(is_bound) << name;
}

// Slot 94, the 9x layer's own: the ANSI form of the notification icon,
// the tip cut to the 64 characters of that record, the balloon converted
// only when the flags ask for it.
TEST_P(UnicodeLayerSlotsTest, TheAnsiNotificationIconSlotConvertsTheRecord) {
  if (!ansi()) return;
  // Shell_NotifyIconA is reached through Layer9x, so the base pointer has to be cast first.
  auto* layer = dynamic_cast<Windows::Layer9x*>(layer_);
  ASSERT_NE(layer, nullptr);
  const std::u16string tip = u"Caf\u00e9 " + std::u16string(70, u'x');
  NOTIFYICONDATAW icon = Icon(2, NIF_TIP | NIF_MESSAGE, tip.c_str());
  // The text is present but NIF_INFO is not among the flags yet, so the stored icon must still
  // show an empty balloon after the add.
  std::u16string(u"balloon").copy(icon.szInfo, 255);
  EXPECT_TRUE(layer->Shell_NotifyIconA(NIM_ADD, &icon));
  std::vector<platform::NotificationIcon> icons = platform::NotificationAreaIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, tip.substr(0, 63));
  EXPECT_EQ(icons[0].info, u"");
  EXPECT_EQ(icons[0].callback_message, 0x8001u);
  // Replaces the flags, so the second call asks for the balloon alone; szInfo still holds the text
  // from before.
  icon.uFlags = NIF_INFO;
  std::u16string(u"Sauvegarde termin\u00e9e").copy(icon.szInfoTitle, 63);
  EXPECT_TRUE(layer->Shell_NotifyIconA(NIM_MODIFY, &icon));
  icons = platform::NotificationAreaIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].info, u"balloon");
  EXPECT_EQ(icons[0].info_title, u"Sauvegarde termin\u00e9e");
  EXPECT_TRUE(layer->Shell_NotifyIconA(NIM_DELETE, &icon));
  // A second removal must fail, and the layer has to pass on both the result and its error code.
  EXPECT_FALSE(layer->Shell_NotifyIconA(NIM_DELETE, &icon));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST_P(UnicodeLayerSlotsTest, EverySlotReachesTheFunctionOfItsLayer) {
  std::set<int> numbers;
  for (const Slot& slot : Slots()) numbers.insert(slot.number);
  // 93 different numbers with 1 as the smallest and 93 as the largest leave no gap. A further slot
  // has to raise both figures.
  EXPECT_EQ(numbers.size(), 93u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 93);
  for (const Slot& slot : Slots()) {
    // The checks sit in lambdas far from here, so the trace gives the slot's number with each
    // failure. An assertion that fails in a lambda ends that lambda alone, and the loop goes on.
    SCOPED_TRACE("slot " + std::to_string(slot.number));
    // Counted as a difference around the call, since earlier slots and their preparations have
    // used the same functions.
    const std::uint64_t wide_before = slot.wide ? platform::FaultCallCountForTesting(slot.wide) : 0;
    const std::uint64_t ansi_before = slot.ansi ? platform::FaultCallCountForTesting(slot.ansi) : 0;
    slot.call(layer_);
    const std::uint64_t wide_calls = slot.wide ? platform::FaultCallCountForTesting(slot.wide) - wide_before : 0;
    const std::uint64_t ansi_calls = slot.ansi ? platform::FaultCallCountForTesting(slot.ansi) - ansi_before : 0;
    // In the 9x run the ANSI function must have been reached. Calls of the wide one are not judged
    // there, as the lambdas make such calls themselves.
    if (ansi() && slot.ansi != nullptr) {
      EXPECT_GE(ansi_calls, 1u) << slot.ansi << " was not called";
    } else {
      // Reached in the NT run, and in the 9x run for slots without an ANSI name. At least one and
      // not exactly one, because a lambda may call the function directly too, as slot 47 does for
      // comparison.
      if (slot.wide != nullptr) EXPECT_GE(wide_calls, 1u) << slot.wide << " was not called";
      // Zero can be demanded here: the lambdas make no direct ANSI calls, so a count would have to
      // come from the layer.
      if (slot.ansi != nullptr) EXPECT_EQ(ansi_calls, 0u) << slot.ansi << " was called";
    }
  }
}

// False becomes "Wide" and true "Ansi" in the test names, so a failure shows at once which layer
// it concerns.
INSTANTIATE_TEST_SUITE_P(BothLayers, UnicodeLayerSlotsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ansi" : "Wide"; });

}  // namespace
