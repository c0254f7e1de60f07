// The shell's start of programs and documents, ShellExecuteW and
// ShellExecuteExW, and its file operations, SHFileOperationW (copies only).
//
// A program (a name ending in ".exe" or ".com", or a name without an
// extension that is no folder) opened with the default verb, "open" or
// "runas" is started through CreateProcessW, with the parameters after its
// quoted name and the given working folder. Everything else (a document, a
// folder, an address such as "https://example.com/", or a verb other than
// those) has no program on this machine: the request is written to the
// shell's journal under the system root ("shell/journal.txt", one line per
// request: verb, file, parameters, folder and show state, separated by tabs)
// and succeeds, as when Windows hands it to the program registered for it.
// A document or folder that does not exist fails with ERROR_FILE_NOT_FOUND.
//
//   SHELLEXECUTEINFOW info = {sizeof info};
//   info.fMask = SEE_MASK_NOCLOSEPROCESS;
//   info.lpFile = u"C:\\Program Files\\Vendor\\Tool.exe";
//   info.lpParameters = u"/quiet";
//   if (ShellExecuteExW(&info)) { WaitForSingleObject(info.hProcess, INFINITE); CloseHandle(info.hProcess); }
#pragma once

#include <string>
#include <vector>

#include "platform/win32/kernel/declared_types.h"
#include "platform/win32/kernel/types.h"
#include "platform/win32/kernel/window_types.h"

inline constexpr ULONG SEE_MASK_CLASSNAME = 0x00000001;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
inline constexpr ULONG SEE_MASK_NO_CONSOLE = 0x00008000;

// The show commands beside SW_SHOWDEFAULT are the window system's.
inline constexpr int SW_SHOWDEFAULT = 10;

// The shell's codes for a failed start, returned as the instance value (a
// success is any value above 32).
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;

// The instance value: above 32 on success, else a SE_ERR_ code (or
// ERROR_BAD_FORMAT, 11, for a file that is no program of this machine).
HINSTANCE WINAPI ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                               INT show);
// FALSE with the last error on failure; hInstApp receives the instance value
// either way, hProcess the started process's handle when
// SEE_MASK_NOCLOSEPROCESS is asked and a program was started (else null).
// The record's size must be that of the record, or 60, the 32-bit record's
// (ERROR_INVALID_PARAMETER otherwise).
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info);

// SHFileOperationW: lists of texts, each ending in a zero, the list in a
// second one. A copy takes each source (a file or a folder with everything
// in it) into the destination folder, which is made when absent. An
// existing target is replaced only with FOF_NOCONFIRMATION; without it the
// copy stops there, as when the user declines, with fAnyOperationsAborted
// set. Folders deeper than 64 levels below a source are not copied
// (ERROR_FILENAME_EXCED_RANGE). Other operations answer
// ERROR_CALL_NOT_IMPLEMENTED.
inline constexpr UINT FO_MOVE = 1;
inline constexpr UINT FO_COPY = 2;
inline constexpr UINT FO_DELETE = 3;
inline constexpr UINT FO_RENAME = 4;
inline constexpr WORD FOF_SILENT = 0x0004;
inline constexpr WORD FOF_NOCONFIRMATION = 0x0010;
inline constexpr WORD FOF_ALLOWUNDO = 0x0040;
inline constexpr WORD FOF_NOCONFIRMMKDIR = 0x0200;
struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  LPCWSTR pFrom;
  LPCWSTR pTo;
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  void* hNameMappings;
  LPCWSTR lpszProgressTitle;
};
// 0 on success, else the error (the shell's own codes are Win32 ones here).
int WINAPI SHFileOperationW(SHFILEOPSTRUCTW* operation);

namespace platform {

struct ShellJournalEntry {
  std::u16string verb;  // empty: the default verb
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show = 0;
};

// The requests written to the journal of the current system root, oldest
// first.
std::vector<ShellJournalEntry> ShellJournalForTesting();

}  // namespace platform
