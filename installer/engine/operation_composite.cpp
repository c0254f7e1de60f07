// The composite's run with its rollback and commit, and the three member
// behaviours.
#include "installer/engine/operation_composite.h"

#include <exception>
#include <utility>

#include "installer/engine/engine_error.h"

namespace NorvaleInstaller {
namespace Detail {

// Runs its operation and swallows the failure. A user exit still gets
// through in a forward run, since the user asked for the whole run to stop;
// an undo step swallows even that, so that the steps after it still run.
class NoFail : public Mivo::Interface<NoFail, Operation> {
 public:
  NoFail(OperationPtr operation, bool pass_user_exit)
      : operation_(operation ? std::move(operation) : std::make_shared<SafeOperation::Stub>()),
        pass_user_exit_(pass_user_exit) {}

  void Run(const StopedStatePtr& stopped) override {
    try {
      operation_->Run(stopped);
    } catch (...) {
      if (!pass_user_exit_) return;
      Common::Error error = ErrorFromCurrentException();
      if (IsUserExit(error)) throw error;
    }
  }
  OperationPtr GetRollback() override { return operation_->GetRollback(); }

 private:
  OperationPtr operation_;
  bool pass_user_exit_;
};

// Does nothing forward; what it holds is its undo step.
class RollbackOperation : public Mivo::Interface<RollbackOperation, Operation> {
 public:
  explicit RollbackOperation(OperationPtr operation)
      : operation_(operation ? std::move(operation) : std::make_shared<SafeOperation::Stub>()) {}

  void Run(const StopedStatePtr&) override {}
  OperationPtr GetRollback() override { return operation_; }

 private:
  OperationPtr operation_;
};

RequireSuccess::RequireSuccess(OperationPtr operation) : operation_(std::move(operation)) {}

OperationPtr RequireSuccess::GetOperation() { return operation_; }

ProceedIfFailed::ProceedIfFailed(OperationPtr operation)
    : operation_(operation ? std::make_shared<NoFail>(std::move(operation), true) : nullptr) {}

OperationPtr ProceedIfFailed::GetOperation() { return operation_; }

PerformAtRollback::PerformAtRollback(OperationPtr operation)
    : operation_(operation ? std::make_shared<RollbackOperation>(std::move(operation)) : nullptr) {}

OperationPtr PerformAtRollback::GetOperation() { return operation_; }

OperationBehaviourPtr MakeRequireSuccess(OperationPtr operation) {
  return std::make_shared<RequireSuccess>(std::move(operation));
}

OperationBehaviourPtr MakeProceedIfFailed(OperationPtr operation) {
  return std::make_shared<ProceedIfFailed>(std::move(operation));
}

OperationBehaviourPtr MakePerformAtRollback(OperationPtr operation) {
  return std::make_shared<PerformAtRollback>(std::move(operation));
}

}  // namespace Detail

namespace {

// Tells the listener that the run has ended, whichever way Run is left.
class CompositeEndNotice {
 public:
  explicit CompositeEndNotice(std::shared_ptr<Detail::SafeListener> listener) : listener_(std::move(listener)) {}
  ~CompositeEndNotice() { listener_->OnCompleted(); }
  CompositeEndNotice(const CompositeEndNotice&) = delete;
  CompositeEndNotice& operator=(const CompositeEndNotice&) = delete;

 private:
  std::shared_ptr<Detail::SafeListener> listener_;
};

// Runs the recorded undo steps when Run is left, unless a committed run
// disarmed it first.
class CompositeRollbackArm {
 public:
  explicit CompositeRollbackArm(OperationPtr rollback) : rollback_(std::move(rollback)) {}
  ~CompositeRollbackArm() {
    if (rollback_) Detail::RunOperation(rollback_, nullptr, nullptr);
  }
  void Disarm() { rollback_.reset(); }
  CompositeRollbackArm(const CompositeRollbackArm&) = delete;
  CompositeRollbackArm& operator=(const CompositeRollbackArm&) = delete;

 private:
  OperationPtr rollback_;
};

}  // namespace

OperationComposite::OperationComposite(OperationEventsListenerPtr listener, bool with_rollback)
    : listener_(std::make_shared<Detail::SafeListener>(std::move(listener))) {
  if (with_rollback) {
    rollback_ = std::make_shared<OperationComposite>(nullptr, false);
    committable_rollback_ = std::make_shared<CommittableOperation>(rollback_);
  }
}

OperationComposite::~OperationComposite() = default;

void OperationComposite::Add(const OperationBehaviourPtr& behaviour) {
  Common::CriticalSectionGuard guard(&members_lock_);
  members_.push_back(std::make_shared<Detail::SafeOperation>(behaviour ? behaviour->GetOperation() : nullptr));
}

void OperationComposite::RecordUndoStep(const OperationPtr& undo) {
  if (!undo) return;
  auto step = std::make_shared<Detail::SafeOperation>(std::make_shared<Detail::NoFail>(undo, false));
  Common::CriticalSectionGuard guard(&rollback_->members_lock_);
  rollback_->members_.insert(rollback_->members_.begin(), std::move(step));
}

void OperationComposite::Run(const StopedStatePtr& stopped) {
  CompositeEndNotice end(listener_);
  CompositeRollbackArm rollback(rollback_);
  try {
    std::vector<std::shared_ptr<Detail::SafeOperation>> members;
    {
      Common::CriticalSectionGuard guard(&members_lock_);
      members = members_;
    }
    for (const auto& member : members) {
      if (stopped && stopped->IsStopped()) break;
      std::exception_ptr failure;
      try {
        member->Run(stopped);
      } catch (...) {
        failure = std::current_exception();
      }
      if (rollback_) {
        try {
          RecordUndoStep(member->GetRollback());
        } catch (...) {
        }
      }
      if (failure) std::rethrow_exception(failure);
    }
    // A stop that came after the last member still rolls back.
    if ((!stopped || !stopped->IsStopped()) && rollback_) {
      rollback.Disarm();
      committable_rollback_->Commit();
    }
  } catch (...) {
    Common::Error error = Detail::ErrorFromCurrentException();
    listener_->OnError(error);
    throw error;
  }
}

OperationPtr OperationComposite::GetRollback() { return committable_rollback_; }

}  // namespace NorvaleInstaller
