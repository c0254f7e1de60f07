// The trace environment variables: names, values, defaults.
#include "startup/trace_environment.h"

#include <gtest/gtest.h>

#include "foundation/system_utilities.h"
#include "startup/file_trace_test_support.h"

namespace Common {
namespace {

// Walks one test through the names, the defaults and then the set values. The order matters
// because the variables live in the process environment: the defaults are read before the first
// set, and a value set earlier stays visible to the checks after it.
class TraceEnvironmentTest : public testing::LogFolderTest {};

TEST_F(TraceEnvironmentTest, NamesValuesAndDefaults) {
  const char16_t* names[] = {u"ENV_TRACE_PRODUCT_NAME", u"ENV_TRACE_TASK_GUID", u"ENV_TRACE_TASK_NAME",
                             u"ENV_TRACE_PROCESS_GUID", u"ENV_TRACE_STORAGE_DIR"};
  for (int i = 0; i < kTraceEnvironmentCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::u16string(TraceEnvironmentName(i)), names[i]);
  }
  EXPECT_EQ(TraceEnvironmentName(-1), nullptr);
  EXPECT_EQ(TraceEnvironmentName(5), nullptr);

  // Unset: the catalogue's product names (no resource.xml beside the tests).
  EXPECT_EQ(GetTraceEnvironment(kTraceProductName), u"Brenmark Vaultkeep");
  EXPECT_EQ(GetTraceEnvironment(kTraceTaskGuid), u"");
  EXPECT_EQ(GetTraceEnvironment(kTraceStorageDir), u"Vaultkeep");
  // Index 7 has no name, so the empty result comes back before the environment is read.
  EXPECT_EQ(GetTraceEnvironment(7), u"");

  SetTraceEnvironment(kTraceTaskName, u"Nightly \u00e9");
  EXPECT_EQ(GetTraceEnvironment(kTraceTaskName), u"Nightly \u00e9");
  // Reads the variable directly, since GetTraceEnvironment could not show where the value is kept.
  std::u16string raw;
  GetEnvironmentVariable(raw, u"ENV_TRACE_TASK_NAME");
  EXPECT_EQ(raw, u"Nightly \u00e9") << "set in the process environment, for child processes";
  SetTraceEnvironment(kTraceProductName, u"Other");
  EXPECT_EQ(GetTraceEnvironment(kTraceProductName), u"Other");
  // Setting an empty value brings the default back in place of "Other".
  SetTraceEnvironment(kTraceProductName, u"");
  EXPECT_EQ(GetTraceEnvironment(kTraceProductName), u"Brenmark Vaultkeep");
}

}  // namespace
}  // namespace Common
