// Tests of owned file handles and of the network-token scope.
#include "fs/file_handle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/network_token.h"
#include "platform/base/fault.h"
#include "platform/testing/thread_identity.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::FunctionOf;
using fs_testing::Win32CauseOf;

class FileHandleTest : public fs_testing::FsTest {
 protected:
  void TearDown() override {
    platform::ClearFaultsForTesting();
    FsTest::TearDown();
  }
  static void Touch(const char16_t* path) {
    // Share mode 0 keeps others from opening the file, so the handle must be closed before a test
    // opens the path itself. A failed assertion here leaves only this helper, not the calling
    // test.
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // Holds for directories as well as files, which the directory test relies on.
  static bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(FileHandleTest, AFailedOpenReportsOpeningOrCreatingWithTheWin32Cause) {
  // Only OPEN_EXISTING maps to kOpen. OPEN_ALWAYS counts as creating even though it can open a
  // file that is already there.
  struct Case {
    DWORD disposition;
    std::uint32_t code;
  } cases[] = {{OPEN_EXISTING, file_error::kOpen}, {CREATE_NEW, file_error::kCreate},
               {OPEN_ALWAYS, file_error::kCreate}, {CREATE_ALWAYS, file_error::kCreate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    // Lives for one pass of the loop, so the open after the loop meets the ordinary result.
    platform::ScopedFault refused("CreateFileW", ERROR_IO_DEVICE);
    FileHandle file(u"C:\\x.bin", GENERIC_READ, c.disposition, 0, 0);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.error().GetCode(), c.code);
    EXPECT_STREQ(FunctionOf(file.error()), "CreateFileW");
    EXPECT_EQ(Win32CauseOf(file.error()), ERROR_IO_DEVICE);
    const Common::ErrorNode* node = file.error().Node();
    EXPECT_EQ(std::u16string(node->kind->GetWideText(node, "path")), u"C:\\x.bin");
  }
  // open passes kOpen here, yet the reported code is the more specific kFileNotFound, so the Win32
  // cause can refine the code that open chose.
  FileHandle missing(u"C:\\missing.bin", GENERIC_READ, OPEN_EXISTING, 0, FILE_SHARE_READ);
  EXPECT_EQ(missing.error().GetCode(), file_error::kFileNotFound);
}

TEST_F(FileHandleTest, ReopeningClosesAndDeletesTheFormerFileOnlyWhenAskedForIt) {
  Touch(u"C:\\first.bin");
  Touch(u"C:\\second.bin");
  // With share mode 0 the file can be deleted by name only once this handle is closed, so the test
  // also depends on close releasing the handle before deleting.
  FileHandle file(u"C:\\first.bin", GENERIC_READ, OPEN_EXISTING, 0, 0);
  ASSERT_TRUE(file.is_open());
  file.delete_on_close = true;
  // open runs close while path_ is still first.bin; that call deletes first.bin and clears the
  // flag before second.bin is remembered.
  ASSERT_TRUE(file.open(u"C:\\second.bin", GENERIC_READ, OPEN_EXISTING, 0, 0));
  EXPECT_FALSE(Exists(u"C:\\first.bin"));
  // The object was reused: its next file is kept unless asked again.
  EXPECT_FALSE(file.delete_on_close);
  file.close();
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(Exists(u"C:\\second.bin"));
}

TEST_F(FileHandleTest, DeleteOnCloseRemovesADirectoryAndTheDestructorCloses) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\work", nullptr));
  {
    // CreateFileW gives a handle to a directory only with FILE_FLAG_BACKUP_SEMANTICS. The inner
    // block ends the object's life, so the deletion comes from the destructor.
    FileHandle dir(u"C:\\work", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(dir.is_open());
    dir.delete_on_close = true;
  }
  EXPECT_FALSE(Exists(u"C:\\work"));
}

using platform::testing::CurrentUser;
using platform::testing::Impersonating;

// Provides two impersonation tokens whose user SIDs differ only in the last number, 1500 for
// network_ and 1600 for own_, so comparing CurrentUser with the saved SIDs tells which identity is
// in force.
class NetworkTokenTest : public FileHandleTest {
 protected:
  void SetUp() override {
    FileHandleTest::SetUp();
    platform::TokenSpec network = platform::TokenSpec::StandardUser();
    network.user = platform::MakeSid(5, {21, 100, 200, 300, 1500});
    network_user_ = network.user;
    network_ = platform::CreateTokenForTesting(network, TokenImpersonation);
    platform::TokenSpec own = platform::TokenSpec::StandardUser();
    own.user = platform::MakeSid(5, {21, 100, 200, 300, 1600});
    own_user_ = own.user;
    own_ = platform::CreateTokenForTesting(own, TokenImpersonation);
  }
  void TearDown() override {
    // Both token settings are cleared before the handles close, so neither is left naming a closed
    // handle.
    SetThreadNetworkTokenForTesting(nullptr);
    SetDefaultNetworkTokenForTesting(nullptr);
    platform::ResetTokensForTesting();
    CloseHandle(network_);
    CloseHandle(own_);
    FileHandleTest::TearDown();
  }
  HANDLE network_ = nullptr, own_ = nullptr;
  std::vector<BYTE> network_user_, own_user_;
};

TEST_F(NetworkTokenTest, WithoutATokenOrForLocalPathsTheScopeDoesNothing) {
  EXPECT_EQ(network_token(), nullptr);
  {
    // Asks for the network with no token set; the later scope has a token but a local path. Either
    // condition alone must keep the scope inactive.
    network_token_scope scope(true);
    EXPECT_FALSE(scope.active());
    EXPECT_FALSE(Impersonating());
  }
  SetThreadNetworkTokenForTesting(network_);
  network_token_scope local(false);
  EXPECT_FALSE(local.active());
  EXPECT_FALSE(Impersonating());
}

TEST_F(NetworkTokenTest, ThreadTokensComeBeforeTheProcessDefault) {
  SetDefaultNetworkTokenForTesting(own_);
  EXPECT_EQ(network_token(), own_);
  SetThreadNetworkTokenForTesting(network_);
  EXPECT_EQ(network_token(), network_);
  // Starts as the wrong answer, so the check passes only if the other thread really fell back to
  // the default token.
  HANDLE seen = network_;
  std::thread other([&] { seen = network_token(); });
  other.join();
  EXPECT_EQ(seen, own_);
}

TEST_F(NetworkTokenTest, AThreadRunningAsItselfIsItselfAgainAfterTheScope) {
  SetThreadNetworkTokenForTesting(network_);
  std::vector<BYTE> process_user = CurrentUser();
  {
    network_token_scope scope(true);
    EXPECT_TRUE(scope.active());
    EXPECT_EQ(CurrentUser(), network_user_);
  }
  EXPECT_FALSE(Impersonating());
  EXPECT_EQ(CurrentUser(), process_user);
}

TEST_F(NetworkTokenTest, AnImpersonatingThreadGetsItsOwnTokenBack) {
  SetThreadNetworkTokenForTesting(network_);
  ASSERT_TRUE(ImpersonateLoggedOnUser(own_));
  {
    network_token_scope scope(true);
    EXPECT_TRUE(scope.active());
    EXPECT_EQ(CurrentUser(), network_user_);
  }
  EXPECT_EQ(CurrentUser(), own_user_);
  RevertToSelf();
}

TEST_F(NetworkTokenTest, AScopeThatCannotCaptureTheIdentityRefusesToStart) {
  SetThreadNetworkTokenForTesting(network_);
  ASSERT_TRUE(ImpersonateLoggedOnUser(own_));
  {
    // Set after impersonation begins and before the scope is built, so only the scope's attempt to
    // read the current token fails. It must then leave the thread as own_ rather than switch
    // without a way back.
    platform::ScopedFault refused("OpenThreadToken", ERROR_ACCESS_DENIED);
    network_token_scope scope(true);
    EXPECT_FALSE(scope.active());
    EXPECT_EQ(CurrentUser(), own_user_);
  }
  EXPECT_EQ(CurrentUser(), own_user_);
  // Impersonation belongs to the thread and would otherwise outlast this test.
  RevertToSelf();
}

}  // namespace
