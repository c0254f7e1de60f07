// BackupRead, BackupWrite and BackupSeek over the WIN32_STREAM_ID format.
//
// A file's backup stream is a sequence of streams, each a 20-byte header
// (identifier, attributes, 64-bit size, name size), its UTF-16 name and its
// data: the security descriptor (owner, group, DACL) when security is
// processed, the data (BACKUP_DATA, or for a sparse file one
// BACKUP_SPARSE_BLOCK per allocated range and one empty block at the end of
// the file), each alternate data stream (":name:$DATA"), and the reparse
// data of a link or junction opened as itself (FILE_FLAG_OPEN_REPARSE_POINT),
// which has no data stream. BackupWrite rebuilds the same from such bytes,
// in any split:
//
//   LPVOID context = nullptr;
//   while (BackupRead(file, buffer, sizeof buffer, &got, FALSE, TRUE, &context) && got != 0) sink(buffer, got);
//   BackupRead(file, nullptr, 0, &got, TRUE, FALSE, &context);   // releases the context
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/kernel/types.h"

inline constexpr DWORD BACKUP_DATA = 1;
inline constexpr DWORD BACKUP_EA_DATA = 2;
inline constexpr DWORD BACKUP_SECURITY_DATA = 3;
inline constexpr DWORD BACKUP_ALTERNATE_DATA = 4;
inline constexpr DWORD BACKUP_LINK = 5;
inline constexpr DWORD BACKUP_OBJECT_ID = 7;
inline constexpr DWORD BACKUP_REPARSE_DATA = 8;
inline constexpr DWORD BACKUP_SPARSE_BLOCK = 9;
inline constexpr DWORD STREAM_SPARSE_ATTRIBUTE = 8;

BOOL WINAPI BackupRead(HANDLE file, BYTE* buffer, DWORD bytes_to_read, LPDWORD bytes_read, BOOL abort,
                       BOOL process_security, LPVOID* context);
// Skips forward inside the current stream's data (never past its end, nor
// over a header); FALSE with ERROR_SEEK when less than asked could be skipped.
BOOL WINAPI BackupSeek(HANDLE file, DWORD low, DWORD high, LPDWORD seeked_low, LPDWORD seeked_high,
                       LPVOID* context);
// Needs write access for data and streams, WRITE_DAC (and WRITE_OWNER for
// an owner) for security when it is processed.
BOOL WINAPI BackupWrite(HANDLE file, BYTE* buffer, DWORD bytes_to_write, LPDWORD bytes_written, BOOL abort,
                        BOOL process_security, LPVOID* context);

namespace platform {
class FileObject;
// The backup stream of data and alternate streams (no security, no reparse
// data) of an entry, and its rebuilding: the raw encrypted form's body.
std::vector<std::uint8_t> DataStreamsOf(const FileObject& file, DWORD* error);
DWORD WriteDataStreams(const FileObject& file, const std::uint8_t* bytes, std::size_t size);
// FSCTL_SET_REPARSE_POINT with a symbolic-link buffer on an empty file or
// folder: the entry becomes a host link to the buffer's target.
DWORD SetSymlinkReparse(const FileObject& file, const std::uint8_t* buffer, DWORD size);
}  // namespace platform
