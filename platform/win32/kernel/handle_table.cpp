// The kernel-object handle table.
#include "platform/win32/kernel/handle_table.h"

#include <mutex>
#include <unordered_map>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {

struct HandleTable::State {
  std::mutex mutex;
  std::uintptr_t next = 4;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // The entry of the handle looked up last, which a program writing one
  // file after another asks for again: no hashing. Elements of the map
  // stay in place when it grows; removing the entry clears this.
  std::uintptr_t last_value = 0;
  std::shared_ptr<KernelObject>* last = nullptr;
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
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  std::lock_guard lock(s.mutex);
  if (value != s.last_value || s.last == nullptr) {
    auto it = s.objects.find(value);
    if (it == s.objects.end()) {
      SetLastErrorInternal(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    s.last_value = value;
    s.last = &it->second;
  }
  KernelObject& object = **s.last;
  // Every count is made under the lock, so it needs no atomic addition.
  object.lookups_.store(object.lookups_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return *s.last;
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
  doomed = std::move(it->second);
  if (s.last == &it->second) s.last = nullptr;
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
