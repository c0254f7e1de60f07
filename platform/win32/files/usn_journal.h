// The change journal of each volume, kept by the layer, and volume handles.
//
// Every change made through the layer's file functions (creating, writing,
// truncating, renaming and deleting entries, and changes of attributes,
// times, security, streams, compression and encryption) appends a record in
// the USN_RECORD_V2 layout to the journal of the entry's volume, a file
// under the system root ("objects/volumes/<letter>/journal") shared by every
// process. A record's USN is its offset in that file. File reference
// numbers are the host's inode numbers; a volume root is its own parent.
// As NTFS does, a handle's reasons accumulate: a record is written when a
// reason first appears on the handle and again, with USN_REASON_CLOSE, when
// the handle closes; changes by path (delete, rename, attributes) write
// their record with USN_REASON_CLOSE at once.
//
// The journal is made on first use with a fresh identifier;
// FSCTL_DELETE_USN_JOURNAL removes it and the next use starts a new one with
// another identifier. A volume is opened by its volume name or as \\.\C::
//
//   WCHAR name[MAX_PATH];
//   GetVolumeNameForVolumeMountPointW(u"C:\\", name, MAX_PATH);  // "\\?\Volume{...}\"
//   name[wcslen(name) - 1] = 0;
//   HANDLE volume = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
//                               OPEN_EXISTING, 0, nullptr);
//   DeviceIoControl(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data, sizeof data, &got, nullptr);
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/kernel/types.h"

inline constexpr DWORD FSCTL_ENUM_USN_DATA = 0x000900B3;
inline constexpr DWORD FSCTL_READ_USN_JOURNAL = 0x000900BB;
inline constexpr DWORD FSCTL_CREATE_USN_JOURNAL = 0x000900E7;
inline constexpr DWORD FSCTL_QUERY_USN_JOURNAL = 0x000900F4;
inline constexpr DWORD FSCTL_DELETE_USN_JOURNAL = 0x000900F8;

inline constexpr DWORD USN_REASON_DATA_OVERWRITE = 0x00000001;
inline constexpr DWORD USN_REASON_DATA_EXTEND = 0x00000002;
inline constexpr DWORD USN_REASON_DATA_TRUNCATION = 0x00000004;
inline constexpr DWORD USN_REASON_NAMED_DATA_OVERWRITE = 0x00000010;
inline constexpr DWORD USN_REASON_NAMED_DATA_EXTEND = 0x00000020;
inline constexpr DWORD USN_REASON_NAMED_DATA_TRUNCATION = 0x00000040;
inline constexpr DWORD USN_REASON_FILE_CREATE = 0x00000100;
inline constexpr DWORD USN_REASON_FILE_DELETE = 0x00000200;
inline constexpr DWORD USN_REASON_SECURITY_CHANGE = 0x00000800;
inline constexpr DWORD USN_REASON_RENAME_OLD_NAME = 0x00001000;
inline constexpr DWORD USN_REASON_RENAME_NEW_NAME = 0x00002000;
inline constexpr DWORD USN_REASON_BASIC_INFO_CHANGE = 0x00008000;
inline constexpr DWORD USN_REASON_HARD_LINK_CHANGE = 0x00010000;
inline constexpr DWORD USN_REASON_COMPRESSION_CHANGE = 0x00020000;
inline constexpr DWORD USN_REASON_ENCRYPTION_CHANGE = 0x00040000;
inline constexpr DWORD USN_REASON_REPARSE_POINT_CHANGE = 0x00100000;
inline constexpr DWORD USN_REASON_STREAM_CHANGE = 0x00200000;
inline constexpr DWORD USN_REASON_CLOSE = 0x80000000;

// Byte sizes of the structures the controls exchange (little-endian, in
// the documented field order).
inline constexpr DWORD kUsnJournalDataSize = 56;      // USN_JOURNAL_DATA
inline constexpr DWORD kReadUsnJournalDataSize = 40;  // READ_USN_JOURNAL_DATA
inline constexpr DWORD kMftEnumDataSize = 24;         // MFT_ENUM_DATA
inline constexpr DWORD kUsnRecordV2NameOffset = 60;   // USN_RECORD_V2 fixed part

// The volume name of a mount point ("C:\", "\\?\C:\"), of the form
// \\?\Volume{GUID}\. A folder that is not a volume root fails with
// ERROR_NOT_A_REPARSE_POINT, an unknown drive with ERROR_FILE_NOT_FOUND.
BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD size);

namespace platform {

class FileObject;

// True for \\?\Volume{GUID}, \\.\X: and \\?\X: (no trailing separator).
bool IsVolumeDevicePath(std::u16string_view path);
// CreateFileW of a volume device path: a handle that answers the journal's
// controls (INVALID_HANDLE_VALUE and the last error on failure).
HANDLE OpenVolumeHandle(std::u16string_view path);
// The journal controls on a volume handle; false when `handle` is not one
// (the caller goes on with its own controls). *result is the call's BOOL.
bool VolumeControl(HANDLE handle, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* returned, BOOL* result);

// An entry as the journal names it, taken before a change that removes it.
struct JournalEntry {
  char16_t volume = 0;  // 0: not on a volume, nothing is recorded
  std::uint64_t file = 0;
  std::uint64_t parent = 0;
  std::u16string name;
  DWORD attributes = 0;
};
JournalEntry JournalEntryOf(const std::string& host_path);
// Appends one record for the entry (with USN_REASON_CLOSE unless `close` is
// false: the first of two records of one change, as a rename's old name).
void JournalRecord(const JournalEntry& entry, DWORD reason, bool close = true);
// The same for an entry that exists now.
void JournalRecordPath(const std::string& host_path, DWORD reason, bool close = true);
// A write through the handle: USN_REASON_DATA_EXTEND when it reached the end
// of the file, else USN_REASON_DATA_OVERWRITE.
void JournalNoteWrite(const FileObject& file);
// Counts a change of a file's size in this process other than a write (a
// write counts itself), so that a handle that only appends knows it is
// still at the end; returns the count.
std::uint64_t JournalNoteFileChange();
// A change through an open handle: a record when the reason is new to the
// handle; its reasons are written again with USN_REASON_CLOSE on close.
void JournalNoteHandleChange(const FileObject& file, DWORD reason);
void JournalNoteHandleClose(const FileObject& file);

}  // namespace platform
