// The per-test simulated machine.
#include "platform/testing/platform_test.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/fault.h"

namespace platform::testing {

// Weak: present when the program is built with a sanitizer.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

// The test that runs now and the bound of each test (also as text), for the
// alarm's handler, which may only use what is async-signal-safe.
char g_running_test[512];
unsigned g_time_limit_seconds = 0;
char g_time_limit_text[16];

void WriteAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A test that runs past its bound ends the program: the tests of a program
// share one process, so a hung one would otherwise hold up all that follow
// it until CTest ends the whole run without saying which test hung.
void OnTimeLimit(int) {
  WriteAll("\n[  TIMEOUT ] ");
  WriteAll(g_running_test);
  WriteAll(" ran past its limit of ");
  WriteAll(g_time_limit_text);
  WriteAll(" s; its stack:\n");
  if (__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
  ::signal(SIGABRT, SIG_DFL);
  ::abort();
}

class TimeLimit : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::snprintf(g_running_test, sizeof(g_running_test), "%s.%s", test.test_suite_name(), test.name());
    ::alarm(g_time_limit_seconds);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { ::alarm(0); }
};

// Takes "--test_time_limit=<seconds>" out of the arguments (0: no limit).
void TakeTimeLimit(int& argc, char** argv) {
  static const char kFlag[] = "--test_time_limit=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) {
      g_time_limit_seconds = static_cast<unsigned>(std::strtoul(argv[i] + sizeof(kFlag) - 1, nullptr, 10));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
}

}  // namespace

int RunTestsOnFreshMachine(int argc, char** argv, void (*before)()) {
  ::testing::InitGoogleTest(&argc, argv);
  TakeTimeLimit(argc, argv);
  if (g_time_limit_seconds > 0) {
    std::snprintf(g_time_limit_text, sizeof(g_time_limit_text), "%u", g_time_limit_seconds);
    ::signal(SIGALRM, OnTimeLimit);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TimeLimit);
  }
  std::string root = MakeTempDir("platform-tests-");
  ::setenv("PLATFORM_ROOT", root.c_str(), 1);
  if (before != nullptr) before();
  int rc = RUN_ALL_TESTS();
  RemoveTree(root);
  // A filter or shard that selects nothing is a mistake in the registration,
  // not a pass.
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (rc == 0 && !GTEST_FLAG_GET(list_tests) && unit.test_to_run_count() == 0) {
    std::fprintf(stderr, "No test of this program matched its filter and shard.\n");
    rc = 1;
  }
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
