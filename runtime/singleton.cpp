// The singleton shutdown list and its shutdown pass.
#include "runtime/singleton.h"

#include "platform/win32/modules/win32.h"

namespace Processor {
namespace {

// Keeps one process-wide ring of strongly held entries and empties it from the front, either on an
// explicit ShutdownAll or when the static list is destroyed. Two flags guard the end of its life:
// shut_down_, read under the list's lock, refuses new entries after the pass, while this atomic
// stays readable once the list object itself is gone.
std::atomic<bool> g_list_destroyed{false};

SingletonBase::List& TheList() {
  static SingletonBase::List list;
  return list;
}

// The list is made during static initialisation, so that it is destroyed
// (running its shutdown pass) after the statics made later.
const bool g_list_made = SingletonBase::ShutdownList() != nullptr;

}  // namespace

SingletonBase::List::List() { AttachCollector(); }

SingletonBase::List::~List() {
  // The pass must come before the flag is set, since ShutdownAll returns at once when it sees the
  // flag.
  ShutdownAll();
  g_list_destroyed.store(true, std::memory_order_release);
}

SingletonBase::List* SingletonBase::ShutdownList() {
  if (g_list_destroyed.load(std::memory_order_acquire)) return nullptr;
  List& list = TheList();
  list.lock_.Lock();
  List* answer = list.shut_down_ ? nullptr : &list;
  list.lock_.Unlock();
  return answer;
}

bool SingletonBase::Link(Entry* entry) {
  List* list = ShutdownList();
  if (list == nullptr || entry == nullptr) return false;
  list->lock_.Lock();
  // ShutdownList let go of the lock before returning, so a pass may have finished in between; the
  // state is checked again here.
  if (list->shut_down_) {
    list->lock_.Unlock();
    return false;
  }
  RefPtr<Entry> first = list->first_.Get();
  if (!first) {
    entry->previous_.Set(entry);
    entry->next_.Set(entry);
    list->first_.Set(entry);
  } else {
    // With 1 and 2 in the ring, adding 3 sets its links to 2 and 1, then points 2 forward and 1
    // back to it. The last entry is always the first one's previous, so no tail is stored.
    RefPtr<Entry> last = first->previous_.Get();
    entry->previous_.Set(last.get());
    entry->next_.Set(first.get());
    last->next_.Set(entry);
    first->previous_.Set(entry);
  }
  list->lock_.Unlock();
  return true;
}

void SingletonBase::Unlink(Entry* entry) {
  if (entry == nullptr) return;
  List& list = TheList();
  // Declared before the lock is taken, so these references outlive the unlock below.
  RefPtr<Entry> previous;
  RefPtr<Entry> next;
  list.lock_.Lock();
  previous = entry->previous_.Get();
  next = entry->next_.Get();
  entry->previous_.Clear();
  entry->next_.Clear();
  // A null next means the entry is not linked, so unlinking it twice changes nothing. An entry
  // that is its own next was the only one, and first_ becomes null.
  bool alone = !next || next.get() == entry;
  if (!alone) {
    previous->next_.Set(next.get());
    next->previous_.Set(previous.get());
  }
  RefPtr<Entry> first = list.first_.Get();
  if (first.get() == entry) list.first_.Set(alone ? nullptr : next.get());
  list.lock_.Unlock();
  // The references dropped here may be the entry's last ones: its
  // destructor runs outside the list's lock.
}

void SingletonBase::ShutdownAll() {
  if (g_list_destroyed.load(std::memory_order_acquire)) return;
  List& list = TheList();
  list.lock_.Lock();
  if (list.shut_down_) {
    list.lock_.Unlock();
    return;
  }
  for (;;) {
    RefPtr<Entry> entry = list.first_.Get();
    if (!entry) break;
    // The lock is dropped so that the entry's destructor can use the list. Each round reads first_
    // afresh, so an entry linked meanwhile is released too, and shut_down_ is set under the same
    // lock hold that found the ring empty.
    list.lock_.Unlock();
    Unlink(entry.get());
    entry.reset();
    list.lock_.Lock();
  }
  list.shut_down_ = true;
  list.lock_.Unlock();
}

void SingletonBase::ReopenShutdownListForTesting() {
  List& list = TheList();
  list.lock_.Lock();
  list.shut_down_ = false;
  list.lock_.Unlock();
}

void YieldToOtherThreads() { SwitchToThread(); }

}  // namespace Processor
