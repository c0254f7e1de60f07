// The Unicode layer: the single object that code calls instead of Win32
// functions that come in "W" and "A" variants.
//
// Windows::LayerNT forwards to the W function. Windows::Layer9x turns the
// wide arguments into ANSI code-page text, calls the A function and widens
// what comes back, which lets one body of code serve both NT and 95/98/Me.
// GetVersion picks the implementation once per process. Functions some
// supported systems lack are looked up by name when the layer starts; where
// a caller depends on one, its slot has a fallback.
//
//   Windows::GetLayer()->GetEnvironmentVariableW(u"TEMP", buffer, size);
//
// A slot of a bound function that the running system does not export
// answers ERROR_CALL_NOT_IMPLEMENTED, except the four with fallbacks.
#pragma once

#include "platform/win32/modules/win32.h"

namespace Windows {

// The optional entry points, null when the function is not exported.
struct OptionalFunctions {
  // shell32
  DWORD_PTR(WINAPI* SHGetFileInfoW)(LPCWSTR, DWORD, SHFILEINFOW*, UINT, UINT) = nullptr;
  // The path buffer comes without a size, so the caller must supply at least MAX_PATH (260) wide
  // characters. A false result means the item has no file-system path, as with a virtual folder.
  BOOL(WINAPI* SHGetPathFromIDListW)(PCIDLIST_ABSOLUTE, LPWSTR) = nullptr;
  BOOL(WINAPI* Shell_NotifyIconW)(DWORD, PNOTIFYICONDATAW) = nullptr;
  // version
  BOOL(WINAPI* VerQueryValueW)(LPCVOID, LPCWSTR, LPVOID*, PUINT) = nullptr;
  DWORD(WINAPI* GetFileVersionInfoSizeW)(LPCWSTR, LPDWORD) = nullptr;
  // Takes the byte count that GetFileVersionInfoSizeW returned, and a buffer of at least that many
  // bytes. VerQueryValueW then hands out pointers into that same buffer, so it must outlive every
  // value read from it.
  BOOL(WINAPI* GetFileVersionInfoW)(LPCWSTR, DWORD, DWORD, LPVOID) = nullptr;
  // kernel32
  BOOL(WINAPI* Process32FirstW)(HANDLE, LPPROCESSENTRY32W) = nullptr;
  BOOL(WINAPI* Process32NextW)(HANDLE, LPPROCESSENTRY32W) = nullptr;
  BOOL(WINAPI* Module32FirstW)(HANDLE, LPMODULEENTRY32W) = nullptr;
  // The toolhelp exports without a W suffix are the ANSI ones. Their entry is declared void*, so
  // the compiler can't catch a wide structure passed here: the caller must pass the ANSI layout
  // with its dwSize already set.
  BOOL(WINAPI* Process32First)(HANDLE, void*) = nullptr;
  BOOL(WINAPI* Process32Next)(HANDLE, void*) = nullptr;
  BOOL(WINAPI* Module32First)(HANDLE, void*) = nullptr;
  // Redirection is switched off for the calling thread alone. The value stored through the pointer
  // must go back to Wow64RevertWow64FsRedirection on that same thread, and DLL loads in between
  // are affected too.
  BOOL(WINAPI* Wow64DisableWow64FsRedirection)(PVOID*) = nullptr;
  BOOL(WINAPI* Wow64RevertWow64FsRedirection)(PVOID) = nullptr;
  void(WINAPI* GetNativeSystemInfo)(LPSYSTEM_INFO) = nullptr;
  // advapi32
  BOOL(WINAPI* CredWriteW)(PCREDENTIALW, DWORD) = nullptr;
  BOOL(WINAPI* CredReadW)(LPCWSTR, DWORD, DWORD, PCREDENTIALW*) = nullptr;
  BOOL(WINAPI* CredDeleteW)(LPCWSTR, DWORD, DWORD) = nullptr;
  // Releases what CredReadW, CredEnumerateW and the two marshal functions allocate. An enumeration
  // is one block, so a single call on the returned array frees it along with every credential in
  // it.
  void(WINAPI* CredFree)(PVOID) = nullptr;
  BOOL(WINAPI* CredEnumerateW)(LPCWSTR, DWORD, DWORD*, PCREDENTIALW**) = nullptr;
  BOOL(WINAPI* CredMarshalCredentialW)(CRED_MARSHAL_TYPE, PVOID, LPWSTR*) = nullptr;
  BOOL(WINAPI* CredUnmarshalCredentialW)(LPCWSTR, PCRED_MARSHAL_TYPE, PVOID*) = nullptr;
  LONG(WINAPI* RegDeleteKeyExW)(HKEY, LPCWSTR, REGSAM, DWORD) = nullptr;
};

// The bound optional functions (bound by StartUnicodeLayer).
const OptionalFunctions& Optional();

// The trailing numbers count the slots in declaration order. Layer9x lists some overrides in a
// different order, AppendMenuW for example, which is harmless because an override takes over the
// slot of its base method whatever its position.
class LayerNT {
 public:
  // Virtual because the layer is held as a LayerNT pointer even when the object is a Layer9x;
  // deleting it through that pointer needs the derived destructor to run.
  virtual ~LayerNT();
  // Has to be spelled out: declaring the copy constructor below, even as deleted, suppresses the
  // implicit default constructor.
  LayerNT() = default;
  // Copying through a LayerNT reference would slice a Layer9x down to its base and silently bring
  // back the wide calls.
  LayerNT(const LayerNT&) = delete;
  LayerNT& operator=(const LayerNT&) = delete;

  virtual ATOM RegisterClassExW(const WNDCLASSEXW* window_class);                                    // 1
  virtual LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w, LPARAM l);                     // 2
  // Zero can be a genuine value as well as a failure, so a caller that must tell them apart clears
  // the last error first. LONG is 32 bits wide, which suits styles and ids but can't hold a
  // pointer in a 64-bit process.
  virtual LONG GetWindowLongW(HWND window, int index);                                               // 3
  virtual LONG SetWindowLongW(HWND window, int index, LONG value);                                   // 4
  virtual LRESULT SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l);                       // 5
  // For a window of another thread this returns before the message is handled, so the parameters
  // must not point to memory that the caller frees or reuses straight afterwards. SendMessageW
  // waits for the result instead.
  virtual BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM w, LPARAM l);                    // 6
  virtual BOOL PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l);                          // 7
  virtual HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent,
                                          DLGPROC procedure, LPARAM init);                           // 8
  virtual BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);         // 9
  virtual LRESULT DispatchMessageW(const MSG* message);                                              // 10
  virtual UINT RegisterClipboardFormatW(LPCWSTR name);                                               // 11
  virtual int GetClipboardFormatNameW(UINT format, LPWSTR name, int size);                           // 12
  virtual BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);                                  // 13
  virtual HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);                           // 14
  // Success returns the length without the null; a short buffer returns the size needed with it.
  // For C:\Temp, 7 characters, a size of 8 returns 7 and a size of 7 returns 8, so a result not
  // below the size means nothing usable was written. Size comes before the buffer here, but after
  // it in GetSystemDirectoryW.
  virtual DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);                                     // 15
  virtual BOOL SetCurrentDirectoryW(LPCWSTR path);                                                   // 16
  // Failure is INVALID_HANDLE_VALUE, not null, so a plain null test would take a failed open for a
  // good handle. FindFirstFileW reports failure the same way.
  virtual HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE template_file);                  // 17
  virtual BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item);                       // 18
  virtual BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item);        // 19
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // and the caller releases the text with LocalFree. The flags also decide whether arguments is a
  // va_list pointer or an array of values.
  virtual DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                               LPWSTR buffer, DWORD size, void* arguments);                          // 20
  virtual DWORD GetTempPathW(DWORD size, LPWSTR buffer);                                             // 21
  // The name buffer has no size parameter and must hold MAX_PATH characters. A unique value of
  // zero makes the system pick a number and create the empty file, which the caller then has to
  // delete; any other value only builds the name.
  virtual UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name);             // 22
  // Writes a run of null-terminated roots closed by one more null. Drives A and C give two roots
  // of 4 characters each, null included, so the call returns 8 and needs a buffer of 9.
  virtual DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);                                  // 23
  virtual UINT GetDriveTypeW(LPCWSTR root);                                                          // 24
  virtual UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);                                        // 25
  virtual UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);                                       // 26
  virtual DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size);                 // 27
  virtual BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);                       // 28
  virtual BOOL RemoveDirectoryW(LPCWSTR path);                                                       // 29
  // Failure is INVALID_FILE_ATTRIBUTES, which has every bit set. Testing a flag such as
  // FILE_ATTRIBUTE_DIRECTORY without ruling that value out first makes a missing path look like a
  // directory.
  virtual DWORD GetFileAttributesW(LPCWSTR path);                                                    // 30
  virtual BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);                                   // 31
  virtual BOOL DeleteFileW(LPCWSTR path);                                                            // 32
  virtual BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);                             // 33
  virtual BOOL MoveFileW(LPCWSTR from, LPCWSTR to);                                                  // 34
  virtual BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);                                   // 35
  // The file_part result points into the caller's buffer, so it is valid only as long as that
  // buffer. It is null when the path ends in a separator and has no file name.
  virtual DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part);        // 36
  virtual BOOL SetWindowTextW(HWND window, LPCWSTR text);                                            // 37
  virtual void OutputDebugStringW(LPCWSTR text);                                                     // 38
  // The registry slots return the error code itself, with ERROR_SUCCESS being zero. The test is
  // therefore the reverse of the BOOL slots, and GetLastError is not the place to look.
  virtual LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result);  // 39
  virtual LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR class_name, DWORD options,
                               REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition);                                                 // 40
  // On entry name_size is the capacity in characters including the null; on return it is the
  // length without it. A buffer of 256 that receives Run comes back as 3, so the size must be set
  // again before the next index.
  virtual LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                             LPWSTR class_name, LPDWORD class_size, PFILETIME last_write);            // 41
  // The two sizes use different units: name_size counts characters, while data_size counts bytes.
  virtual LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD data_size);                          // 42
  // On the NT family this fails for a key that still has subkeys, while Windows 9x deletes the
  // whole subtree. Code meant for both must remove the children itself and must not rely on the
  // refusal.
  virtual LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey);                                              // 43
  // The size is in bytes and, for string types, includes the null. The text abc is 8 bytes wide.
  virtual LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size);                                                           // 44
  // A null data pointer asks just for the size in bytes. Stored strings need not end in a null, so
  // the caller has to terminate the text before using it as a string.
  virtual LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);                                                       // 45
  virtual LONG RegDeleteValueW(HKEY key, LPCWSTR name);                                              // 46
  virtual BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT win_ini);             // 47
  virtual HFONT CreateFontIndirectW(const LOGFONTW* font);                                           // 48
  virtual BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);                                       // 49
  virtual int EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM param,
                                  DWORD flags);                                                      // 50
  // Unlike the directory slots, the count returned here includes the null: text that expands to
  // C:\Temp gives 8, not 7. A result larger than the size means the buffer was too small.
  virtual DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);           // 51
  virtual BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog);                                             // 52
  virtual BOOL GetSaveFileNameW(LPOPENFILENAMEW dialog);                                             // 53
  // The low byte is the virtual key and the high byte the shift state. On a US layout a capital A
  // gives 0x0141: key 0x41 with Shift. A character the layout can't type gives -1.
  virtual SHORT VkKeyScanW(WCHAR c);                                                                 // 54
  virtual SHORT VkKeyScanExW(WCHAR c, HKL layout);                                                   // 55
  virtual BOOL WinHelpW(HWND window, LPCWSTR help_file, UINT command, ULONG_PTR data);               // 56
  virtual HMODULE LoadLibraryW(LPCWSTR name);                                                        // 57
  virtual HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);                            // 58
  // The command line must be writable memory, because the wide function may modify it in place; a
  // string literal can crash. On success the caller owns the process and thread handles in
  // information and must close both.
  virtual BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                              LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags,
                              LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                              LPPROCESS_INFORMATION information);                                    // 59
  virtual void GetStartupInfoW(LPSTARTUPINFOW startup);                                              // 60
  // On success the size includes the null, whereas GetComputerNameW leaves it out. ADMIN is
  // reported as 6 here and as 5 there.
  virtual BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);                                            // 61
  virtual BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);                                        // 62
  virtual BOOL SetComputerNameW(LPCWSTR name);                                                       // 63
  // A path that doesn't fit is cut off and the result equals the size, so a return of 260 from a
  // 260-character buffer means truncation. A null module stands for the program's own executable.
  virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);                       // 64
  // A size of zero returns the number of characters needed, null included. With
  // LOCALE_RETURN_NUMBER the buffer receives a DWORD instead of text.
  virtual int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size);                     // 65
  virtual int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format,
                             LPWSTR buffer, int size);                                               // 66
  virtual int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format,
                             LPWSTR buffer, int size);                                               // 67
  virtual int GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format,
                               LPWSTR buffer, int size);                                             // 68
  // The returned HINSTANCE is a status rather than a module: a value above 32 is success, anything
  // else an error code.
  virtual HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                  LPCWSTR directory, INT show);                                      // 69
  virtual BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);                                             // 70
  virtual DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size,
                                   UINT flags);                                                      // 71
  virtual BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);                            // 72
  // Layer9x inherits this slot unchanged and adds the converting call as slot 94. GetLayer returns
  // a LayerNT pointer, on which slot 94 isn't visible, so code on 9x needs a Layer9x pointer to
  // reach it.
  virtual BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);                              // 73
  // The entry's dwSize must be set before the call, or it fails. The same holds for the
  // next-process and module slots.
  virtual BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);                            // 74
  virtual BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);                             // 75
  // The layer has no slot for the next module, so a caller can read only the first one of a
  // snapshot through it.
  virtual BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);                              // 76
  virtual DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);                               // 77
  virtual BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);             // 78
  virtual BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT size);          // 79
  virtual BOOL CredWriteW(PCREDENTIALW credential, DWORD flags);                                     // 80
  virtual BOOL CredReadW(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* credential);         // 81
  virtual BOOL CredDeleteW(LPCWSTR target, DWORD type, DWORD flags);                                 // 82
  virtual void CredFree(PVOID buffer);                                                               // 83
  virtual BOOL CredEnumerateW(LPCWSTR filter, DWORD flags, DWORD* count, PCREDENTIALW** credentials);  // 84
  virtual BOOL CredMarshalCredentialW(CRED_MARSHAL_TYPE type, PVOID credential, LPWSTR* marshaled);  // 85
  virtual BOOL CredUnmarshalCredentialW(LPCWSTR marshaled, PCRED_MARSHAL_TYPE type, PVOID* credential);  // 86
  virtual BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD count, LPDWORD written,
                             LPVOID reserved);                                                       // 87
  // Zero is returned for a missing variable and also for an empty one; the last error,
  // ERROR_ENVVAR_NOT_FOUND, tells them apart.
  virtual DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);                    // 88
  virtual BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);                                 // 89
  virtual LONG RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM access, DWORD reserved);             // 90
  virtual BOOL Wow64DisableWow64FsRedirection(PVOID* old_value);                                     // 91
  virtual BOOL Wow64RevertWow64FsRedirection(PVOID old_value);                                       // 92
  virtual void GetNativeSystemInfo(LPSYSTEM_INFO info);                                              // 93
};

// Overrides every slot that has an ANSI form; the notification-icon, the
// credential, the WOW64 and the native-system slots stay wide, as Windows
// 9x has no ANSI form of them.
class Layer9x : public LayerNT {
 public:
  // Registering through the ANSI form makes the system treat windows of the class as ANSI, so
  // their procedure receives text messages in the code page.
  ATOM RegisterClassExW(const WNDCLASSEXW* window_class) override;
  LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w, LPARAM l) override;
  LONG GetWindowLongW(HWND window, int index) override;
  LONG SetWindowLongW(HWND window, int index, LONG value) override;
  // Whether the last parameter is text depends on the message: WM_SETTEXT carries a string, but
  // most messages carry plain numbers or other structures that must pass unchanged.
  LRESULT SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l) override;
  BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM w, LPARAM l) override;
  BOOL PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l) override;
  HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure,
                                  LPARAM init) override;
  BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) override;
  LRESULT DispatchMessageW(const MSG* message) override;
  UINT RegisterClipboardFormatW(LPCWSTR name) override;
  int GetClipboardFormatNameW(UINT format, LPWSTR name, int size) override;
  BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) override;
  HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) override;
  DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) override;
  BOOL SetCurrentDirectoryW(LPCWSTR path) override;
  HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE template_file) override;
  DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                       DWORD size, void* arguments) override;
  DWORD GetTempPathW(DWORD size, LPWSTR buffer) override;
  UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name) override;
  // The list contains embedded nulls, so a conversion that stops at the first one would deliver
  // just the first drive.
  DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) override;
  UINT GetDriveTypeW(LPCWSTR root) override;
  UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) override;
  UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) override;
  DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size) override;
  BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) override;
  BOOL RemoveDirectoryW(LPCWSTR path) override;
  DWORD GetFileAttributesW(LPCWSTR path) override;
  BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) override;
  BOOL DeleteFileW(LPCWSTR path) override;
  BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) override;
  BOOL MoveFileW(LPCWSTR from, LPCWSTR to) override;
  BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) override;
  // Positions in ANSI and wide text can differ, since a double-byte character is two bytes but
  // usually one wide character. An ANSI file-part offset therefore can't simply be reused in the
  // wide buffer.
  DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) override;
  // The flags decide what item is: text for a string item, a bitmap handle for MF_BITMAP, caller
  // data for MF_OWNERDRAW. Only the first can be converted as text.
  BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) override;
  BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR item) override;
  BOOL SetWindowTextW(HWND window, LPCWSTR text) override;
  void OutputDebugStringW(LPCWSTR text) override;
  LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) override;
  LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR class_name, DWORD options, REGSAM access,
                       LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) override;
  LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR class_name,
                     LPDWORD class_size, PFILETIME last_write) override;
  LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                     LPBYTE data, LPDWORD data_size) override;
  LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) override;
  // The type decides how data is read: string types hold text whose byte size changes with
  // conversion, abc going from 8 bytes to 4, while binary and DWORD values must keep their exact
  // bytes.
  LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) override;
  LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                        LPDWORD size) override;
  LONG RegDeleteValueW(HKEY key, LPCWSTR name) override;
  BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT win_ini) override;
  // The two LOGFONT forms differ only in the face name, 32 wide characters against 32 bytes, which
  // makes them 92 and 60 bytes long.
  HFONT CreateFontIndirectW(const LOGFONTW* font) override;
  BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) override;
  // The caller's procedure expects wide structures, while the ANSI function passes narrow ones, so
  // the procedure can't be handed over directly.
  int EnumFontFamiliesExW(HDC dc, LPLOGFONTW font, FONTENUMPROCW procedure, LPARAM param, DWORD flags) override;
  DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) override;
  // The filter is a list of string pairs ended by a double null, and the file buffer is both input
  // and output. The file and extension offsets in the structure count characters of that buffer,
  // so they depend on the text form.
  BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog) override;
  BOOL GetSaveFileNameW(LPOPENFILENAMEW dialog) override;
  SHORT VkKeyScanW(WCHAR c) override;
  SHORT VkKeyScanExW(WCHAR c, HKL layout) override;
  HMODULE LoadLibraryW(LPCWSTR name) override;
  HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) override;
  BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                      LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,
                      LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) override;
  BOOL WinHelpW(HWND window, LPCWSTR help_file, UINT command, ULONG_PTR data) override;
  void GetStartupInfoW(LPSTARTUPINFOW startup) override;
  BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) override;
  BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) override;
  BOOL SetComputerNameW(LPCWSTR name) override;
  DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) override;
  int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) override;
  int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer,
                     int size) override;
  int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer,
                     int size) override;
  int GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR buffer,
                       int size) override;
  HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                          INT show) override;
  BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) override;
  DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) override;
  BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) override;
  BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
  BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
  BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) override;
  DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) override;
  BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) override;
  // The version block and the query must come from the same form of the functions, so callers
  // should make all three version calls through the layer.
  BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT size) override;
  BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD count, LPDWORD written, LPVOID reserved) override;
  DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) override;
  // A null value deletes the variable, which differs from setting an empty string, so null has to
  // stay null through the conversion.
  BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) override;
  // Slot 94: Shell_NotifyIconA with the structure converted.
  virtual BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAW data);
};

// The process-wide layer; started on first use when no start-up list ran.
LayerNT* GetLayer();
// Start-up step: binds the optional functions, then creates the layer
// (LayerNT on the NT family, Layer9x when GetVersion has its high bit set).
void StartUnicodeLayer();
// Exit step: destroys the layer and resets the pointer to null.
void StopUnicodeLayer();

// Has the parameters of slot 22 but is a free function: its address fits an ordinary function
// pointer, and a derived layer can't override it.
UINT LayerGetTempFileName(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name);
BOOL LayerDeleteFile(LPCWSTR path);

}  // namespace Windows
