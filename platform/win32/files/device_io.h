// DeviceIoControl on file handles: sparse files, allocated ranges, retrieval
// pointers and compression, over the host file system.
//
// A file marked sparse (FSCTL_SET_SPARSE) keeps its holes on the host:
// FSCTL_SET_ZERO_DATA punches them, FSCTL_QUERY_ALLOCATED_RANGES reports the
// host's data ranges. A file that is not marked sparse reports its whole
// length as allocated, as NTFS does. Clusters are 4096 bytes (8 sectors of
// 512 bytes); retrieval pointers give the host's physical blocks, holes as
// LCN -1. Compression is recorded as the file's attribute only: the host
// stores the data as it is.
//
//   FILE_ALLOCATED_RANGE_BUFFER query{{0}, {size}}, ranges[8];
//   DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query,
//                   ranges, sizeof ranges, &returned, nullptr);
#pragma once

#include "platform/win32/files/file.h"
#include "platform/win32/kernel/types.h"

inline constexpr DWORD FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;
inline constexpr DWORD FSCTL_SET_SPARSE = 0x000900C4;
inline constexpr DWORD FSCTL_SET_ZERO_DATA = 0x000980C8;
inline constexpr DWORD FSCTL_QUERY_ALLOCATED_RANGES = 0x000940CF;
inline constexpr DWORD FSCTL_SET_COMPRESSION = 0x0009C040;

inline constexpr USHORT COMPRESSION_FORMAT_NONE = 0;
inline constexpr USHORT COMPRESSION_FORMAT_DEFAULT = 1;
inline constexpr USHORT COMPRESSION_FORMAT_LZNT1 = 2;

struct FILE_ALLOCATED_RANGE_BUFFER {
  LARGE_INTEGER FileOffset;
  LARGE_INTEGER Length;
};

struct FILE_ZERO_DATA_INFORMATION {
  LARGE_INTEGER FileOffset;
  LARGE_INTEGER BeyondFinalZero;
};

struct FILE_SET_SPARSE_BUFFER {
  BYTE SetSparse;
};

struct STARTING_VCN_INPUT_BUFFER {
  LARGE_INTEGER StartingVcn;
};

struct RETRIEVAL_POINTERS_BUFFER {
  DWORD ExtentCount;
  LARGE_INTEGER StartingVcn;
  struct {
    LARGE_INTEGER NextVcn;
    LARGE_INTEGER Lcn;
  } Extents[1];
};

// Codes the handle's file system does not know fail with
// ERROR_INVALID_FUNCTION. A reply that does not fit fills what fits and fails
// with ERROR_MORE_DATA (the bytes returned count what was filled).
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                            DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped);
