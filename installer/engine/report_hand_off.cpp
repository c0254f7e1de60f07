// Starting the report sender with an install report or a usage event, and
// the shared analytics client id.
#include "installer/engine/report_hand_off.h"

#include <cstdio>
#include <variant>

#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/random_bytes.h"
#include "foundation/reg_key.h"
#include "foundation/system_utilities.h"
#include "installer/engine/installation_manager.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/package_info.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/processes/process.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller {

namespace {

constexpr std::uint32_t kErrorRegistryTypeMismatch = Common::MakeErrorCode(0xBE, 0x83);
// The registry view selector that adds no view bits.
constexpr int kViewNone = 1;
constexpr const char16_t* kInstallerVersion = u"6036";

// The folder of the running program, without a trailing backslash.
std::u16string ProgramFolder() {
  std::u16string folder;
  Common::GetModulePathString(folder);
  const std::size_t slash = folder.find_last_of(u"\\/");
  return slash == std::u16string::npos ? GetCurrentDirectoryText() : folder.substr(0, slash);
}

std::u16string Narrow(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::u16string ReportSenderOption(const std::u16string& name, const std::u16string& value) {
  Fdisk::FormatMessage option(u"/{0}:{1}");
  option.AddWideString(name).AddWideString(value);
  return u" " + platform::QuoteCommandLineArgument(option);
}

void LaunchReportSender(const std::u16string& arguments) {
  const char16_t* program = GetResourceString("wendlow_file_name");
  if (program == nullptr || *program == 0) return;
  std::u16string line = u"\"" + JoinPath(ProgramFolder(), program) + u"\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

bool SendInstallReport(const std::u16string& msi_log_path) {
  std::u16string arguments = ReportSenderOption(u"Attachment", msi_log_path);
  arguments += ReportSenderOption(u"Attachment", InstallerLog::Instance().GetPath());
  arguments += ReportSenderOption(u"Source", u"SourceInstaller");
  LaunchReportSender(arguments);
  return true;
}

bool SendUsageMeasure(const std::u16string& installer_name, std::int32_t mode, const std::string& client_id,
                      bool upgrade, std::uint32_t previous_major) {
  std::u16string arguments = ReportSenderOption(u"TrackingId", kMeasurementTrackingId);
  if (!client_id.empty()) arguments += ReportSenderOption(u"ClientId", Narrow(client_id));
  std::u16string measure;
  if (mode == kModeInstall) {
    measure = u"Install";
  } else if (mode == kModeUpdate) {
    if (upgrade) {
      Fdisk::FormatMessage text(u"Upgrade_{0}");
      text.AddUnsigned(previous_major);
      measure = text;
    } else {
      measure = u"Update";
    }
  } else if (mode == kModeRemove) {
    measure = u"Uninstall";
  }
  arguments += ReportSenderOption(u"Measure", measure);
  arguments += ReportSenderOption(u"Source", u"SourceInstaller");
  arguments += ReportSenderOption(u"InstallerName", installer_name);
  arguments += ReportSenderOption(u"InstallerVersion", kInstallerVersion);
  const char16_t* locale = Common::CatalogueText(Common::TextId::LocaleName);
  arguments += ReportSenderOption(u"InstallerLocale", locale != nullptr ? locale : u"");
  LaunchReportSender(arguments);
  return true;
}

std::string MakeMeasurementClientId() {
  std::uint8_t bytes[8] = {};
  Common::GenerateRandomBytes(bytes, sizeof bytes, false);
  const auto half = [&bytes](int at) {
    return static_cast<unsigned long>(bytes[at]) | static_cast<unsigned long>(bytes[at + 1]) << 8 |
           static_cast<unsigned long>(bytes[at + 2]) << 16 | static_cast<unsigned long>(bytes[at + 3]) << 24;
  };
  char text[32];
  std::snprintf(text, sizeof text, "%08lu.%08lu", half(0), half(4));
  return text;
}

std::string GetMeasurementClientId() {
  const char16_t* key = GetResourceString("measurement_client_id_key");
  const char16_t* value = GetResourceString("measurement_client_id_value");
  if (key == nullptr || value == nullptr) return MakeMeasurementClientId();
  std::u16string stored;
  std::string id;
  if (!ReadRegistryText(HKEY_LOCAL_MACHINE, key, value, stored, kViewNone) && !stored.empty()) {
    for (char16_t c : stored) id.push_back(static_cast<char>(c & 0xFF));
    return id;
  }
  id = MakeMeasurementClientId();
  // A failed write leaves an id that is used once.
  Common::WriteRegValueByPath(HKEY_LOCAL_MACHINE, key, value, Common::RegValue::Data(Narrow(id)), kViewNone);
  return id;
}

Common::Error ReadRegistryText(HKEY root, const std::u16string& key_path, const std::u16string& value_name,
                               std::u16string& text, int view) {
  Common::RegValue::Data data;
  Common::Error error = Common::ReadRegValueByPath(root, key_path, value_name, data, view);
  if (error) return error;
  if (const auto* value = std::get_if<std::u16string>(&data)) {
    text = *value;
    return {};
  }
  return Common::Error(0x5A38E0C200000001, kErrorRegistryTypeMismatch,
                       Common::CatalogueText(Common::TextId::RegistryValueTypeMismatch));
}

}  // namespace NorvaleInstaller
