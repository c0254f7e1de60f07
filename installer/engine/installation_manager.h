// What this run of the installer is to do: the user's choices (mode,
// features, removal options, the customer experience programme), the
// installed state, whether installation is restricted and why, the paths the
// installer works with, the Windows Installer property set of each mode and
// the errors of the last run.
//
// The main dialog works on the one process-wide manager; the silent run
// makes one of its own:
//
//   NorvaleInstaller::InstallationManager& manager = NorvaleInstaller::GetInstallationManager();
//   if (manager.IsRestricted()) show(manager.GetRestrictionReason());
//   manager.SetMode(NorvaleInstaller::kModeInstall);
//   manager.SetFeaturesToInstall(NorvaleInstaller::kFeatureMain);
//   NorvaleInstaller::MsiProperties properties = manager.BuildInstallProperties();
//   // {ADDLOCAL=HarborlineClient, ALLUSERS=1, MANUFACTURER=..., REBOOT=ReallySuppress, ...}
//
// Calls that detect ask the installed-state detector again first, so their
// answers are those of the moment of the call. Nothing here raises: missing
// resource strings, registry values or command-line switches leave the
// values they feed empty or unchanged. No lock: the user interface thread
// owns the manager, and only AddError is called from the worker thread
// while a run is in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "installer/engine/installed_state_detector.h"
#include "installer/engine/operation.h"
#include "installer/engine/operation_install.h"

namespace NorvaleInstaller {

class CompositeProgressCalculator;
struct CompositePlan;

// Installer modes; every value above kModeRestricted builds nothing either.
inline constexpr std::int32_t kModeInstall = 0;
inline constexpr std::int32_t kModeUpdate = 1;
inline constexpr std::int32_t kModeChange = 2;
inline constexpr std::int32_t kModeRepair = 3;
inline constexpr std::int32_t kModeRemove = 4;
inline constexpr std::int32_t kModeRestricted = 5;

// The customer experience programme: declined, agreed; any other value means
// the user was not asked.
inline constexpr std::int32_t kCepDeclined = 0;
inline constexpr std::int32_t kCepAgreed = 1;

// Features to remove: nothing, the main product with online backup, the
// boot-media tool; any other value removes everything.
inline constexpr std::int32_t kRemoveNothing = 0;
inline constexpr std::int32_t kRemoveMain = 1;
inline constexpr std::int32_t kRemoveBootMedia = 2;

class InstallationManager {
 public:
  // Reads the "/log:" switch of the command line and detects once.
  InstallationManager();
  virtual ~InstallationManager();
  InstallationManager(const InstallationManager&) = delete;
  InstallationManager& operator=(const InstallationManager&) = delete;

  void SetCepAgreement(std::int32_t choice) { cep_choice_ = choice; }
  std::int32_t GetCepAgreement() const { return cep_choice_; }
  void SetMode(std::int32_t mode) { mode_ = mode; }
  std::int32_t GetMode() const { return mode_; }
  // Bits kFeatureMain and kFeatureBootMedia.
  void SetFeaturesToInstall(std::int32_t bits) { features_to_install_ = bits; }
  void SetFeaturesToRemove(std::int32_t selection) { features_to_remove_ = selection; }
  // The removal also removes the protected backup partition.
  void SetRemoveCairnfold(bool remove) { remove_cairnfold_ = remove; }
  // The protected partition goes silently, without its wizard.
  void SetCairnfoldOption(bool silent) { cairnfold_option_ = silent; }
  // The removal also deletes the continuous-backup storages.
  void SetRemoveOption(bool delete_storages) { delete_tdw_storages_ = delete_storages; }

  // Empty when not restricted, as the last CheckRestrictions left it.
  const std::u16string& GetRestrictionReason() const { return restriction_reason_; }
  // Detects, then the first that holds gives the reason: an unsupported
  // system, a newer version installed, products that block the package,
  // the maker's other product; otherwise the reason is cleared.
  void CheckRestrictions();
  bool IsRestricted();
  // Detects; features are chosen for installation.
  bool HasPendingFeatureWork();
  InstalledStateDetector& GetDetector() { return detector_; }
  // Detects; the feature bits of the installed product.
  std::int32_t GetInstalledFeatures();
  std::u16string GetInstalledVersionText() const;
  std::u16string GetInstalledProductCode() const;
  // From now on the rules are read from that Windows Installer package;
  // then CheckRestrictions.
  void SetTargetFolder(const std::u16string& package_path);

  std::u16string GetPackageName() const;
  // The "/log:" value, else (fixed on first use) the current directory's
  // "QuillonHarborline.msi.txt".
  std::u16string GetMsiLogPath();
  // The resource copier's copies of the licence texts in the temporary
  // folder (empty when the folder cannot be made).
  std::u16string GetLicenseAgreementPath() const;
  std::u16string GetCepAgreementPath() const;

  void AddError(const Common::Error& error) { errors_.push_back(error); }
  std::vector<Common::Error>& GetErrors() { return errors_; }

  // Modes 0 to 3.
  MsiProperties BuildInstallProperties() const;
  // Mode 4.
  MsiProperties BuildUninstallProperties() const;
  // Mode 3: REINSTALL and REINSTALLMODE, replacing values of those names.
  static void AddRepairProperties(MsiProperties& properties);
  // Mode 1: the parent of the installed product's folder becomes the target
  // folder, from the main program's path the product's settings hold.
  void ApplyInstalledTargetFolder();

  // The ordered operations of a run of the current mode and choices; empty
  // for a mode that builds nothing. Defined with the composite builder.
  OperationPtr BuildComposite(OperationEventsListenerPtr listener,
                              std::shared_ptr<CompositeProgressCalculator> calculator);
  // The same run as data: the composite with each member as it was added
  // (composite_builder.h). BuildComposite returns its composite.
  CompositePlan PlanComposite(OperationEventsListenerPtr listener,
                              std::shared_ptr<CompositeProgressCalculator> calculator);
  std::int32_t GetFeaturesToInstall() const { return features_to_install_; }
  std::int32_t GetFeaturesToRemove() const { return features_to_remove_; }

 private:
  std::int32_t cep_choice_ = kCepDeclined;
  std::int32_t mode_ = kModeInstall;
  // Parent of the product's installation folder.
  std::u16string target_folder_;
  std::int32_t features_to_install_ = kFeatureMain | kFeatureBootMedia;
  std::int32_t features_to_remove_ = kRemoveNothing;
  std::u16string msi_log_path_;
  std::u16string restriction_reason_;
  bool remove_cairnfold_ = false;
  bool cairnfold_option_ = false;
  bool delete_tdw_storages_ = false;
  // Of the last run, in arrival order.
  std::vector<Common::Error> errors_;
  InstalledStateDetector detector_;
};

// The main dialog's manager: made on the first call, kept to process exit.
InstallationManager& GetInstallationManager();
// Ends the main dialog's manager, so that the next GetInstallationManager
// makes a new one, as in a new process.
void ResetInstallationManagerForTesting();

}  // namespace NorvaleInstaller
