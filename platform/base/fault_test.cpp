/*
 * Checks fault injection: a test arms a function name with an error code, and a later CheckFault
 * or CheckByteFault under that name reports whether the call should fail. Armed faults, call
 * counts and blocked-call counts are kept per name in state that outlives a single call. A fault
 * ends by an explicit clear or with the scope of a ScopedFault, and names outside the fixed list
 * are refused.
 */
#include "platform/base/fault.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

class FaultTest : public ::testing::Test {
 protected:
  // Without this, a fault armed by one test could still be armed when the next test in the same
  // process runs.
  void TearDown() override { ClearFaultsForTesting(); }
};

TEST_F(FaultTest, FailsTheNthCallOnceOrFromThenOn) {
  struct Case {
    FaultOptions options;
    std::vector<bool> fails;  // outcome of calls 1..n
  } cases[] = {
      {{.nth = 1, .persistent = false}, {true, false, false}},
      {{.nth = 3, .persistent = false}, {false, false, true, false}},
      {{.nth = 2, .persistent = true}, {false, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth=" << c.options.nth << " persistent=" << c.options.persistent);
    InjectFaultForTesting("GetFileSize", 31, c.options);
    // With nth = 3 and no persistence, calls 1 and 2 pass, call 3 returns the armed code 31 and
    // call 4 passes again.
    for (std::size_t i = 0; i < c.fails.size(); ++i) {
      auto got = CheckFault("GetFileSize");
      EXPECT_EQ(got.has_value(), c.fails[i]) << "call " << i + 1;
      if (got) {
        EXPECT_EQ(*got, 31u);
      }
    }
    // Clearing also sets the call count back to zero, so the next case counts its own calls from
    // 1.
    ClearFaultsForTesting();
  }
}

TEST_F(FaultTest, FaultsAreKeptPerFunctionName) {
  // With no options given, the very first call under the name fails.
  ScopedFault f("ReadFile", 5);
  EXPECT_FALSE(CheckFault("WriteFile").has_value());
  EXPECT_TRUE(CheckFault("ReadFile").has_value());
  EXPECT_EQ(FaultCallCountForTesting("ReadFile"), 1u);
  // A check that finds no fault is counted too.
  EXPECT_EQ(FaultCallCountForTesting("WriteFile"), 1u);
}

TEST_F(FaultTest, ByteFaultShortensTheCrossingCallThenFails) {
  InjectByteFaultForTesting("ReadFile", 1117, 10);
  std::optional<std::uint32_t> error;
  // The budget is 10 bytes: 4 pass in full and leave 6, so the next request for 8 is cut to 6
  // without an error. Only the call that starts with nothing left gets 0 and the code 1117.
  EXPECT_EQ(CheckByteFault("ReadFile", 4, &error), 4u);
  EXPECT_FALSE(error);
  EXPECT_EQ(CheckByteFault("ReadFile", 8, &error), 6u);
  EXPECT_FALSE(error);
  EXPECT_EQ(CheckByteFault("ReadFile", 8, &error), 0u);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, 1117u);
  EXPECT_EQ(CheckByteFault("ReadFile", 1, &error), 0u) << "it keeps failing";
  EXPECT_EQ(CheckByteFault("WriteFile", 7, &error), 7u);
}

TEST_F(FaultTest, ScopedFaultDisarmsAtScopeEnd) {
  {
    ScopedFault f("CloseHandle", 6, {.nth = 5});
  }
  // Six calls run past the fifth, where the fault would have struck had it stayed armed.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(CheckFault("CloseHandle"));
}

TEST_F(FaultTest, NamesNoLayerFunctionChecksAreRefused) {
  // One letter off a real name, and a real name in the wrong case.
  for (const char* name : {"CreateFileX", "createfilew", ""}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(InjectFaultForTesting(name, 5), std::invalid_argument);
    EXPECT_THROW(InjectByteFaultForTesting(name, 5, 1), std::invalid_argument);
    // The constructor itself throws, so no object exists whose destructor would have to disarm
    // anything.
    EXPECT_THROW(ScopedFault(name, 5), std::invalid_argument);
    EXPECT_THROW(ClearFaultForTesting(name), std::invalid_argument);
    EXPECT_THROW(FaultCallCountForTesting(name), std::invalid_argument);
    EXPECT_THROW(BlockedCallCountForTesting(name), std::invalid_argument);
  }
  try {
    InjectFaultForTesting("ReadFiel", 5);
    // Reached only when the line above does not throw.
    FAIL() << "armed an unknown name";
  } catch (const std::invalid_argument& e) {
    // The message must quote the refused name, so that a misspelling can be seen from the failure
    // alone.
    EXPECT_NE(std::string(e.what()).find("\"ReadFiel\""), std::string::npos) << e.what();
  }
  // Every listed name is accepted, and the check sites see the same slot.
  for (std::string_view name : kFaultNames) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(ClearFaultForTesting(name));
  }
  // These run at compile time, so they also require that a FaultName can be built and read in a
  // constant expression.
  static_assert(FaultName("ReadFile").text() == "ReadFile");
  static_assert(FaultName("WriteFile").index() != FaultName("ReadFile").index());
}

TEST_F(FaultTest, CallsAreCountedWithoutAnyFaultArmed) {
  CheckFault("SetEndOfFile");
  CheckFault("SetEndOfFile");
  // Both checks above passed without a fault, yet each one added to the count.
  EXPECT_EQ(FaultCallCountForTesting("SetEndOfFile"), 2u);
  ClearFaultsForTesting();
  EXPECT_EQ(FaultCallCountForTesting("SetEndOfFile"), 0u);
}

TEST_F(FaultTest, BlockedCallsAreCountedWhileTheyLast) {
  EXPECT_EQ(BlockedCallCountForTesting("LockFileEx"), 0u);
  {
    // Each object counts as one blocked call for as long as it lives, and two under the same name
    // add up. Both are destroyed at the closing brace, which brings the count back to 0.
    BlockedCall one("LockFileEx");
    BlockedCall two("LockFileEx");
    EXPECT_EQ(BlockedCallCountForTesting("LockFileEx"), 2u);
    EXPECT_EQ(BlockedCallCountForTesting("WaitForSingleObject"), 0u);
  }
  EXPECT_EQ(BlockedCallCountForTesting("LockFileEx"), 0u);
}

}  // namespace
}  // namespace platform
