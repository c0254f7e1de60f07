// The ANSI forms of the file dialogs, over the wide chooser.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/modules/ansi.h"
#include "platform/win32/window/file_dialog.h"

namespace platform::window_internal::chooser {

// file_dialog.cpp: CommDlgExtendedError's code for the calling thread.
void SetExtendedError(DWORD code);

namespace {

// A double-zero list of texts (a filter) widened, its empty end included.
std::u16string WidenList(LPCSTR list) {
  // An empty list yields one zero here; c_str() supplies the second, so the result still ends in
  // two zeros as a filter must.
  std::u16string out;
  // The step of strlen + 1 passes each text's own zero. Only an empty text stops the walk, so the
  // list must end in a double zero.
  for (LPCSTR p = list; *p != 0; p += std::strlen(p) + 1) {
    out += AnsiToWide(p);
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  return out;
}

// The texts of a buffer of `size` bytes up to its first zero (or its end).
std::string TextIn(LPCSTR buffer, DWORD size) {
  return std::string(buffer, std::find(buffer, buffer + size, '\0'));
}

// Narrows text into a buffer of `size` bytes; false when it does not fit.
bool NarrowInto(const std::u16string& text, LPSTR out, DWORD size) {
  std::string narrow = WideToAnsi(text);
  // The extra byte is the terminator: 26 bytes of text need a size of 27. On false the buffer is
  // untouched.
  if (narrow.size() + 1 > size) return false;
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
  return true;
}

// The byte count of the ANSI form of the first `units` units of `text`.
WORD AnsiOffset(const std::u16string& text, WORD units) {
  // Narrowing the prefix itself gives the right count even where one unit takes more than one byte
  // in the ANSI code page.
  return static_cast<WORD>(WideToAnsi(std::u16string_view(text).substr(0, units)).size());
}

// Builds a wide record, runs the wide dialog on it and copies the answers back.
BOOL RunAnsi(LPOPENFILENAMEA a, BOOL(WINAPI* wide_call)(LPOPENFILENAMEW)) {
  if (a == nullptr) return wide_call(nullptr);
  OPENFILENAMEW w{};
  // Any other size leaves lStructSize at 0, which the wide call refuses with CDERR_STRUCTSIZE.
  if (a->lStructSize == sizeof(OPENFILENAMEA)) {
    w.lStructSize = sizeof(OPENFILENAMEW);
  } else if (a->lStructSize == OPENFILENAME_SIZE_VERSION_400A) {
    w.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  }
  w.hwndOwner = a->hwndOwner;
  w.hInstance = a->hInstance;
  // The wide record points into these strings, so they must live, and not be resized, until the
  // answers have been read back.
  std::u16string filter, custom_filter, file, file_title, initial_dir, title, default_extension, template_name;
  if (a->lpstrFilter != nullptr) {
    filter = WidenList(a->lpstrFilter);
    w.lpstrFilter = filter.c_str();
  }
  if (a->lpstrCustomFilter != nullptr && a->nMaxCustFilter > 0) {
    std::string first = TextIn(a->lpstrCustomFilter, a->nMaxCustFilter);
    // With "Alle\0*.*\0" the first text has 4 bytes and the second starts at byte 5. A first text
    // that fills the buffer leaves no room for a second.
    std::string second = first.size() + 1 < a->nMaxCustFilter
                             ? TextIn(a->lpstrCustomFilter + first.size() + 1, a->nMaxCustFilter - static_cast<DWORD>(first.size()) - 1)
                             : std::string();
    custom_filter = AnsiToWide(first.c_str()) + u'\0' + AnsiToWide(second.c_str()) + u'\0';
    custom_filter.resize(std::max<std::size_t>(custom_filter.size(), a->nMaxCustFilter), u'\0');
    w.lpstrCustomFilter = custom_filter.data();
    w.nMaxCustFilter = static_cast<DWORD>(custom_filter.size());
  }
  w.nFilterIndex = a->nFilterIndex;
  if (a->lpstrFile != nullptr) {
    file = AnsiToWide(TextIn(a->lpstrFile, a->nMaxFile).c_str());
    // Room for the longest wide path the ANSI buffer could take back.
    file.resize(std::max<std::size_t>(file.size() + 1, std::max<DWORD>(a->nMaxFile, MAX_PATH)), u'\0');
    // A 12-byte ANSI buffer still gets MAX_PATH units here, so the wide call can succeed with a
    // path that is then found too long for the caller.
    w.lpstrFile = file.data();
    w.nMaxFile = static_cast<DWORD>(file.size());
  }
  if (a->lpstrFileTitle != nullptr && a->nMaxFileTitle > 0) {
    file_title.assign(a->nMaxFileTitle, u'\0');
    w.lpstrFileTitle = file_title.data();
    w.nMaxFileTitle = a->nMaxFileTitle;
  }
  // For texts the caller only passes in: null stays null, and otherwise the widened copy lives in
  // `keep`.
  auto one_way = [](LPCSTR text, std::u16string* keep) -> LPCWSTR {
    if (text == nullptr) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(text) <= 0xFFFF) return reinterpret_cast<LPCWSTR>(text);  // a resource number
    *keep = AnsiToWide(text);
    return keep->c_str();
  };
  w.lpstrInitialDir = one_way(a->lpstrInitialDir, &initial_dir);
  w.lpstrTitle = one_way(a->lpstrTitle, &title);
  w.Flags = a->Flags;
  w.lpstrDefExt = one_way(a->lpstrDefExt, &default_extension);
  w.lCustData = a->lCustData;
  w.lpfnHook = a->lpfnHook;
  w.lpTemplateName = one_way(a->lpTemplateName, &template_name);
  w.FlagsEx = a->FlagsEx;

  BOOL ok = wide_call(&w);
  // The filter index and the custom filter go back before the result is looked at, so a cancelled
  // dialog returns them too.
  a->nFilterIndex = w.nFilterIndex;
  if (a->lpstrCustomFilter != nullptr && a->nMaxCustFilter > 0) {
    std::u16string first(w.lpstrCustomFilter);
    std::u16string second(w.lpstrCustomFilter + first.size() + 1);
    std::string narrow = WideToAnsi(first) + '\0' + WideToAnsi(second) + '\0';
    std::memcpy(a->lpstrCustomFilter, narrow.data(), std::min<std::size_t>(narrow.size(), a->nMaxCustFilter));
  }
  if (!ok) return FALSE;
  const std::u16string path(w.lpstrFile);
  if (!NarrowInto(path, a->lpstrFile, a->nMaxFile)) {
    const std::size_t needed = WideToAnsi(path).size() + 1;
    // The needed size goes in low byte first: 24 becomes 0x18, 0x00 and 300 becomes 0x2C, 0x01. A
    // buffer under two bytes cannot hold it.
    if (a->nMaxFile >= 2) {
      a->lpstrFile[0] = static_cast<CHAR>(needed & 0xFF);
      a->lpstrFile[1] = static_cast<CHAR>(needed >> 8);
    }
    // The wide call succeeded, so the error must be set here for the caller to learn why FALSE
    // came back.
    SetExtendedError(FNERR_BUFFERTOOSMALL);
    return FALSE;
  }
  a->nFileOffset = AnsiOffset(path, w.nFileOffset);
  a->nFileExtension = w.nFileExtension == 0 ? 0 : AnsiOffset(path, w.nFileExtension);
  a->Flags = w.Flags;
  if (a->lpstrFileTitle != nullptr && a->nMaxFileTitle > 0) {
    std::string narrow = WideToAnsi(w.lpstrFileTitle);
    // A long title is cut instead of failing the call: a size of 5 keeps 4 bytes and the zero.
    if (narrow.size() >= a->nMaxFileTitle) narrow.resize(a->nMaxFileTitle - 1);
    std::memcpy(a->lpstrFileTitle, narrow.c_str(), narrow.size() + 1);
  }
  return TRUE;
}

}  // namespace
}  // namespace platform::window_internal::chooser

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA dialog) {
  return platform::window_internal::chooser::RunAnsi(dialog, &GetSaveFileNameW);
}

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA dialog) {
  return platform::window_internal::chooser::RunAnsi(dialog, &GetOpenFileNameW);
}
