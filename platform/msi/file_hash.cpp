// The installer's file hash: MD5 over the file's bytes.
#include "platform/msi/file_hash.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/base/md5.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/paths.h"

namespace {

// 0 with the digest, or the Win32 error of the read.
UINT Md5OfFile(const std::string& host_path, std::uint8_t digest[16]) {
  std::error_code ignored;
  // Some hosts let a stream open a directory and fail only at the first read, so folders are
  // sorted out before the open.
  if (std::filesystem::is_directory(host_path, ignored)) return ERROR_ACCESS_DENIED;
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return ERROR_ACCESS_DENIED;
  try {
    platform::Md5 md5;
    std::vector<char> buffer(64 * 1024);
    while (in) {
      // The last read usually comes up short and sets eof and fail, so gcount and not the stream
      // state says how many bytes to hash. An empty file adds nothing and still gets a digest.
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      std::streamsize got = in.gcount();
      if (got > 0) md5.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    // eof and fail are the normal end of the loop; bad alone marks a broken read.
    if (in.bad()) return ERROR_ACCESS_DENIED;
    md5.Final(digest);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  return ERROR_SUCCESS;
}

}  // namespace

UINT WINAPI MsiGetFileHashW(LPCWSTR file_path, DWORD options, PMSIFILEHASHINFO hash) {
  if (auto fault = platform::CheckFault("MsiGetFileHashW")) return *fault;
  if (file_path == nullptr || hash == nullptr || options != 0 || hash->dwFileHashInfoSize != sizeof(MSIFILEHASHINFO)) {
    return ERROR_INVALID_PARAMETER;
  }
  platform::MappedPath mapped = platform::MapPath(file_path);
  if (mapped.error != 0) return mapped.error;
  if (!mapped.exists) return mapped.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  std::uint8_t digest[16];
  if (UINT error = Md5OfFile(mapped.host, digest); error != ERROR_SUCCESS) return error;
  // The caller's words are written only here, so a call that returns an error leaves dwData as it
  // was.
  for (int i = 0; i < 4; ++i) hash->dwData[i] = platform::GetLe32(digest + 4 * i);
  return ERROR_SUCCESS;
}
