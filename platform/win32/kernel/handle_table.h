// The one table of kernel-object handles.
//
// Every kernel object of the layer (files, and in later changes events,
// mutexes, threads, tokens, processes, pipes...) derives from KernelObject
// and is reached through a HANDLE that this table hands out. Handle values are
// pointer-sized multiples of four, as on Windows, and are never reused within
// a process, so a stale handle fails with ERROR_INVALID_HANDLE instead of
// reaching another object. An object lives while a handle or a caller's
// shared reference holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/types.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // A short name of the object's kind for diagnostics ("File", "Event"...).
  virtual const char* KindName() const = 0;
  // How often a handle of the object has been looked up: every call on a
  // handle counts, so an object can tell that no other call came between
  // two of its own.
  std::uint64_t lookups() const { return lookups_.load(); }

 private:
  friend class HandleTable;
  std::atomic<std::uint64_t> lookups_{0};
};

class HandleTable {
 public:
  static HandleTable& Instance();

  HANDLE Insert(std::shared_ptr<KernelObject> object);
  // The object behind a handle, or null (with ERROR_INVALID_HANDLE as the
  // last error) for an unknown handle.
  std::shared_ptr<KernelObject> Lookup(HANDLE handle);
  // The object behind a handle when it is of kind T; null and
  // ERROR_INVALID_HANDLE otherwise.
  template <typename T>
  std::shared_ptr<T> LookupAs(HANDLE handle);
  // Removes a handle; false (with ERROR_INVALID_HANDLE) when it is unknown.
  bool Remove(HANDLE handle);
  std::size_t CountForTesting();

 private:
  HandleTable() = default;
  struct State;
  State& state();
};

template <typename T>
std::shared_ptr<T> HandleTable::LookupAs(HANDLE handle) {
  std::shared_ptr<KernelObject> object = Lookup(handle);
  if (!object) return nullptr;
  auto typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) SetLastErrorInternal(ERROR_INVALID_HANDLE);
  return typed;
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE handle);
