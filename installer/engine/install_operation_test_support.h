// Test fixture of the install and uninstall operations: the agent's package
// as the product's, its upgrade code in the packaged information file, a
// recording observer, virtual time, and a look at the machine while the
// simulated Windows Installer runs (the named mutex, the internal level, the
// handler, the session's properties).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/install_test_support.h"
#include "installer/engine/msi_api.h"
#include "installer/engine/operation_install.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "platform/base/clock.h"
#include "platform/base/utf.h"
#include "platform/msi/msi.h"
#include "platform/win32/modules/win32.h"

namespace NorvaleInstaller::testing {

inline constexpr const char* kAgentCodeText = "{A1000000-0000-4000-8000-000000000001}";
inline constexpr const char16_t* kAgentCode = u"{A1000000-0000-4000-8000-000000000001}";

// What the install hook saw while the install ran.
struct DuringInstall {
  bool ran = false;
  bool mutex_there = false;
  INSTALLUILEVEL level = INSTALLUILEVEL_NOCHANGE;
  void* handler_context = nullptr;
  std::map<std::u16string, std::u16string> properties;  // the names asked for, with their values
};

class InstallOperationTest : public PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    platform::msi::ResetUiSettingsForTesting();
    instmsi::MsiApiProvider::ResetForTesting();
    platform::SetVirtualTimeForTesting(true);
    PackResources({{"QuillonHarborlineOEM.msi.xml", std::string("<updateInfo><upgradeID>") +
                                                        platform::testing::kAgentUpgradeCode +
                                                        "</upgradeID><version>1.0.0</version></updateInfo>"}});
    package_ = std::make_shared<std::u16string>(Package("agent", kAgentCodeText, "1.0.0", "v1"));
    std::filesystem::create_directories(root() + "/drive_c/logs");
  }
  void TearDown() override {
    platform::msi::SetInstallHookForTesting(nullptr, nullptr);
    instmsi::SetCurrentInstallHandler(nullptr);
    instmsi::MsiApiProvider::ResetForTesting();
    platform::msi::ResetUiSettingsForTesting();
    PackagedRulesTest::TearDown();
  }

  // Records what the machine looks like at the scenario's message points,
  // with these session properties.
  void WatchInstall(std::vector<std::u16string> properties) {
    during_ = DuringInstall{};
    for (auto& name : properties) during_.properties[name] = u"<unset>";
    platform::msi::SetInstallHookForTesting(&OnInstallPoint, &during_);
  }

  static bool MutexThere() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"QuillonInstallerProcessId");
    if (mutex == nullptr) return false;
    CloseHandle(mutex);
    return true;
  }

  // The Windows Installer log (UTF-16) as UTF-8.
  std::string MsiLog() const {
    const std::string bytes = platform::testing::ReadHostFile(root() + "/drive_c/logs/msi.log");
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return platform::ToUtf8(text);
  }

  // The rollback runs "run:undo" into events_ once it is committed.
  OperationPtr Undo() { return std::make_shared<ScriptedOperation>(events_, "undo"); }
  bool Committed(const OperationPtr& operation) {
    const std::size_t before = events_->Events().size();
    OperationPtr rollback = operation->GetRollback();
    if (!rollback) return false;
    rollback->Run(nullptr);
    return events_->Events().size() > before;
  }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  std::shared_ptr<std::u16string> package_;
  const std::u16string log_path_ = u"C:\\logs\\msi.log";
  DuringInstall during_;

 private:
  static void OnInstallPoint(MSIHANDLE session, void* context) {
    auto* seen = static_cast<DuringInstall*>(context);
    seen->ran = true;
    seen->mutex_there = MutexThere();
    seen->level = MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr);
    seen->handler_context = platform::msi::CurrentUiSettings().string_context;
    for (auto& [name, value] : seen->properties) {
      char16_t buffer[512] = {};
      DWORD length = 512;
      if (MsiGetPropertyW(session, name.c_str(), buffer, &length) == ERROR_SUCCESS) value.assign(buffer, length);
    }
  }
};

}  // namespace NorvaleInstaller::testing
