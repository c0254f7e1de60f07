// Reference objects: allocation, release, object cells and the collector context.
#include "runtime/ref_object.h"

#include <limits>
#include <new>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/recursive_lock.h"

namespace Processor {
namespace {

// Takes a reference object from allocation to deletion. Allocating one attaches the collector when
// no context is set; when the count reaches 0, Release decides on deletion, and the destructor
// gives back the cell if one was made. Cells are made on demand under RuntimeLock and published
// through cell_, so later lookups take no lock.
constexpr Common::LineTag kTagNullReference = 0xA05C4C827FD2D90B;

std::atomic<std::uint32_t> g_context{0};

// Guards only the making of object cells. Never destroyed: objects released
// during static destruction may still need a cell.
Common::RecursiveLock& RuntimeLock() {
  static auto* lock = new Common::RecursiveLock;
  return *lock;
}

std::uint32_t AllocationSize(std::size_t size) {
  // Refuses rather than truncates: 0x100000010 bytes would otherwise shrink to a 16-byte block.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  return static_cast<std::uint32_t>(size);
}

}  // namespace

void ThrowNullReference() {
  throw Common::Error(kTagNullReference, kErrorNullReference, Common::CatalogueText(Common::TextId::RuntimeNullReference));
}

void* RefObject::operator new(std::size_t size) {
  if (g_context.load(std::memory_order_acquire) == 0) AttachCollector();
  return GCRefObjectAlloc(AllocationSize(size));
}

void RefObject::operator delete(void* block) { GCMemberRefFree(block); }

void RefObject::Release() {
  GCObjectCell* cell = cell_.load(std::memory_order_acquire);
  // Without a cell the object is deleted at once; with one, only a nonzero answer lets the delete
  // go ahead.
  if (cell == nullptr || GCReleaseObject(cell, 0) != 0) delete this;
}

RefObject::~RefObject() {
  if (GCObjectCell* cell = cell_.load(std::memory_order_acquire)) GCReleaseObject(cell, 1);
}

std::uint32_t CollectorContext() noexcept { return g_context.load(std::memory_order_acquire); }

void AttachCollector() {
  if (g_context.load(std::memory_order_acquire) != 0) return;
  g_context.store(GCAttach(0), std::memory_order_release);
}

void DetachCollector() noexcept { g_context.store(0, std::memory_order_release); }

GCObjectCell* GetObjectCell(RefObject* object) {
  if (object == nullptr) return nullptr;
  GCObjectCell* cell = object->cell_.load(std::memory_order_acquire);
  if (cell != nullptr) return cell;
  RuntimeLock().Lock();
  // Looks again under the lock, since another thread may have stored a cell after the first load;
  // without this the object could get two.
  cell = object->cell_.load(std::memory_order_acquire);
  if (cell == nullptr) {
    try {
      cell = GCAddObject(CollectorContext(), &object->count_, object);
    } catch (...) {
      // No guard object holds the lock, so it is given up by hand before rethrowing. cell_ is
      // still null, and a later call tries again.
      RuntimeLock().Unlock();
      throw;
    }
    object->cell_.store(cell, std::memory_order_release);
  }
  RuntimeLock().Unlock();
  return cell;
}

GCObjectCell* PeekObjectCell(const RefObject* object) noexcept {
  return object->cell_.load(std::memory_order_acquire);
}

bool TryAddRef(RefObject* object) noexcept {
  std::int32_t count = object->count_.load(std::memory_order_acquire);
  while (count >= 1) {
    // A failed exchange reloads count, so a drop from 1 to 0 in between ends the loop with false.
    if (object->count_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void* AllocateMemberData(std::size_t size) { return GCMemberRefAlloc(AllocationSize(size)); }

void FreeMemberData(void* block) noexcept { GCMemberRefFree(block); }

}  // namespace Processor
