// The plain reference-counting collector behind the `GC` exports.
#include "runtime/collector.h"

#include <limits>
#include <new>

#include "foundation/recursive_lock.h"

namespace {

// Made on first use and never destroyed: objects released by late static
// destructors still mark their alive records dead under it.
Common::RecursiveLock& CollectorLock() {
  // The language runs this initializer once even when several threads arrive together, so they all
  // get the same lock.
  static auto* lock = new Common::RecursiveLock;
  return *lock;
}

// Holds the collector lock for a scope. Guards nest on one thread: GCResetMember holds one while
// LinkAlive may reach AliveRecordOf, which takes another, so the lock has to stay recursive.
class CollectorGuard {
 public:
  CollectorGuard() { CollectorLock().Lock(); }
  ~CollectorGuard() { CollectorLock().Unlock(); }
  CollectorGuard(const CollectorGuard&) = delete;
  CollectorGuard& operator=(const CollectorGuard&) = delete;
};

// These three counts only feed CollectorCountsForTesting; no lifetime decision reads them, which
// is why relaxed updates are enough.
std::atomic<std::int64_t> g_cells{0};
std::atomic<std::int64_t> g_alive_records{0};
std::atomic<std::int64_t> g_member_records{0};

// fetch_sub gives the count before the drop, so 1 means this caller was the last holder. With a
// cell and one weak member the count is 2: the first drop sees 2 and leaves the record, the second
// sees 1 and deletes it. The caller must not touch the record afterwards unless it has another
// holder.
void DropHolder(GCAliveRecord* alive) {
  if (alive->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete alive;
    g_alive_records.fetch_sub(1, std::memory_order_relaxed);
  }
}

// The cell's alive record, made and published under the collector lock when
// the cell has none yet. The caller adds its own holder.
GCAliveRecord* AliveRecordOf(GCObjectCell* cell) {
  GCAliveRecord* alive = cell->alive.load(std::memory_order_acquire);
  if (alive != nullptr) return alive;
  CollectorGuard guard;
  // Another thread may have published a record between the first look and the lock. Without this
  // second look its record would be overwritten, and weak members of one object would watch
  // different records.
  alive = cell->alive.load(std::memory_order_acquire);
  if (alive != nullptr) return alive;
  // The one initial holder is the cell itself; GCReleaseObject drops it.
  alive = new GCAliveRecord{{1}, {0}};
  g_alive_records.fetch_add(1, std::memory_order_relaxed);
  // Nobody else publishes while the lock is held; the exchange keeps the
  // publication atomic against GCReleaseObject taking it out.
  cell->alive.exchange(alive, std::memory_order_acq_rel);
  return alive;
}

// Overwrites the link without dropping an old one, so the record must have none on entry. The
// target's cell must not be released meanwhile: its own holder keeps the alive record from being
// freed before the count goes up.
void LinkAlive(GCMemberRecord* record, GCObjectCell* target_cell) {
  GCAliveRecord* alive = AliveRecordOf(target_cell);
  alive->holders.fetch_add(1, std::memory_order_acq_rel);
  record->alive = alive;
}

GCObjectCell* AddObject() {
  auto* cell = new GCObjectCell{{nullptr}};
  g_cells.fetch_add(1, std::memory_order_relaxed);
  return cell;
}

std::uint32_t ReturnZero(std::uintptr_t) { return 0; }

// A size of 0 still gives a non-null block, which has to be freed like any other.
void* Allocate(std::uint32_t size) { return ::operator new(size); }
void Free(void* block) { ::operator delete(block); }

}  // namespace

extern "C" {

std::uint32_t GCAddLink(std::uintptr_t ignored) { return ReturnZero(ignored); }

// The context and owner cell are ignored. A strong member never touches the target cell, so its
// alive link stays null and GCResolveMember always treats its target as living.
GCMemberRecord* GCAddMember(std::uint32_t, GCObjectCell*, GCObjectCell* target_cell, std::uint32_t kind,
                            void* user_data, GCMemberCallback callback) {
  auto* record = new GCMemberRecord{nullptr, kind, user_data, callback};
  g_member_records.fetch_add(1, std::memory_order_relaxed);
  if (target_cell != nullptr && kind == Processor::GCWeakMember) LinkAlive(record, target_cell);
  return record;
}

GCObjectCell* GCAddObject(std::uint32_t, std::atomic<std::int32_t>*, void*) { return AddObject(); }
GCObjectCell* GCAddObjectDebug(std::uint32_t, std::atomic<std::int32_t>*, void*) { return AddObject(); }

std::uint32_t GCAttach(std::uint32_t) { return 1; }
void GCCaptureHook() {}
void GCCleanup() {}
void GCConstructorHook() {}
std::uint32_t GCCreateEvent(std::uintptr_t ignored) { return ReturnZero(ignored); }
void GCDestructorHook() {}
void GCDetach() {}

void* GCMemberRefAlloc(std::uint32_t size) { return Allocate(size); }
void GCMemberRefFree(void* block) { Free(block); }
void* GCRefObjectAlloc(std::uint32_t size) { return Allocate(size); }
void* GCRefObjectAllocDebug(std::uint32_t size) { return Allocate(size); }
void GCRefObjectFree(void* block) { Free(block); }
void GCRefObjectFreeDebug(void* block) { Free(block); }

void GCReleaseEvent() {}
void GCReleaseHook() {}
void GCReleaseLink() {}

// The member callback is not called here, so the owner of the user data hears nothing of the
// release.
void GCReleaseMember(GCMemberRecord* record) {
  if (record == nullptr) return;
  if (record->alive != nullptr) DropHolder(record->alive);
  delete record;
  g_member_records.fetch_sub(1, std::memory_order_relaxed);
}

std::int32_t GCReleaseObject(GCObjectCell* cell, std::uint32_t free_cell) {
  if (cell == nullptr) return 1;
  // Clearing the alive record now means weak members already come back
  // empty while the destructors are still running.
  GCAliveRecord* alive = cell->alive.exchange(nullptr, std::memory_order_acq_rel);
  // Null when no weak member ever linked the object or when an earlier call took the record out.
  // So a call with flag 0 can be followed by one with flag 1 that just frees the cell.
  if (alive != nullptr) {
    // Waits for a resolve running on another thread, so the dead mark cannot land in the middle of
    // its callback.
    CollectorGuard guard;
    alive->dead.store(1, std::memory_order_release);
    // Comes after the mark because this drop may free the record.
    DropHolder(alive);
  }
  // Only the low byte counts: 0x100 keeps the cell, 0x101 frees it.
  if ((free_cell & 0xFFu) != 0) {
    delete cell;
    g_cells.fetch_sub(1, std::memory_order_relaxed);
  }
  return 1;
}

void GCResetLink() {}

std::uint32_t GCResetMember(GCMemberRecord* record, GCObjectCell* target_cell, void* argument) {
  if (record == nullptr) return 0;
  CollectorGuard guard;
  if (record->alive != nullptr) {
    DropHolder(record->alive);
    // The drop may have freed the record, and the callback below may come back to this member, so
    // the link must be null before it runs.
    record->alive = nullptr;
  }
  if (record->callback != nullptr) record->callback(record->user_data, Processor::GCMemberReset, argument);
  // Resetting to the same living target is fine: the cell's own holder keeps the record through
  // the drop, and the count goes from 2 to 1 and back to 2.
  if (target_cell != nullptr && record->kind == Processor::GCWeakMember) LinkAlive(record, target_cell);
  return 1;
}

void GCResolveMember(GCMemberRecord* record, void* argument) {
  if (record == nullptr) return;
  CollectorGuard guard;
  // No link counts as not dead, so strong members and weak members without a target are still
  // called back. The lock is held through the callback, which may call the collector again on this
  // thread.
  bool target_dead = record->alive != nullptr && record->alive->dead.load(std::memory_order_acquire) != 0;
  if (!target_dead && record->callback != nullptr) {
    record->callback(record->user_data, Processor::GCMemberResolve, argument);
  }
}

void GCReuseObject() {}
void GCShowBlocks() {}
void GCTrace() {}

}  // extern "C"

namespace Processor {

CollectorCounts CollectorCountsForTesting() {
  return {g_cells.load(), g_alive_records.load(), g_member_records.load()};
}

}  // namespace Processor
