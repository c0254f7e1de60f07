// Thread-local slots: keys of the per-thread slot map.
#include "foundation/thread_local_slot.h"

#include "foundation/error.h"
#include "foundation/message_catalogue.h"

namespace Common {
namespace {

constexpr LineTag kTagCreationFailed = 0x71C3E05A00000001;

std::uint32_t g_next_key = 0;  // slots are made by start-up code on one thread

}  // namespace

std::uint32_t NextThreadLocalKey() { return g_next_key++; }

ThreadLocalSlot::ThreadLocalSlot(ThreadLocalCleanup cleanup, void* initial)
    : key_(NextThreadLocalKey()), cleanup_(cleanup) {
  if (!ThreadLocalSlotSetValue(key_, initial, cleanup_)) {
    throw Error(kTagCreationFailed, kErrorSlotCreationFailed, CatalogueText(TextId::ErrorSlotCreationFailed));
  }
}

ThreadLocalSlot::~ThreadLocalSlot() { ThreadLocalSlotErase(key_); }

void* ThreadLocalSlot::Get() const { return ThreadLocalSlotGetValue(key_); }

bool ThreadLocalSlot::Set(void* value) { return ThreadLocalSlotSetValue(key_, value, cleanup_); }

bool ThreadLocalSlot::Erase() { return ThreadLocalSlotErase(key_); }

}  // namespace Common
