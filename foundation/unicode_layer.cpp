// The Unicode layer: the NT (wide) implementation, the 9x (ANSI) one, and the
// binding of functions that may be missing from the running system.
#include "foundation/unicode_layer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/ansi.h"
#include "platform/win32/window/clipboard_format.h"
#include "platform/win32/window/file_dialog.h"
#include "platform/win32/window/gdi_fonts.h"
#include "platform/win32/window/gdi_text.h"
#include "platform/win32/window/menu.h"
#include "platform/win32/window/window_ansi.h"

namespace Windows {
namespace {

// Offers one set of methods with wide-text signatures over two families of Windows calls: LayerNT
// hands its arguments to the wide functions, while Layer9x converts text to the ANSI code page,
// calls the ANSI function and widens what comes back. StartUnicodeLayer first fills g_optional
// from the modules already loaded and then picks the class by the Windows version; GetLayer starts
// the layer on first use and returns either class as a LayerNT pointer. The mutex guards the
// replacing and reading of g_layer. In Layer9x, AnsiText carries arguments in, and WidenInto and
// the WithNarrow helpers carry results out within the caller's sizes. Unserved is the shared
// answer for a missing function.
constexpr DWORD kInvalidFileAttributes = 0xFFFFFFFF;
// The one flag Layer9x::MoveFileExW accepts; any other bit makes it refuse the move.
constexpr DWORD kMoveFileCopyAllowed = 0x2;

// Takes its arguments by reference and does nothing, which keeps the compiler from warning about a
// parameter that has to stay in the signature.
template <typename... T>
void Unused(const T&...) {}

// The form for slots that return nothing; a caller can learn of the missing function from
// GetLastError alone.
void Unserved() { ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED); }

// Sets the last error and hands back the failure value of the calling slot, so a slot can refuse
// in a single return statement. The value is spelled out by each caller because failure is 0,
// FALSE or a null handle depending on the function.
template <typename R>
R Unserved(R value) {
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return value;
}

// Written by BindOptionalFunctions under g_layer_mutex and read by the slots without a lock, so
// binding has to be done before other threads use the layer.
OptionalFunctions g_optional;
// Not recursive: a function that holds it must not call StartUnicodeLayer, StopUnicodeLayer or
// GetLayer.
std::mutex g_layer_mutex;
// Owned here. Start and Stop delete the object, so a pointer obtained from GetLayer is good only
// until the next of these calls.
LayerNT* g_layer = nullptr;

// Fills one slot of the table, or sets it to null when the module is not loaded or lacks the
// export. GetModuleHandleA finds loaded modules only and adds no reference, so a library loaded
// later stays unbound until StartUnicodeLayer runs again. The slot's own type decides the cast;
// nothing checks that it matches the exported function.
template <typename F>
void Bind(F*& slot, const char* module, const char* name) {
  HMODULE m = ::GetModuleHandleA(module);
  slot = m == nullptr ? nullptr : reinterpret_cast<F*>(::GetProcAddress(m, name));
}

// The names are looked up exactly as spelled, so a slot and its string must be changed together.
// The Process32First, Process32Next and Module32First entries without a W are the ANSI forms,
// which Layer9x uses; the W entries serve LayerNT.
void BindOptionalFunctions() {
  OptionalFunctions& o = g_optional;
  Bind(o.SHGetFileInfoW, "shell32", "SHGetFileInfoW");
  Bind(o.SHGetPathFromIDListW, "shell32", "SHGetPathFromIDListW");
  Bind(o.Shell_NotifyIconW, "shell32", "Shell_NotifyIconW");
  Bind(o.VerQueryValueW, "version", "VerQueryValueW");
  Bind(o.GetFileVersionInfoSizeW, "version", "GetFileVersionInfoSizeW");
  Bind(o.GetFileVersionInfoW, "version", "GetFileVersionInfoW");
  Bind(o.Process32FirstW, "kernel32", "Process32FirstW");
  Bind(o.Process32NextW, "kernel32", "Process32NextW");
  Bind(o.Module32FirstW, "kernel32", "Module32FirstW");
  Bind(o.Process32First, "kernel32", "Process32First");
  Bind(o.Process32Next, "kernel32", "Process32Next");
  Bind(o.Module32First, "kernel32", "Module32First");
  Bind(o.Wow64DisableWow64FsRedirection, "kernel32", "Wow64DisableWow64FsRedirection");
  Bind(o.Wow64RevertWow64FsRedirection, "kernel32", "Wow64RevertWow64FsRedirection");
  Bind(o.GetNativeSystemInfo, "kernel32", "GetNativeSystemInfo");
  Bind(o.CredWriteW, "advapi32", "CredWriteW");
  Bind(o.CredReadW, "advapi32", "CredReadW");
  Bind(o.CredDeleteW, "advapi32", "CredDeleteW");
  Bind(o.CredFree, "advapi32", "CredFree");
  Bind(o.CredEnumerateW, "advapi32", "CredEnumerateW");
  Bind(o.CredMarshalCredentialW, "advapi32", "CredMarshalCredentialW");
  Bind(o.CredUnmarshalCredentialW, "advapi32", "CredUnmarshalCredentialW");
  Bind(o.RegDeleteKeyExW, "advapi32", "RegDeleteKeyExW");
}

// An ANSI function of a module the program already has, looked up when the
// slot is called: the shell's ANSI forms, like its wide ones, are there only
// in a program that carries the shell.
template <typename F>
F ModuleExport(const char* module, const char* name) {
  // Looking the module up again at each call costs a little but follows a library that was loaded
  // after start-up, which the table filled by Bind does not.
  HMODULE m = ::GetModuleHandleA(module);
  return m == nullptr ? nullptr : reinterpret_cast<F>(::GetProcAddress(m, name));
}

// A function of the drawing library (the fonts of gdi32, the file choosers
// of comdlg32), found through its system module when the slot is called: a
// program without windows does not carry that library, and its slots then
// answer as unserved ones.
#define DRAWING_FUNCTION(module, name) ModuleExport<decltype(&::name)>(module, #name)

// The sizes of the narrow start-up and shell records of the 32-bit programs.
constexpr DWORD kNarrowStartupSize = 68;
constexpr DWORD kNarrowShellRecordSize = 60;
// The ANSI non-client metrics as Windows before Vista has them, without the
// padded border width.
constexpr UINT kNarrowNonClientMetricsSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
// The count behind 340: ten four-byte members, the size field among them, make 40, and five
// LOGFONTA records of 60 bytes make 300.
static_assert(kNarrowNonClientMetricsSize == 340);

// A wide argument in the ANSI code page, in a heap buffer of 3n + 1 bytes
// that lives for the call; a null text stays null.
class AnsiText {
 public:
  // A UTF-16 unit takes at most three bytes, as in UTF-8, hence 3n + 1 with the terminator. For
  // "ab" n is 2, the buffer has 7 bytes, and 3 units are converted, so that the terminator comes
  // over with the text. The buffer is zero-filled, which leaves an empty text if the conversion
  // fails.
  explicit AnsiText(LPCWSTR text) {
    if (text == nullptr) return;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    buffer_ = std::make_unique<char[]>(3 * n + 1);
    ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n + 1), buffer_.get(), static_cast<int>(3 * n + 1),
                          nullptr, nullptr);
  }
  // The pointer belongs to this object and is null for a null text. Keep the AnsiText in a named
  // variable that lives until the ANSI call has returned.
  LPCSTR get() const { return buffer_.get(); }

 private:
  std::unique_ptr<char[]> buffer_;
};

// Converts the first `size` bytes of `narrow` to wide text in `wide` (room
// for `capacity` units), stopping after a zero byte if one comes earlier.
void WidenInto(const char* narrow, DWORD size, LPWSTR wide, DWORD capacity) {
  // Nothing is written for a size or capacity of 0, so the caller's buffer keeps what it had.
  if (size == 0 || capacity == 0) return;
  const void* zero = std::memchr(narrow, 0, size);
  // The zero byte is counted in, which is how the terminator reaches the wide text: "C:" in a
  // 260-byte buffer has its zero at offset 2, so 3 bytes are converted. When there is no zero
  // within the size, or the capacity cuts the text, the result carries no terminator.
  DWORD n = zero != nullptr ? static_cast<DWORD>(static_cast<const char*>(zero) - narrow) + 1 : size;
  if (n > capacity) n = capacity;
  ::MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(n), wide, static_cast<int>(capacity));
}


// A fixed character array of a wide record into its narrow twin, bounded by
// the array sizes and always terminated.
void NarrowInto(const WCHAR* wide, int wide_size, char* narrow, int narrow_size) {
  // A text longer than the narrow array is cut to it (the code page has a
  // byte a character), not refused whole.
  int n = 0;
  while (n < wide_size && n < narrow_size - 1 && wide[n] != 0) ++n;
  // A length of 0 is kept from WideCharToMultiByte, which treats it as an error; an empty text and
  // a failed conversion both end as an empty string.
  int written = n == 0 ? 0 : ::WideCharToMultiByte(CP_ACP, 0, wide, n, narrow, narrow_size - 1, nullptr, nullptr);
  narrow[written > 0 ? written : 0] = 0;
}

// A whole narrow text of the ANSI code page, widened; none for null.
std::u16string WidenedText(LPCSTR narrow) {
  if (narrow == nullptr) return {};
  const int n = static_cast<int>(std::strlen(narrow));
  // Sized by the byte count, which is enough because a code page character of one or more bytes
  // does not become more units than it has bytes.
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, narrow, n, wide.data(), n);
  return wide;
}

// A font's description with its face name (32 characters) in the other form.
void NarrowLogFont(const LOGFONTW& wide, LOGFONTA* narrow) {
  narrow->lfHeight = wide.lfHeight;
  narrow->lfWidth = wide.lfWidth;
  narrow->lfEscapement = wide.lfEscapement;
  narrow->lfOrientation = wide.lfOrientation;
  narrow->lfWeight = wide.lfWeight;
  narrow->lfItalic = wide.lfItalic;
  narrow->lfUnderline = wide.lfUnderline;
  narrow->lfStrikeOut = wide.lfStrikeOut;
  narrow->lfCharSet = wide.lfCharSet;
  narrow->lfOutPrecision = wide.lfOutPrecision;
  narrow->lfClipPrecision = wide.lfClipPrecision;
  narrow->lfQuality = wide.lfQuality;
  narrow->lfPitchAndFamily = wide.lfPitchAndFamily;
  NarrowInto(wide.lfFaceName, 32, narrow->lfFaceName, 32);
}

// The way back from NarrowLogFont; a member added to one of the two belongs in the other as well,
// or a font would change on its way through the layer.
void WidenLogFont(const LOGFONTA& narrow, LOGFONTW* wide) {
  wide->lfHeight = narrow.lfHeight;
  wide->lfWidth = narrow.lfWidth;
  wide->lfEscapement = narrow.lfEscapement;
  wide->lfOrientation = narrow.lfOrientation;
  wide->lfWeight = narrow.lfWeight;
  wide->lfItalic = narrow.lfItalic;
  wide->lfUnderline = narrow.lfUnderline;
  wide->lfStrikeOut = narrow.lfStrikeOut;
  wide->lfCharSet = narrow.lfCharSet;
  wide->lfOutPrecision = narrow.lfOutPrecision;
  wide->lfClipPrecision = narrow.lfClipPrecision;
  wide->lfQuality = narrow.lfQuality;
  wide->lfPitchAndFamily = narrow.lfPitchAndFamily;
  WidenInto(narrow.lfFaceName, 32, wide->lfFaceName, 32);
}

// The text metrics hold single characters as bytes of the code page, and these have to be
// converted, not just widened as numbers: in code page 1252 byte 0x80 is the euro sign, U+20AC. A
// byte that cannot be converted on its own gives 0.
WCHAR WidenChar(BYTE c) {
  const char narrow = static_cast<char>(c);
  WCHAR wide = 0;
  ::MultiByteToWideChar(CP_ACP, 0, &narrow, 1, &wide, 1);
  return wide;
}

// The four character members go through WidenChar; the rest are measurements and flags that are
// the same in both records.
void WidenTextMetrics(const TEXTMETRICA& narrow, TEXTMETRICW* wide) {
  wide->tmHeight = narrow.tmHeight;
  wide->tmAscent = narrow.tmAscent;
  wide->tmDescent = narrow.tmDescent;
  wide->tmInternalLeading = narrow.tmInternalLeading;
  wide->tmExternalLeading = narrow.tmExternalLeading;
  wide->tmAveCharWidth = narrow.tmAveCharWidth;
  wide->tmMaxCharWidth = narrow.tmMaxCharWidth;
  wide->tmWeight = narrow.tmWeight;
  wide->tmOverhang = narrow.tmOverhang;
  wide->tmDigitizedAspectX = narrow.tmDigitizedAspectX;
  wide->tmDigitizedAspectY = narrow.tmDigitizedAspectY;
  wide->tmFirstChar = WidenChar(narrow.tmFirstChar);
  wide->tmLastChar = WidenChar(narrow.tmLastChar);
  wide->tmDefaultChar = WidenChar(narrow.tmDefaultChar);
  wide->tmBreakChar = WidenChar(narrow.tmBreakChar);
  wide->tmItalic = narrow.tmItalic;
  wide->tmUnderlined = narrow.tmUnderlined;
  wide->tmStruckOut = narrow.tmStruckOut;
  wide->tmPitchAndFamily = narrow.tmPitchAndFamily;
  wide->tmCharSet = narrow.tmCharSet;
}

// The fixed name arrays of a find record, bounded by their sizes both ways.
void WidenFindData(const WIN32_FIND_DATAA& narrow, LPWIN32_FIND_DATAW wide) {
  // A null record is let through, since FindFirstFileW passes the caller's pointer on unchecked.
  if (wide == nullptr) return;
  wide->dwFileAttributes = narrow.dwFileAttributes;
  wide->ftCreationTime = narrow.ftCreationTime;
  wide->ftLastAccessTime = narrow.ftLastAccessTime;
  wide->ftLastWriteTime = narrow.ftLastWriteTime;
  wide->nFileSizeHigh = narrow.nFileSizeHigh;
  wide->nFileSizeLow = narrow.nFileSizeLow;
  wide->dwReserved0 = narrow.dwReserved0;
  wide->dwReserved1 = narrow.dwReserved1;
  WidenInto(narrow.cFileName, sizeof narrow.cFileName, wide->cFileName, MAX_PATH);
  // The short name has 14 places in both records, the length of an 8.3 name with its dot and
  // terminator, rounded up to an even number.
  WidenInto(narrow.cAlternateFileName, sizeof narrow.cAlternateFileName, wide->cAlternateFileName, 14);
}

// Rule 2 for a text-out function: the ANSI function writes into a narrow
// buffer of the caller's size; when its result says the text fitted (above
// 0 and below the size) the text is widened into the caller's buffer. The
// ANSI result is returned as it is.
template <typename Result, typename Call>
Result WithNarrowBuffer(LPWSTR wide, DWORD size, Call ansi) {
  std::unique_ptr<char[]> narrow;
  if (wide != nullptr && size > 0) narrow = std::make_unique<char[]>(size);
  Result result = ansi(narrow.get(), narrow ? size : 0);
  if (narrow && result > 0 && static_cast<DWORD>(result) < size) WidenInto(narrow.get(), size, wide, size);
  return result;
}

// The user's and the machine's names: the size in and out through a pointer,
// the text widened after a successful call.
template <typename Call>
BOOL WithNarrowCountedBuffer(LPWSTR wide, LPDWORD size, Call ansi) {
  if (size == nullptr) return ansi(nullptr, nullptr);
  std::unique_ptr<char[]> narrow;
  if (wide != nullptr && *size > 0) narrow = std::make_unique<char[]>(*size);
  // Kept before the call, because the ANSI function overwrites the size with the length of the
  // name, and WidenInto needs the room the buffers really have.
  const DWORD capacity = *size;
  BOOL ok = ansi(narrow.get(), size);
  if (ok && narrow) WidenInto(narrow.get(), capacity, wide, capacity);
  return ok;
}

// The locale and format functions: no narrow buffer for a size of 0 or less;
// the counted bytes widened when both the result and the size are positive.
template <typename Call>
int WithNarrowNlsBuffer(LPWSTR wide, int size, Call ansi, bool wide_count) {
  if (wide == nullptr || size <= 0) return ansi(nullptr, size);
  auto narrow = std::make_unique<char[]>(static_cast<std::size_t>(size));
  int result = ansi(narrow.get(), size);
  if (result <= 0) return result;
  int widened = ::MultiByteToWideChar(CP_ACP, 0, narrow.get(), result, wide, size);
  return wide_count ? widened : result;
}

// The registry types whose data is text and so changes size between the two forms. REG_MULTI_SZ
// holds several zero-terminated strings, so its data has to be converted by length and not up to
// the first zero.
bool IsTextValue(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Used for Process32NextW, where the record goes in as well as out. The size member is set to that
// of the narrow record, not copied, since the ANSI function checks it.
void NarrowProcessEntry(const PROCESSENTRY32W& wide, PROCESSENTRY32* narrow) {
  narrow->dwSize = sizeof *narrow;
  narrow->cntUsage = wide.cntUsage;
  narrow->th32ProcessID = wide.th32ProcessID;
  narrow->th32DefaultHeapID = wide.th32DefaultHeapID;
  narrow->th32ModuleID = wide.th32ModuleID;
  narrow->cntThreads = wide.cntThreads;
  narrow->th32ParentProcessID = wide.th32ParentProcessID;
  narrow->pcPriClassBase = wide.pcPriClassBase;
  narrow->dwFlags = wide.dwFlags;
  ::WideCharToMultiByte(CP_ACP, 0, wide.szExeFile, -1, narrow->szExeFile, MAX_PATH, nullptr, nullptr);
  // WideCharToMultiByte leaves no terminator when the name does not fit, so the last byte is set
  // by hand.
  narrow->szExeFile[MAX_PATH - 1] = 0;
}

// The size member of the wide record is left as the caller set it, so the same record can be
// passed to the next call.
void WidenProcessEntry(const PROCESSENTRY32& narrow, PROCESSENTRY32W* wide) {
  wide->cntUsage = narrow.cntUsage;
  wide->th32ProcessID = narrow.th32ProcessID;
  wide->th32DefaultHeapID = narrow.th32DefaultHeapID;
  wide->th32ModuleID = narrow.th32ModuleID;
  wide->cntThreads = narrow.cntThreads;
  wide->th32ParentProcessID = narrow.th32ParentProcessID;
  wide->pcPriClassBase = narrow.pcPriClassBase;
  wide->dwFlags = narrow.dwFlags;
  WidenInto(narrow.szExeFile, MAX_PATH, wide->szExeFile, MAX_PATH);
}

}  // namespace

// Gives the table as StartUnicodeLayer last filled it. Unlike GetLayer, this call does not start
// the layer itself.
const OptionalFunctions& Optional() { return g_optional; }

// May be called again: the functions are bound anew and the old layer is replaced, which makes
// pointers from earlier GetLayer calls invalid.
void StartUnicodeLayer() {
  std::lock_guard lock(g_layer_mutex);
  // Binding comes before the layer is created, because the slots of the new layer read the table
  // without checking whether it has been filled.
  BindOptionalFunctions();
  delete g_layer;
  // GetVersion has its top bit set on the Windows 95 family and clear on NT, so a value below
  // 0x80000000 selects the wide functions.
  g_layer = ::GetVersion() < 0x80000000u ? new LayerNT() : new Layer9x();
}

// Deleting a null pointer does nothing, so a second stop is harmless; a later GetLayer starts the
// layer again. The table of optional functions keeps its entries.
void StopUnicodeLayer() {
  std::lock_guard lock(g_layer_mutex);
  delete g_layer;
  g_layer = nullptr;
}

LayerNT* GetLayer() {
  {
    // The lock is held in a block of its own and released before StartUnicodeLayer, which takes
    // the same mutex; keeping it would block the thread on itself.
    std::lock_guard lock(g_layer_mutex);
    if (g_layer != nullptr) return g_layer;
  }
  StartUnicodeLayer();
  std::lock_guard lock(g_layer_mutex);
  return g_layer;
}

// A plain function for callers that do not handle the layer object; going through GetLayer, it
// also starts the layer if need be.
UINT LayerGetTempFileName(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name) {
  return GetLayer()->GetTempFileNameW(path, prefix, unique, name);
}

BOOL LayerDeleteFile(LPCWSTR path) { return GetLayer()->DeleteFileW(path); }

// The object behind a LayerNT pointer may be a Layer9x, so the delete in Start and Stop relies on
// this destructor being virtual.
LayerNT::~LayerNT() = default;

// --- LayerNT: the wide functions ---------------------------------------------

HANDLE LayerNT::CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE template_file) {
  return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
}

DWORD LayerNT::FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                              DWORD size, void* arguments) {
  return ::FormatMessageW(flags, source, message_id, language_id, buffer, size, arguments);
}

DWORD LayerNT::GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  return ::GetModuleFileNameW(module, buffer, size);
}

BOOL LayerNT::WriteConsoleW(HANDLE console, const void* buffer, DWORD count, LPDWORD written, LPVOID reserved) {
  return ::WriteConsoleW(console, buffer, count, written, reserved);
}

DWORD LayerNT::GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  return ::GetEnvironmentVariableW(name, buffer, size);
}

BOOL LayerNT::SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) { return ::SetEnvironmentVariableW(name, value); }

// The optional functions, called without a test when bound; a function
// this Windows does not export answers ERROR_CALL_NOT_IMPLEMENTED.
DWORD_PTR LayerNT::SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
  // The value after Unserved is what the real function gives on failure, here 0, so a caller that
  // checks only the result still takes the right branch.
  if (g_optional.SHGetFileInfoW == nullptr) return Unserved<DWORD_PTR>(0);
  return g_optional.SHGetFileInfoW(path, attributes, info, size, flags);
}

BOOL LayerNT::SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (g_optional.SHGetPathFromIDListW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.SHGetPathFromIDListW(list, path);
}

BOOL LayerNT::Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (g_optional.Shell_NotifyIconW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.Shell_NotifyIconW(message, data);
}

BOOL LayerNT::Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  if (g_optional.Process32FirstW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.Process32FirstW(snapshot, entry);
}

BOOL LayerNT::Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  if (g_optional.Process32NextW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.Process32NextW(snapshot, entry);
}

BOOL LayerNT::Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  if (g_optional.Module32FirstW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.Module32FirstW(snapshot, entry);
}

DWORD LayerNT::GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (g_optional.GetFileVersionInfoSizeW == nullptr) return Unserved<DWORD>(0);
  return g_optional.GetFileVersionInfoSizeW(file, handle);
}

BOOL LayerNT::GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) {
  if (g_optional.GetFileVersionInfoW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.GetFileVersionInfoW(file, handle, size, data);
}

BOOL LayerNT::VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT size) {
  if (g_optional.VerQueryValueW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.VerQueryValueW(block, sub_block, value, size);
}

BOOL LayerNT::CredWriteW(PCREDENTIALW credential, DWORD flags) {
  if (g_optional.CredWriteW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.CredWriteW(credential, flags);
}

BOOL LayerNT::CredReadW(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* credential) {
  if (g_optional.CredReadW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.CredReadW(target, type, flags, credential);
}

BOOL LayerNT::CredDeleteW(LPCWSTR target, DWORD type, DWORD flags) {
  if (g_optional.CredDeleteW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.CredDeleteW(target, type, flags);
}

void LayerNT::CredFree(PVOID buffer) {
  // Returning a void expression sets the last error and leaves in one statement. Without the
  // function there is nothing the layer could release.
  if (g_optional.CredFree == nullptr) return Unserved();
  g_optional.CredFree(buffer);
}

BOOL LayerNT::CredEnumerateW(LPCWSTR filter, DWORD flags, DWORD* count, PCREDENTIALW** credentials) {
  if (g_optional.CredEnumerateW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.CredEnumerateW(filter, flags, count, credentials);
}

BOOL LayerNT::CredMarshalCredentialW(CRED_MARSHAL_TYPE type, PVOID credential, LPWSTR* marshaled) {
  if (g_optional.CredMarshalCredentialW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.CredMarshalCredentialW(type, credential, marshaled);
}

BOOL LayerNT::CredUnmarshalCredentialW(LPCWSTR marshaled, PCRED_MARSHAL_TYPE type, PVOID* credential) {
  if (g_optional.CredUnmarshalCredentialW == nullptr) return Unserved<BOOL>(FALSE);
  return g_optional.CredUnmarshalCredentialW(marshaled, type, credential);
}

// Without RegDeleteKeyExW (before XP x64) the key is deleted in the default
// view; the view bits are dropped.
LONG LayerNT::RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM access, DWORD reserved) {
  // The last error plays no part here, as registry functions return their error code directly.
  if (g_optional.RegDeleteKeyExW != nullptr) return g_optional.RegDeleteKeyExW(key, subkey, access, reserved);
  // The unqualified name calls the layer's own RegDeleteKeyW and not the global function. The
  // access argument, which chooses the 32-bit or 64-bit view, has no place in that call.
  return RegDeleteKeyW(key, subkey);
}

BOOL LayerNT::Wow64DisableWow64FsRedirection(PVOID* old_value) {
  // Unlike the slots that use Unserved, this one and its counterpart below return FALSE and leave
  // the last error as it was. A Windows without the function has no redirection that could be
  // switched off.
  if (g_optional.Wow64DisableWow64FsRedirection == nullptr) return FALSE;
  return g_optional.Wow64DisableWow64FsRedirection(old_value);
}

BOOL LayerNT::Wow64RevertWow64FsRedirection(PVOID old_value) {
  if (g_optional.Wow64RevertWow64FsRedirection == nullptr) return FALSE;
  return g_optional.Wow64RevertWow64FsRedirection(old_value);
}

void LayerNT::GetNativeSystemInfo(LPSYSTEM_INFO info) {
  // Falls back to GetSystemInfo, which fills the same record. On a Windows without the native form
  // there is no emulated view of the processor to tell apart from the real one.
  if (g_optional.GetNativeSystemInfo != nullptr) return g_optional.GetNativeSystemInfo(info);
  ::GetSystemInfo(info);
}

// --- Layer9x: the ANSI functions with conversions ------------------------------

HANDLE Layer9x::CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE template_file) {
  // The pattern of most ANSI slots: a named AnsiText per text argument keeps the narrow copy alive
  // until the call returns, and the remaining arguments pass unchanged.
  AnsiText narrow(name);
  return ::CreateFileA(narrow.get(), access, share, security, disposition, flags, template_file);
}

// Always through an allocated narrow buffer, without insert arguments. The
// wide result is terminated, and a caller's buffer too small for it fails
// instead of being overrun.
DWORD Layer9x::FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                              DWORD size, void* arguments) {
  Unused(arguments);
  LPSTR narrow = nullptr;
  // With the allocating flag FormatMessageA expects the address of a pointer where the buffer
  // would be, hence the cast of &narrow. The system picks the size, so the message length is known
  // before the caller's buffer is touched. The narrow text has to be released with LocalFree on
  // each way out below this point.
  DWORD count = ::FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, message_id, language_id,
                                 reinterpret_cast<LPSTR>(&narrow), 0, nullptr);
  if (count == 0) return 0;
  LPWSTR target = buffer;
  // The caller asked for an allocated buffer too, so its buffer argument is the address of a
  // pointer. The wide copy comes from LocalAlloc because callers of FormatMessageW release it with
  // LocalFree; the extra unit is for the terminator.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    target = static_cast<LPWSTR>(::LocalAlloc(LMEM_FIXED, (static_cast<SIZE_T>(count) + 1) * sizeof(WCHAR)));
    if (target == nullptr) {
      ::LocalFree(narrow);
      return 0;
    }
    *reinterpret_cast<LPWSTR*>(buffer) = target;
  } else if (buffer == nullptr || size < count + 1) {
    ::LocalFree(narrow);
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    // A message of 5 characters needs a size of 6: with a size of 5 the call ends here with
    // ERROR_INSUFFICIENT_BUFFER and nothing is written.
    return 0;
  }
  ::MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(count), target, static_cast<int>(count));
  // The conversion was given the length without the terminator, so the zero is added here; both
  // ways of getting the target have room for it.
  target[count] = 0;
  ::LocalFree(narrow);
  return count;
}

DWORD Layer9x::GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  // A size of 0 still allocates one byte, though the ANSI function is then given a null pointer.
  auto narrow = std::make_unique<char[]>(size == 0 ? 1 : size);
  DWORD result = ::GetModuleFileNameA(module, size == 0 ? nullptr : narrow.get(), size);
  if (result > 0) WidenInto(narrow.get(), size, buffer, size);
  return result;
}

// Moving through the ANSI MoveFileA covers what Windows 9x can do; a
// replacing or delayed move cannot be done there and fails.
BOOL Layer9x::MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  // Clearing the permitted bit must leave nothing: flags of 0 or 2 go on, while 1 (replace) or 3
  // leaves 1 and is refused. A null target, which means deletion at the next start, is refused as
  // well.
  if ((flags & ~kMoveFileCopyAllowed) != 0 || to == nullptr) return Unserved<BOOL>(FALSE);
  return MoveFileW(from, to);
}

BOOL Layer9x::WriteConsoleW(HANDLE console, const void* buffer, DWORD count, LPDWORD written, LPVOID reserved) {
  std::string narrow(2 * static_cast<std::size_t>(count), '\0');
  int n = 0;
  if (buffer != nullptr && count > 0) {
    // Converted to the console's output code page and not to CP_ACP, because the console reads the
    // bytes it is given in that code page, and on many systems the two differ.
    n = ::WideCharToMultiByte(::GetConsoleOutputCP(), 0, static_cast<LPCWSTR>(buffer), static_cast<int>(count),
                              narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
  }
  // A text that could not be converted fails here, before anything reaches the console. A null
  // buffer goes on with a count of 0 and is left to the ANSI function.
  if (n <= 0 && buffer != nullptr) return FALSE;
  return ::WriteConsoleA(console, narrow.data(), static_cast<DWORD>(n), written, reserved);
}

// Only a successful call is widened (a short buffer holds nothing yet).
DWORD Layer9x::GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  AnsiText narrow_name(name);
  // The lambda brings the function's own argument order into the (buffer, size) form that
  // WithNarrowBuffer calls.
  return WithNarrowBuffer<DWORD>(buffer, size, [&](LPSTR narrow, DWORD n) {
    return ::GetEnvironmentVariableA(narrow_name.get(), narrow, n);
  });
}

BOOL Layer9x::SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  // A null value stays null through AnsiText, and that matters here: null removes the variable,
  // while an empty text is a value.
  AnsiText narrow_name(name), narrow_value(value);
  return ::SetEnvironmentVariableA(narrow_name.get(), narrow_value.get());
}

BOOL Layer9x::FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  if (data == nullptr) return ::FindNextFileA(find, nullptr);
  WIN32_FIND_DATAA narrow{};
  platform::NarrowFindData(*data, &narrow);
  // On failure, such as the end of the listing, the caller's record is left as it was.
  if (!::FindNextFileA(find, &narrow)) return FALSE;
  WidenFindData(narrow, data);
  return TRUE;
}

HANDLE Layer9x::FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  AnsiText narrow_pattern(pattern);
  WIN32_FIND_DATAA narrow{};
  HANDLE find = ::FindFirstFileA(narrow_pattern.get(), data == nullptr ? nullptr : &narrow);
  // The record holds a find result only when the handle is valid; otherwise the caller's data
  // stays untouched.
  if (find != INVALID_HANDLE_VALUE) WidenFindData(narrow, data);
  return find;
}

UINT Layer9x::GetDriveTypeW(LPCWSTR root) {
  AnsiText narrow(root);
  return ::GetDriveTypeA(narrow.get());
}

BOOL Layer9x::CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  AnsiText narrow(path);
  return ::CreateDirectoryA(narrow.get(), security);
}

BOOL Layer9x::RemoveDirectoryW(LPCWSTR path) {
  AnsiText narrow(path);
  return ::RemoveDirectoryA(narrow.get());
}

DWORD Layer9x::GetFileAttributesW(LPCWSTR path) {
  AnsiText narrow(path);
  return ::GetFileAttributesA(narrow.get());
}

BOOL Layer9x::SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  AnsiText narrow(path);
  return ::SetFileAttributesA(narrow.get(), attributes);
}

BOOL Layer9x::DeleteFileW(LPCWSTR path) {
  AnsiText narrow(path);
  return ::DeleteFileA(narrow.get());
}

BOOL Layer9x::CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  AnsiText narrow_from(from), narrow_to(to);
  return ::CopyFileA(narrow_from.get(), narrow_to.get(), fail_if_exists);
}

BOOL Layer9x::MoveFileW(LPCWSTR from, LPCWSTR to) {
  AnsiText narrow_from(from), narrow_to(to);
  return ::MoveFileA(narrow_from.get(), narrow_to.get());
}

// Tool help through the ANSI functions bound at start-up.
BOOL Layer9x::Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  // The order of the checks counts: the binding first, since the next line already calls through
  // it, and then the null entry, which is left to the ANSI function to refuse.
  if (g_optional.Process32First == nullptr) return Unserved<BOOL>(FALSE);
  if (entry == nullptr) return g_optional.Process32First(snapshot, nullptr);
  PROCESSENTRY32 narrow{};
  // Tool help refuses a record whose size member is not set, so it has to be filled in before the
  // call.
  narrow.dwSize = sizeof narrow;
  if (!g_optional.Process32First(snapshot, &narrow)) return FALSE;
  WidenProcessEntry(narrow, entry);
  return TRUE;
}

BOOL Layer9x::Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  if (g_optional.Process32Next == nullptr) return Unserved<BOOL>(FALSE);
  if (entry == nullptr) return g_optional.Process32Next(snapshot, nullptr);
  PROCESSENTRY32 narrow{};
  // The caller's entry goes in converted, with the narrow size set by NarrowProcessEntry, so the
  // ANSI function starts from the record of the step before.
  NarrowProcessEntry(*entry, &narrow);
  if (!g_optional.Process32Next(snapshot, &narrow)) return FALSE;
  WidenProcessEntry(narrow, entry);
  return TRUE;
}

BOOL Layer9x::Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  if (g_optional.Module32First == nullptr) return Unserved<BOOL>(FALSE);
  if (entry == nullptr) return g_optional.Module32First(snapshot, nullptr);
  MODULEENTRY32 narrow{};
  narrow.dwSize = sizeof narrow;
  if (!g_optional.Module32First(snapshot, &narrow)) return FALSE;
  // Member by member, leaving out the size, which keeps the value the caller gave its wide record.
  entry->th32ModuleID = narrow.th32ModuleID;
  entry->th32ProcessID = narrow.th32ProcessID;
  entry->GlblcntUsage = narrow.GlblcntUsage;
  entry->ProccntUsage = narrow.ProccntUsage;
  entry->modBaseAddr = narrow.modBaseAddr;
  entry->modBaseSize = narrow.modBaseSize;
  entry->hModule = narrow.hModule;
  // The name and path arrays have the same number of places in both records, so neither text is
  // cut on the way.
  WidenInto(narrow.szModule, MAX_MODULE_NAME32 + 1, entry->szModule, MAX_MODULE_NAME32 + 1);
  WidenInto(narrow.szExePath, MAX_PATH, entry->szExePath, MAX_PATH);
  return TRUE;
}

// The narrow record's strings are widened once into buffers of the layer
// that stay valid for the process, as the record's own strings do.
void Layer9x::GetStartupInfoW(LPSTARTUPINFOW startup) {
  if (startup == nullptr) return;
  STARTUPINFOA narrow{};
  narrow.cb = sizeof narrow;
  ::GetStartupInfoA(&narrow);
  // Initialised on the first call and then kept: the caller receives pointers into these strings,
  // so they must not be locals that end with the call, nor be changed by a later one.
  static const std::u16string desktop = WidenedText(narrow.lpDesktop);
  static const std::u16string title = WidenedText(narrow.lpTitle);
  startup->cb = sizeof *startup;
  startup->lpReserved = nullptr;
  // Null in the narrow record stays null; WidenedText alone would turn it into an empty string,
  // which is a different answer.
  startup->lpDesktop = narrow.lpDesktop != nullptr ? const_cast<LPWSTR>(desktop.c_str()) : nullptr;
  startup->lpTitle = narrow.lpTitle != nullptr ? const_cast<LPWSTR>(title.c_str()) : nullptr;
  startup->dwX = narrow.dwX;
  startup->dwY = narrow.dwY;
  startup->dwXSize = narrow.dwXSize;
  startup->dwYSize = narrow.dwYSize;
  startup->dwXCountChars = narrow.dwXCountChars;
  startup->dwYCountChars = narrow.dwYCountChars;
  startup->dwFillAttribute = narrow.dwFillAttribute;
  startup->dwFlags = narrow.dwFlags;
  startup->wShowWindow = narrow.wShowWindow;
  // The reserved block and its size are cleared together, so nobody reads a block that was not
  // passed on.
  startup->cbReserved2 = 0;
  startup->lpReserved2 = nullptr;
  startup->hStdInput = narrow.hStdInput;
  startup->hStdOutput = narrow.hStdOutput;
  startup->hStdError = narrow.hStdError;
}

// The record in its ANSI form of the Windows 2000 shell: the tip (64
// characters) with NIF_TIP, the balloon text (256) and title (64) with
// NIF_INFO, the other members copied.
BOOL Layer9x::Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAW data) {
  if (data == nullptr) return ::Shell_NotifyIconA(message, nullptr);
  NOTIFYICONDATAA narrow{};
  // The size tells the shell which version of the record it gets, and so which members it may
  // read.
  narrow.cbSize = NOTIFYICONDATAA_V2_SIZE;
  narrow.hWnd = data->hWnd;
  narrow.uID = data->uID;
  narrow.uFlags = data->uFlags;
  narrow.uCallbackMessage = data->uCallbackMessage;
  narrow.hIcon = data->hIcon;
  narrow.dwState = data->dwState;
  narrow.dwStateMask = data->dwStateMask;
  narrow.uTimeout = data->uTimeout;
  narrow.dwInfoFlags = data->dwInfoFlags;
  // The text arrays are read only under the flag that declares them valid. Without it the caller
  // may have left them unset, and the narrow ones stay zero.
  if (data->uFlags & NIF_TIP) NarrowInto(data->szTip, 64, narrow.szTip, 64);
  if (data->uFlags & NIF_INFO) {
    NarrowInto(data->szInfo, 256, narrow.szInfo, 256);
    NarrowInto(data->szInfoTitle, 64, narrow.szInfoTitle, 64);
  }
  return ::Shell_NotifyIconA(message, &narrow);
}

// --- LayerNT: windows, messages, menus and clipboard formats ---

ATOM LayerNT::RegisterClassExW(const WNDCLASSEXW* window_class) { return ::RegisterClassExW(window_class); }

LRESULT LayerNT::DefWindowProcW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::DefWindowProcW(window, message, w, l);
}

LONG LayerNT::GetWindowLongW(HWND window, int index) { return ::GetWindowLongW(window, index); }

LONG LayerNT::SetWindowLongW(HWND window, int index, LONG value) { return ::SetWindowLongW(window, index, value); }

LRESULT LayerNT::SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::SendMessageW(window, message, w, l);
}

BOOL LayerNT::SendNotifyMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::SendNotifyMessageW(window, message, w, l);
}

BOOL LayerNT::PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::PostMessageW(window, message, w, l);
}

HWND LayerNT::CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                         LPARAM init) {
  return ::CreateDialogIndirectParamW(instance, dialog, parent, procedure, init);
}

BOOL LayerNT::PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  return ::PeekMessageW(message, window, first, last, remove);
}

LRESULT LayerNT::DispatchMessageW(const MSG* message) { return ::DispatchMessageW(message); }

UINT LayerNT::RegisterClipboardFormatW(LPCWSTR name) { return ::RegisterClipboardFormatW(name); }

int LayerNT::GetClipboardFormatNameW(UINT format, LPWSTR name, int size) {
  return ::GetClipboardFormatNameW(format, name, size);
}

BOOL LayerNT::FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) { return ::FindNextFileW(find, data); }

HANDLE LayerNT::FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) { return ::FindFirstFileW(pattern, data); }

DWORD LayerNT::GetCurrentDirectoryW(DWORD size, LPWSTR buffer) { return ::GetCurrentDirectoryW(size, buffer); }

BOOL LayerNT::SetCurrentDirectoryW(LPCWSTR path) { return ::SetCurrentDirectoryW(path); }

BOOL LayerNT::AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) {
  return ::AppendMenuW(menu, flags, id, item);
}

BOOL LayerNT::ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item) {
  return ::ModifyMenuW(menu, position, flags, id, item);
}

DWORD LayerNT::GetTempPathW(DWORD size, LPWSTR buffer) { return ::GetTempPathW(size, buffer); }

UINT LayerNT::GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name) {
  return ::GetTempFileNameW(path, prefix, unique, name);
}

DWORD LayerNT::GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) { return ::GetLogicalDriveStringsW(size, buffer); }

UINT LayerNT::GetDriveTypeW(LPCWSTR root) { return ::GetDriveTypeW(root); }

UINT LayerNT::GetSystemDirectoryW(LPWSTR buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }

UINT LayerNT::GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); }

DWORD LayerNT::GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size) {
  return ::GetShortPathNameW(long_path, short_path, size);
}

BOOL LayerNT::CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return ::CreateDirectoryW(path, security);
}

BOOL LayerNT::RemoveDirectoryW(LPCWSTR path) { return ::RemoveDirectoryW(path); }

DWORD LayerNT::GetFileAttributesW(LPCWSTR path) { return ::GetFileAttributesW(path); }

BOOL LayerNT::SetFileAttributesW(LPCWSTR path, DWORD attributes) { return ::SetFileAttributesW(path, attributes); }

BOOL LayerNT::DeleteFileW(LPCWSTR path) { return ::DeleteFileW(path); }

BOOL LayerNT::CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) { return ::CopyFileW(from, to, fail_if_exists); }

BOOL LayerNT::MoveFileW(LPCWSTR from, LPCWSTR to) { return ::MoveFileW(from, to); }

BOOL LayerNT::MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) { return ::MoveFileExW(from, to, flags); }

DWORD LayerNT::GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  return ::GetFullPathNameW(path, size, buffer, file_part);
}

BOOL LayerNT::SetWindowTextW(HWND window, LPCWSTR text) { return ::SetWindowTextW(window, text); }

void LayerNT::OutputDebugStringW(LPCWSTR text) { ::OutputDebugStringW(text); }

LONG LayerNT::RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  return ::RegOpenKeyExW(key, subkey, options, access, result);
}

LONG LayerNT::RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR class_name, DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  return ::RegCreateKeyExW(key, subkey, reserved, class_name, options, access, security, result, disposition);
}

LONG LayerNT::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR class_name, LPDWORD class_size, PFILETIME last_write) {
  return ::RegEnumKeyExW(key, index, name, name_size, reserved, class_name, class_size, last_write);
}

LONG LayerNT::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  return ::RegEnumValueW(key, index, name, name_size, reserved, type, data, data_size);
}

LONG LayerNT::RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  return ::RegDeleteKeyW(key, subkey);
}

LONG LayerNT::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  return ::RegSetValueExW(key, name, reserved, type, data, size);
}

LONG LayerNT::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return ::RegQueryValueExW(key, name, reserved, type, data, size);
}

LONG LayerNT::RegDeleteValueW(HKEY key, LPCWSTR name) {
  return ::RegDeleteValueW(key, name);
}

BOOL LayerNT::SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT win_ini) {
  return ::SystemParametersInfoW(action, param, data, win_ini);
}

HFONT LayerNT::CreateFontIndirectW(const LOGFONTW* font) {
  // Looked up at each call through the DRAWING_FUNCTION macro, whose decltype gives the pointer
  // the type of the declared function. The name is also turned into the string for the lookup, so
  // it has to match the export.
  auto create = DRAWING_FUNCTION("gdi32", CreateFontIndirectW);
  return create != nullptr ? create(font) : Unserved<HFONT>(nullptr);
}

BOOL LayerNT::GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  auto get = DRAWING_FUNCTION("gdi32", GetTextMetricsW);
  return get != nullptr ? get(dc, metrics) : Unserved<BOOL>(FALSE);
}

int LayerNT::EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM param, DWORD flags) {
  auto enumerate = DRAWING_FUNCTION("gdi32", EnumFontFamiliesExW);
  return enumerate != nullptr ? enumerate(dc, font, procedure, param, flags) : Unserved<int>(0);
}

DWORD LayerNT::ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  return ::ExpandEnvironmentStringsW(source, destination, size);
}

BOOL LayerNT::GetOpenFileNameW(LPOPENFILENAMEW dialog) {
  auto run = DRAWING_FUNCTION("comdlg32", GetOpenFileNameW);
  return run != nullptr ? run(dialog) : Unserved<BOOL>(FALSE);
}

BOOL LayerNT::GetSaveFileNameW(LPOPENFILENAMEW dialog) {
  auto run = DRAWING_FUNCTION("comdlg32", GetSaveFileNameW);
  return run != nullptr ? run(dialog) : Unserved<BOOL>(FALSE);
}

SHORT LayerNT::VkKeyScanW(WCHAR c) { return ::VkKeyScanW(c); }

SHORT LayerNT::VkKeyScanExW(WCHAR c, HKL layout) { return ::VkKeyScanExW(c, layout); }

BOOL LayerNT::WinHelpW(HWND window, LPCWSTR help_file, UINT command, ULONG_PTR data) {
  return ::WinHelpW(window, help_file, command, data);
}

HMODULE LayerNT::LoadLibraryW(LPCWSTR name) { return ::LoadLibraryW(name); }

HMODULE LayerNT::LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) { return ::LoadLibraryExW(name, file, flags); }

BOOL LayerNT::CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  return ::CreateProcessW(application, command_line, process_security, thread_security, inherit_handles, flags,
                          environment, directory, startup, information);
}

void LayerNT::GetStartupInfoW(LPSTARTUPINFOW startup) { ::GetStartupInfoW(startup); }

BOOL LayerNT::GetUserNameW(LPWSTR buffer, LPDWORD size) { return ::GetUserNameW(buffer, size); }

BOOL LayerNT::GetComputerNameW(LPWSTR buffer, LPDWORD size) { return ::GetComputerNameW(buffer, size); }

BOOL LayerNT::SetComputerNameW(LPCWSTR name) { return ::SetComputerNameW(name); }

int LayerNT::GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
  return ::GetLocaleInfoW(locale, type, buffer, size);
}

int LayerNT::GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size) {
  return ::GetTimeFormatW(locale, flags, time, format, buffer, size);
}

int LayerNT::GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size) {
  return ::GetDateFormatW(locale, flags, date, format, buffer, size);
}

int LayerNT::GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR buffer,
                              int size) {
  return ::GetNumberFormatW(locale, flags, value, format, buffer, size);
}

HINSTANCE LayerNT::ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  return ::ShellExecuteW(window, verb, file, parameters, directory, show);
}

BOOL LayerNT::ShellExecuteExW(SHELLEXECUTEINFOW* info) { return ::ShellExecuteExW(info); }

// --- Layer9x: paths, registry, environment, user and locale ---

DWORD Layer9x::GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  // GetCurrentDirectoryA takes the size first, while WithNarrowBuffer hands over the buffer first;
  // the lambda swaps them. The same goes for GetTempPathA below.
  return WithNarrowBuffer<DWORD>(buffer, size, [](LPSTR narrow, DWORD n) { return ::GetCurrentDirectoryA(n, narrow); });
}

BOOL Layer9x::SetCurrentDirectoryW(LPCWSTR path) {
  AnsiText narrow(path);
  return ::SetCurrentDirectoryA(narrow.get());
}

DWORD Layer9x::GetTempPathW(DWORD size, LPWSTR buffer) {
  return WithNarrowBuffer<DWORD>(buffer, size, [](LPSTR narrow, DWORD n) { return ::GetTempPathA(n, narrow); });
}

UINT Layer9x::GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name) {
  AnsiText narrow_path(path), narrow_prefix(prefix);
  // MAX_PATH bytes because GetTempFileName has no size argument and expects a buffer of that
  // length; the caller's wide buffer needs the same room.
  char narrow[MAX_PATH] = {};
  UINT result = ::GetTempFileNameA(narrow_path.get(), narrow_prefix.get(), unique, name == nullptr ? nullptr : narrow);
  if (result != 0 && name != nullptr) {
    std::u16string wide(std::strlen(narrow), u'\0');
    ::MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(wide.size()), wide.data(), static_cast<int>(wide.size()));
    // One unit more than the size is copied: c_str() guarantees the terminator behind the text.
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, name);
  }
  return result;
}

// The whole list is widened, its drives and their terminators: the rule's
// stop at the first zero would keep only the first drive.
DWORD Layer9x::GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  std::unique_ptr<char[]> narrow;
  if (buffer != nullptr && size > 0) narrow = std::make_unique<char[]>(size);
  DWORD result = ::GetLogicalDriveStringsA(narrow ? size : 0, narrow.get());
  // The result leaves out the zero that ends the list. For drives A: and C: it is 8, two texts of
  // three characters with a zero each, and result + 1 = 9 bytes are converted so the closing zero
  // comes along. A result not below the size is the room needed, and nothing is written.
  if (narrow && result > 0 && result < size) {
    ::MultiByteToWideChar(CP_ACP, 0, narrow.get(), static_cast<int>(result + 1), buffer, static_cast<int>(size));
  }
  return result;
}

UINT Layer9x::GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return WithNarrowBuffer<UINT>(buffer, size, [](LPSTR narrow, DWORD n) { return ::GetSystemDirectoryA(narrow, n); });
}

UINT Layer9x::GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return WithNarrowBuffer<UINT>(buffer, size, [](LPSTR narrow, DWORD n) { return ::GetWindowsDirectoryA(narrow, n); });
}

DWORD Layer9x::GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size) {
  AnsiText narrow_path(long_path);
  return WithNarrowBuffer<DWORD>(short_path, size, [&](LPSTR narrow, DWORD n) {
    return ::GetShortPathNameA(narrow_path.get(), narrow, n);
  });
}

DWORD Layer9x::GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  AnsiText narrow_path(path);
  LPSTR narrow_part = nullptr;
  // GetFullPathNameA points narrow_part into the narrow buffer, which means nothing to the caller.
  // The start of that buffer is remembered so that the position can be carried over as an offset.
  LPSTR narrow_base = nullptr;
  DWORD result = WithNarrowBuffer<DWORD>(buffer, size, [&](LPSTR narrow, DWORD n) {
    narrow_base = narrow;
    return ::GetFullPathNameA(narrow_path.get(), n, narrow, &narrow_part);
  });
  if (file_part != nullptr) {
    // One unit per byte of the code page: the last component starts at the
    // same place in the wide result.
    *file_part = result > 0 && result < size && narrow_part != nullptr ? buffer + (narrow_part - narrow_base) : nullptr;
  }
  return result;
}

LONG Layer9x::RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  AnsiText narrow(subkey);
  return ::RegOpenKeyExA(key, narrow.get(), options, access, result);
}

LONG Layer9x::RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR class_name, DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  // RegCreateKeyExA takes the class name as a non-const pointer, so the constness of the converted
  // copy is cast away.
  AnsiText narrow(subkey), narrow_class(class_name);
  return ::RegCreateKeyExA(key, narrow.get(), reserved, const_cast<LPSTR>(narrow_class.get()), options, access, security,
                           result, disposition);
}

// The counts are characters both ways, as the wide function has them (the
// code page has one byte per character).
LONG Layer9x::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR class_name, LPDWORD class_size, PFILETIME last_write) {
  // The name and its size are needed for the allocation that follows, so null is refused before
  // either is read.
  if (name == nullptr || name_size == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  auto narrow_name = std::make_unique<char[]>(*name_size + 1);
  std::unique_ptr<char[]> narrow_class;
  if (class_name != nullptr && class_size != nullptr) narrow_class = std::make_unique<char[]>(*class_size + 1);
  // The counts go in through copies. If the call fails, for example with ERROR_MORE_DATA or at the
  // end of the keys, the caller's sizes and buffers stay as they were.
  DWORD n = *name_size, c = class_size != nullptr ? *class_size : 0;
  LONG rc = ::RegEnumKeyExA(key, index, narrow_name.get(), &n, reserved, narrow_class.get(),
                            narrow_class ? &c : nullptr, last_write);
  if (rc != ERROR_SUCCESS) return rc;
  // The count that comes back leaves out the terminator, so n + 1 bytes are widened: a key named
  // "Soft" returns 4, and 5 bytes are converted. The name size must still be the caller's room at
  // this point, which is why it is updated afterwards.
  WidenInto(narrow_name.get(), n + 1, name, *name_size);
  *name_size = n;
  if (narrow_class) {
    WidenInto(narrow_class.get(), c + 1, class_name, *class_size);
    *class_size = c;
  }
  return rc;
}

LONG Layer9x::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  if (name == nullptr || name_size == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  auto narrow_name = std::make_unique<char[]>(*name_size + 1);
  std::unique_ptr<BYTE[]> narrow_data;
  if (data != nullptr && data_size != nullptr) narrow_data = std::make_unique<BYTE[]>(*data_size);
  // The type is received in a variable of the layer's own, because it is needed below to tell text
  // from bytes even when the caller passed no type pointer.
  DWORD n = *name_size, d = data_size != nullptr ? *data_size : 0, value_type = 0;
  LONG rc = ::RegEnumValueA(key, index, narrow_name.get(), &n, reserved, &value_type, narrow_data.get(),
                            data_size != nullptr ? &d : nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  WidenInto(narrow_name.get(), n + 1, name, *name_size);
  *name_size = n;
  if (type != nullptr) *type = value_type;
  if (data_size == nullptr) return rc;
  // Data that is not text is copied byte for byte with its size unchanged; widening it would
  // destroy it.
  if (!IsTextValue(value_type)) {
    if (narrow_data) std::memcpy(data, narrow_data.get(), d);
    *data_size = d;
    return rc;
  }
  if (narrow_data) {
    if (*data_size < 2 * d) return 1;
    ::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(narrow_data.get()), static_cast<int>(d),
                          reinterpret_cast<LPWSTR>(data), static_cast<int>(d));
  }
  *data_size = 2 * d;
  return rc;
}

LONG Layer9x::RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  AnsiText narrow(subkey);
  return ::RegDeleteKeyA(key, narrow.get());
}

// The three text types are converted (their terminators with them), so an
// expandable or multi-string value is stored as text too.
LONG Layer9x::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  AnsiText narrow_name(name);
  // Binary data needs no conversion, and null data is left to the ANSI function with the size as
  // given.
  if (!IsTextValue(type) || data == nullptr) return ::RegSetValueExA(key, narrow_name.get(), reserved, type, data, size);
  // The size counts bytes and the conversion counts units, so it is halved; an odd last byte is
  // dropped.
  const int units = static_cast<int>(size / 2);
  std::string narrow(2 * static_cast<std::size_t>(units) + 1, '\0');
  // Zero units skip the conversion, which would report an error for a length of 0, and store an
  // empty value. The text "ab" with its terminator comes in as 6 bytes, makes 3 units and is
  // stored as 3 bytes.
  int n = units == 0 ? 0
                     : ::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(data), units, narrow.data(),
                                             static_cast<int>(narrow.size()), nullptr, nullptr);
  return ::RegSetValueExA(key, narrow_name.get(), reserved, type, reinterpret_cast<const BYTE*>(narrow.data()),
                          static_cast<DWORD>(n));
}

// The value is read into a buffer of the layer and a text value widened into
// the caller's only when twice its bytes fit there; a caller that did not say
// it expects text still cannot be overrun.
LONG Layer9x::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  AnsiText narrow_name(name);
  // Data without a size gives no room to go by, so it is refused before the size is read for the
  // allocation.
  if (data != nullptr && size == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  std::unique_ptr<BYTE[]> narrow;
  if (data != nullptr) narrow = std::make_unique<BYTE[]>(*size);
  DWORD n = size != nullptr ? *size : 0, value_type = 0;
  LONG rc = ::RegQueryValueExA(key, narrow_name.get(), reserved, &value_type, narrow.get(), size != nullptr ? &n : nullptr);
  // ERROR_MORE_DATA goes on, because the caller still has to learn the type and the size it needs;
  // other errors leave both untouched.
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return rc;
  if (type != nullptr) *type = value_type;
  if (size == nullptr) return rc;
  // Saved before the size is overwritten with the length needed, as the test further down compares
  // the two.
  const DWORD room = *size;
  const bool text = IsTextValue(value_type);
  *size = text ? 2 * n : n;
  // A query without a buffer ends here with the size filled in: for text it is twice the ANSI
  // bytes, so a caller that allocates that much will have enough room.
  if (rc != ERROR_SUCCESS || data == nullptr) return rc;
  if (!text) {
    std::memcpy(data, narrow.get(), n);
    return rc;
  }
  // The narrow read can succeed where the wide text does not fit. The value "ab" has 3 bytes with
  // its terminator; a caller with 4 bytes of room passes the ANSI call, but 6 are needed, so it
  // gets ERROR_MORE_DATA and a size of 6.
  if (room < 2 * n) return static_cast<LONG>(ERROR_MORE_DATA);
  if (n > 0) {
    ::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(narrow.get()), static_cast<int>(n),
                          reinterpret_cast<LPWSTR>(data), static_cast<int>(n));
  }
  return rc;
}

LONG Layer9x::RegDeleteValueW(HKEY key, LPCWSTR name) {
  AnsiText narrow(name);
  return ::RegDeleteValueA(key, narrow.get());
}

// The count includes the terminator: the text fitted when the count is not
// above the size.
DWORD Layer9x::ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  AnsiText narrow_source(source);
  std::unique_ptr<char[]> narrow;
  if (destination != nullptr && size > 0) narrow = std::make_unique<char[]>(size);
  DWORD result = ::ExpandEnvironmentStringsA(narrow_source.get(), narrow.get(), narrow ? size : 0);
  // Up to and including the size, unlike in WithNarrowBuffer: a text of 4 characters returns 5 and
  // fits a size of 5 exactly. That difference is why the shared helper is not used here.
  if (narrow && result > 0 && result <= size) WidenInto(narrow.get(), size, destination, size);
  return result;
}

HMODULE Layer9x::LoadLibraryW(LPCWSTR name) {
  AnsiText narrow(name);
  return ::LoadLibraryA(narrow.get());
}

BOOL Layer9x::CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  if (startup == nullptr) return ::CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, information);
  // These copies, like the two below, are named locals because the narrow start-up record and the
  // call hold bare pointers to them.
  AnsiText narrow_application(application), narrow_line(command_line), narrow_directory(directory);
  AnsiText narrow_desktop(startup->lpDesktop), narrow_title(startup->lpTitle);
  // The command line may be written to by the callee, as on Windows: a copy
  // of the layer's own.
  std::string line = narrow_line.get() != nullptr ? narrow_line.get() : "";
  STARTUPINFOA narrow{};
  narrow.cb = kNarrowStartupSize;
  narrow.lpDesktop = const_cast<LPSTR>(narrow_desktop.get());
  narrow.lpTitle = const_cast<LPSTR>(narrow_title.get());
  narrow.dwX = startup->dwX;
  narrow.dwY = startup->dwY;
  narrow.dwXSize = startup->dwXSize;
  narrow.dwYSize = startup->dwYSize;
  narrow.dwXCountChars = startup->dwXCountChars;
  narrow.dwYCountChars = startup->dwYCountChars;
  narrow.dwFillAttribute = startup->dwFillAttribute;
  narrow.dwFlags = startup->dwFlags;
  narrow.wShowWindow = startup->wShowWindow;
  narrow.hStdInput = startup->hStdInput;
  narrow.hStdOutput = startup->hStdOutput;
  narrow.hStdError = startup->hStdError;
  // A null command line stays null and does not become the empty copy, as Windows then uses the
  // application name instead. The environment block passes unconverted, so its form has to agree
  // with the flags.
  return ::CreateProcessA(narrow_application.get(), command_line != nullptr ? line.data() : nullptr, process_security,
                          thread_security, inherit_handles, flags, environment, narrow_directory.get(), &narrow,
                          information);
}

HMODULE Layer9x::LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  AnsiText narrow(name);
  return ::LoadLibraryExA(narrow.get(), file, flags);
}

BOOL Layer9x::GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  return WithNarrowCountedBuffer(buffer, size, [](LPSTR narrow, LPDWORD n) { return ::GetComputerNameA(narrow, n); });
}

BOOL Layer9x::GetUserNameW(LPWSTR buffer, LPDWORD size) {
  return WithNarrowCountedBuffer(buffer, size, [](LPSTR narrow, LPDWORD n) { return ::GetUserNameA(narrow, n); });
}

int Layer9x::GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
  // The ANSI count is returned here, while the time, date and number slots return the count of
  // units written.
  return WithNarrowNlsBuffer(buffer, size, [&](LPSTR narrow, int n) { return ::GetLocaleInfoA(locale, type, narrow, n); },
                             false);
}

int Layer9x::GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size) {
  // Null stays null, which asks the system for the locale's own picture; an empty text would not
  // mean the same.
  AnsiText picture(format);
  return WithNarrowNlsBuffer(
      buffer, size, [&](LPSTR narrow, int n) { return ::GetTimeFormatA(locale, flags, time, picture.get(), narrow, n); },
      true);
}

int Layer9x::GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size) {
  AnsiText picture(format);
  return WithNarrowNlsBuffer(
      buffer, size, [&](LPSTR narrow, int n) { return ::GetDateFormatA(locale, flags, date, picture.get(), narrow, n); },
      true);
}

HINSTANCE Layer9x::ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                 INT show) {
  AnsiText narrow_verb(verb), narrow_file(file), narrow_parameters(parameters), narrow_directory(directory);
  return ::ShellExecuteA(window, narrow_verb.get(), narrow_file.get(), narrow_parameters.get(), narrow_directory.get(),
                         show);
}

BOOL Layer9x::ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr) return ::ShellExecuteExA(nullptr);
  // The class member is meaningful only under this mask bit. Without it the member may hold
  // anything, and reading it as text could fault.
  const bool with_class = (info->fMask & SEE_MASK_CLASSNAME) != 0;
  AnsiText verb(info->lpVerb), file(info->lpFile), parameters(info->lpParameters), directory(info->lpDirectory),
      class_name(with_class ? info->lpClass : nullptr);
  SHELLEXECUTEINFOA narrow{};
  narrow.cbSize = kNarrowShellRecordSize;
  narrow.fMask = info->fMask;
  narrow.hwnd = info->hwnd;
  narrow.lpVerb = verb.get();
  narrow.lpFile = file.get();
  narrow.lpParameters = parameters.get();
  narrow.lpDirectory = directory.get();
  narrow.nShow = info->nShow;
  // The item list is binary and the same in both forms, so the pointer passes as it is.
  narrow.lpIDList = info->lpIDList;
  narrow.lpClass = class_name.get();
  narrow.hkeyClass = info->hkeyClass;
  narrow.dwHotKey = info->dwHotKey;
  narrow.hIcon = info->hIcon;
  BOOL ok = ::ShellExecuteExA(&narrow);
  // Copied back whether or not the call worked: hInstApp also carries the shell's error value
  // after a failure.
  info->hInstApp = narrow.hInstApp;
  info->hProcess = narrow.hProcess;
  return ok;
}

// An item list passes as it is; the record is converted both ways.
DWORD_PTR Layer9x::SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
  // With SHGFI_PIDL the path argument is really a pointer to an item list, and reading it as a
  // string would be meaningless.
  const bool list = (flags & SHGFI_PIDL) != 0;
  AnsiText narrow_path(list ? nullptr : path);
  LPCSTR ansi_path = list ? reinterpret_cast<LPCSTR>(path) : narrow_path.get();
  if (info == nullptr) return ::SHGetFileInfoA(ansi_path, attributes, nullptr, size, flags);
  SHFILEINFOA narrow{};
  narrow.hIcon = info->hIcon;
  narrow.iIcon = info->iIcon;
  narrow.dwAttributes = info->dwAttributes;
  // The names go in as well, so the narrow record starts out with the same contents as the
  // caller's.
  NarrowInto(info->szDisplayName, MAX_PATH, narrow.szDisplayName, MAX_PATH);
  NarrowInto(info->szTypeName, 80, narrow.szTypeName, 80);
  // A record the caller gave short stays short for the ANSI function.
  const UINT narrow_size = size < sizeof *info ? size : static_cast<UINT>(sizeof narrow);
  DWORD_PTR result = ::SHGetFileInfoA(ansi_path, attributes, &narrow, narrow_size, flags);
  // A result of 0 is failure, and the caller's record then keeps its old contents.
  if (result == 0) return result;
  info->hIcon = narrow.hIcon;
  info->iIcon = narrow.iIcon;
  info->dwAttributes = narrow.dwAttributes;
  WidenInto(narrow.szDisplayName, MAX_PATH, info->szDisplayName, MAX_PATH);
  WidenInto(narrow.szTypeName, 80, info->szTypeName, 80);
  return result;
}

BOOL Layer9x::SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  auto ansi = ModuleExport<BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, LPSTR)>("shell32", "SHGetPathFromIDListA");
  if (ansi == nullptr) return Unserved<BOOL>(FALSE);
  char narrow[MAX_PATH] = {};
  // The function takes no size and expects MAX_PATH places, which is what the local array offers;
  // the caller's buffer has to offer as many units.
  BOOL ok = ansi(list, path == nullptr ? nullptr : narrow);
  if (ok && path != nullptr) WidenInto(narrow, MAX_PATH, path, MAX_PATH);
  return ok;
}

// The block and the values found in it are as the ANSI functions give them:
// string values come back as ANSI text.
DWORD Layer9x::GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  AnsiText narrow(file);
  return ::GetFileVersionInfoSizeA(narrow.get(), handle);
}

BOOL Layer9x::GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) {
  AnsiText narrow(file);
  return ::GetFileVersionInfoA(narrow.get(), handle, size, data);
}

BOOL Layer9x::VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT size) {
  AnsiText narrow(sub_block);
  // The value pointer points into the caller's version block, so it stays valid as long as the
  // block does and must not be freed on its own.
  return ::VerQueryValueA(block, narrow.get(), value, size);
}

// --- Layer9x: windows, messages, menus and clipboard formats ---

ATOM Layer9x::RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (window_class == nullptr) return ::RegisterClassExA(nullptr);
  // Menu and class names above 0xFFFF are text; at or below, a resource
  // number or an atom that passes as it is.
  auto is_text = [](LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) > 0xFFFF; };
  // A resource number or atom must not be handed to AnsiText, which would read memory at that
  // small address; null falls on the same side of the test.
  AnsiText menu(is_text(window_class->lpszMenuName) ? window_class->lpszMenuName : nullptr);
  AnsiText name(is_text(window_class->lpszClassName) ? window_class->lpszClassName : nullptr);
  WNDCLASSEXA narrow{};
  narrow.cbSize = sizeof narrow;
  narrow.style = window_class->style;
  // The window procedure passes as it is. Since the class is registered through the ANSI function,
  // Windows calls the procedure with ANSI text in its messages.
  narrow.lpfnWndProc = window_class->lpfnWndProc;
  narrow.cbClsExtra = window_class->cbClsExtra;
  narrow.cbWndExtra = window_class->cbWndExtra;
  narrow.hInstance = window_class->hInstance;
  narrow.hIcon = window_class->hIcon;
  narrow.hCursor = window_class->hCursor;
  narrow.hbrBackground = window_class->hbrBackground;
  narrow.hIconSm = window_class->hIconSm;
  // The same test as above picks between the converted name and the original value; the two have
  // to stay in step.
  narrow.lpszMenuName = is_text(window_class->lpszMenuName) ? menu.get()
                                                             : reinterpret_cast<LPCSTR>(window_class->lpszMenuName);
  narrow.lpszClassName = is_text(window_class->lpszClassName)
                             ? name.get()
                             : reinterpret_cast<LPCSTR>(window_class->lpszClassName);
  return ::RegisterClassExA(&narrow);
}

LRESULT Layer9x::DefWindowProcW(HWND window, UINT message, WPARAM w, LPARAM l) {
  // In this and the other message slots the parameters pass unchanged: text that a message points
  // to is not converted here.
  return ::DefWindowProcA(window, message, w, l);
}

LONG Layer9x::GetWindowLongW(HWND window, int index) { return ::GetWindowLongA(window, index); }

LONG Layer9x::SetWindowLongW(HWND window, int index, LONG value) { return ::SetWindowLongA(window, index, value); }

LRESULT Layer9x::SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::SendMessageA(window, message, w, l);
}

BOOL Layer9x::SendNotifyMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::SendNotifyMessageA(window, message, w, l);
}

BOOL Layer9x::PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::PostMessageA(window, message, w, l);
}

HWND Layer9x::CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                         LPARAM init) {
  // The template needs no conversion, because Win32 dialog templates store their strings in
  // Unicode for both forms of the function.
  return ::CreateDialogIndirectParamA(instance, dialog, parent, procedure, init);
}

BOOL Layer9x::PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  return ::PeekMessageA(message, window, first, last, remove);
}

LRESULT Layer9x::DispatchMessageW(const MSG* message) { return ::DispatchMessageA(message); }

UINT Layer9x::RegisterClipboardFormatW(LPCWSTR name) {
  AnsiText narrow(name);
  return ::RegisterClipboardFormatA(narrow.get());
}

// The widened text is the count of bytes the ANSI function returned.
int Layer9x::GetClipboardFormatNameW(UINT format, LPWSTR name, int size) {
  if (name == nullptr || size <= 0) return ::GetClipboardFormatNameA(format, nullptr, size);
  auto narrow = std::make_unique<char[]>(static_cast<std::size_t>(size));
  int count = ::GetClipboardFormatNameA(format, narrow.get(), size);
  if (count <= 0) return count;
  int widened = ::MultiByteToWideChar(CP_ACP, 0, narrow.get(), count, name, size);
  // The count returned leaves out the terminator, so the conversion writes none and it is added
  // here, in the last place of the buffer if the text fills it.
  name[widened < size ? widened : size - 1] = 0;
  return count;
}

// Only a text item is converted: a bitmap handle, an owner-drawn item's
// value and a separator's (ignored) item pass as they are.
BOOL Layer9x::AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) {
  const bool text = (flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR)) == 0;
  // Null when the item is not text, so that a bitmap handle or an application value is never read
  // as a string.
  AnsiText narrow(text ? item : nullptr);
  return ::AppendMenuA(menu, flags, id, text ? narrow.get() : reinterpret_cast<LPCSTR>(item));
}

BOOL Layer9x::ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item) {
  // The same three flags as in AppendMenuW decide whether the item is text; a change to one
  // belongs in both.
  const bool text = (flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR)) == 0;
  AnsiText narrow(text ? item : nullptr);
  return ::ModifyMenuA(menu, position, flags, id, text ? narrow.get() : reinterpret_cast<LPCSTR>(item));
}

BOOL Layer9x::SetWindowTextW(HWND window, LPCWSTR text) {
  AnsiText narrow(text);
  return ::SetWindowTextA(window, narrow.get());
}

// The value and the format's separators are converted.
int Layer9x::GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR buffer,
                              int size) {
  AnsiText narrow_value(value);
  // A null format means the locale's own rules; its separators may then not be read, and null is
  // passed on in place of the narrow record below.
  AnsiText decimal(format != nullptr ? format->lpDecimalSep : nullptr);
  AnsiText thousand(format != nullptr ? format->lpThousandSep : nullptr);
  NUMBERFMTA narrow_format{};
  if (format != nullptr) {
    narrow_format.NumDigits = format->NumDigits;
    narrow_format.LeadingZero = format->LeadingZero;
    narrow_format.Grouping = format->Grouping;
    narrow_format.lpDecimalSep = const_cast<LPSTR>(decimal.get());
    narrow_format.lpThousandSep = const_cast<LPSTR>(thousand.get());
    narrow_format.NegativeOrder = format->NegativeOrder;
  }
  return WithNarrowNlsBuffer(
      buffer, size,
      [&](LPSTR narrow, int n) {
        return ::GetNumberFormatA(locale, flags, narrow_value.get(), format != nullptr ? &narrow_format : nullptr,
                                  narrow, n);
      },
      true);
}

void Layer9x::OutputDebugStringW(LPCWSTR text) {
  // Null stays null, and characters the code page lacks appear as its substitute character.
  AnsiText narrow(text);
  ::OutputDebugStringA(narrow.get());
}

BOOL Layer9x::WinHelpW(HWND window, LPCWSTR help_file, UINT command, ULONG_PTR data) {
  AnsiText narrow(help_file);
  return ::WinHelpA(window, narrow.get(), command, data);
}

BOOL Layer9x::SetComputerNameW(LPCWSTR name) {
  AnsiText narrow(name);
  return ::SetComputerNameA(narrow.get());
}

// Only the non-client metrics carry text (five fonts); every other action's
// arguments pass as they are.
BOOL Layer9x::SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT win_ini) {
  if (action != SPI_GETNONCLIENTMETRICS || data == nullptr) return ::SystemParametersInfoA(action, param, data, win_ini);
  NONCLIENTMETRICSA narrow{};
  // Without the padded border member, as a Windows of the older kind refuses a record whose size
  // it does not know. The size is given twice, here and as the parameter of the call, so the
  // caller's own param is not used.
  narrow.cbSize = kNarrowNonClientMetricsSize;
  if (!::SystemParametersInfoA(action, kNarrowNonClientMetricsSize, &narrow, win_ini)) return FALSE;
  // The record size of the caller's wide record is not touched, and neither is its padded border
  // width.
  auto* wide = static_cast<NONCLIENTMETRICSW*>(data);
  wide->iBorderWidth = narrow.iBorderWidth;
  wide->iScrollWidth = narrow.iScrollWidth;
  wide->iScrollHeight = narrow.iScrollHeight;
  wide->iCaptionWidth = narrow.iCaptionWidth;
  wide->iCaptionHeight = narrow.iCaptionHeight;
  WidenLogFont(narrow.lfCaptionFont, &wide->lfCaptionFont);
  wide->iSmCaptionWidth = narrow.iSmCaptionWidth;
  wide->iSmCaptionHeight = narrow.iSmCaptionHeight;
  WidenLogFont(narrow.lfSmCaptionFont, &wide->lfSmCaptionFont);
  wide->iMenuWidth = narrow.iMenuWidth;
  wide->iMenuHeight = narrow.iMenuHeight;
  WidenLogFont(narrow.lfMenuFont, &wide->lfMenuFont);
  WidenLogFont(narrow.lfStatusFont, &wide->lfStatusFont);
  WidenLogFont(narrow.lfMessageFont, &wide->lfMessageFont);
  return TRUE;
}

// The character in at most two bytes of the code page; the ANSI function
// takes the first (code page 1252 has one byte a character).
SHORT Layer9x::VkKeyScanW(WCHAR c) {
  CHAR bytes[2] = {};
  // A character that cannot be converted answers -1, the value the function itself gives when no
  // key produces the character.
  if (::WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, 2, nullptr, nullptr) < 1) return -1;
  return ::VkKeyScanA(bytes[0]);
}

SHORT Layer9x::VkKeyScanExW(WCHAR c, HKL layout) {
  CHAR bytes[2] = {};
  if (::WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, 2, nullptr, nullptr) < 1) return -1;
  return ::VkKeyScanExA(bytes[0], layout);
}

HFONT Layer9x::CreateFontIndirectW(const LOGFONTW* font) {
  auto create = DRAWING_FUNCTION("gdi32", CreateFontIndirectA);
  if (create == nullptr) return Unserved<HFONT>(nullptr);
  // Null is left to the ANSI function to answer, since NarrowLogFont would read through the
  // pointer.
  if (font == nullptr) return create(nullptr);
  LOGFONTA narrow{};
  NarrowLogFont(*font, &narrow);
  return create(&narrow);
}

BOOL Layer9x::GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  auto get = DRAWING_FUNCTION("gdi32", GetTextMetricsA);
  if (get == nullptr) return Unserved<BOOL>(FALSE);
  if (metrics == nullptr) return get(dc, nullptr);
  TEXTMETRICA narrow{};
  // Metrics are widened only after success, so a failed call leaves the caller's record alone.
  if (!get(dc, &narrow)) return FALSE;
  WidenTextMetrics(narrow, metrics);
  return TRUE;
}

namespace {

// The caller's callback and value, reached from the ANSI enumeration.
struct FontEnumeration {
  FONTENUMPROCW procedure;
  // Handed to the procedure in place of the address that travels through the ANSI enumeration, so
  // the caller's callback sees exactly what it passed in.
  LPARAM param;
};

// The ANSI function hands each font as the extended records its LOGFONT and
// TEXTMETRIC begin with; they are widened whole, so a callback that reads
// the full name or the font signature finds them too.
int CALLBACK WidenFontEnumeration(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM param) {
  const auto* enumeration = reinterpret_cast<const FontEnumeration*>(param);
  // Built anew for each font on the stack of this call; the caller's procedure has to copy what it
  // wants to keep.
  ENUMLOGFONTEXW wide_font{};
  NEWTEXTMETRICEXW wide_metrics{};
  if (font != nullptr) {
    const auto* narrow = reinterpret_cast<const ENUMLOGFONTEXA*>(font);
    WidenLogFont(narrow->elfLogFont, &wide_font.elfLogFont);
    WidenInto(reinterpret_cast<const char*>(narrow->elfFullName), LF_FULLFACESIZE, wide_font.elfFullName,
              LF_FULLFACESIZE);
    WidenInto(reinterpret_cast<const char*>(narrow->elfStyle), 32, wide_font.elfStyle, 32);
    WidenInto(reinterpret_cast<const char*>(narrow->elfScript), 32, wide_font.elfScript, 32);
  }
  if (metrics != nullptr) {
    const auto* narrow = reinterpret_cast<const NEWTEXTMETRICEXA*>(metrics);
    // Only the leading part is an ordinary text metric with characters to convert. The extra
    // members after it are numbers, and the font signature is a set of bits, so they are copied.
    WidenTextMetrics(narrow->ntmTm.tm, &wide_metrics.ntmTm.tm);
    wide_metrics.ntmTm.ntmFlags = narrow->ntmTm.ntmFlags;
    wide_metrics.ntmTm.ntmSizeEM = narrow->ntmTm.ntmSizeEM;
    wide_metrics.ntmTm.ntmCellHeight = narrow->ntmTm.ntmCellHeight;
    wide_metrics.ntmTm.ntmAvgWidth = narrow->ntmTm.ntmAvgWidth;
    wide_metrics.ntmFontSig = narrow->ntmFontSig;
  }
  // The procedure's result goes back unchanged, which lets it end the enumeration by returning 0.
  return enumeration->procedure(font != nullptr ? &wide_font.elfLogFont : nullptr,
                                metrics != nullptr ? &wide_metrics.ntmTm.tm : nullptr, type, enumeration->param);
}

}  // namespace

int Layer9x::EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM param, DWORD flags) {
  auto enumerate = DRAWING_FUNCTION("gdi32", EnumFontFamiliesExA);
  if (enumerate == nullptr) return Unserved<int>(0);
  LOGFONTA narrow{};
  if (font != nullptr) NarrowLogFont(*font, &narrow);
  // Without a procedure nothing is put in between: the null goes to the ANSI function, where
  // WidenFontEnumeration would have called through it.
  if (procedure == nullptr) return enumerate(dc, font != nullptr ? &narrow : nullptr, nullptr, param, flags);
  // A local is enough, because the enumeration calls back before it returns and its address is not
  // kept afterwards.
  FontEnumeration enumeration{procedure, param};
  return enumerate(dc, font != nullptr ? &narrow : nullptr, WidenFontEnumeration, reinterpret_cast<LPARAM>(&enumeration),
                   flags);
}


namespace {

// The units of a list of texts ended by an empty one (a dialog's filter),
// both terminators included, within `limit` units.
std::size_t ListUnits(LPCWSTR list, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit) {
    // Two zeros in a row end the list. For the units A, 0, B, 0, 0 the zero at 1 is followed by B
    // and passed over, the one at 3 is followed by another, and the result is 5. At the limit a
    // single zero also counts as the end, and the next unit is not read.
    if (list[n] == 0 && (n + 1 >= limit || list[n + 1] == 0)) return std::min(n + 2, limit);
    ++n;
  }
  return n;
}

// A wide list of texts in the code page, in a buffer of the layer.
std::string NarrowList(LPCWSTR list, std::size_t units) {
  // Two bytes are allowed for each unit, and the string is then cut to what the conversion wrote.
  std::string narrow(2 * units + 2, '\0');
  if (units > 0) {
    int n = ::WideCharToMultiByte(CP_ACP, 0, list, static_cast<int>(units), narrow.data(),
                                  static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  }
  // Two zeros are added whatever the conversion gave, so even an empty or unterminated list ends
  // the way the dialog expects.
  narrow.append(2, '\0');
  return narrow;
}

// A text field that may hold a resource number instead (template names).
LPCSTR TextOrNumber(LPCWSTR text, const AnsiText& narrow) {
  // Values up to 0xFFFF, null among them, go through as they are. The AnsiText has to be made from
  // TextOnly of the same text, so that a number is never read as an address.
  return reinterpret_cast<std::uintptr_t>(text) <= 0xFFFF ? reinterpret_cast<LPCSTR>(text) : narrow.get();
}

LPCWSTR TextOnly(LPCWSTR text) { return reinterpret_cast<std::uintptr_t>(text) <= 0xFFFF ? nullptr : text; }

// The file dialogs through the ANSI record: the filter list, custom filter,
// file and file title converted in, and the last three back; the initial
// folder, title, default extension and template name one way.
BOOL RunAnsiFileDialog(LPOPENFILENAMEW dialog, BOOL(WINAPI* ansi)(LPOPENFILENAMEA)) {
  if (dialog == nullptr) return ansi(nullptr);
  OPENFILENAMEA narrow{};
  // The size names the version of the record, so each known wide size is exchanged for its ANSI
  // counterpart. Any other size becomes 0, which the dialog function refuses.
  narrow.lStructSize = dialog->lStructSize == sizeof(OPENFILENAMEW)              ? sizeof(OPENFILENAMEA)
                       : dialog->lStructSize == OPENFILENAME_SIZE_VERSION_400W ? OPENFILENAME_SIZE_VERSION_400A
                                                                                : 0;
  narrow.hwndOwner = dialog->hwndOwner;
  narrow.hInstance = dialog->hInstance;
  // Declared outside the blocks that fill them, because the narrow record keeps pointers into them
  // until the dialog has closed and the results have been read.
  std::string filter, custom_filter, file, file_title;
  if (dialog->lpstrFilter != nullptr) {
    // The filter has no size member, so its end is found by the double zero alone; a filter
    // without one would be read beyond its end.
    filter = NarrowList(dialog->lpstrFilter, ListUnits(dialog->lpstrFilter, SIZE_MAX));
    narrow.lpstrFilter = filter.c_str();
  }
  if (dialog->lpstrCustomFilter != nullptr && dialog->nMaxCustFilter > 0) {
    custom_filter = NarrowList(dialog->lpstrCustomFilter, ListUnits(dialog->lpstrCustomFilter, dialog->nMaxCustFilter));
    // Grown to at least the caller's size, because the dialog may write that many bytes into the
    // buffer; a longer converted list keeps its length.
    custom_filter.resize(std::max<std::size_t>(custom_filter.size(), dialog->nMaxCustFilter), '\0');
    narrow.lpstrCustomFilter = custom_filter.data();
    narrow.nMaxCustFilter = dialog->nMaxCustFilter;
  }
  narrow.nFilterIndex = dialog->nFilterIndex;
  if (dialog->lpstrFile != nullptr && dialog->nMaxFile > 0) {
    // The buffer has as many bytes as the caller has units, so the size can be passed on
    // unchanged. NarrowInto then puts in the name the dialog starts with, cut if necessary.
    file.assign(dialog->nMaxFile, '\0');
    NarrowInto(dialog->lpstrFile, static_cast<int>(dialog->nMaxFile), file.data(), static_cast<int>(file.size()));
    narrow.lpstrFile = file.data();
    narrow.nMaxFile = dialog->nMaxFile;
  }
  if (dialog->lpstrFileTitle != nullptr && dialog->nMaxFileTitle > 0) {
    file_title.assign(dialog->nMaxFileTitle, '\0');
    NarrowInto(dialog->lpstrFileTitle, static_cast<int>(dialog->nMaxFileTitle), file_title.data(),
               static_cast<int>(file_title.size()));
    narrow.lpstrFileTitle = file_title.data();
    narrow.nMaxFileTitle = dialog->nMaxFileTitle;
  }
  // The title and template name go through TextOnly because they may be numbers; the folder and
  // the extension are plain text or null.
  AnsiText initial_dir(dialog->lpstrInitialDir), title(TextOnly(dialog->lpstrTitle)), extension(dialog->lpstrDefExt),
      template_name(TextOnly(dialog->lpTemplateName));
  narrow.lpstrInitialDir = initial_dir.get();
  narrow.lpstrTitle = TextOrNumber(dialog->lpstrTitle, title);
  narrow.Flags = dialog->Flags;
  narrow.lpstrDefExt = extension.get();
  narrow.lCustData = dialog->lCustData;
  narrow.lpfnHook = dialog->lpfnHook;
  narrow.lpTemplateName = TextOrNumber(dialog->lpTemplateName, template_name);
  narrow.FlagsEx = dialog->FlagsEx;
  BOOL ok = ansi(&narrow);
  // The filter index and the custom filter are brought back before the result is looked at, so
  // they reach the caller even when the dialog was cancelled.
  dialog->nFilterIndex = narrow.nFilterIndex;
  if (narrow.lpstrCustomFilter != nullptr) {
    std::size_t bytes = 0;
    while (bytes < custom_filter.size() && !(custom_filter[bytes] == 0 && (bytes + 1 >= custom_filter.size() ||
                                                                          custom_filter[bytes + 1] == 0))) {
      ++bytes;
    }
    // The scan stops at the first of the two closing zeros. Both are included in the conversion,
    // but never more than the buffer holds.
    bytes = std::min(bytes + 2, custom_filter.size());
    ::MultiByteToWideChar(CP_ACP, 0, custom_filter.data(), static_cast<int>(bytes), dialog->lpstrCustomFilter,
                          static_cast<int>(dialog->nMaxCustFilter));
  }
  // The rest is the user's choice and exists only after success; a cancelled dialog leaves the
  // caller's file, title and flags as they were.
  if (!ok) return FALSE;
  dialog->Flags = narrow.Flags;
  // The offsets count bytes in the narrow name and are taken over as units, which agrees on a code
  // page with one byte a character.
  dialog->nFileOffset = narrow.nFileOffset;
  dialog->nFileExtension = narrow.nFileExtension;
  if (narrow.lpstrFile != nullptr) WidenInto(file.data(), dialog->nMaxFile, dialog->lpstrFile, dialog->nMaxFile);
  if (narrow.lpstrFileTitle != nullptr) {
    WidenInto(file_title.data(), dialog->nMaxFileTitle, dialog->lpstrFileTitle, dialog->nMaxFileTitle);
  }
  return TRUE;
}

}  // namespace

BOOL Layer9x::GetOpenFileNameW(LPOPENFILENAMEW dialog) {
  auto run = DRAWING_FUNCTION("comdlg32", GetOpenFileNameA);
  // The open and save slots differ only in the ANSI function they look up; the conversion both
  // ways is shared in RunAnsiFileDialog.
  return run != nullptr ? RunAnsiFileDialog(dialog, run) : Unserved<BOOL>(FALSE);
}

BOOL Layer9x::GetSaveFileNameW(LPOPENFILENAMEW dialog) {
  auto run = DRAWING_FUNCTION("comdlg32", GetSaveFileNameA);
  return run != nullptr ? RunAnsiFileDialog(dialog, run) : Unserved<BOOL>(FALSE);
}

}  // namespace Windows
