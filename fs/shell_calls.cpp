// Guarded shell calls, the process-wide shell state and the errors of shell calls.
#include "fs/shell_calls.h"

#include <cstring>
#include <mutex>

#include "fs/function_error.h"
#include "fs/id_list.h"
#include "platform/win32/modules/win32.h"

namespace {

// Sends calls on shell objects through one guard and keeps the objects the process shares. The
// Safe functions forward their arguments through Guarded, except SafeRelease, which returns a
// count and catches exceptions itself. TheShellState makes the desktop folder and the allocator on
// first use; BindFromDesktop, StrRetText and FreeShellList take them from there. The rest turns
// HRESULTs into errors, and shell names and item lists into strings and byte vectors that own
// their data.
template <typename Call>
HRESULT Guarded(Call call) {
  return GuardedShellCall(call);
}

}  // namespace

HRESULT SafeQueryInterface(IUnknown* object, REFIID iid, void** out) {
  return Guarded([&] { return object->QueryInterface(iid, out); });
}

// Gives 0 for null and for a release that throws, so 0 does not prove that the object was
// destroyed.
ULONG SafeRelease(IUnknown* object) {
  if (object == nullptr) return 0;
  try {
    return object->Release();
  } catch (...) {
    return 0;
  }
}

HRESULT SafeParseDisplayName(IShellFolder* folder, HWND owner, IBindCtx* bind, const char16_t* name,
                             LPITEMIDLIST* list) {
  return Guarded([&] {
    // The two nulls decline the count of characters parsed and the item's attributes.
    return folder->ParseDisplayName(owner, bind, const_cast<LPWSTR>(name), nullptr, list, nullptr);
  });
}

HRESULT SafeEnumNext(IEnumIDList* items, ULONG count, LPITEMIDLIST* item, ULONG* fetched) {
  return Guarded([&] { return items->Next(count, item, fetched); });
}

HRESULT SafeEnumObjects(IShellFolder* folder, HWND owner, DWORD flags, IEnumIDList** items) {
  return Guarded([&] { return folder->EnumObjects(owner, flags, items); });
}

HRESULT SafeBindToObject(IShellFolder* folder, LPCITEMIDLIST list, IBindCtx* bind, REFIID iid, void** out) {
  return Guarded([&] { return folder->BindToObject(list, bind, iid, out); });
}

HRESULT SafeCompareIDs(IShellFolder* folder, LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b) {
  return Guarded([&] { return folder->CompareIDs(column, a, b); });
}

HRESULT SafeGetAttributesOf(IShellFolder* folder, UINT count, LPCITEMIDLIST* items, ULONG* attributes) {
  return Guarded([&] { return folder->GetAttributesOf(count, items, attributes); });
}

HRESULT SafeGetUIObjectOf(IShellFolder* folder, HWND owner, UINT count, LPCITEMIDLIST* items, REFIID iid,
                          void** out) {
  return Guarded([&] { return folder->GetUIObjectOf(owner, count, items, iid, nullptr, out); });
}

HRESULT SafeGetDisplayNameOf(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags, STRRET* name) {
  return Guarded([&] { return folder->GetDisplayNameOf(item, flags, name); });
}

HRESULT SafeGetDetailsEx(IShellFolder2* folder, LPCITEMIDLIST item, const SHCOLUMNID* column, VARIANT* value) {
  return Guarded([&] { return folder->GetDetailsEx(item, column, value); });
}

HRESULT BindFolder(IShellFolder* folder, LPCITEMIDLIST list, IShellFolder** out) {
  *out = nullptr;
  HRESULT hr = SafeBindToObject(folder, list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(out));
  // These two failures can mean that COM is not initialized on this thread, so the bind is tried
  // once more inside an initialization of its own. CoInitialize also succeeds when COM was
  // initialized already, and CoUninitialize has to balance it in that case too.
  if ((hr == CO_E_NOTINITIALIZED || hr == E_NOINTERFACE) && SUCCEEDED(CoInitialize(nullptr))) {
    hr = SafeBindToObject(folder, list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(out));
    CoUninitialize();
  }
  // Whatever a failed call left in `*out` is dropped, so a failure always comes with null.
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

HRESULT BindFromDesktop(LPCITEMIDLIST list, IShellFolder** out) {
  IShellFolder* desktop = TheShellState().desktop;
  if (desktop == nullptr) {
    *out = nullptr;
    return E_UNEXPECTED;
  }
  // A size of 2 is the terminator alone, which means the desktop itself. The added reference lets
  // the caller release the result in the same way as a newly bound folder.
  if (id_list_size(list) <= 2) {
    desktop->AddRef();
    *out = desktop;
    return S_OK;
  }
  return BindFolder(desktop, list, out);
}

Common::Error MakeHResultError(Common::LineTag tag, HRESULT hr, std::uint32_t default_code,
                               const char16_t* default_text) {
  std::uint32_t code = default_code;
  const char16_t* text = default_text;
  // An upper half of 0x8007 marks a Win32 error wrapped in an HRESULT, with the code in the low 16
  // bits: 0x80070005 passes 5, access denied, to the mapping. Other values keep the default code
  // and text.
  if ((static_cast<std::uint32_t>(hr) >> 16) == 0x8007) MapWin32FileError(static_cast<DWORD>(hr) & 0xFFFF, &code, &text);
  Common::Error error(tag, code, text);
  error.AddHResultCause(hr);
  return error;
}

// Chooses the code and text as MakeHResultError does, but builds the error from a node that also
// takes the function and file names.
Common::Error MakeHResultFileNameError(Common::LineTag tag, HRESULT hr, const char* function,
                                       const char16_t* file_name, std::uint32_t default_code,
                                       const char16_t* default_text) {
  std::uint32_t code = default_code;
  const char16_t* text = default_text;
  if ((static_cast<std::uint32_t>(hr) >> 16) == 0x8007) MapWin32FileError(static_cast<DWORD>(hr) & 0xFFFF, &code, &text);
  Common::Error error(CreateFunctionFileNameErrorNode(tag, code, text, function, file_name));
  error.AddHResultCause(hr);
  return error;
}

// --- the process-wide state ------------------------------------------------------

namespace {

// The mutex is not recursive: code that holds it must not call TheShellState, nor StrRetText or
// FreeShellList, which can call it.
std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

// `ready` is separate from the pointers because a set-up that ran counts as done even if some of
// them came out null; those are not tried again.
struct StateHolder {
  shell_state state;
  bool ready = false;
};

StateHolder& Holder() {
  static StateHolder* holder = new StateHolder;  // lives until the process ends
  return *holder;
}

// The identity-free part of the set-up: made on a thread of its own, which
// runs without the caller's impersonation, so the shared objects belong to
// the process and the caller's thread never gives its identity up.
DWORD WINAPI SetUpWithoutImpersonation(LPVOID argument) {
  auto* state = static_cast<shell_state*>(argument);
  state->shfolder = LoadLibraryA("shfolder");
  // GetModuleHandle takes no reference and loads nothing; if shell32 is not in the process, the
  // pointers set in this block keep their initial values.
  if (HMODULE shell32 = GetModuleHandleA("shell32")) {
    // GetProcAddress takes a name pointer whose upper bits are zero as an ordinal, so the number
    // itself is cast to the pointer.
    auto ordinal = [shell32](WORD n) { return GetProcAddress(shell32, reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(n))); };
    state->il_is_equal = platform::ExportAs<decltype(state->il_is_equal)>(ordinal(21));
    state->change_notify_register = platform::ExportAs<decltype(state->change_notify_register)>(ordinal(2));
    state->change_notify_deregister = platform::ExportAs<decltype(state->change_notify_deregister)>(ordinal(4));
    state->notification_lock =
        platform::ExportAs<decltype(state->notification_lock)>(GetProcAddress(shell32, "SHChangeNotification_Lock"));
    state->notification_unlock = platform::ExportAs<decltype(state->notification_unlock)>(
        GetProcAddress(shell32, "SHChangeNotification_Unlock"));
  }
  // Failures are stored as null, so users of the state need only a null test.
  if (FAILED(SHGetMalloc(&state->allocator))) state->allocator = nullptr;
  if (FAILED(SHGetDesktopFolder(&state->desktop))) state->desktop = nullptr;
  return 0;
}

}  // namespace

const shell_state& TheShellState() {
  std::lock_guard lock(StateMutex());
  StateHolder& h = Holder();
  if (h.ready) return h.state;
  // The calling thread joins the multithreaded apartment, as the shell's
  // first user does; that thread's COM life is its own.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  shell_state made;
  HANDLE worker = CreateThread(nullptr, 0, SetUpWithoutImpersonation, &made, 0, nullptr);
  if (worker == nullptr) return h.state;  // tried again on the next call
  // The worker writes into `made` on this stack, so this function must not go on before the worker
  // has ended.
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  h.state = made;
  h.ready = true;
  return h.state;
}

void ResetShellStateForTesting() {
  std::lock_guard lock(StateMutex());
  StateHolder& h = Holder();
  // The interfaces are released before the library is unloaded. Copies of these pointers taken
  // earlier must no longer be used; the next TheShellState call makes new ones.
  if (h.state.desktop != nullptr) SafeRelease(h.state.desktop);
  if (h.state.allocator != nullptr) h.state.allocator->Release();
  if (h.state.shfolder != nullptr) FreeLibrary(h.state.shfolder);
  h.state = shell_state();
  h.ready = false;
}

// --- names and lists ---------------------------------------------------------------

std::u16string AnsiShellText(const char* text, std::size_t most) {
  // `most` bounds the scan, so text that fills its whole buffer needs no terminator.
  std::size_t n = 0;
  while (n < most && text[n] != 0) ++n;
  std::u16string out(n, u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), out.data(), static_cast<int>(n));
  return out;
}

std::u16string StrRetText(STRRET* name, LPCITEMIDLIST item) {
  switch (name->uType) {
    case STRRET_WSTR: {
      std::u16string text = name->pOleStr != nullptr ? std::u16string(name->pOleStr) : std::u16string();
      // The shell hands this string over to its receiver, so it is freed once copied. Clearing the
      // pointer makes a second call on the same `name` give an empty string instead of reading
      // freed memory.
      if (IMalloc* allocator = TheShellState().allocator) allocator->Free(name->pOleStr);
      name->pOleStr = nullptr;
      return text;
    }
    case STRRET_OFFSET:
      // The text lies inside the item, `uOffset` bytes from its start, so it cannot be found
      // without the item.
      if (item == nullptr) return {};
      return AnsiShellText(reinterpret_cast<const char*>(item) + name->uOffset, 260);
    case STRRET_CSTR:
      return AnsiShellText(name->cStr, sizeof name->cStr);
    default:
      return {};
  }
}

std::vector<std::uint8_t> ListBytes(const void* list) {
  // Null becomes an empty list, so the result can always be walked.
  if (list == nullptr) return {0, 0};
  const auto* p = static_cast<const std::uint8_t*>(list);
  return std::vector<std::uint8_t>(p, p + id_list_size(list));
}

std::vector<std::uint8_t> ParentListBytes(const void* list) {
  std::vector<std::uint8_t> bytes = ListBytes(list);
  const void* last = id_list_last(bytes.data());
  // Cutting at the last item removes it and the old terminator, and a new one is added. Items of 4
  // and 3 bytes make 9 bytes with the terminator; the cut at 4 leaves 6. For an empty list the cut
  // is 0 and the result is again an empty list.
  std::size_t cut = static_cast<std::size_t>(static_cast<const std::uint8_t*>(last) - bytes.data());
  bytes.resize(cut);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Lists allocated by the shell go back to the shell's allocator, not to free or delete.
void FreeShellList(LPITEMIDLIST list) {
  if (list == nullptr) return;
  if (IMalloc* allocator = TheShellState().allocator) allocator->Free(list);
}
