// Fixtures shared by the command executor's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/window/clipboard.h"

namespace cmdexec_testing {

// A fresh root holding the session password setting of the test data,
// owner-only, as a provisioned machine has it.
class SessionSettingTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::string content = platform::testing::ReadHostFile(std::string(TESTDATA_DIR) + "/settings/session_password");
    ASSERT_FALSE(content.empty());
    std::string path = WriteHostFile(root() + "/settings/session_password", content);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
};

// The clipboard's bytes of one format, read with the clipboard opened for no
// window: "<none>" when it holds no such format, "<not opened>" when another
// window holds it open.
inline std::string ClipboardBytes(UINT format) {
  if (!OpenClipboard(nullptr)) return "<not opened>";
  std::string bytes = "<none>";
  if (HANDLE block = GetClipboardData(format)) {
    bytes.assign(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return bytes;
}

}  // namespace cmdexec_testing
