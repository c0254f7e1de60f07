// The kernel-object handle table.
#include "platform/win32/handle_table.h"

#include <mutex>
#include <unordered_map>

#include "platform/base/fault.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"

namespace platform {

// Maps handle values to shared kernel objects, with one mutex around each access to the map and
// the counter. Insert hands out a value, Lookup returns a shared reference, and Remove drops the
// table's own, so an object outlives its handle while a caller still holds it. CloseHandle is
// Remove behind a fault check.
struct HandleTable::State {
  std::mutex mutex;
  // Values run 4, 8, 12 and are not handed out again after a close, so a stale handle does not
  // reach a newer object.
  std::uintptr_t next = 4;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable& HandleTable::Instance() {
  static HandleTable table;
  return table;
}

HandleTable::State& HandleTable::state() {
  // Lives until the process ends, like the system's own table: threads still
  // running during static destruction may close their handles.
  static State* s = new State;
  return *s;
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::uintptr_t value = s.next;
  s.next += 4;
  s.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == s.objects.end()) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  it->second->lookups_.fetch_add(1);
  return it->second;
}

bool HandleTable::Remove(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == s.objects.end()) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return false;
  }
  // Locals die in reverse order, so the mutex is released before doomed drops its reference. An
  // object whose destructor closes another handle would otherwise block on this same mutex.
  doomed = std::move(it->second);
  s.objects.erase(it);
  return true;
}

std::size_t HandleTable::CountForTesting() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.objects.size();
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (auto fault = platform::CheckFault("CloseHandle")) return platform::Fail(*fault);
  return platform::HandleTable::Instance().Remove(handle) ? TRUE : FALSE;
}
