// Shared pieces of the zip writer's interop tests: a scratch folder, archives on real files, running the tools.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/win32_file.h"
#include "fs/zipped_o_directory.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace zip_interop {

// The exit status of a shell command line, its standard output in *out.
inline int Shell(const std::string& command, std::string* out = nullptr) {
  std::string line = "/bin/bash -o pipefail -c '" + command + "' 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh machine and a scratch folder on the host, removed after the test.
class ZipInteropTest : public fs_testing::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    char folder[] = "/tmp/zip-interop-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    FsTest::TearDown();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A new file on the host through the layer, as a program would open it.
  static std::unique_ptr<win32_file> CreateOutput(const std::string& path) {
    std::u16string windows = platform::HostToWindowsPath(path);
    HANDLE h = CreateFileW(windows.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return std::make_unique<win32_file>(h);
  }

  std::string dir_;
};

inline std::string Quote(const std::string& path) { return "\"" + path + "\""; }

}  // namespace zip_interop
