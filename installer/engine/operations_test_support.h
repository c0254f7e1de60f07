// Test doubles and a fixture for the operations around the install: an
// observer that writes every call it hears as one line, and a machine with
// Palisor's keyed strings and the product's settings key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "installer/engine/operation.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/registry/registry.h"
#include "product_stand_ins/product_tool_process.h"
#include "startup/resource_package.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller::testing {

// "Message:<text>", "Cancel:<0|1>", "Range:<min>,<max>", "Position:<n>", and
// the names of the other calls.
class RecordingObserver : public Mivo::Interface<RecordingObserver, OperationObserver> {
 public:
  void OnCompleted() override { Add("OnCompleted"); }
  void OnError(const Common::Error& error) override { Add("OnError:" + std::to_string(error.GetCode())); }
  void EnableCancel(bool enable) override { Add(enable ? "Cancel:1" : "Cancel:0"); }
  void OnMessage(const std::u16string& text) override { Add("Message:" + platform::ToUtf8(text)); }
  void SetProgressRange(std::int32_t minimum, std::int32_t maximum) override {
    Add("Range:" + std::to_string(minimum) + "," + std::to_string(maximum));
  }
  void SetProgressPosition(std::int32_t position) override {
    Add("Position:" + std::to_string(position));
    if (on_position) on_position(position);
  }
  void AdvanceProgress(std::int32_t) override { Add("AdvanceProgress"); }
  void SetProgressStep(std::int32_t) override { Add("SetProgressStep"); }
  void StepProgress() override { Add("StepProgress"); }
  void OnErrorMessage(const std::u16string&) override { Add("OnErrorMessage"); }
  int AskOnError(const std::u16string&) override { return Answer("AskOnError"); }
  int OnOutOfDiskSpace() override { return Answer("OnOutOfDiskSpace"); }
  int OnFilesInUse(const std::u16string&) override { return Answer("OnFilesInUse"); }
  int OnQuestion(const std::u16string&) override { return Answer("OnQuestion"); }
  int OnStopBackupRequest() override { return Answer("OnStopBackupRequest"); }
  void SetRebootRequired(bool) override { Add("SetRebootRequired"); }
  bool IsRebootRequired() override { return false; }
  bool HasErrors() override { return false; }
  void ResetErrors() override { Add("ResetErrors"); }
  double GetProgress() override { return 0; }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Called after each position is recorded.
  std::function<void(std::int32_t)> on_position;

 private:
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  int Answer(std::string call) {
    Add(std::move(call));
    return kAnswerNobody;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The keyed strings of the operations, as Palisor's resource.xml has them.
inline constexpr const char* kOperationsResourceXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n"
    "  <string name=\"demon_server_name\">VaultkeepDemon</string>\n"
    "  <string name=\"norvale_installer_msi_package_name\">QuillonHarborlineOEM.msi</string>\n"
    "  <string name=\"registry_settings\">Software\\Brenmark\\Vaultkeep\\Settings</string>\n"
    "  <string name=\"main_exe_path\">MainExePath</string>\n"
    "  <string name=\"browse_folder_helper_exe_path\">BrowseFolderHelperExePath</string>\n"
    "  <string name=\"tools_main_exe_path\">ToolsMainExePath</string>\n"
    "  <string name=\"registry_eula_accepted_value_name\">EulaAccepted</string>\n"
    "</resource>\n";
inline constexpr const char16_t* kSettingsKey = u"Software\\Brenmark\\Vaultkeep\\Settings";
// Where the tests install the product's programs.
inline constexpr char16_t kProductFolder[] = u"C:\\Program Files\\Brenmark\\Vaultkeep\\";

// Installs the stand-in of the product's programs at the path, scripted to
// run until it is ended; the path.
inline std::u16string InstallStayingProgram(const std::u16string& path) {
  EXPECT_EQ(platform::product::InstallProductToolForTesting(path), 0u);
  platform::product::ScriptProductToolForTesting(path.substr(path.rfind(u'\\') + 1), "stay");
  return path;
}

// A program started with a command line of its quoted path and the
// arguments; ended when the object goes, if it still runs.
class RunningProgram {
 public:
  explicit RunningProgram(const std::u16string& path, const std::u16string& arguments = u"") {
    std::u16string line = u"\"" + path + u"\"" + (arguments.empty() ? u"" : u" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
      pid_ = started.dwProcessId;
    }
  }
  ~RunningProgram() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  DWORD pid() const { return pid_; }
  bool Ended() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// A fresh machine on which Palisor runs from C:\Palisor with its keyed
// strings beside it.
class OperationsTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    app_ = root() + "/drive_c/Palisor";
    std::filesystem::create_directories(app_);
    platform::SetProgramPathForTesting(app_ + "/Palisor.exe");
    WriteHostFile(app_ + "/resource.xml", kOperationsResourceXml);
    Forget();
  }
  void TearDown() override {
    platform::SetProgramPathForTesting("");
    Forget();
    PlatformTest::TearDown();
  }

  static void Forget() {
    ResetResourcePackageForTesting();
    ResourceXml::ResetForTesting();
  }

  // A REG_SZ or REG_DWORD value of HKEY_LOCAL_MACHINE (or another root) in
  // a view (0: the process's own).
  static void SetString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value,
                        REGSAM view = 0) {
    HKEY k = Create(root, key, view);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void SetDword(HKEY root, const std::u16string& key, const std::u16string& name, DWORD value, REGSAM view = 0) {
    HKEY k = Create(root, key, view);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static bool KeyExists(HKEY root, const std::u16string& key, REGSAM view = 0) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  // The text of a REG_SZ value, "#<n>" for a REG_DWORD, "<none>" when missing.
  static std::string ValueText(HKEY root, const std::u16string& key, const std::u16string& name, REGSAM view = 0) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return "<none>";
    BYTE data[2048] = {};
    DWORD size = sizeof data - 2, type = 0;
    LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, data, &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return "<none>";
    if (type == REG_DWORD) return "#" + std::to_string(*reinterpret_cast<const DWORD*>(data));
    return platform::ToUtf8(reinterpret_cast<const char16_t*>(data));
  }

  std::string app_;

 private:
  static HKEY Create(HKEY root, const std::u16string& key, REGSAM view) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
};

}  // namespace NorvaleInstaller::testing
