// Process-wide singletons that exist while somebody holds them, and the
// shutdown list whose entries are released in order at runtime shutdown.
//
// `Processor::Singleton<C>::Instance()` hands out a strong reference to the
// one instance of C, made on first use. The instance keeps only a weak
// reference to itself, so it is deleted when its last holder lets go, and
// the next Instance makes a new one:
//
//   Processor::RefPtr<Registry> registry = Processor::Singleton<Registry>::Instance();
//
// C is a framework class (a RefObject) with a default constructor. While an
// instance is being released on one thread, Instance on another waits for
// the release to finish (yielding, not spinning) and then makes a new one.
//
// The shutdown list holds entries (`SingletonBase::Entry`) strongly, linked
// in a ring; the shutdown pass unlinks them first to last, which releases
// each one its list held. After the pass the list answers none.
#pragma once

#include <atomic>

#include "foundation/recursive_lock.h"
#include "runtime/ref_object.h"

namespace Processor {

class SingletonBase {
 public:
  // An object kept until the shutdown pass: its two neighbour links are
  // strong members.
  class Entry : public virtual RefObject {
   public:
    Entry() : previous_(static_cast<RefObject*>(this)), next_(static_cast<RefObject*>(this)) {}

   private:
    friend class SingletonBase;
    MemberRefPtr<Entry, GCStrongMember> previous_;
    MemberRefPtr<Entry, GCStrongMember> next_;
  };

  // The list object: the first entry and the list's own lock.
  class List {
   public:
    List();
    ~List();  // runs the shutdown pass
    List(const List&) = delete;
    List& operator=(const List&) = delete;

   private:
    friend class SingletonBase;
    Common::RecursiveLock lock_;
    MemberRefPtr<Entry, GCStrongMember> first_;
    bool shut_down_ = false;
  };

  // The list, made on first use, or null once its shutdown pass has run.
  static List* ShutdownList();
  // Puts the entry last on the list; false once the pass has run.
  static bool Link(Entry* entry);
  // Takes the entry out of the list: its links are cleared and its
  // neighbours linked to each other.
  static void Unlink(Entry* entry);
  // Unlinks every entry, first to last, then marks the list shut down.
  static void ShutdownAll();
  // Opens the list again after its pass, for tests that run after one.
  static void ReopenShutdownListForTesting();

 protected:
  SingletonBase() = default;
  ~SingletonBase() = default;
};

// Gives C its weak reference to itself.
template <class C>
class SingletonShutdown : public C, public SingletonBase {
 protected:
  SingletonShutdown() : self_(static_cast<RefObject*>(this), static_cast<C*>(this)) {}

  MemberRefPtr<C, GCWeakMember> self_;
};

template <class C>
class Singleton final : public SingletonShutdown<C> {
 public:
  // A strong reference to the instance, made on first use.
  static RefPtr<C> Instance() {
    Guard guard;
    for (;;) {
      Singleton* published = published_.load(std::memory_order_acquire);
      if (published == nullptr) {
        auto* made = new Singleton;
        published_.store(made, std::memory_order_release);
        return RefPtr<C>::Adopt(made);  // hand the initial count to the caller
      }
      if (RefPtr<C> alive = published->self_.Get()) return alive;
      // The published instance is being released on another thread, which
      // unpublishes it under this lock: let it.
      guard.Yield();
    }
  }

  void Release() override {
    {
      Guard guard;
      Singleton* self = this;
      if (this->ReferenceCount() != 0 || !published_.compare_exchange_strong(self, nullptr)) return;
    }
    GCReleaseObject(PeekObjectCell(this), 0);
    delete this;
  }

 private:
  Singleton() = default;
  ~Singleton() override = default;

  static Common::RecursiveLock& Lock() {
    static auto* lock = new Common::RecursiveLock;  // instances may die during exit
    return *lock;
  }

  class Guard {
   public:
    Guard() { Lock().Lock(); }
    ~Guard() { Lock().Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void Yield();
  };

  static inline std::atomic<Singleton*> published_{nullptr};
};

// Gives up the processor, for the waits of Singleton::Instance.
void YieldToOtherThreads();

template <class C>
void Singleton<C>::Guard::Yield() {
  Lock().Unlock();
  YieldToOtherThreads();
  Lock().Lock();
}

}  // namespace Processor
