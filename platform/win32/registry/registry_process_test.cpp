// Tests of the registry shared between processes: values cross from one
// process to another, writers exclude each other, and a writer killed in the
// middle of a write leaves the registry whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/registry/registry_store.h"

namespace {

class RegistryProcessTest : public platform::testing::PlatformTest {
 protected:
  // Runs `body` in a child process and returns its exit status.
  template <typename Body>
  pid_t Spawn(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int rc = body();
      ::_exit(rc);
    }
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static LSTATUS SetDword(const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    BYTE b[4];
    std::memcpy(b, &value, 4);
    rc = RegSetValueExW(key, name, 0, REG_DWORD, b, 4);
    RegCloseKey(key);
    return rc;
  }
  static LSTATUS GetDword(const char16_t* path, const char16_t* name, DWORD* value) {
    HKEY key;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD size = 4;
    rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return rc;
  }
};

TEST_F(RegistryProcessTest, AValueWrittenByOneProcessIsReadByAnother) {
  ASSERT_EQ(SetDword(u"SOFTWARE\\Shared", u"Parent", 1), ERROR_SUCCESS);
  pid_t child = Spawn([] {
    DWORD v = 0;
    if (GetDword(u"SOFTWARE\\Shared", u"Parent", &v) != ERROR_SUCCESS || v != 1) return 1;
    return SetDword(u"SOFTWARE\\Shared", u"Child", 2) == ERROR_SUCCESS ? 0 : 2;
  });
  ASSERT_EQ(Wait(child), 0);
  DWORD v = 0;
  ASSERT_EQ(GetDword(u"SOFTWARE\\Shared", u"Child", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
}

TEST_F(RegistryProcessTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kWriters = 3, kValues = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(Spawn([w] {
      for (int i = 0; i < kValues; ++i) {
        std::string narrow = "w" + std::to_string(w) + "_" + std::to_string(i);
        std::u16string name(narrow.begin(), narrow.end());
        if (SetDword(u"SOFTWARE\\Race", name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 1;
      }
      return 0;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(Wait(c), 0);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kValues));
  RegCloseKey(key);
}

TEST_F(RegistryProcessTest, AWriterKilledMidWriteLeavesTheRegistryWhole) {
  ASSERT_EQ(SetDword(u"SOFTWARE\\Kill", u"Before", 1), ERROR_SUCCESS);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = Spawn([&] {
    // Stop half-way through writing the new file, tell the parent, and wait
    // to be killed.
    platform::RegistryStore::SetMidWriteHookForTesting([&] {
      char c = 'x';
      (void)!::write(ready[1], &c, 1);
      for (;;) ::pause();
    });
    SetDword(u"SOFTWARE\\Kill", u"During", 2);
    return 3;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The half-written file is there while the child holds the lock.
  EXPECT_EQ(::access((platform::RegistryStore::FilePath() + ".tmp").c_str(), F_OK), 0);
  ::kill(child, SIGKILL);
  EXPECT_EQ(Wait(child), 128 + SIGKILL);
  ::close(ready[0]);
  ::close(ready[1]);

  // The lock died with the child; the registry holds the state before.
  DWORD v = 0;
  EXPECT_EQ(GetDword(u"SOFTWARE\\Kill", u"Before", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(GetDword(u"SOFTWARE\\Kill", u"During", &v), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetDword(u"SOFTWARE\\Kill", u"After", 3), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(u"SOFTWARE\\Kill", u"After", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);
}

}  // namespace
