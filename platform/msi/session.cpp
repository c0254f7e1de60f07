// Session reads of the Windows Installer stand-in.
#include "platform/msi/session.h"

#include "platform/base/fault.h"
#include "platform/win32/error_codes.h"

// Windows refuses these calls on any handle that is not an install session,
// a database handle included; the layer opens no sessions yet, so every
// handle it has is refused.
UINT WINAPI MsiGetPropertyW(MSIHANDLE /*install*/, LPCWSTR /*name*/, LPWSTR /*value*/, DWORD* /*length*/) {
  if (auto fault = platform::CheckFault("MsiGetPropertyW")) return *fault;
  return ERROR_INVALID_HANDLE;
}

UINT WINAPI MsiGetTargetPathW(MSIHANDLE /*install*/, LPCWSTR /*folder*/, LPWSTR /*path*/, DWORD* /*length*/) {
  if (auto fault = platform::CheckFault("MsiGetTargetPathW")) return *fault;
  return ERROR_INVALID_HANDLE;
}
