// The cancel flag of one install run.
//
// The user interface thread holds the setter side and calls `Stop` when the
// user cancels; the operations get only the provider side and poll
// `IsStopped` before each member of a composite and inside long waits. One
// object is both sides:
//
//   auto state = NorvaleInstaller::CreateStopedState();
//   launcher->Run(state);   // hands over the provider side
//   state->Stop();          // later, from another thread
//
// There is no way back from stopped: a new run takes a new state. A run can
// pass its point of no return, though: once Windows Installer has committed
// what the run changed, nothing can undo it, and the run ends with its own
// result. The operation that committed says so (PassPointOfNoReturn); from
// then on the state no longer reports a stop, neither one asked for too late
// to be honoured nor one asked for later.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/non_copyable.h"
#include "installer/engine/mivo_interface.h"

namespace LiveUpdate {

class StopedStateProvider : public Mivo::Interface<StopedStateProvider, Mivo::InterfaceDummyBase> {
 public:
  virtual bool IsStopped() = 0;
};

}  // namespace LiveUpdate

namespace NorvaleInstaller {

// The read side the engine's operations receive.
class StopedStateProvider : public Mivo::Interface<StopedStateProvider, LiveUpdate::StopedStateProvider> {};

class StopedStateSetter : public Mivo::Interface<StopedStateSetter, Mivo::InterfaceDummyBase> {
 public:
  virtual void Stop() = 0;
};

// The side the operation that commits the run's changes uses.
class PointOfNoReturn : public Mivo::Interface<PointOfNoReturn, Mivo::InterfaceDummyBase> {
 public:
  virtual void PassPointOfNoReturn() = 0;
};

class BasicStopedState
    : public Mivo::MultiInterface<BasicStopedState, StopedStateProvider, StopedStateSetter, Mivo::InterfaceDummyBase> {};

class BasicStopedStateImpl : public BasicStopedState, public PointOfNoReturn, public Common::NonCopyable {
 public:
  bool IsStopped() override;
  void Stop() override;
  void PassPointOfNoReturn() override;

 private:
  static constexpr std::int32_t kGoing = 0;
  static constexpr std::int32_t kStopped = 1;
  static constexpr std::int32_t kPastNoReturn = 2;
  // Written by the thread that cancels while the worker reads and passes it.
  std::atomic<std::int32_t> flag_{kGoing};
};

using StopedStatePtr = std::shared_ptr<StopedStateProvider>;

// A new state that is not stopped.
std::shared_ptr<BasicStopedState> CreateStopedState();

// Tells the run's state that its changes are committed; a state without a
// point of no return (or none) is left alone.
void PassPointOfNoReturn(const StopedStatePtr& stopped);

}  // namespace NorvaleInstaller
