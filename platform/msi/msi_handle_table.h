// The table of Windows Installer handles (MSIHANDLE), apart from the kernel's.
//
// As on Windows, database, view, record and summary-information handles live
// in their own table: CloseHandle knows nothing of them and MsiCloseHandle
// nothing of kernel handles. Values start at 1, are never reused within a
// process, and 0 is never a valid handle. An object lives while its handle or
// another object that depends on it (a view holds its database) holds it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/msi/msi_types.h"

namespace platform::msi {

class MsiObject {
 public:
  virtual ~MsiObject() = default;
  virtual const char* KindName() const = 0;
};

// Every Windows Installer function of the layer runs under this one lock:
// libmsi is not thread-safe, and Windows serialises the calls on one database.
std::recursive_mutex& ApiLock();

class MsiHandleTable {
 public:
  static MsiHandleTable& Instance();

  MSIHANDLE Insert(std::shared_ptr<MsiObject> object);
  std::shared_ptr<MsiObject> Lookup(MSIHANDLE handle);
  // The object behind a handle when it is of kind T, else null.
  template <typename T>
  std::shared_ptr<T> LookupAs(MSIHANDLE handle) {
    return std::dynamic_pointer_cast<T>(Lookup(handle));
  }
  bool Remove(MSIHANDLE handle);
  std::size_t CountForTesting();

 private:
  MsiHandleTable() = default;
  struct State;
  State& state();
};

}  // namespace platform::msi

// Closes any Windows Installer handle. 0 is accepted and does nothing, as on
// Windows; an unknown handle gives ERROR_INVALID_HANDLE.
UINT WINAPI MsiCloseHandle(MSIHANDLE handle);
