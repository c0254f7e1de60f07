// The collector interface: the `GC` functions through which the object runtime
// keeps object cells, alive records and member records.
//
// The functions have C linkage under their `GC` names and are exported by the
// program that links the runtime (whole, so none is dropped). This is the plain
// reference-counting collector: an object cell tells weak members whether its
// object still lives, through an alive record shared by the cell and every
// weak member that links it; most hooks are empty. The runtime calls these
// functions directly (runtime/ref_object.h); nothing else needs them.
//
// Arguments that hold pointers (cells, records, user data, callbacks) are
// pointer-sized; counts, kinds, codes and flags are 32-bit.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Shared by an object's cell and the weak members that link it. Whoever
// brings the holders to 0 frees it.
struct GCAliveRecord {
  std::atomic<std::int32_t> holders;
  std::atomic<std::uint8_t> dead;  // 0 alive, 1 dead
};

// Made lazily, for objects that need one. `alive` is null until the first
// weak member links the object, and is cleared again when the object is
// released.
struct GCObjectCell {
  std::atomic<GCAliveRecord*> alive;
};

// Called with the member's user data, a code (GCMemberReset, GCMemberRelease,
// GCMemberResolve) and an argument; nobody reads the answer.
typedef std::uint32_t (*GCMemberCallback)(void* user_data, std::uint32_t code, void* argument);

// One per member reference.
struct GCMemberRecord {
  GCAliveRecord* alive;  // weak members only
  std::uint32_t kind;    // GCStrongMember or GCWeakMember
  void* user_data;       // the member reference that owns the record
  GCMemberCallback callback;
};

std::uint32_t GCAddLink(std::uintptr_t ignored);
// A new member record. A weak member given a target cell links the target's
// alive record (made on first need); the caller keeps the target alive for
// the call.
GCMemberRecord* GCAddMember(std::uint32_t context, GCObjectCell* owner_cell, GCObjectCell* target_cell,
                            std::uint32_t kind, void* user_data, GCMemberCallback callback);
// Allocates the cell for `object`; `alive` starts null.
GCObjectCell* GCAddObject(std::uint32_t context, std::atomic<std::int32_t>* strong_count, void* object);
GCObjectCell* GCAddObjectDebug(std::uint32_t context, std::atomic<std::int32_t>* strong_count, void* object);
// The collector context: always 1.
std::uint32_t GCAttach(std::uint32_t value);
void GCCaptureHook();
void GCCleanup();
void GCConstructorHook();
std::uint32_t GCCreateEvent(std::uintptr_t ignored);
void GCDestructorHook();
void GCDetach();
// Memory from the standard allocator; running out throws std::bad_alloc.
void* GCMemberRefAlloc(std::uint32_t size);
void GCMemberRefFree(void* block);
void* GCRefObjectAlloc(std::uint32_t size);
void* GCRefObjectAllocDebug(std::uint32_t size);
void GCRefObjectFree(void* block);
void GCRefObjectFreeDebug(void* block);
void GCReleaseEvent();
void GCReleaseHook();
void GCReleaseLink();
// Frees a member record after letting go of its alive link; the collector
// lock is not taken. Null is accepted and ignored.
void GCReleaseMember(GCMemberRecord* record);
// Takes the cell's alive record out and marks it dead, so no weak member
// resolves the object from here on; frees the cell when the flag's low byte
// is set. Always answers 1: the object may be deleted now.
std::int32_t GCReleaseObject(GCObjectCell* cell, std::uint32_t free_cell);
void GCResetLink();
// Under the collector lock: drops the record's alive link, calls the
// callback with GCMemberReset and `argument`, and links the new target's
// alive record for a weak member. Null answers 0.
std::uint32_t GCResetMember(GCMemberRecord* record, GCObjectCell* target_cell, void* argument);
// Under the collector lock: calls the callback with GCMemberResolve and
// `argument` unless the record links a dead alive record. Null does nothing.
void GCResolveMember(GCMemberRecord* record, void* argument);
void GCReuseObject();
void GCShowBlocks();
void GCTrace();

}  // extern "C"

namespace Processor {

// Member kinds.
inline constexpr std::uint32_t GCStrongMember = 5;
inline constexpr std::uint32_t GCWeakMember = 7;

// Codes of member callbacks.
inline constexpr std::uint32_t GCMemberReset = 1;
inline constexpr std::uint32_t GCMemberRelease = 2;
inline constexpr std::uint32_t GCMemberResolve = 3;

// Live cells, alive records and member records of the process.
struct CollectorCounts {
  std::int64_t cells;
  std::int64_t alive_records;
  std::int64_t member_records;
};
CollectorCounts CollectorCountsForTesting();

}  // namespace Processor
