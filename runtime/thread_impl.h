// Framework threads: a `Common::Thread` behind the `Processor::Thread`
// interface, waited for when its owner lets it go.
//
// A thread object runs at most one thread at a time; starting again replaces
// the previous thread object (the old thread is not stopped). Unless the
// object was made with the no-wait flag, deleting it waits for the thread's
// end, except on the thread itself, which cannot wait for itself:
//
//   Processor::ThreadImpl delivery(false);
//   delivery.Start(&RunDelivery, connection);   // under the caller's token
//   ...
//   delivery.Stop(30000);                        // true once it has ended
//
// There is no forced termination: a thread that does not end within Stop's
// time goes on running, and Stop answers false.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/thread.h"

namespace Processor {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a new thread on the routine; true once it runs.
  virtual bool Start(Common::ThreadRoutine routine, void* argument) = 0;
  // Waits for the thread's end; nothing without a thread.
  virtual void Join() = 0;
  // Waits up to `ms` for the thread's end (not at all with no-wait); true
  // when there is no thread or it has ended.
  virtual bool Stop(std::uint32_t ms) = 0;
  // 0 when no thread was started.
  virtual std::uint32_t GetId() = 0;
  // 0 idle, 1 below normal, 3 above normal; anything else is normal.
  virtual void SetPriority(int level) = 0;
  virtual ~Thread() = default;
};

class ThreadImpl final : public Thread {
 public:
  explicit ThreadImpl(bool no_wait) : no_wait_(no_wait) {}
  ~ThreadImpl() override;

  // Raises the `Common::Thread` error (0, 7) when the thread cannot start;
  // the previous thread object is then kept.
  bool Start(Common::ThreadRoutine routine, void* argument) override;
  void Join() override;
  bool Stop(std::uint32_t ms) override;
  std::uint32_t GetId() override;
  void SetPriority(int level) override;

 private:
  std::unique_ptr<Common::Thread> thread_;
  const bool no_wait_;
};

}  // namespace Processor
