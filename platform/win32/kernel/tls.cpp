// Thread-local storage indexes with per-index generations.
#include "platform/win32/kernel/tls.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"

namespace platform {
namespace {

constexpr DWORD kIndexCount = TLS_MINIMUM_AVAILABLE + 1024;

// Each allocation of an index gets a new generation; a thread's value counts
// only while it carries the index's current generation, which is how freeing
// an index clears it on every thread without visiting them.
struct TlsTable {
  std::mutex mutex;
  std::array<bool, kIndexCount> used{};
  std::array<std::uint64_t, kIndexCount> generation{};
  std::uint64_t next_generation = 1;
};

TlsTable& TlsSlots() {
  static auto* table = new TlsTable;  // threads may use it during process exit
  return *table;
}

struct Cell {
  std::uint64_t generation = 0;
  LPVOID value = nullptr;
};

// Set once the thread's cells are destroyed (for the thread running process
// exit, before the static destructors): trivially destructible, so it stays
// readable to the code that still runs on the thread after that.
thread_local bool t_cells_gone = false;

struct ThreadCellsHolder {
  std::vector<Cell> cells = std::vector<Cell>(kIndexCount);
  ~ThreadCellsHolder() { t_cells_gone = true; }
};

// The calling thread's cells, or null once they are gone.
std::vector<Cell>* ThreadCells() {
  if (t_cells_gone) return nullptr;
  thread_local ThreadCellsHolder holder;
  return &holder.cells;
}

// The index's current generation, or 0 when the index is not allocated.
std::uint64_t LiveGeneration(DWORD index) {
  if (index >= kIndexCount) return 0;
  TlsTable& t = TlsSlots();
  std::lock_guard lock(t.mutex);
  return t.used[index] ? t.generation[index] : 0;
}

}  // namespace
}  // namespace platform

DWORD WINAPI TlsAlloc() {
  using namespace platform;
  if (auto fault = CheckFault("TlsAlloc")) {
    SetLastErrorInternal(*fault);
    return TLS_OUT_OF_INDEXES;
  }
  TlsTable& t = TlsSlots();
  std::lock_guard lock(t.mutex);
  for (DWORD i = 0; i < kIndexCount; ++i) {
    if (t.used[i]) continue;
    t.used[i] = true;
    t.generation[i] = t.next_generation++;
    return i;
  }
  SetLastErrorInternal(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
  using namespace platform;
  if (auto fault = CheckFault("TlsFree")) return Fail(*fault);
  TlsTable& t = TlsSlots();
  std::lock_guard lock(t.mutex);
  if (index >= kIndexCount || !t.used[index]) return Fail(ERROR_INVALID_PARAMETER);
  t.used[index] = false;
  t.generation[index] = 0;
  return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD index) {
  using namespace platform;
  if (auto fault = CheckFault("TlsGetValue")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  std::uint64_t generation = LiveGeneration(index);
  if (generation == 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<Cell>* cells = ThreadCells();
  SetLastErrorInternal(ERROR_SUCCESS);
  // The thread's clean-ups have run and cleared what they own.
  if (cells == nullptr) return nullptr;
  Cell& cell = (*cells)[index];
  return cell.generation == generation ? cell.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
  using namespace platform;
  if (auto fault = CheckFault("TlsSetValue")) return Fail(*fault);
  std::uint64_t generation = LiveGeneration(index);
  if (generation == 0) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<Cell>* cells = ThreadCells();
  // Nothing can be kept any more on a thread whose storage is gone; storing
  // null still answers as it would have.
  if (cells == nullptr) return value == nullptr ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
  Cell& cell = (*cells)[index];
  cell.generation = generation;
  cell.value = value;
  return TRUE;
}
