// The shared analytics client id.
#include "report/sender/client_id.h"

#include <cstdio>
#include <cstring>

#include "foundation/random_bytes.h"
#include "platform/win32/registry/registry.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller {

namespace {

std::string NewClientId() {
  std::uint32_t halves[2] = {};
  Common::GenerateRandomBytes(halves, sizeof halves, false);
  char text[32];
  std::snprintf(text, sizeof text, "%08lu.%08lu", static_cast<unsigned long>(halves[0]),
                static_cast<unsigned long>(halves[1]));
  return text;
}

std::string StoredClientId(HKEY key, const char16_t* value) {
  DWORD type = 0;
  char16_t buffer[256] = {};
  DWORD size = sizeof buffer - sizeof(char16_t);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  std::string text;
  for (std::size_t i = 0; i < size / sizeof(char16_t) && buffer[i] != 0; ++i) text.push_back(static_cast<char>(buffer[i]));
  return text;
}

}  // namespace

std::string GetMeasurementClientId() {
  const char16_t* key_name = GetResourceString("measurement_client_id_key");
  const char16_t* value_name = GetResourceString("measurement_client_id_value");
  if (key_name == nullptr || value_name == nullptr) return NewClientId();
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  }
  std::string id = key != nullptr ? StoredClientId(key, value_name) : std::string();
  if (id.empty()) {
    id = NewClientId();
    if (key != nullptr) {
      std::u16string wide(id.begin(), id.end());
      RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
    }
  }
  if (key != nullptr) RegCloseKey(key);
  return id;
}

}  // namespace NorvaleInstaller
