// A fresh log folder on drive C: for the trace log tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/trace.h"
#include "fs/winnt_dir.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "startup/trace_environment.h"

namespace Common::testing {

// Gives a trace log test a newly made C:\logs, reached through dir_ as a directory object and
// through host paths for reading results back. The trace environments and level are process-wide,
// so they are set to blank and 2 both before and after a test.
class LogFolderTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", nullptr));
    dir_ = std::make_unique<winnt_dir>(u"C:\\logs\\");
    for (int i = 0; i < kTraceEnvironmentCount; ++i) SetTraceEnvironment(i, u"");
    SetTraceLevel(2);
  }
  void TearDown() override {
    for (int i = 0; i < kTraceEnvironmentCount; ++i) SetTraceEnvironment(i, u"");
    SetTraceLevel(2);
    dir_.reset();
    PlatformTest::TearDown();
  }

  std::string HostPath(const std::string& name) const { return root() + "/drive_c/logs/" + name; }
  // A log that doesn't exist reads as an empty string, the same as an empty log.
  std::string ReadLog(const std::string& name) const {
    std::ifstream in(HostPath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<winnt_dir> dir_;
};

}  // namespace Common::testing
