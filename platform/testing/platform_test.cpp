// The per-test simulated machine.
#include "platform/testing/platform_test.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/fault.h"

namespace platform::testing {

int RunTestsOnFreshMachine(int argc, char** argv, void (*before)()) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string root = MakeTempDir("platform-tests-");
  ::setenv("PLATFORM_ROOT", root.c_str(), 1);
  if (before != nullptr) before();
  int rc = RUN_ALL_TESTS();
  RemoveTree(root);
  return rc;
}

std::string MakeTempDir(const std::string& prefix) {
  std::string base = std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/" + prefix + "XXXXXX";
  std::string buf = pattern;
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return base;
  }
  return buf;
}

std::string ReadHostFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(path, ec);
}

void PlatformTest::SetUp() {
  const char* prev = std::getenv("PLATFORM_ROOT");
  had_previous_root_ = prev != nullptr;
  if (prev != nullptr) previous_root_ = prev;
  root_ = MakeTempDir("platform-root-");
  ::setenv("PLATFORM_ROOT", root_.c_str(), 1);
  ClearFaultsForTesting();
  SetVirtualTimeForTesting(false);
}

void PlatformTest::TearDown() {
  ClearFaultsForTesting();
  SetVirtualTimeForTesting(false);
  RemoveTree(root_);
  if (had_previous_root_) {
    ::setenv("PLATFORM_ROOT", previous_root_.c_str(), 1);
  } else {
    ::unsetenv("PLATFORM_ROOT");
  }
}

std::string PlatformTest::WriteHostFile(const std::string& host_path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
  std::ofstream out(host_path, std::ios::binary);
  out << content;
  return host_path;
}

}  // namespace platform::testing
