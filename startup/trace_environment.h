// The trace environment: five variables a parent process sets so that every
// program of one run names the same product, task and process in its logs.
//
//   Common::SetTraceEnvironment(Common::kTraceTaskName, u"Nightly backup");
//   std::u16string product = Common::GetTraceEnvironment(Common::kTraceProductName);
//
// Values are set in the process environment and so reach child processes.
// An unset or empty variable gives its default: the product's display name
// for the product, the storage folder name for the storage folder, empty
// for the others.
#pragma once

#include <string>

namespace Common {

enum TraceEnvironmentIndex : int {
  kTraceProductName = 0,
  kTraceTaskGuid = 1,
  kTraceTaskName = 2,
  kTraceProcessGuid = 3,
  kTraceStorageDir = 4,
};
inline constexpr int kTraceEnvironmentCount = 5;

// "ENV_TRACE_PRODUCT_NAME" ... "ENV_TRACE_STORAGE_DIR"; null outside 0-4.
const char16_t* TraceEnvironmentName(int index);
// The variable's value, or its default; empty outside 0-4.
std::u16string GetTraceEnvironment(int index);
// Sets the variable (an empty value removes it); ignored outside 0-4.
void SetTraceEnvironment(int index, const char16_t* value);

// The resource string "storage_dir_name", looked up once; null when absent.
const char16_t* GetTraceStorageDirName();

}  // namespace Common
