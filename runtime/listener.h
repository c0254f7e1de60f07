// Call serializers: calls queued from any thread and run one at a time, in
// order, on whichever thread runs the serializer's loop.
//
// `Processor::Listener` is the framework's serializer. A posted call is
// queued and forgotten; a call made with Call waits for its turn and answers
// the function's result, or raises on the caller's thread the error the
// function raised:
//
//   auto executor = Processor::RefPtr<Processor::Listener>::Adopt(new Processor::Listener);
//   // on the delivery thread:  executor->RunLoop();
//   executor->Post(&Deliver, packet);               // false once stopped
//   std::uint32_t n = executor->Call(&Count, &queue);
//   executor->Stop();                               // the loop drains and ends
//   executor->WaitIdle();
//
// Call on a stopped listener that runs no loop raises (module 1, code 2)
// rather than wait for a loop that will never come. A posted call that
// raises is traced and the loop goes on. One thread at a time runs a
// listener's loop. Call nodes come from one process-wide pool
// (`Listener::Recycle`) and are kept there for reuse.
#pragma once

#include <cstdint>
#include <exception>

#include "foundation/error.h"
#include "foundation/event.h"
#include "foundation/semaphore.h"
#include "runtime/meta_class.h"
#include "runtime/protected_object.h"
#include "runtime/singleton.h"

namespace Processor {

// Module 1 code 2: Call after the listener was stopped (its loop is gone).
inline constexpr std::uint32_t kErrorSerializerStopped = 0x00010002;
// Module 1 code 3: the event a Call waits on cannot be made or waited for.
inline constexpr std::uint32_t kErrorCallNotDelivered = 0x00010003;

// A queued function. The argument is pointer-sized; the result is 32-bit.
using CallFunction = std::uint32_t (*)(void* argument);

class Serializer : public Interface {
 public:
  static constexpr std::uint32_t kInterfaceId = kSerializerInterfaceId;
  using BaseInterfaces = InterfaceList<>;

  // Runs the function on the serializer's thread and answers its result; a
  // `Common::Error` it raised is raised here (other exceptions too).
  virtual std::uint32_t Call(CallFunction function, void* argument) = 0;
  // Queues the function; false (and nothing queued) once stopped.
  virtual bool Post(CallFunction function, void* argument) = 0;

  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Serializer>::Instance(); }
};

class Listener : public Serializer {
 public:
  static constexpr std::uint32_t kInterfaceId = kListenerInterfaceId;
  using BaseInterfaces = InterfaceList<Serializer>;

  struct CallNode;
  class Recycle;

  // Raises the semaphore error (0, 20) when the work semaphore cannot be
  // made.
  Listener();

  std::uint32_t Call(CallFunction function, void* argument) override;
  bool Post(CallFunction function, void* argument) override;

  // Runs queued calls until stopped and drained; returns at once when
  // stopped already.
  void RunLoop();
  // Pops and runs the oldest queued call; false if there was none.
  bool ExecuteOne();
  // From now on posts are refused; a running loop drains the queue and ends.
  void Stop();
  // Waits until no loop runs.
  void WaitIdle();
  // Appends all of `other`'s queued calls, keeping their order, behind this
  // listener's own. Safe against a concurrent TakeOver in the other direction.
  void TakeOver(Listener* other);

  InterfaceRef Query(std::uint32_t id) override { return QueryInterfaces<Listener>(this, id); }
  MetaClass* GetMetaClass() override { return InterfaceMetaClass<Listener>::Instance(); }

  // The last count dropped by a call running on this listener's own loop
  // would destroy the listener under the loop's feet: the loop is stopped
  // instead and lets the listener go when it ends.
  void Release() override;

 protected:
  // Stops the listener, waits for its loop to end and runs what is still
  // queued, so that no queued call is lost with its node.
  ~Listener() override;

 private:
  void Enqueue(CallNode* node);
  CallNode* Dequeue();

  bool running_ = false;
  bool stopped_ = false;
  bool release_when_loop_ends_ = false;
  std::uint32_t loop_thread_ = 0;
  Common::Semaphore work_{0};
  Common::Event idle_{true, true};
  Common::CriticalSection lock_;
  CallNode* head_ = nullptr;
  CallNode* tail_ = nullptr;
  RefPtr<Recycle> pool_;
};

struct Listener::CallNode {
  CallFunction function = nullptr;
  void* argument = nullptr;
  // A called (not posted) node keeps its result here; the caller reads it
  // once the done event is set.
  bool called = false;
  std::uint32_t result = 0;
  Common::Event done{false, false};
  Common::Error error;
  std::exception_ptr failure;  // any other exception of a called function
  CallNode* next = nullptr;
};

// The process-wide pool of call nodes; it lives while a listener holds it.
class Listener::Recycle : public virtual RefObject, public ProtectedObject {
 public:
  Recycle() = default;
  ~Recycle() override;

  CallNode* TakeNode();
  void GiveBack(CallNode* node);
  std::size_t FreeCountForTesting();

 private:
  CallNode* free_ = nullptr;
};

}  // namespace Processor
