// An ordered list of operations run as one, with rollback and commit.
//
// Each member is added with a behaviour saying what its failure means:
// `MakeRequireSuccess` (the failure ends the run and rolls back),
// `MakeProceedIfFailed` (the failure is swallowed and the run goes on) or
// `MakePerformAtRollback` (the operation runs only if the run rolls back).
// For every member that ran, its undo step is recorded, newest first. A
// failure or a stop rolls the recorded steps back; a run that ends without
// either commits them, and the composite's own GetRollback then offers them
// to an enclosing composite.
//
//   auto composite = std::make_shared<NorvaleInstaller::OperationComposite>(listener, true);
//   composite->Add(NorvaleInstaller::Detail::MakeRequireSuccess(install));
//   composite->Add(NorvaleInstaller::Detail::MakePerformAtRollback(restart_services));
//   composite->Run(stopped);   // throws the failing member's Common::Error
//
// The listener hears OnError (on a failure, before the undo steps run) and
// then OnCompleted once, at the very end. A user exit (engine_error.h) stops
// the run even from a proceed-if-failed member.
#pragma once

#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "installer/engine/operation.h"

namespace NorvaleInstaller {

class OperationBehaviour : public Mivo::Interface<OperationBehaviour, Mivo::InterfaceDummyBase> {
 public:
  // What the composite runs for this member.
  virtual OperationPtr GetOperation() = 0;
};
using OperationBehaviourPtr = std::shared_ptr<OperationBehaviour>;

class OperationComposite : public Mivo::Interface<OperationComposite, Operation> {
 public:
  // `listener` may be empty. With rollback, the undo steps of the members are
  // recorded and kept.
  OperationComposite(OperationEventsListenerPtr listener, bool with_rollback);
  ~OperationComposite() override;

  // May be called from any thread; a member added while a run is going on is
  // not run by that run.
  void Add(const OperationBehaviourPtr& behaviour);
  // Returns after success or a stop; throws the error of a failed run.
  void Run(const StopedStatePtr& stopped) override;
  // The recorded undo steps, effective only once a successful, unstopped run
  // committed them; empty without rollback.
  OperationPtr GetRollback() override;

 private:
  void RecordUndoStep(const OperationPtr& undo);

  std::shared_ptr<Detail::SafeListener> listener_;
  std::vector<std::shared_ptr<Detail::SafeOperation>> members_;
  Common::CriticalSection members_lock_;
  std::shared_ptr<OperationComposite> rollback_;
  std::shared_ptr<CommittableOperation> committable_rollback_;
};

namespace Detail {

// Each takes the member's operation (an empty one is allowed).
OperationBehaviourPtr MakeRequireSuccess(OperationPtr operation);
OperationBehaviourPtr MakeProceedIfFailed(OperationPtr operation);
OperationBehaviourPtr MakePerformAtRollback(OperationPtr operation);

class RequireSuccess : public Mivo::Interface<RequireSuccess, OperationBehaviour> {
 public:
  explicit RequireSuccess(OperationPtr operation);
  OperationPtr GetOperation() override;

 private:
  OperationPtr operation_;
};

class ProceedIfFailed : public Mivo::Interface<ProceedIfFailed, OperationBehaviour> {
 public:
  explicit ProceedIfFailed(OperationPtr operation);
  OperationPtr GetOperation() override;

 private:
  OperationPtr operation_;  // the given one wrapped so that it cannot fail
};

class PerformAtRollback : public Mivo::Interface<PerformAtRollback, OperationBehaviour> {
 public:
  explicit PerformAtRollback(OperationPtr operation);
  OperationPtr GetOperation() override;

 private:
  OperationPtr operation_;  // does nothing forward, offers the given one as its undo
};

}  // namespace Detail
}  // namespace NorvaleInstaller
