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
// There is no way back from stopped: a new run takes a new state.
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

class BasicStopedState
    : public Mivo::MultiInterface<BasicStopedState, StopedStateProvider, StopedStateSetter, Mivo::InterfaceDummyBase> {};

class BasicStopedStateImpl : public BasicStopedState, public Common::NonCopyable {
 public:
  bool IsStopped() override;
  void Stop() override;

 private:
  // Written by the thread that cancels while the worker reads it.
  std::atomic<std::int32_t> flag_{0};
};

using StopedStatePtr = std::shared_ptr<StopedStateProvider>;

// A new state that is not stopped.
std::shared_ptr<BasicStopedState> CreateStopedState();

}  // namespace NorvaleInstaller
