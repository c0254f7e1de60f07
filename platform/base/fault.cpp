// Process-wide fault table.
#include "platform/base/fault.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {
namespace {

struct Fault {
  std::uint32_t error = 0;
  bool by_bytes = false;
  std::uint64_t countdown = 0;  // calls still to pass before the failing one
  bool persistent = false;
  bool fired = false;
  std::uint64_t bytes_left = 0;
};

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, Fault, std::less<>> faults;
  std::map<std::string, std::uint64_t, std::less<>> calls;
  // True while any fault is armed or calls are being counted; lets the
  // common path skip the lock.
  std::atomic<bool> active{false};
};

FaultTable& Table() {
  // Never destroyed: layer functions are still called by other statics'
  // destructors at exit.
  static auto* table = new FaultTable;
  return *table;
}

void Arm(std::string_view function, Fault fault) {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.faults.insert_or_assign(std::string(function), fault);
  t.active.store(true, std::memory_order_release);
}

}  // namespace

void InjectFaultForTesting(std::string_view function, std::uint32_t error, FaultOptions options) {
  Fault f;
  f.error = error;
  f.countdown = options.nth == 0 ? 0 : options.nth - 1;
  f.persistent = options.persistent;
  Arm(function, f);
}

void InjectByteFaultForTesting(std::string_view function, std::uint32_t error, std::uint64_t after_bytes) {
  Fault f;
  f.error = error;
  f.by_bytes = true;
  f.bytes_left = after_bytes;
  Arm(function, f);
}

void ClearFaultForTesting(std::string_view function) {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.faults.find(function);
  if (it != t.faults.end()) t.faults.erase(it);
}

void ClearFaultsForTesting() {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.faults.clear();
  t.calls.clear();
  // Counting stays on once a test has used the table; it is cheap.
}

std::uint64_t FaultCallCountForTesting(std::string_view function) {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.active.store(true, std::memory_order_release);
  auto it = t.calls.find(function);
  return it == t.calls.end() ? 0 : it->second;
}

std::optional<std::uint32_t> CheckFault(std::string_view function) {
  FaultTable& t = Table();
  if (!t.active.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(t.mutex);
  auto c = t.calls.find(function);
  if (c == t.calls.end()) {
    t.calls.emplace(std::string(function), 1);
  } else {
    ++c->second;
  }
  auto it = t.faults.find(function);
  if (it == t.faults.end() || it->second.by_bytes) return std::nullopt;
  Fault& f = it->second;
  if (f.fired) {
    if (f.persistent) return f.error;
    return std::nullopt;
  }
  if (f.countdown > 0) {
    --f.countdown;
    return std::nullopt;
  }
  f.fired = true;
  std::uint32_t error = f.error;
  if (!f.persistent) t.faults.erase(it);
  return error;
}

std::size_t CheckByteFault(std::string_view function, std::size_t requested, std::optional<std::uint32_t>* error) {
  error->reset();
  FaultTable& t = Table();
  if (!t.active.load(std::memory_order_acquire)) return requested;
  std::lock_guard lock(t.mutex);
  auto it = t.faults.find(function);
  if (it == t.faults.end() || !it->second.by_bytes) return requested;
  Fault& f = it->second;
  if (f.bytes_left == 0) {
    *error = f.error;
    return 0;
  }
  std::size_t allowed = requested;
  if (f.bytes_left < allowed) allowed = static_cast<std::size_t>(f.bytes_left);
  f.bytes_left -= allowed;
  return allowed;
}

}  // namespace platform
