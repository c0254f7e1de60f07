// The composite builder: the members of a run per mode, with their weights
// and behaviours.
#include "installer/engine/composite_builder.h"

#include <utility>

#include "installer/engine/composite_progress_calculator.h"
#include "installer/engine/operation_extract.h"
#include "installer/engine/operation_install.h"
#include "installer/engine/operation_launch_monitor.h"
#include "installer/engine/operation_manage_processes.h"
#include "installer/engine/operation_service.h"
#include "installer/engine/operation_stop_backup.h"
#include "installer/engine/operation_uninstall.h"
#include "installer/engine/operation_uninstall_qcf.h"
#include "installer/engine/operation_unregister_shell.h"
#include "installer/engine/package_info.h"

namespace NorvaleInstaller {

namespace {

// The continuous-protection service and the sync agent's.
constexpr std::int32_t kServiceSetProtection = 1;
constexpr std::int32_t kServiceSetSyncAgent = 2;
// The monitor the run starts after an install.
constexpr std::int32_t kMonitorType = 1;

OperationBehaviourPtr MakeBehaviour(MemberBehaviour behaviour, const OperationPtr& operation) {
  switch (behaviour) {
    case MemberBehaviour::kRequireSuccess:
      return Detail::MakeRequireSuccess(operation);
    case MemberBehaviour::kProceedIfFailed:
      return Detail::MakeProceedIfFailed(operation);
    case MemberBehaviour::kPerformAtRollback:
      return Detail::MakePerformAtRollback(operation);
  }
  // A value outside the three enumerators, possible through a cast, falls out of the switch and is
  // treated as require success.
  return Detail::MakeRequireSuccess(operation);
}

// Keeps the composite and the member list in step: one Add appends to both, so the list shows the
// composite's order. It holds a reference, so the plan must outlive it.
class PlanBuilder {
 public:
  explicit PlanBuilder(CompositePlan& plan) : plan_(plan) {}

  // The composite must exist before the first call. The weight is only recorded here; the caller
  // passes the same constant to the calculator when it makes the operation's listener.
  void Add(std::string name, MemberBehaviour behaviour, double weight, OperationPtr operation) {
    // Wrapped before the next line moves the pointer away; in the other order a null operation
    // would be wrapped.
    plan_.composite->Add(MakeBehaviour(behaviour, operation));
    plan_.members.push_back(PlannedMember{std::move(name), behaviour, weight, std::move(operation)});
  }

 private:
  CompositePlan& plan_;
};

}  // namespace

const char* ToString(MemberBehaviour behaviour) {
  switch (behaviour) {
    case MemberBehaviour::kRequireSuccess:
      return "require success";
    case MemberBehaviour::kProceedIfFailed:
      return "proceed if failed";
    case MemberBehaviour::kPerformAtRollback:
      return "perform at rollback";
  }
  return "unknown";
}

OperationPtr InstallationManager::BuildComposite(OperationEventsListenerPtr listener,
                                                 std::shared_ptr<CompositeProgressCalculator> calculator) {
  return PlanComposite(std::move(listener), std::move(calculator)).composite;
}

CompositePlan InstallationManager::PlanComposite(OperationEventsListenerPtr listener,
                                                 std::shared_ptr<CompositeProgressCalculator> calculator) {
  // Cleared before the mode is looked at, so errors of an earlier run vanish even for a mode that
  // builds nothing.
  errors_.clear();
  const std::u16string log_path = GetMsiLogPath();
  CompositePlan plan;
  plan.composite = std::make_shared<OperationComposite>(std::move(listener), true);

  const std::int32_t mode = mode_;
  MsiProperties& properties = plan.properties;
  switch (mode) {
    case kModeInstall:
      if (features_to_install_ != 0) properties = BuildInstallProperties();
      break;
    case kModeUpdate:
      ApplyInstalledTargetFolder();
      if (features_to_install_ != 0) properties = BuildInstallProperties();
      break;
    case kModeChange:
      if (features_to_install_ != 0) {
        // Overwrites any earlier removal choice, and must come before the properties are built,
        // which name these features under REMOVE. With both features installed and only the main
        // one chosen, the boot media is left to remove; the mask drops any other bit.
        features_to_remove_ = (GetInstalledFeatures() & ~features_to_install_) & (kFeatureMain | kFeatureBootMedia);
        properties = BuildInstallProperties();
      }
      break;
    case kModeRepair:
      properties = BuildInstallProperties();
      AddRepairProperties(properties);
      break;
    case kModeRemove:
      // With nothing to remove the property set stays empty, and the check after the switch then
      // adds no members.
      if (features_to_remove_ != kRemoveNothing) properties = BuildUninstallProperties();
      break;
    default:
      // Nothing of a run is made, and the calculator is left alone.
      return CompositePlan{};
  }

  // An empty property set means there is nothing to do: the composite is still returned, but
  // without members.
  if (!properties.empty()) {
    // One shared string for all operations. A removal takes the cached package's path, which may
    // be empty; the extraction then gets the same string as the uninstall, so a path it sets while
    // running is seen there too.
    plan.package_path = std::make_shared<std::u16string>(
        mode == kModeRemove ? detector_.GetInstalledPackagePath(true)
                            : JoinPath(GetCurrentDirectoryText(), GetPackageName()));
    const std::shared_ptr<std::u16string>& package_path = plan.package_path;
    PlanBuilder add(plan);
    // Each call registers one more weight with the calculator, so the order of these calls is the
    // order of the weights.
    const auto listener_of = [&calculator](double weight) { return calculator->CreateMemberListener(weight); };
    using B = MemberBehaviour;

    add.Add("restrictions", B::kRequireSuccess, kRestrictionsWeight,
            std::make_shared<OperationRestrictions>(listener_of(kRestrictionsWeight)));
    if (package_path->empty()) {
      add.Add("extract", B::kRequireSuccess, kExtractWeight,
              std::make_shared<OperationExtract>(listener_of(kExtractWeight), GetPackageName(), package_path, true));
    }
    // Asked for here in every run, so its place among the weights is fixed.
    const OperationObserverPtr msi_listener = listener_of(kWindowsInstallerWeight);

    // Made without a listener, hence weight 0 and no share of the progress.
    add.Add("shutdown 1", B::kRequireSuccess, 0, MakeServiceShutdown(kServiceSetProtection));
    if (mode != kModeInstall) {
      add.Add("unregister shell", B::kRequireSuccess, kUnregisterShellWeight,
              std::make_shared<OperationUnregisterShell>(listener_of(kUnregisterShellWeight)));
      add.Add("manage processes", B::kProceedIfFailed, kManageProcessesWeight,
              std::make_shared<OperationManageProcesses>(listener_of(kManageProcessesWeight), false));
      add.Add("stop backup", B::kRequireSuccess, kStopBackupWeight,
              std::make_shared<OperationStopBackup>(listener_of(kStopBackupWeight), GetInstalledVersionText()));
    }
    if (mode == kModeUpdate || mode == kModeChange || mode == kModeRepair) {
      // These two stand ahead of the install and act at rollback only. The "restart 2" after the
      // install is a separate member, so the name can occur twice in one plan.
      add.Add("sync agent auto start", B::kPerformAtRollback, 0, std::make_shared<OperationSetSyncAgentAutoStart>());
      add.Add("restart 2", B::kPerformAtRollback, 0, MakeServiceRestart(kServiceSetSyncAgent));
    }
    if (mode != kModeRemove) {
      if (mode == kModeInstall) {
        // Not a member: it is handed to the install below, which gets a null pointer in the other
        // modes. Sharing the install's listener, it adds no weight of its own.
        plan.rollback_uninstall =
            std::make_shared<OperationUninstall>(msi_listener, package_path, MsiProperties{}, log_path, u"");
      }
      add.Add("install", B::kRequireSuccess, kWindowsInstallerWeight,
              std::make_shared<OperationInstall>(msi_listener, package_path, properties, log_path,
                                                 plan.rollback_uninstall, mode));
      // An equality test, not a bit test: only the boot media chosen alone skips the monitor and
      // the restarts, while both features together get them.
      if (features_to_install_ != kFeatureBootMedia) {
        add.Add("launch monitor", B::kProceedIfFailed, 0, std::make_shared<OperationLaunchMonitor>(kMonitorType));
        add.Add("restart 1", B::kProceedIfFailed, 0, MakeServiceRestart(kServiceSetProtection));
        add.Add("restart 2", B::kProceedIfFailed, 0, MakeServiceRestart(kServiceSetSyncAgent));
      }
    } else {
      // The listener is asked for only when this member is added; otherwise its weight would take
      // a share of the progress that no operation ever fills.
      if (remove_cairnfold_) {
        auto removal = std::make_shared<OperationUninstallQCF>(listener_of(kUninstallQcfWeight));
        if (cairnfold_option_) removal->SetDeleteHidden(1);
        add.Add("remove protected partition", B::kProceedIfFailed, kUninstallQcfWeight, removal);
      }
      // The product code is read now, while planning, so the uninstall keeps it even if the
      // registration changes before the run.
      add.Add("uninstall", B::kRequireSuccess, kWindowsInstallerWeight,
              std::make_shared<OperationUninstall>(msi_listener, package_path, properties, log_path,
                                                   GetInstalledProductCode()));
    }
  }
  // Must follow the last listener. An update's weights sum to 1.06, so its install gets 1.0 /
  // 1.06, about 0.94 of the progress. The plan's own weights stay as they were.
  calculator->NormalizeWeights();
  return plan;
}

}  // namespace NorvaleInstaller
