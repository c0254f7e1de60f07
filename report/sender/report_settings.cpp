// The report sender's owner-only settings.
#include "report/sender/report_settings.h"

#include "platform/win32/security/secret_setting.h"

namespace NorvaleInstaller {

std::string ReadReportSetting(std::string_view name) {
  std::string value;
  if (platform::ReadSecretSetting(name, &value) != ERROR_SUCCESS) value.clear();
  return value;
}

}  // namespace NorvaleInstaller
