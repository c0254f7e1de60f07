// The stopped state: one atomic flag, stopped once unless the run has passed
// its point of no return.
#include "installer/engine/stoped_state.h"

namespace NorvaleInstaller {

bool BasicStopedStateImpl::IsStopped() { return flag_.load(std::memory_order_acquire) == kStopped; }

void BasicStopedStateImpl::Stop() {
  std::int32_t going = kGoing;
  flag_.compare_exchange_strong(going, kStopped, std::memory_order_acq_rel);
}

void BasicStopedStateImpl::PassPointOfNoReturn() { flag_.store(kPastNoReturn, std::memory_order_release); }

std::shared_ptr<BasicStopedState> CreateStopedState() { return std::make_shared<BasicStopedStateImpl>(); }

void PassPointOfNoReturn(const StopedStatePtr& stopped) {
  if (auto* state = dynamic_cast<PointOfNoReturn*>(stopped.get())) state->PassPointOfNoReturn();
}

}  // namespace NorvaleInstaller
