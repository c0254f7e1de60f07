// Tests of the WNet connections: connecting, conflicts, scripted shares, remote names, enumeration and cancelling.
#include "platform/win32/network/network.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Builds two servers, SRV with the shares data and other and SRV2 with data. One name being the
// start of the other lets a test catch servers matched by prefix, and two shares on SRV show which
// rules hold per server rather than per share.
class NetworkTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    testing::PlatformTest::SetUp();
    std::filesystem::create_directories(root() + "/unc/SRV/data");
    std::filesystem::create_directories(root() + "/unc/SRV/other");
    std::filesystem::create_directories(root() + "/unc/SRV2/data");
  }

  // Takes the user before the password, the reverse of WNetAddConnection3W, which is why the two
  // are swapped in the call below. A null user stands for the interactive user.
  static DWORD Connect(const char16_t* remote, const char16_t* user, const char16_t* password,
                       const char16_t* local = nullptr) {
    // The record's fields are non-const pointers, so the literals are copied into strings that
    // live until the call returns.
    std::u16string r(remote), l(local == nullptr ? u"" : local);
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = r.data();
    // No device is passed as a null pointer, not as a pointer to the empty string in l.
    resource.lpLocalName = local == nullptr ? nullptr : l.data();
    return WNetAddConnection3W(nullptr, &resource, password, user, 0);
  }

  // Drains one enumeration and returns each connection as "X:=\\SRV\data", or just the remote name
  // when it has no device. The buffer size is a parameter so that a test can force several rounds.
  static std::vector<std::u16string> Enumerated(DWORD buffer_size = 16384) {
    HANDLE e = nullptr;
    EXPECT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, &e), NO_ERROR);
    std::vector<std::u16string> names;
    auto buffer = std::make_unique<BYTE[]>(buffer_size);
    while (true) {
      // Both are read and written by the call, so they are set anew each round; a count left at 1
      // would cap the next round at one record.
      DWORD count = 0xFFFFFFFF, size = buffer_size;
      DWORD result = WNetEnumResourceW(e, &count, buffer.get(), &size);
      if (result != NO_ERROR) {
        // The end of the list is the one failure expected here; another one is reported, and the
        // loop still ends so that the handle gets closed.
        EXPECT_EQ(result, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        break;
      }
      // Success must bring at least one record, since the loop ends only on a non-zero result.
      EXPECT_GT(count, 0u);
      for (DWORD i = 0; i < count; ++i) {
        // The records lie as an array at the start of the buffer with their texts behind them, so
        // the names are copied out before the next round reuses it.
        const auto* r = reinterpret_cast<const NETRESOURCEW*>(buffer.get()) + i;
        names.push_back((r->lpLocalName ? std::u16string(r->lpLocalName) + u"=" : u"") + r->lpRemoteName);
      }
    }
    EXPECT_EQ(WNetCloseEnum(e), NO_ERROR);
    return names;
  }
};

TEST_F(NetworkTest, ConnectsSharesAndServersAndRefusesWhatIsNotThere) {
  struct Case {
    const char16_t* remote;
    DWORD result;
  } cases[] = {
      {u"\\\\srv\\DATA", NO_ERROR}, {u"\\\\SRV", NO_ERROR},          {u"\\\\srv\\data\\", NO_ERROR},
      {u"\\\\nobody", ERROR_BAD_NETPATH}, {u"\\\\SRV\\none", ERROR_BAD_NET_NAME}, {u"C:\\x", ERROR_BAD_NET_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.remote));
    EXPECT_EQ(Connect(c.remote, nullptr, nullptr), c.result);
    // The result is also left as the thread's last error, 0 on success included.
    EXPECT_EQ(GetLastError(), c.result);
  }
  // Connecting again for the same user adds nothing.
  EXPECT_EQ(Enumerated(), (std::vector<std::u16string>{u"\\\\srv\\DATA", u"\\\\SRV"}));
  // SRV2\data exists and has no script, so this status can come only from the injected fault.
  ScopedFault fault("WNetAddConnection3W", ERROR_NO_SUCH_LOGON_SESSION);
  EXPECT_EQ(Connect(u"\\\\SRV2\\data", nullptr, nullptr), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
}

TEST_F(NetworkTest, AnotherUserOnTheSameServerConflicts) {
  ASSERT_EQ(Connect(u"\\\\SRV\\data", u"ann", u"pw"), NO_ERROR);
  EXPECT_EQ(Connect(u"\\\\srv\\other", u"bob", u"pw"), static_cast<DWORD>(ERROR_SESSION_CREDENTIAL_CONFLICT));
  // The null user counts as a different user from ann, and naming the bare server conflicts just
  // as a share does.
  EXPECT_EQ(Connect(u"\\\\SRV", nullptr, nullptr), static_cast<DWORD>(ERROR_SESSION_CREDENTIAL_CONFLICT));
  // User names are compared without regard to case, so ANN is the same user as ann.
  EXPECT_EQ(Connect(u"\\\\SRV\\other", u"ANN", u"pw"), NO_ERROR);
  // A server whose name only begins the same is another server.
  EXPECT_EQ(Connect(u"\\\\SRV2\\data", u"bob", u"pw"), NO_ERROR);
}

TEST_F(NetworkTest, ScriptedSharesAskForTheirCredentialsOrAnswerAsTold) {
  ScriptNetworkShareForTesting(u"\\\\SRV\\data", NetworkShareScript::Credentials(u"ann", u"secret"));
  // The script is set with a trailing backslash and still applies to \\SRV2\data below.
  ScriptNetworkShareForTesting(u"\\\\SRV2\\", NetworkShareScript::Answer(ERROR_NO_SUCH_LOGON_SESSION));
  EXPECT_EQ(Connect(u"\\\\SRV\\data", u"ann", u"wrong"), static_cast<DWORD>(ERROR_LOGON_FAILURE));
  EXPECT_EQ(Connect(u"\\\\SRV\\data", nullptr, nullptr), static_cast<DWORD>(ERROR_LOGON_FAILURE));
  EXPECT_EQ(Connect(u"\\\\SRV\\data", u"Ann", u"secret"), NO_ERROR);
  // A server's script answers for its shares.
  EXPECT_EQ(Connect(u"\\\\SRV2\\data", nullptr, nullptr), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
  // The refused attempts left no entry. This must hold before the first element is read.
  ASSERT_EQ(NetworkConnectionsForTesting().size(), 1u);
  EXPECT_EQ(NetworkConnectionsForTesting()[0].user, u"Ann");
}

TEST_F(NetworkTest, RemoteDrivesAreRememberedUntilConnected) {
  AddDriveForTesting(u'X', DriveKind::Remote, root() + "/unc/SRV/data");
  auto buffer = std::make_unique<BYTE[]>(512);
  // 8 bytes cannot hold the record's three pointers, so the first call only reports the size
  // needed.
  DWORD size = 8;
  EXPECT_EQ(WNetGetUniversalNameW(u"x:\\dir\\f", REMOTE_NAME_INFO_LEVEL, buffer.get(), &size),
            static_cast<DWORD>(ERROR_MORE_DATA));
  const DWORD needed = size;
  // Each sizeof counts bytes with the terminator: 34 + 22 + 14 = 70, which the factor 2 and the
  // division by 2 leave unchanged. With 8-byte pointers the record adds 24, giving 94.
  EXPECT_EQ(needed, sizeof(REMOTE_NAME_INFOW) + 2 * (sizeof u"\\\\SRV\\data\\dir\\f" + sizeof u"\\\\SRV\\data" +
                                                      sizeof u"\\dir\\f") / 2);
  // size still holds the reported need, so this also shows that a buffer of exactly that size is
  // enough.
  EXPECT_EQ(WNetGetUniversalNameW(u"x:\\dir\\f", REMOTE_NAME_INFO_LEVEL, buffer.get(), &size),
            static_cast<DWORD>(ERROR_CONNECTION_UNAVAIL));
  const auto* info = reinterpret_cast<const REMOTE_NAME_INFOW*>(buffer.get());
  EXPECT_EQ(std::u16string(info->lpUniversalName), u"\\\\SRV\\data\\dir\\f");
  EXPECT_EQ(std::u16string(info->lpConnectionName), u"\\\\SRV\\data");
  EXPECT_EQ(std::u16string(info->lpRemainingPath), u"\\dir\\f");

  // Only that share can be redirected there, and only once.
  EXPECT_EQ(Connect(u"\\\\SRV\\other", nullptr, nullptr, u"X:"), static_cast<DWORD>(ERROR_ALREADY_ASSIGNED));
  EXPECT_EQ(Connect(u"\\\\SRV", nullptr, nullptr, u"X:"), static_cast<DWORD>(ERROR_BAD_NET_NAME));
  EXPECT_EQ(Connect(u"\\\\SRV\\data", nullptr, nullptr, u"Q:"), static_cast<DWORD>(ERROR_BAD_DEVICE));
  // X: already leads to this share, so connecting turns the remembered drive into a connected one.
  EXPECT_EQ(Connect(u"\\\\SRV\\data", nullptr, nullptr, u"x:"), NO_ERROR);
  // Repeating a connection with a device is refused even for the same share and user, unlike one
  // without a device.
  EXPECT_EQ(Connect(u"\\\\SRV\\data", nullptr, nullptr, u"X:"), static_cast<DWORD>(ERROR_ALREADY_ASSIGNED));
  size = 512;
  EXPECT_EQ(WNetGetUniversalNameW(u"X:", UNIVERSAL_NAME_INFO_LEVEL, buffer.get(), &size), NO_ERROR);
  EXPECT_EQ(std::u16string(reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.get())->lpUniversalName),
            u"\\\\SRV\\data");
  // The device is listed in upper case although it was given as "x:".
  EXPECT_EQ(Enumerated(), (std::vector<std::u16string>{u"X:=\\\\SRV\\data"}));

  struct Case {
    const char16_t* path;
    DWORD result;
  } cases[] = {{u"C:\\Windows", ERROR_NOT_CONNECTED}, {u"Q:", ERROR_NOT_CONNECTED}, {u"\\\\SRV\\data", ERROR_BAD_DEVICE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    size = 512;
    EXPECT_EQ(WNetGetUniversalNameW(c.path, REMOTE_NAME_INFO_LEVEL, buffer.get(), &size), c.result);
  }
  EXPECT_EQ(WNetCancelConnection2W(u"x:", 0, FALSE), NO_ERROR);
  EXPECT_TRUE(NetworkConnectionsForTesting().empty());
}

TEST_F(NetworkTest, EnumerationFillsWhatFitsAndAsksForMoreWhenNothingFits) {
  ASSERT_EQ(Connect(u"\\\\SRV\\data", nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(Connect(u"\\\\SRV\\other", nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(Connect(u"\\\\SRV2\\data", nullptr, nullptr), NO_ERROR);
  // Room for one record at a time still lists all of them.
  const DWORD one = sizeof(NETRESOURCEW) + sizeof u"\\\\SRV\\other";
  // With 8-byte pointers a record takes 48 bytes and the longest name 24, so the buffer has 72;
  // two records alone would need 96. The helper therefore needs a round for each connection.
  EXPECT_EQ(Enumerated(one).size(), 3u);

  HANDLE e = nullptr;
  ASSERT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, &e), NO_ERROR);
  BYTE small[16];
  DWORD count = 0xFFFFFFFF, size = sizeof small;
  EXPECT_EQ(WNetEnumResourceW(e, &count, small, &size), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_GT(size, sizeof small);
  EXPECT_EQ(WNetCloseEnum(e), NO_ERROR);
  EXPECT_EQ(WNetCloseEnum(e), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &e), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(NetworkTest, CancellingKeepsConnectionsUnderOpenFilesUnlessForced) {
  ASSERT_EQ(Connect(u"\\\\SRV\\data", nullptr, nullptr), NO_ERROR);
  ASSERT_EQ(Connect(u"\\\\SRV\\other", nullptr, nullptr), NO_ERROR);
  HANDLE file = CreateFileW(u"\\\\SRV\\data\\open.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The open file lies below this share, and the name matches despite its different case.
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\srv\\DATA", 0, FALSE), static_cast<DWORD>(ERROR_OPEN_FILES));
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\SRV\\other\\", 0, FALSE), NO_ERROR);
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\SRV\\other", 0, FALSE), static_cast<DWORD>(ERROR_NOT_CONNECTED));
  EXPECT_EQ(Enumerated(), (std::vector<std::u16string>{u"\\\\SRV\\data"}));
  // The file is still open here, so only the force flag lets this succeed; closing it earlier
  // would make the check meaningless.
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\SRV\\data", 0, TRUE), NO_ERROR);
  EXPECT_TRUE(NetworkConnectionsForTesting().empty());
  CloseHandle(file);
}

}  // namespace
}  // namespace platform
