// The protected partition's presence test and removal, and the licence
// agreement's record.
#include "installer/engine/operation_uninstall_qcf.h"

#include <memory>
#include <utility>
#include <variant>

#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/reg_key.h"
#include "installer/engine/package_info.h"
#include "installer/engine/process_runner.h"
#include "installer/engine/process_utilities.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

namespace {

// Finds the product's protected partition and removes it by running the product's own programs,
// whose paths and registry names come from string resources and the settings key.
// OperationUninstallQCF::Run hands over to RemoveCairnfold, which first asks IsCairnfoldPresent,
// then deletes the My Computer entry named here and last starts the tools program. Missing names
// or values end the work quietly, while a browse-folder program that cannot start throws out of
// the whole chain. StoreEulaAccepted stands apart and shares only the settings key.
constexpr const char16_t* kNameSpaceKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\"
    u"{8E06D43B-71C2-4b5e-A39D-16F0E2B84C7D}";
constexpr int kSettingsView = 1;
// The process runner's priorities: 0 idle, 2 high, any other normal.
constexpr std::uint32_t kNormalPriority = 1;

}  // namespace

std::u16string GetBrowseFolderProgramPath() {
  const std::u16string key = GetResourceStringOrEmpty("registry_settings");
  const std::u16string value = GetResourceStringOrEmpty("browse_folder_helper_exe_path");
  if (key.empty() || value.empty()) return {};
  Common::RegValue::Data data;
  if (Common::ReadRegValueByPath(HKEY_LOCAL_MACHINE, key, value, data, kSettingsView)) return {};
  // get_if answers null when the value holds another type, such as a number, and the path then
  // stays empty.
  const auto* text = std::get_if<std::u16string>(&data);
  return text != nullptr ? *text : std::u16string();
}

bool IsCairnfoldPresent() {
  // Quoted: a path with blanks must name this program and no other.
  std::unique_ptr<ProcessRunnerWin> runner = CreateProcessRunner(
      u"\"" + GetBrowseFolderProgramPath() + u"\" /check_qcf", u"", ProcessRunnerWinBase::kWaitInRun, kNormalPriority);
  // kWaitInRun makes Run wait for the program's end, so the exit code read next is the final one.
  runner->Run();
  return runner->GetExitCode() == 0;
}

void RemoveCairnfold(std::uint32_t delete_hidden) {
  if (!IsCairnfoldPresent()) return;
  // The folder goes before the tools program is looked up, so it is unhooked even when no such
  // program is registered. The result is dropped, so a key already missing does not stop the
  // removal.
  Common::RegDeleteKeyView(HKEY_LOCAL_MACHINE, kNameSpaceKey, KEY_WOW64_64KEY);
  const std::u16string key = GetResourceStringOrEmpty("registry_settings");
  const std::u16string value = GetResourceStringOrEmpty("tools_main_exe_path");
  if (key.empty() || value.empty()) return;
  std::u16string arguments = u"/qcf_wizard";
  // An option of 1 gives "/delete_hidden 6036"; 0 keeps "/qcf_wizard".
  if (delete_hidden != 0) {
    Fdisk::FormatMessage hidden(u"/delete_hidden {0}");
    hidden.AddUnsigned(kProductBuildNumber);
    arguments = hidden;
  }
  RunRegisteredProgram(key, value, arguments);
}

void StoreEulaAccepted() {
  const std::u16string key = GetResourceStringOrEmpty("registry_settings");
  const std::u16string value = GetResourceStringOrEmpty("registry_eula_accepted_value_name");
  if (key.empty() || value.empty()) return;
  Common::WriteRegValueByPath(HKEY_LOCAL_MACHINE, key, value, std::uint32_t{1}, kSettingsView);
}

OperationUninstallQCF::OperationUninstallQCF(OperationObserverPtr observer) : observer_(std::move(observer)) {}

void OperationUninstallQCF::Run(const StopedStatePtr& stopped) {
  // The stop is looked at only here; once past it, this code does not ask again.
  if (stopped && stopped->IsStopped()) return;
  if (observer_) {
    observer_->OnMessage(Common::CatalogueText(Common::TextId::OperationChecking));
    observer_->EnableCancel(true);
    observer_->SetProgressRange(0, 100);
    observer_->SetProgressPosition(2);
  }
  // A throw from here leaves the position at 2, as the step to 100 is skipped.
  RemoveCairnfold(delete_hidden_);
  if (observer_) observer_->SetProgressPosition(100);
}

}  // namespace NorvaleInstaller
