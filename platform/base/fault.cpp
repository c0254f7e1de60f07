// Process-wide fault table, one slot per name of the list.
#include "platform/base/fault.h"

#include <array>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// Keeps one fault slot per listed name, which tests arm by text and layer functions query by an
// index fixed at compile time. An atomic flag per slot lets a check on an unarmed name return
// without the mutex; once the flag is seen set, the slot is read and updated under the lock.
// Call-count faults answer only to CheckFault and byte faults only to CheckByteFault, so a slot
// holds one kind at a time. Faults from the environment are armed during the first CheckFault.
struct Fault {
  std::uint32_t error = 0;
  bool by_bytes = false;
  std::uint64_t countdown = 0;  // calls still to pass before the failing one
  bool persistent = false;
  // Separates a persistent fault that has started failing from one still counting down.
  bool fired = false;
  std::uint64_t bytes_left = 0;
};

struct FaultTable {
  std::mutex mutex;
  std::array<Fault, kFaultNameCount> faults;  // guarded by mutex
  // Set while a fault is armed on the name; lets the common path skip the
  // lock. Written under the mutex.
  std::array<std::atomic<bool>, kFaultNameCount> armed{};
  std::array<std::atomic<std::uint64_t>, kFaultNameCount> calls{};
  // Unlike calls, this goes down again as each BlockedCall ends.
  std::array<std::atomic<std::uint64_t>, kFaultNameCount> blocked{};
};

FaultTable& Table() {
  // Never destroyed: layer functions are still called by other statics'
  // destructors at exit.
  static auto* table = new FaultTable;
  return *table;
}

std::size_t IndexForTesting(std::string_view function) {
  if (std::optional<std::size_t> index = FindFaultName(function)) return *index;
  throw std::invalid_argument("no layer function checks the fault name \"" + std::string(function) +
                              "\" (the names are listed in platform/base/fault_names.h)");
}

// The slot is replaced whole, so no countdown, fired mark or byte allowance survives from an
// earlier fault.
void Arm(std::size_t index, Fault fault) {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.faults[index] = fault;
  t.armed[index].store(true, std::memory_order_release);
}

void Disarm(std::size_t index) {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.armed[index].store(false, std::memory_order_release);
}

void ArmCalls(std::size_t index, std::uint32_t error, FaultOptions options) {
  Fault f;
  f.error = error;
  // The failing call itself is not counted: nth 3 lets 2 calls pass. Zero is treated like 1, since
  // subtracting from it would wrap to a huge count.
  f.countdown = options.nth == 0 ? 0 : options.nth - 1;
  f.persistent = options.persistent;
  Arm(index, f);
}

}  // namespace

void InjectFaultForTesting(std::string_view function, std::uint32_t error, FaultOptions options) {
  ArmCalls(IndexForTesting(function), error, options);
}

void InjectByteFaultForTesting(std::string_view function, std::uint32_t error, std::uint64_t after_bytes) {
  Fault f;
  f.error = error;
  f.by_bytes = true;
  f.bytes_left = after_bytes;
  Arm(IndexForTesting(function), f);
}

void ClearFaultForTesting(std::string_view function) { Disarm(IndexForTesting(function)); }

// The blocked counts are left alone because live BlockedCall objects will still subtract from
// them, and a reset would make them wrap below zero.
void ClearFaultsForTesting() {
  FaultTable& t = Table();
  std::lock_guard lock(t.mutex);
  for (std::size_t i = 0; i < kFaultNameCount; ++i) {
    t.armed[i].store(false, std::memory_order_release);
    t.calls[i].store(0, std::memory_order_relaxed);
  }
}

std::uint64_t FaultCallCountForTesting(std::string_view function) {
  return Table().calls[IndexForTesting(function)].load(std::memory_order_acquire);
}

std::uint64_t BlockedCallCountForTesting(std::string_view function) {
  return Table().blocked[IndexForTesting(function)].load(std::memory_order_acquire);
}

// PLATFORM_FAULTS arms faults in a program a test starts:
// "Name=error[/nth][/persistent],...", for example
// "InstallFiles=112/1/persistent". Unknown names and malformed entries are
// ignored.
void ArmFaultsFromEnvironment() {
  const char* text = std::getenv("PLATFORM_FAULTS");
  if (text == nullptr) return;
  std::string all(text);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::vector<std::string> parts;
    // The <= lets an entry ending in '=' yield one empty part, so parts[0] always exists.
    // "InstallFiles=112/1/persistent" splits into "112", "1" and "persistent".
    for (std::size_t at = eq + 1; at <= entry.size();) {
      std::size_t slash = entry.find('/', at);
      if (slash == std::string::npos) slash = entry.size();
      parts.push_back(entry.substr(at, slash - at));
      at = slash + 1;
    }
    FaultOptions options;
    const unsigned long error = std::strtoul(parts[0].c_str(), nullptr, 10);
    if (parts.size() > 1) options.nth = std::strtoull(parts[1].c_str(), nullptr, 10);
    options.persistent = parts.size() > 2 && parts[2] == "persistent";
    // An unknown name throws; catching it here lets the remaining entries still be armed.
    try {
      InjectFaultForTesting(entry.substr(0, eq), static_cast<std::uint32_t>(error), options);
    } catch (const std::invalid_argument&) {
    }
  }
}

std::optional<std::uint32_t> CheckFault(FaultName function) {
  // Once, before the first check; afterwards a guard read inline, not a call.
  static const bool from_environment = (ArmFaultsFromEnvironment(), true);
  static_cast<void>(from_environment);
  FaultTable& t = Table();
  const std::size_t i = function.index();
  // Counted before the armed test, so passing and failing calls both show in the count.
  t.calls[i].fetch_add(1, std::memory_order_acq_rel);
  if (!t.armed[i].load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(t.mutex);
  Fault& f = t.faults[i];
  // Looks again under the lock, because another thread may have disarmed the fault or used up its
  // single failure since the first load.
  if (!t.armed[i].load(std::memory_order_relaxed) || f.by_bytes) return std::nullopt;
  if (f.fired) {
    if (f.persistent) return f.error;
    return std::nullopt;
  }
  // For nth 3 the countdown goes 2, 1, 0 over two passing calls, and the third call falls through
  // to fail.
  if (f.countdown > 0) {
    --f.countdown;
    return std::nullopt;
  }
  f.fired = true;
  // A one-time fault disarms itself, which puts later calls back on the path without the lock.
  if (!f.persistent) t.armed[i].store(false, std::memory_order_release);
  return f.error;
}

std::size_t CheckByteFault(FaultName function, std::size_t requested, std::optional<std::uint32_t>* error) {
  // Cleared first so that an error left from an earlier call cannot be taken for this one's.
  error->reset();
  FaultTable& t = Table();
  const std::size_t i = function.index();
  if (!t.armed[i].load(std::memory_order_acquire)) return requested;
  std::lock_guard lock(t.mutex);
  Fault& f = t.faults[i];
  if (!t.armed[i].load(std::memory_order_relaxed) || !f.by_bytes) return requested;
  // Once the allowance is spent, every call fails until the name is disarmed or armed again, even
  // a request for 0 bytes.
  if (f.bytes_left == 0) {
    *error = f.error;
    return 0;
  }
  // With 10 bytes left, two requests for 8 are allowed 8 and then 2; the next one fails. As
  // allowed never exceeds bytes_left, the subtraction cannot wrap.
  std::size_t allowed = requested;
  if (f.bytes_left < allowed) allowed = static_cast<std::size_t>(f.bytes_left);
  f.bytes_left -= allowed;
  return allowed;
}

BlockedCall::BlockedCall(FaultName function) : index_(function.index()) {
  Table().blocked[index_].fetch_add(1, std::memory_order_acq_rel);
}

BlockedCall::~BlockedCall() { Table().blocked[index_].fetch_sub(1, std::memory_order_acq_rel); }

// The index is looked up once and kept, so an unknown name throws here and the destructor needs no
// lookup that could throw.
ScopedFault::ScopedFault(std::string_view function, std::uint32_t error, FaultOptions options)
    : index_(IndexForTesting(function)) {
  ArmCalls(index_, error, options);
}

// Disarms whatever the name holds by now; a fault that this one replaced is not restored.
ScopedFault::~ScopedFault() { Disarm(index_); }

}  // namespace platform
