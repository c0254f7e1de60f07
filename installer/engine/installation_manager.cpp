// The installer's choices, restrictions, paths and property sets.
#include "installer/engine/installation_manager.h"

#include <memory>
#include <mutex>

#include "foundation/message_catalogue.h"
#include "foundation/registry.h"
#include "foundation/system_utilities.h"
#include "installer/engine/file_copier.h"
#include "installer/engine/installer_options.h"
#include "installer/engine/package_info.h"
#include "platform/win32/modules/shell_folders.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

namespace {

// Turns the choices stored by the setters into property sets for Windows Installer and keeps the
// reason why installation is restricted. The detector supplies the installed state:
// CheckRestrictions, HasPendingFeatureWork and GetInstalledFeatures run it again, while the const
// getters and BuildInstallProperties use what its last run left. Texts and feature names come from
// the catalogue and the resource strings, and a missing one becomes an empty string. A slot
// guarded by a mutex holds the manager that the process shares.
std::u16string ManagerText(Common::TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// A shell folder's current path; empty when the shell has none.
std::u16string ShellFolder(int folder) {
  char16_t path[MAX_PATH] = {};
  // A negative HRESULT means failure. A positive success code goes on to the return, and the
  // zero-filled buffer then reads as empty if nothing was written.
  if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) < 0) return {};
  return path;
}

// The folder two levels up: the last backslash and what follows it taken
// off twice (a forward slash does not count).
std::u16string WithoutTwoComponents(std::u16string path) {
  // "D:\Apps\Vaultkeep.exe" becomes "D:\Apps" and then "D:". A path with fewer than two
  // backslashes loses what it can, so "D:\Vaultkeep.exe" also ends as "D:" and a bare file name
  // comes back whole.
  for (int i = 0; i < 2; ++i) {
    const std::size_t backslash = path.rfind(u'\\');
    if (backslash == std::u16string::npos) break;
    path.resize(backslash);
  }
  return path;
}

}  // namespace

// GetPackageName runs here before detector_ exists, so it must go on reading the resource string
// alone and touch no member.
InstallationManager::InstallationManager()
    : target_folder_(JoinPath(ShellFolder(CSIDL_PROGRAM_FILES), ManagerText(Common::TextId::Brenmark))),
      msi_log_path_(GetRawCommandLineValue(u"/log:", 5)),
      detector_(GetPackageName()) {
  detector_.Detect();
}

InstallationManager::~InstallationManager() = default;

// The reason text is also the flag that IsRestricted tests, so a branch that means "restricted"
// has to store a text that is not empty. The order of the branches decides which reason is shown
// when several hold.
void InstallationManager::CheckRestrictions() {
  detector_.Detect();
  if (const char16_t* os_reason = GetOsRestrictionReason()) {
    restriction_reason_ = os_reason;
  } else if (detector_.HasNewerVersionInstalled()) {
    restriction_reason_ = ManagerText(Common::TextId::NewerVersionsInstalled);
  } else if (!detector_.GetConflictingProducts().empty()) {
    restriction_reason_ = detector_.GetConflictingProductsText();
  } else if (detector_.IsTollanInstalled()) {
    restriction_reason_ = ManagerText(Common::TextId::UninstallTollanFirst);
  } else {
    restriction_reason_.clear();
  }
}

bool InstallationManager::IsRestricted() {
  CheckRestrictions();
  return !restriction_reason_.empty();
}

// The answer depends on the chosen bits alone. The detection refreshes what the const getters
// report afterwards.
bool InstallationManager::HasPendingFeatureWork() {
  detector_.Detect();
  return features_to_install_ != 0;
}

std::int32_t InstallationManager::GetInstalledFeatures() {
  detector_.Detect();
  return detector_.GetFeatureBits();
}

std::u16string InstallationManager::GetInstalledVersionText() const { return detector_.GetInstalledVersionText(); }

std::u16string InstallationManager::GetInstalledProductCode() const { return detector_.GetInstalledProductCode(); }

// Leaves target_folder_ as it is: the path goes to the detector, and the check that follows
// detects again under that package's rules.
void InstallationManager::SetTargetFolder(const std::u16string& package_path) {
  detector_.SetPackagePath(package_path);
  CheckRestrictions();
}

std::u16string InstallationManager::GetPackageName() const {
  return GetResourceStringOrEmpty("norvale_installer_msi_package_name");
}

// Not const, because the first call without a "/log:" value stores the default, and a later change
// of the current directory then has no effect on it.
std::u16string InstallationManager::GetMsiLogPath() {
  if (msi_log_path_.empty()) msi_log_path_ = JoinPath(GetCurrentDirectoryText(), u"QuillonHarborline.msi.txt");
  return msi_log_path_;
}

// The copies the resource copier makes: a file of that name in the current
// folder may be anyone's.
std::u16string InstallationManager::GetLicenseAgreementPath() const { return FileCopier::GetCopyPath(u"license.rtf"); }

std::u16string InstallationManager::GetCepAgreementPath() const { return FileCopier::GetCopyPath(u"qcep.rtf"); }

MsiProperties InstallationManager::BuildInstallProperties() const {
  MsiProperties properties;
  properties[u"REBOOT"] = u"ReallySuppress";
  properties[u"TARGETDIR"] = JoinPath(target_folder_, ManagerText(Common::TextId::VaultkeepShortName));
  properties[u"ALLUSERS"] = u"1";
  // The product's start-menu folder.
  properties[u"MANUFACTURER"] =
      JoinPath(JoinPath(ShellFolder(CSIDL_COMMON_PROGRAMS), ManagerText(Common::TextId::Brenmark)),
               ManagerText(Common::TextId::BrenmarkVaultkeepTitle));
  properties[u"UNINST_DELETE_QCF"] = u"0";
  if (cep_choice_ == kCepDeclined) properties[u"CEPAGREEPROP"] = u"0";
  if (cep_choice_ == kCepAgreed) properties[u"CEPAGREEPROP"] = u"1";
  // With no feature bit set ADDLOCAL is left out, even when the detector has features to name.
  // Otherwise the detector's names come first and the chosen ones follow.
  if (features_to_install_ != 0) {
    std::vector<std::u16string> names;
    for (const PackageFeature& feature : detector_.GetFeatures()) names.push_back(feature.name);
    if ((features_to_install_ & kFeatureMain) != 0) names.push_back(GetResourceStringOrEmpty("harborline_feature"));
    if ((features_to_install_ & kFeatureBootMedia) != 0) names.push_back(GetResourceStringOrEmpty("media_feature"));
    std::u16string list;
    // Empty names are kept, so two missing resource strings give ",".
    for (std::size_t i = 0; i < names.size(); ++i) list += (i == 0 ? u"" : u",") + names[i];
    properties[u"ADDLOCAL"] = list;
  }
  // A selection, not a bit mask like features_to_install_: 3 does not mean main plus boot media
  // but falls through to "All", as does a negative value.
  if (features_to_remove_ == kRemoveMain) {
    properties[u"REMOVE"] =
        GetResourceStringOrEmpty("harborline_feature") + u"," + GetResourceStringOrEmpty("online_backup_feature");
  } else if (features_to_remove_ == kRemoveBootMedia) {
    properties[u"REMOVE"] = GetResourceStringOrEmpty("media_feature");
  } else if (features_to_remove_ != kRemoveNothing) {
    properties[u"REMOVE"] = u"All";
  }
  return properties;
}

// Of the removal choices just the storages one shows here; remove_cairnfold_ and cairnfold_option_
// do not change this set.
MsiProperties InstallationManager::BuildUninstallProperties() const {
  return {{u"UNINST_DELETE_QCF", u"0"},
          {u"UNINST_DELETE_TDW_STORAGES", delete_tdw_storages_ ? u"1" : u"0"},
          {u"SKIP_VDD_UNINSTALL", u"1"}};
}

void InstallationManager::AddRepairProperties(MsiProperties& properties) {
  properties[u"REINSTALL"] = u"All";
  properties[u"REINSTALLMODE"] = u"vomus";
}

void InstallationManager::ApplyInstalledTargetFolder() {
  const std::u16string key = GetResourceStringOrEmpty("registry_settings");
  const std::u16string name = GetResourceStringOrEmpty("main_exe_path");
  if (key.empty() || name.empty()) return;
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 0);
  const std::u16string main_exe = machine.QueryString(key, name.c_str(), u"");
  if (main_exe.empty()) return;
  std::u16string folder = WithoutTwoComponents(main_exe);
  // A path such as "\\Vaultkeep.exe" is cut down to nothing, and the folder set before then stays.
  if (!folder.empty()) target_folder_ = std::move(folder);
}

namespace {

struct ManagerSlot {
  std::mutex mutex;
  std::unique_ptr<InstallationManager> manager;
};

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
ManagerSlot& TheManagerSlot() {
  static ManagerSlot slot;
  return slot;
}

}  // namespace

// The lock covers the making of the manager, not its use: the reference outlives the lock. The
// constructor runs while the mutex is held, so it must not call this function.
InstallationManager& GetInstallationManager() {
  ManagerSlot& slot = TheManagerSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.manager) slot.manager = std::make_unique<InstallationManager>();
  return *slot.manager;
}

// References handed out earlier dangle after this, so callers must fetch the manager again.
void ResetInstallationManagerForTesting() {
  ManagerSlot& slot = TheManagerSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.manager.reset();
}

}  // namespace NorvaleInstaller
