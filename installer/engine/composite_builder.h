// The composite builder: what a run of the installation manager's current
// mode and choices does, in which order, with which share of the progress
// and what each member's failure means.
//
//   auto calculator = NorvaleInstaller::CreateCompositeProgressCalculator(observer);
//   NorvaleInstaller::OperationPtr run = manager.BuildComposite(listener, calculator);
//   if (run) run->Run(stopped);
//
// PlanComposite gives the same run as data, each member with its name,
// behaviour and weight in the order it was added, so a run's shape can be
// checked without running it:
//
//   NorvaleInstaller::CompositePlan plan = manager.PlanComposite(listener, calculator);
//   for (const auto& m : plan.members) print(m.name, ToString(m.behaviour), m.weight);
//
// Modes above 4 build nothing (no composite); a mode whose choices leave
// nothing to do builds a composite without members.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/engine/installation_manager.h"
#include "installer/engine/operation_composite.h"

namespace NorvaleInstaller {

enum class MemberBehaviour { kRequireSuccess, kProceedIfFailed, kPerformAtRollback };
const char* ToString(MemberBehaviour behaviour);

// Member weights of a run; the Windows Installer listener serves the install
// or the uninstall (and the rollback uninstall of a first install).
inline constexpr double kRestrictionsWeight = 0.01;
inline constexpr double kExtractWeight = 0.5;
inline constexpr double kWindowsInstallerWeight = 1.0;
inline constexpr double kUnregisterShellWeight = 0.01;
inline constexpr double kManageProcessesWeight = 0.03;
inline constexpr double kStopBackupWeight = 0.01;
inline constexpr double kUninstallQcfWeight = 0.05;

struct PlannedMember {
  // "restrictions", "extract", "shutdown 1", "unregister shell",
  // "manage processes", "stop backup", "sync agent auto start",
  // "restart 1", "restart 2", "install", "launch monitor",
  // "remove protected partition", "uninstall".
  std::string name;
  MemberBehaviour behaviour;
  // The weight of the member's progress listener; 0 for a member without
  // one, which takes no share of the progress.
  double weight;
  OperationPtr operation;
};

struct CompositePlan {
  // Empty for a mode that builds nothing.
  std::shared_ptr<OperationComposite> composite;
  std::vector<PlannedMember> members;
  // The property set the install or the uninstall receives.
  MsiProperties properties;
  // The package path the extraction, the install and the uninstall share.
  std::shared_ptr<std::u16string> package_path;
  // A first install's rollback after commit: the uninstall of the same
  // package (not a member); empty in every other mode.
  OperationPtr rollback_uninstall;
};

}  // namespace NorvaleInstaller
