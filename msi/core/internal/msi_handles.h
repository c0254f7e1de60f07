// Helpers of the MSI core over Windows Installer handles (not for use outside
// msi/core): an owning handle and the two-step reading of a record's text.
#pragma once

#include <string>

#include "platform/msi/msi.h"
#include "platform/win32/kernel/error_codes.h"

namespace Msi::internal {

// The installer's results that count as success in the database layer.
inline bool Succeeded(UINT result) { return result == ERROR_SUCCESS || result == ERROR_MORE_DATA; }

// Closes the handle it holds when it goes.
class MsiHandle {
 public:
  MsiHandle() = default;
  explicit MsiHandle(MSIHANDLE handle) : handle_(handle) {}
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;
  ~MsiHandle() { Reset(); }

  MSIHANDLE get() const { return handle_; }
  // For the installer's out-parameters; drops what was held first.
  MSIHANDLE* out() {
    Reset();
    return &handle_;
  }
  void Reset() {
    if (handle_ != 0) MsiCloseHandle(handle_);
    handle_ = 0;
  }

 private:
  MSIHANDLE handle_ = 0;
};

// The length of a field's text, asked with an empty buffer; the result of the call.
inline UINT QueryTextLength(MSIHANDLE record, UINT field, DWORD& length) {
  char16_t empty[1] = {0};
  length = 0;
  return MsiRecordGetStringW(record, field, empty, &length);
}

// Reads a field's text of the length QueryTextLength gave; the result of the call.
inline UINT ReadText(MSIHANDLE record, UINT field, DWORD length, std::u16string& text) {
  std::u16string buffer(static_cast<std::size_t>(length) + 2, u'\0');
  DWORD size = length + 2;
  UINT result = MsiRecordGetStringW(record, field, buffer.data(), &size);
  if (Succeeded(result)) {
    buffer.resize(size < buffer.size() ? size : buffer.size() - 1);
    text = std::move(buffer);
  }
  return result;
}

}  // namespace Msi::internal
