// Calls into shell folders and enumerators, each guarded, the process-wide shell state, and the errors of failed shell calls.
//
// A shell folder may be another party's code. Every call into one goes
// through a guarded call, which answers the call's HRESULT or, when the
// call throws, kShellExceptionCode: the program goes on with a failure code
// instead of ending. (Hardware faults are not caught: there is no structured
// exception handling here, and a thread that faulted does not go on.)
//
//   LPITEMIDLIST list = nullptr;
//   HRESULT hr = SafeParseDisplayName(folder, owner, nullptr, name, &list);
//   if (FAILED(hr)) set_error(MakeHResultFileNameError(tag, hr, "ParseDisplayName", name, code, text));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "platform/shell/shell_notify.h"

// The code a guarded call answers for a call that threw: the code of a C++
// exception raised through Windows' exception dispatch.
inline constexpr HRESULT kShellExceptionCode = static_cast<HRESULT>(0xE06D7363u);

// Runs one call into a shell object: its HRESULT, or kShellExceptionCode
// when it throws.
template <typename Call>
HRESULT GuardedShellCall(Call call) {
  try {
    return call();
  } catch (...) {
    return kShellExceptionCode;
  }
}

HRESULT SafeQueryInterface(IUnknown* object, REFIID iid, void** out);
ULONG SafeRelease(IUnknown* object);
HRESULT SafeParseDisplayName(IShellFolder* folder, HWND owner, IBindCtx* bind, const char16_t* name,
                             LPITEMIDLIST* list);
HRESULT SafeEnumNext(IEnumIDList* items, ULONG count, LPITEMIDLIST* item, ULONG* fetched);
HRESULT SafeEnumObjects(IShellFolder* folder, HWND owner, DWORD flags, IEnumIDList** items);
HRESULT SafeBindToObject(IShellFolder* folder, LPCITEMIDLIST list, IBindCtx* bind, REFIID iid, void** out);
HRESULT SafeCompareIDs(IShellFolder* folder, LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b);
HRESULT SafeGetAttributesOf(IShellFolder* folder, UINT count, LPCITEMIDLIST* items, ULONG* attributes);
HRESULT SafeGetUIObjectOf(IShellFolder* folder, HWND owner, UINT count, LPCITEMIDLIST* items, REFIID iid,
                          void** out);
HRESULT SafeGetDisplayNameOf(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags, STRRET* name);
// The details folder's GetDetailsEx, guarded alike.
HRESULT SafeGetDetailsEx(IShellFolder2* folder, LPCITEMIDLIST item, const SHCOLUMNID* column, VARIANT* value);

// Binds a folder of `folder` (IShellFolder unless said otherwise); tried
// once more with COM set up for the thread when the first answer says COM
// is not (CO_E_NOTINITIALIZED or E_NOINTERFACE).
HRESULT BindFolder(IShellFolder* folder, LPCITEMIDLIST list, IShellFolder** out);
// From the desktop; the empty list is the desktop itself.
HRESULT BindFromDesktop(LPCITEMIDLIST list, IShellFolder** out);

// The error of a failed shell call: a Win32 HRESULT (0x8007xxxx) picks the
// file model's code and text for its Win32 error, any other keeps the
// default; the HRESULT is the cause.
Common::Error MakeHResultError(Common::LineTag tag, HRESULT hr, std::uint32_t default_code,
                               const char16_t* default_text);
// The same, naming the call and the file name it was given.
Common::Error MakeHResultFileNameError(Common::LineTag tag, HRESULT hr, const char* function,
                                       const char16_t* file_name, std::uint32_t default_code,
                                       const char16_t* default_text);

// The process-wide shell state, set up once by create_shell_root_dir.
struct shell_state {
  IShellFolder* desktop = nullptr;
  IMalloc* allocator = nullptr;
  BOOL(WINAPI* il_is_equal)(LPCITEMIDLIST, LPCITEMIDLIST) = nullptr;
  ULONG(WINAPI* change_notify_register)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*) = nullptr;
  BOOL(WINAPI* change_notify_deregister)(ULONG) = nullptr;
  HANDLE(WINAPI* notification_lock)(HANDLE, DWORD, LPITEMIDLIST**, LONG*) = nullptr;
  BOOL(WINAPI* notification_unlock)(HANDLE) = nullptr;
  HMODULE shfolder = nullptr;
};
// Sets the state up on the first call of the process; later calls answer
// it as it is.
const shell_state& TheShellState();
// Sets the state up again, as a new process would (shell32's exports as
// they are now).
void ResetShellStateForTesting();

// The text of a shell name, freeing what the shell allocated for it; a
// name in the item or inline is taken from the ANSI code page (at most 260
// characters).
std::u16string StrRetText(STRRET* name, LPCITEMIDLIST item);

// At most `most` characters of ANSI text, up to its end.
std::u16string AnsiShellText(const char* text, std::size_t most);

// The bytes of a list, its terminator included; an empty list is two zero
// bytes.
std::vector<std::uint8_t> ListBytes(const void* list);
// The list without its last item (the empty list stays empty).
std::vector<std::uint8_t> ParentListBytes(const void* list);
// A list allocated by the shell's allocator, freed with it.
void FreeShellList(LPITEMIDLIST list);
