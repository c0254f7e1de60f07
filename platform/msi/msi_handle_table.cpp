// The Windows Installer handle table.
#include "platform/msi/msi_handle_table.h"

#include <unordered_map>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform::msi {

// Keeps a process-wide map from handle numbers to shared objects, and the one recursive lock that
// installer calls run under. Two locks are in play: MsiCloseHandle takes ApiLock first, and Remove
// then takes the table's own mutex, which guards the map and the counter. Lookup hands out a
// shared pointer, so an object that is closed meanwhile lives on until its last holder lets go.
std::recursive_mutex& ApiLock() {
  static std::recursive_mutex lock;
  return lock;
}

struct MsiHandleTable::State {
  std::mutex mutex;
  MSIHANDLE next = 1;
  std::unordered_map<MSIHANDLE, std::shared_ptr<MsiObject>> objects;
};

MsiHandleTable& MsiHandleTable::Instance() {
  static MsiHandleTable table;
  return table;
}

MsiHandleTable::State& MsiHandleTable::state() {
  static State s;
  return s;
}

MSIHANDLE MsiHandleTable::Insert(std::shared_ptr<MsiObject> object) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  MSIHANDLE value = s.next++;
  // After 0xFFFFFFFF the counter wraps to 0, which must not be handed out because it means no
  // handle.
  if (s.next == 0) s.next = 1;
  s.objects.emplace(value, std::move(object));
  return value;
}

std::shared_ptr<MsiObject> MsiHandleTable::Lookup(MSIHANDLE handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.objects.find(handle);
  return it == s.objects.end() ? nullptr : it->second;
}

bool MsiHandleTable::Remove(MSIHANDLE handle) {
  std::shared_ptr<MsiObject> doomed;  // released outside the table's lock
  State& s = state();
  // Declared after doomed, so it unlocks first. An object's destructor may then come back to this
  // table, whose mutex is not recursive.
  std::lock_guard lock(s.mutex);
  auto it = s.objects.find(handle);
  if (it == s.objects.end()) return false;
  doomed = std::move(it->second);
  s.objects.erase(it);
  return true;
}

std::size_t MsiHandleTable::CountForTesting() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.objects.size();
}

}  // namespace platform::msi

UINT WINAPI MsiCloseHandle(MSIHANDLE handle) {
  using namespace platform::msi;
  if (auto fault = platform::CheckFault("MsiCloseHandle")) return *fault;
  std::lock_guard api(ApiLock());
  if (handle == 0) return ERROR_SUCCESS;
  return MsiHandleTable::Instance().Remove(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
