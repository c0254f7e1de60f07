// What leaves the installer after a run besides its exit code: an install
// report or a usage event, both sent by the report sender (Wendlow), which
// the installer starts from its own folder and does not wait for; and the
// analytics client id the two programs share through the registry.
//
//   NorvaleInstaller::SendInstallReport(manager.GetMsiLogPath());      // after a failed run
//   NorvaleInstaller::SendUsageMeasure(u"Norvale2015", kModeInstall, "", false, 0);
//
// Option values are quoted by the rules programs split their command lines
// with, so a path with blanks stays one value.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

// The analytics property the usage events are counted under.
inline constexpr const char16_t* kMeasurementTrackingId = u"UA-00000000-1";

// Starts the report sender of the current folder with `arguments` (each
// " /name:value"), hidden, in a process group of its own; nothing is started
// without the resource string naming it.
void LaunchReportSender(const std::u16string& arguments);

// The options of one value: " /name:value".
std::u16string ReportSenderOption(const std::u16string& name, const std::u16string& value);

// Attachments: the Windows Installer log and the installer's own log.
bool SendInstallReport(const std::u16string& msi_log_path);

// Modes 0 (install), 1 (update, or upgrade from `previous_major` when
// `upgrade`) and 4 (removal); an empty client id is not sent.
bool SendUsageMeasure(const std::u16string& installer_name, std::int32_t mode, const std::string& client_id,
                      bool upgrade, std::uint32_t previous_major);

// "%08lu.%08lu" of 8 random bytes.
std::string MakeMeasurementClientId();
// The stored id, made and stored when missing, empty or not a text.
std::string GetMeasurementClientId();

// A string value (REG_SZ or REG_EXPAND_SZ); another type is module 0xBE code
// 0x83, "The specified registry value type is mismatched.".
Common::Error ReadRegistryText(HKEY root, const std::u16string& key_path, const std::u16string& value_name,
                               std::u16string& text, int view);

}  // namespace NorvaleInstaller
