// The trace environment variables and their defaults.
#include "startup/trace_environment.h"

#include "foundation/message_catalogue.h"
#include "foundation/system_utilities.h"
#include "startup/resource_xml.h"

namespace Common {
namespace {

// Reads and sets trace variables by index, with fallbacks for those that are unset or empty. The
// index picks the name from this table, whose order must follow TraceEnvironmentIndex, and an
// index without a name ends the call early. The storage folder falls back twice: first to the
// resource string, then to a catalogue text.
constexpr const char16_t* kNames[kTraceEnvironmentCount] = {
    u"ENV_TRACE_PRODUCT_NAME", u"ENV_TRACE_TASK_GUID", u"ENV_TRACE_TASK_NAME",
    u"ENV_TRACE_PROCESS_GUID", u"ENV_TRACE_STORAGE_DIR"};

std::u16string CatalogueOrEmpty(TextId id) {
  const char16_t* text = CatalogueText(id);
  // Building a std::u16string from a null pointer is undefined, hence the test.
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

const char16_t* TraceEnvironmentName(int index) {
  return index >= 0 && index < kTraceEnvironmentCount ? kNames[index] : nullptr;
}

std::u16string GetTraceEnvironment(int index) {
  const char16_t* name = TraceEnvironmentName(index);
  if (name == nullptr) return {};
  std::u16string value;
  GetEnvironmentVariable(value, name);
  if (!value.empty()) return value;
  if (index == kTraceProductName) return CatalogueOrEmpty(TextId::ProductDisplayName);
  if (index == kTraceStorageDir) {
    const char16_t* dir = GetTraceStorageDirName();
    if (dir != nullptr && *dir != 0) return dir;
    return CatalogueOrEmpty(TextId::VaultkeepShortName);
  }
  return {};
}

void SetTraceEnvironment(int index, const char16_t* value) {
  const char16_t* name = TraceEnvironmentName(index);
  if (name != nullptr) SetEnvironmentVariable(name, value);
}

const char16_t* GetTraceStorageDirName() {
  // A null result is kept as well, so the key is not looked up again.
  static const char16_t* const name = GetResourceString("storage_dir_name");
  return name;
}

}  // namespace Common
