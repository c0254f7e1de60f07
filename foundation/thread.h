// Threads that run under their creator's impersonation token.
//
// `Common::Thread` starts its routine at once on a new thread. When the
// creating thread impersonates a user, the new thread runs the routine as
// that user too (on its own duplicate of the token); when the new thread
// cannot take that identity the routine is not run at all, never under the
// process identity. The creator is back under its own identity when the
// constructor returns.
//
//   Common::Thread worker(&Work, &context);   // throws Common::Error (0, 7)
//   worker.Join();
//   std::uint32_t result = worker.GetResult();
//
// The object and its thread share a counted state block, freed by the last
// of the two. The destructor does not join or stop anything, so owners Join
// before letting go. Threads cannot be killed here: `Terminate` answers false.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/non_copyable.h"
#include "platform/win32/kernel/types.h"

namespace Common {

// Priority levels of `ThreadAccessor`.
enum ThreadPriorityLevel : int { kPriorityIdle = 0, kPriorityBelowNormal = 1, kPriorityNormal = 2, kPriorityAboveNormal = 3 };

// The view of a running thread (or a pool's task) its callers get: wait,
// stop, query.
class ThreadAccessor : public NonCopyable {
 public:
  ~ThreadAccessor() override = default;
  // Waits up to `ms` milliseconds; false only on a time-out, so a wait that
  // fails is reported as finished.
  virtual bool IsFinished(std::uint32_t ms) = 0;
  virtual void Join() = 0;
  virtual bool Terminate() = 0;
  virtual std::uint32_t GetId() = 0;
  virtual void SetPriority(int level) = 0;
  virtual int GetPriority() = 0;
  // The routine's result; 0xFFFFFFFF until it has returned.
  virtual std::uint32_t GetResult() = 0;
};

// Sets a thread's priority from a level: 0 idle, 1 below normal, 3 above
// normal, anything else normal.
bool SetThreadPriorityLevel(HANDLE thread, int level);

using ThreadRoutine = std::uint32_t (*)(void* argument);

class Thread : public ThreadAccessor {
 public:
  Thread(ThreadRoutine routine, void* argument);
  ~Thread() override;

  bool IsFinished(std::uint32_t ms) override;
  void Join() override;
  bool Terminate() override;
  std::uint32_t GetId() override;
  void SetPriority(int level) override;
  int GetPriority() override;
  std::uint32_t GetResult() override;
  HANDLE GetHandle() const;

  // Shared by the object and the running thread. Pointer-like fields are
  // pointer-sized.
  struct State {
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
    HANDLE token = nullptr;  // the new thread's own duplicate, or null
    std::uint32_t id = 0;
    std::atomic<std::int32_t> references{2};
    std::atomic<std::uint32_t> result{0xFFFFFFFFu};
  };

 private:
  State* state_;
};

}  // namespace Common
