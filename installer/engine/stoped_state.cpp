// The stopped state: one atomic flag, set once.
#include "installer/engine/stoped_state.h"

namespace NorvaleInstaller {

bool BasicStopedStateImpl::IsStopped() { return flag_.load(std::memory_order_acquire) == 1; }

void BasicStopedStateImpl::Stop() { flag_.exchange(1, std::memory_order_acq_rel); }

std::shared_ptr<BasicStopedState> CreateStopedState() { return std::make_shared<BasicStopedStateImpl>(); }

}  // namespace NorvaleInstaller
