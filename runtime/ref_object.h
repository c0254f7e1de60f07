// Reference objects of the Processor framework: one intrusive strong count per
// object, strong references, and member references (strong or weak) kept
// through the collector interface.
//
// All framework objects derive from `Processor::RefObject` (interfaces do so
// virtually), which gives each object a single count and a single cell no
// matter through which interface it is held. The count starts at 1 for the
// creator, and `RefPtr::Adopt` takes that reference over:
//
//   auto job = Processor::RefPtr<Job>::Adopt(new Job);
//   Processor::RefPtr<Job> copy = job;                     // count 2
//
// A member reference is a field of one object pointing at another. A strong
// member holds a count on its target; a weak member holds none and resolves
// to empty once the target has started dying, never to the dying object:
//
//   Processor::MemberRefPtr<Job, Processor::GCWeakMember> peer{this, job.get()};
//   if (Processor::RefPtr<Job> alive = peer.Get()) alive->Run();
//
// Dereferencing an empty reference raises the null-reference error
// (`Processor::ThrowNullReference`). Strong references cost one atomic
// increment or decrement; the collector lock is needed only for creating
// and killing alive records and for resetting or resolving members.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/collector.h"

namespace Processor {

// Module 1 code 1, raised by dereferencing an empty reference.
inline constexpr std::uint32_t kErrorNullReference = 0x00010001;
// Module 1 code 4: a function run on behalf of another thread raised
// something other than a Common::Error.
inline constexpr std::uint32_t kErrorForeignException = 0x00010004;

[[noreturn]] void ThrowNullReference();

class RefObject {
 public:
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;

  // Framework objects live in the collector's allocation; the first one
  // attaches the collector.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  // Called by the holder whose decrement brought the count to 0: releases
  // the object's cell and deletes the object.
  virtual void Release();

  void AddRef() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one count; the last one calls Release.
  void DropRef() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) Release();
  }
  std::int32_t CountForTesting() const noexcept { return ReferenceCount(); }

 protected:
  RefObject() noexcept = default;
  // The holders' count now; a class that revives released objects (the
  // singletons) reads it under its own lock.
  std::int32_t ReferenceCount() const noexcept { return count_.load(std::memory_order_acquire); }
  // Frees the object cell, if the object ever needed one.
  virtual ~RefObject();

 private:
  friend GCObjectCell* GetObjectCell(RefObject* object);
  friend bool TryAddRef(RefObject* object) noexcept;
  friend GCObjectCell* PeekObjectCell(const RefObject* object) noexcept;

  std::atomic<std::int32_t> count_{1};
  std::atomic<GCObjectCell*> cell_{nullptr};
};

// The collector's context id while it is attached; 0 before that and after
// the runtime has shut down.
std::uint32_t CollectorContext() noexcept;
// Attaches the collector unless it is attached already. (The optional
// collector library is never shipped, so it is not looked for.)
void AttachCollector();
// Clears the collector context; part of runtime shutdown.
void DetachCollector() noexcept;

// The object's cell, made on first need; null for a null object.
GCObjectCell* GetObjectCell(RefObject* object);
// The cell without making one: null while the object never needed one.
GCObjectCell* PeekObjectCell(const RefObject* object) noexcept;

// Raises the count unless it is already below 1 (the object is dying).
bool TryAddRef(RefObject* object) noexcept;

// Bookkeeping blocks of member references, from the collector's allocator.
void* AllocateMemberData(std::size_t size);
void FreeMemberData(void* block) noexcept;

// The strong reference.
template <class T>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(std::nullptr_t) noexcept {}
  // Shares the target: adds a count.
  explicit RefPtr(T* target) noexcept : target_(target) {
    if (target_ != nullptr) AsObject(target_)->AddRef();
  }
  // Takes over a count the caller owns (a new object's first one).
  static RefPtr Adopt(T* target) noexcept {
    RefPtr ref;
    ref.target_ = target;
    return ref;
  }
  RefPtr(const RefPtr& other) noexcept : RefPtr(other.target_) {}
  RefPtr(RefPtr&& other) noexcept : target_(std::exchange(other.target_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& other) noexcept : RefPtr(static_cast<T*>(other.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(RefPtr<U>&& other) noexcept : target_(other.Detach()) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(target_, other.target_);
    return *this;
  }
  ~RefPtr() { reset(); }

  void reset() {
    if (T* old = std::exchange(target_, nullptr)) AsObject(old)->DropRef();
  }
  // Gives up the count without dropping it.
  T* Detach() noexcept { return std::exchange(target_, nullptr); }

  T* get() const noexcept { return target_; }
  T* operator->() const {
    if (target_ == nullptr) ThrowNullReference();
    return target_;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const noexcept { return target_ != nullptr; }

 private:
  static RefObject* AsObject(T* target) noexcept { return target; }

  T* target_ = nullptr;
};

// The strong reference handed out by registries; it behaves as RefPtr.
template <class T>
using ResultRef = RefPtr<T>;

// Passed to a member's callback on reset: the new target (possibly null)
// and its RefObject base. For a strong member the callback also stores the
// old target here, and the caller releases it afterwards.
template <class T>
struct ResetRequest {
  T* target = nullptr;
  RefObject* target_object = nullptr;
  T* previous = nullptr;
};

// A member reference of kind GCStrongMember or GCWeakMember. It is a field of
// its owner and registers with the collector under its own address, so it is
// neither copied nor moved.
template <class T, std::uint32_t Kind>
class MemberRefPtr {
  static_assert(Kind == GCStrongMember || Kind == GCWeakMember, "members are strong (5) or weak (7)");

 public:
  // A strong member takes a count on the initial target.
  MemberRefPtr(RefObject* owner, T* target, GCMemberCallback callback = &MemberRefPtr::Callback)
      : record_(GCAddMember(CollectorContext(), GetObjectCell(owner),
                            GetObjectCell(target == nullptr ? nullptr : AsObject(target)), Kind, this, callback)) {
    if (target != nullptr && Kind == GCStrongMember) AsObject(target)->AddRef();
    target_.store(target, std::memory_order_release);
  }
  explicit MemberRefPtr(RefObject* owner = nullptr) : MemberRefPtr(owner, nullptr) {}
  MemberRefPtr(const MemberRefPtr&) = delete;
  MemberRefPtr& operator=(const MemberRefPtr&) = delete;
  ~MemberRefPtr() {
    Clear();
    GCReleaseMember(record_);
  }

  void Reset(ResetRequest<T>& request) {
    GCResetMember(record_, GetObjectCell(request.target_object), &request);
  }

  // Points the member at `target` (or nothing); a strong member holds it.
  void Set(T* target) {
    ResetRequest<T> request{target, target == nullptr ? nullptr : AsObject(target), nullptr};
    // A weak member takes no count: one taken here would never be dropped
    // and would keep the target alive for good.
    if (target != nullptr && Kind == GCStrongMember) AsObject(target)->AddRef();
    Reset(request);
    if (request.previous != nullptr) AsObject(request.previous)->DropRef();
  }
  // Empties the member (the answer to GCMemberRelease).
  void Clear() {
    ResetRequest<T> request;
    Reset(request);
    if (request.previous != nullptr) AsObject(request.previous)->DropRef();
  }

  // The target as a strong reference. Empty without a target, and for a
  // weak member also once the target's destruction has begun.
  RefPtr<T> Get() const {
    RefPtr<T> slot;
    if (target_.load(std::memory_order_acquire) != nullptr) GCResolveMember(record_, &slot);
    return slot;
  }
  // As Get, raising the null-reference error when the answer is empty.
  RefPtr<T> GetChecked() const {
    RefPtr<T> slot = Get();
    if (!slot) ThrowNullReference();
    return slot;
  }

  GCMemberRecord* record() const noexcept { return record_; }

  // The framework's member callback.
  static std::uint32_t Callback(void* user_data, std::uint32_t code, void* argument) {
    auto* self = static_cast<MemberRefPtr*>(user_data);
    switch (code) {
      case GCMemberReset: {
        auto* request = static_cast<ResetRequest<T>*>(argument);
        T* previous = self->target_.exchange(request == nullptr ? nullptr : request->target,
                                             std::memory_order_acq_rel);
        if (request != nullptr && Kind == GCStrongMember) request->previous = previous;
        break;
      }
      case GCMemberRelease:
        self->Clear();
        break;
      case GCMemberResolve: {
        auto* slot = static_cast<RefPtr<T>*>(argument);
        T* target = self->target_.load(std::memory_order_acquire);
        if (target == nullptr) {
          slot->reset();
        } else if (Kind == GCStrongMember) {
          *slot = RefPtr<T>(target);
        } else if (TryAddRef(AsObject(target))) {
          *slot = RefPtr<T>::Adopt(target);
        } else {
          slot->reset();
        }
        break;
      }
      default:
        break;
    }
    return 0;
  }

 private:
  static RefObject* AsObject(T* target) noexcept { return target; }

  GCMemberRecord* record_;
  std::atomic<T*> target_{nullptr};
};

}  // namespace Processor
