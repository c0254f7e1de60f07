// The common file dialogs: GetSaveFileNameW, GetOpenFileNameW, their ANSI
// forms and CommDlgExtendedError.
//
// The chooser is a modal top-level dialog over the owner (disabled while it
// is up) with a caption, the folder it saves into, a file-name field (id
// edt1) and Save (IDOK) and Cancel (IDCANCEL) buttons. The name typed is a
// full Windows path or a name in the shown folder; it is checked (a folder
// that is not there or a name Windows refuses keeps the chooser up, with a
// message box saying why), the default extension is appended to a name
// without one, and with OFN_OVERWRITEPROMPT an existing file is replaced only
// when the user says so.
//
//   WCHAR file[MAX_PATH] = u"installer_logs.zip";
//   OPENFILENAMEW ofn{};
//   ofn.lStructSize = sizeof ofn;
//   ofn.hwndOwner = GetActiveWindow();
//   ofn.lpstrFile = file;
//   ofn.nMaxFile = MAX_PATH;
//   ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
//   if (GetSaveFileNameW(&ofn)) { ... file holds the chosen path ... }
//   else if (CommDlgExtendedError() == 0) { ... cancelled ... }
//
// Tests answer the chooser from a hook (SetFileDialogHookForTesting): they
// type into the field or set its text, and click the buttons through the
// input injector.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/window/window.h"

using LPOFNHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};

// The record's size before its last three members, which is accepted too.
inline constexpr DWORD OPENFILENAME_SIZE_VERSION_400W = offsetof(OPENFILENAMEW, pvReserved);

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_SHOWHELP = 0x00000010;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
inline constexpr DWORD OFN_ENABLETEMPLATEHANDLE = 0x00000080;
inline constexpr DWORD OFN_NOVALIDATE = 0x00000100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
inline constexpr DWORD OFN_SHAREAWARE = 0x00004000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_NOTESTFILECREATE = 0x00010000;
inline constexpr DWORD OFN_NONETWORKBUTTON = 0x00020000;
inline constexpr DWORD OFN_NOLONGNAMES = 0x00040000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;
inline constexpr DWORD OFN_ENABLEINCLUDENOTIFY = 0x00400000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;
inline constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;
inline constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

// CommDlgExtendedError's codes.
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_NOHOOK = 0x000B;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// The file-name field of the chooser.
inline constexpr int edt1 = 0x480;

// Shows the chooser and answers TRUE with the chosen path in lpstrFile
// (nFileOffset at its file name, nFileExtension at its extension, or at the
// terminator for a name without one and 0 for a name ending in "."; the
// file name alone in lpstrFileTitle when given, cut to nMaxFileTitle). The
// chooser opens on lpstrInitialDir (else the current directory) with the
// text of lpstrFile in the field, fully selected; its caption is lpstrTitle,
// else "Save As". Without OFN_NOCHANGEDIR the current directory becomes the
// chosen file's folder. FALSE when the user cancels (Cancel, Escape, the
// caption's close, WM_CLOSE) with CommDlgExtendedError 0, or on failure with
// its code there: CDERR_STRUCTSIZE for an lStructSize of neither accepted
// size, CDERR_INITIALIZATION for no record or no lpstrFile, CDERR_NOHOOK for
// OFN_ENABLEHOOK without lpfnHook, CDERR_DIALOGFAILURE for an owner that is
// no window, and FNERR_BUFFERTOOSMALL when the chosen path and its
// terminator do not fit nMaxFile characters (the first WORD of lpstrFile
// then holds the size needed, in characters).
//
// With OFN_ENABLEHOOK the hook receives WM_INITDIALOG, with the record as
// lParam, once the chooser's controls exist: with OFN_EXPLORER on a hidden
// child dialog of the chooser (GetParent gives the chooser), which then
// passes the hook every message it gets; without it on the chooser itself.
// Filters, templates, multiple selection and the hook's notifications are
// not served; flags asking for them are written to the layer's log.
//
// As a message box does, the chooser calls a test's hook once it is shown
// and painted; without a hook, when the machine has no display (DISPLAY
// unset), nobody can answer: the caption and the proposed name are written
// to standard error and the answer is Cancel.
BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW dialog);
// The same chooser opening a file: caption "Open", "Look in:", an Open
// button, no replace question; with OFN_FILEMUSTEXIST a name that is not
// there keeps the chooser up with a message box ("File not found.").
BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW dialog);

// The ANSI record: its texts in the ANSI code page.
struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;
inline constexpr DWORD OPENFILENAME_SIZE_VERSION_400A = offsetof(OPENFILENAMEA, pvReserved);
// The wide functions over a wide copy of the record: the filter (its texts
// up to the empty one), the custom filter, the file and the file title
// converted in, the initial folder, title, default extension and template
// name too; the file, file title, custom filter, filter index and offsets
// (counted in bytes of the ANSI path) converted back. FNERR_BUFFERTOOSMALL
// when the ANSI path does not fit nMaxFile bytes. A hook is handed the wide
// copy (its lCustData is the caller's).
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA dialog);
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA dialog);

// The failure code of the calling thread's last file dialog, 0 after one
// that succeeded or was cancelled.
DWORD WINAPI CommDlgExtendedError();

namespace platform {

struct FileDialogRecord {
  HWND owner = nullptr;
  DWORD flags = 0;
  bool open = false;  // GetOpenFileNameW's chooser
  std::u16string initial_name;
  std::u16string default_extension;
  std::u16string folder;  // the folder shown
  std::u16string answer;  // the chosen path; empty when cancelled
};
// The choosers shown (or answered without a display) since the last clear.
std::vector<FileDialogRecord> FileDialogJournalForTesting();
void ClearFileDialogJournalForTesting();
// Called with each chooser once it is shown and painted, on its thread; an
// empty function removes the hook.
void SetFileDialogHookForTesting(std::function<void(HWND chooser)> hook);

}  // namespace platform
