// Login, channels and SFTP against OpenSSH's sshd with its sftp-server
// (SFTP version 3) and ProFTPD's mod_sftp (versions 6, 5 and 4), each
// started by the test on loopback; the login entry and the reconnecting
// directories against sshd.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fs/file_object.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "report/ssh/sftp_connection.h"
#include "report/ssh/sftp_directory.h"
#include "report/ssh/sftp_login.h"
#include "report/ssh/testing/ssh_servers.h"

namespace {

using report_testing::HostKeys;
using report_testing::SshdSettings;
using report_testing::SshServers;

std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

class SftpInteropTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    servers_.reset();
    PlatformTest::TearDown();
  }

  std::uint16_t StartSshd(const SshdSettings& settings = {}) {
    servers_ = std::make_unique<SshServers>();
    std::uint16_t port = servers_->StartSshd(settings);
    EXPECT_TRUE(servers_->running()) << servers_->Log();
    return port;
  }

  std::uint16_t StartProftpd(const std::string& versions) {
    servers_ = std::make_unique<SshServers>();
    std::uint16_t port = servers_->StartProftpd("aes128-cbc", versions);
    EXPECT_TRUE(servers_->running()) << report_testing::ReadHostFile(servers_->work() + "/proftpd.log");
    return port;
  }

  // A session past the key exchange and "ssh-userauth".
  SSH::Session* Connect(std::uint16_t port) {
    auto* session = new SSH::Session("127.0.0.1", port, HostKeys::Instance().Blob("rsa"));
    EXPECT_TRUE(session->Ready()) << servers_->Log();
    EXPECT_TRUE(session->RequestService("ssh-userauth")) << servers_->Log();
    return session;
  }

  SSH::LoginInfo Login(std::uint16_t port) {
    key_ = HostKeys::Instance().Base64("rsa");
    user_ = servers_->user();
    password_ = SshServers::password();
    SSH::LoginInfo login;
    login.host = "127.0.0.1";
    login.port = port;
    login.host_key = key_.c_str();
    login.user = user_.c_str();
    login.password = password_.c_str();
    return login;
  }

  std::unique_ptr<SshServers> servers_;
  std::string key_, user_, password_;
};

// Password login: one request when it is right, and one (no second try)
// when it is wrong, since sshd then offers "password" again.
TEST_F(SftpInteropTest, PasswordLoginSendsOneAttempt) {
  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {{"right password", SshServers::password(), true}, {"wrong password", "wrong", false}};
  std::uint16_t port = StartSshd();
  int attempts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSH::Session* session = Connect(port);
    EXPECT_EQ(session->Authenticate(servers_->user(), c.password), c.accepted) << servers_->Log();
    EXPECT_EQ(session->user(), c.accepted ? servers_->user() : "");
    EXPECT_EQ(session->password(), c.accepted ? c.password : "");
    session->Release();
    EXPECT_EQ(servers_->PasswordAttempts(), ++attempts);
  }
}

// With only keyboard-interactive allowed, the refused password attempt
// (which never reaches the password check) is followed by one
// keyboard-interactive login whose one prompt gets the password.
TEST_F(SftpInteropTest, KeyboardInteractiveWhenPasswordIsNotOffered) {
  SshdSettings settings;
  settings.password = false;
  std::uint16_t port = StartSshd(settings);
  SSH::Session* session = Connect(port);
  EXPECT_TRUE(session->Authenticate(servers_->user(), SshServers::password())) << servers_->Log();
  session->Release();
  EXPECT_EQ(servers_->PasswordAttempts(), 1);

  session = Connect(port);
  EXPECT_FALSE(session->Authenticate(servers_->user(), "wrong"));
  session->Release();
  EXPECT_EQ(servers_->PasswordAttempts(), 2);
}

// Files and directories through the SFTP connection, on every server
// version: create, write 100,000 random bytes, read back, stat, list,
// rename, remove, mkdir, rmdir, and the statuses of what fails.
TEST_F(SftpInteropTest, FilesAndDirectoriesOnEveryVersion) {
  struct Case {
    const char* name;
    bool proftpd;
    const char* versions;
    std::uint32_t version;
  };
  const Case cases[] = {{"sshd sftp-server", false, "", 3},
                        {"ProFTPD version 6", true, "", 6},
                        {"ProFTPD version 5", true, "5", 5},
                        {"ProFTPD version 4", true, "4", 4}};
  const std::vector<std::uint8_t> data = RandomBytes(100000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t port = c.proftpd ? StartProftpd(c.versions) : StartSshd();
    SSH::Session* session = Connect(port);
    ASSERT_TRUE(session->Authenticate(servers_->user(), SshServers::password())) << servers_->Log();
    auto* sftp = new SSH::SFTPConnection(session);
    session->Release();
    ASSERT_FALSE(sftp->IsDead()) << servers_->Log();
    EXPECT_EQ(sftp->version(), c.version);
    std::string home;
    ASSERT_FALSE(sftp->RealPath(".", &home));
    EXPECT_EQ(home.back() == '/' ? home.substr(0, home.size() - 1) : home, servers_->home());

    std::string handle;
    ASSERT_FALSE(sftp->Open(home + "/a.bin", SSH::kOpenCreate, &handle));
    std::uint32_t moved = 0;
    EXPECT_FALSE(sftp->Write(handle, 0, data.data(), static_cast<std::uint32_t>(data.size()), &moved));
    EXPECT_EQ(moved, data.size());
    std::uint64_t size = 0;
    EXPECT_FALSE(sftp->FStat(handle, &size));
    EXPECT_EQ(size, data.size());
    EXPECT_FALSE(sftp->Close(handle));
    EXPECT_EQ(report_testing::ReadHostFile(servers_->home() + "/a.bin"), std::string(data.begin(), data.end()));

    ASSERT_FALSE(sftp->Open(home + "/a.bin", SSH::kOpenRead, &handle));
    std::vector<std::uint8_t> back(data.size() + 5000);
    EXPECT_FALSE(sftp->Read(handle, 0, back.data(), static_cast<std::uint32_t>(back.size()), &moved));
    EXPECT_EQ(moved, data.size());
    back.resize(moved);
    EXPECT_EQ(back, data);
    // At the end of the file: success with nothing read.
    EXPECT_FALSE(sftp->Read(handle, data.size(), back.data(), 100, &moved));
    EXPECT_EQ(moved, 0u);
    EXPECT_FALSE(sftp->Close(handle));

    SSH::SftpAttributes attributes;
    ASSERT_FALSE(sftp->LStat(home + "/a.bin", &attributes));
    EXPECT_EQ(attributes.size, data.size());
    EXPECT_EQ(SSH::EntryKind(attributes), entry_kind::kRegularFile);
    EXPECT_NE(attributes.valid & SSH::kAttrModifyTime, 0u);

    EXPECT_FALSE(sftp->MkDir(home + "/sub"));
    ASSERT_FALSE(sftp->LStat(home + "/sub", &attributes));
    EXPECT_EQ(SSH::EntryKind(attributes), entry_kind::kDirectory);
    EXPECT_FALSE(sftp->Rename(home + "/a.bin", home + "/sub/b.bin"));

    std::set<std::string> names;
    ASSERT_FALSE(sftp->OpenDir(home + "/sub", &handle));
    std::vector<SSH::SftpNameEntry> entries;
    Common::Error listed;
    while (!(listed = sftp->ReadDir(handle, &entries))) {
    }
    EXPECT_EQ(listed.GetCode(), file_error::kEnd);
    for (const auto& entry : entries) names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "b.bin"}));
    EXPECT_FALSE(sftp->Close(handle));

    // What fails: a missing file, a directory that is not empty, a second
    // directory of the same name.
    EXPECT_EQ(sftp->Open(home + "/missing", SSH::kOpenRead, &handle).GetCode(), file_error::kFileNotFound);
    EXPECT_EQ(sftp->LStat(home + "/missing", &attributes).GetCode(), file_error::kFileNotFound);
    EXPECT_TRUE(sftp->RmDir(home + "/sub"));
    Common::Error again = sftp->MkDir(home + "/sub");
    if (c.proftpd) {
      EXPECT_EQ(again.GetCode(), file_error::kAlreadyExists);
    } else {
      // sftp-server's version 3 has no status of its own for it:
      // SSH_FX_FAILURE, carried as the number under MKDIR's own code.
      EXPECT_EQ(again.GetCode(), file_error::kCreate);
      EXPECT_EQ(again.Node()->kind->GetNumber(again.Node(), "ErrorCode"), 4u);
    }
    EXPECT_FALSE(sftp->Remove(home + "/sub/b.bin"));
    EXPECT_EQ(sftp->Remove(home + "/sub/b.bin").GetCode(), file_error::kFileNotFound);
    EXPECT_FALSE(sftp->RmDir(home + "/sub"));
    EXPECT_EQ(sftp->Rename(home + "/none", home + "/other").GetCode(), file_error::kFileNotFound);
    sftp->Release();
  }
}

// The login entry and the directory model over sshd: the login directory,
// a created file written through the model, listing, and the login record
// that a directory reports back and that opens a second directory.
TEST_F(SftpInteropTest, LoginEntryGivesTheLoginDirectory) {
  std::uint16_t port = StartSshd();
  SSH::LoginInfo login = Login(port);
  Common::Error error;
  std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
  ASSERT_TRUE(dir) << error.GetCode() << servers_->Log();
  std::string home = servers_->home();
  EXPECT_EQ(std::u16string(dir->path()), std::u16string(home.begin(), home.end()) + u"/");

  const std::vector<std::uint8_t> data = RandomBytes(70000, 11);
  {
    std::unique_ptr<SSH::File> file(dir->CreateFile(u"up/../report.zip"));
    ASSERT_TRUE(file) << dir->error().GetCode();
    WriteExact(file.get(), data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_FALSE(file->error_pending());
    EXPECT_EQ(file->size(), data.size());
    EXPECT_FALSE(file->Close());
  }
  EXPECT_EQ(report_testing::ReadHostFile(servers_->home() + "/report.zip"), std::string(data.begin(), data.end()));
  dir->create_dir_secure(u"folder", nullptr);
  EXPECT_FALSE(dir->error_pending());

  std::set<std::u16string> names;
  std::unique_ptr<i_dir::iterator> it(dir->iterate());
  ASSERT_TRUE(it);
  for (; !it->error_pending(); it->next()) {
    names.insert(it->name());
    if (std::u16string(it->name()) == u"folder") {
      EXPECT_EQ(it->kind(), entry_kind::kDirectory);
    }
    if (std::u16string(it->name()) == u"report.zip") {
      EXPECT_EQ(it->size(), data.size());
      EXPECT_EQ(it->kind(), entry_kind::kRegularFile);
      EXPECT_GT(it->modification_time(), 0);
    }
  }
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  EXPECT_EQ(names, (std::set<std::u16string>{u"folder", u"report.zip"}));

  // The entry reopens a file by the iterator's identifier and reads it.
  std::unique_ptr<i_dir::iterator> found(dir->find(u"report.zip"));
  ASSERT_TRUE(found);
  std::unique_ptr<file_identifier> id(found->identifier());
  std::unique_ptr<rio_file> read(dir->open_file_by_id(id.get(), false));
  ASSERT_TRUE(read);
  std::vector<std::uint8_t> back(data.size());
  read->read_exact(back.data(), static_cast<std::uint32_t>(back.size()));
  EXPECT_EQ(back, data);

  // What the directory reports of its login opens a second one alike.
  SSH::LoginInfo reported;
  dir->control(&reported);
  EXPECT_FALSE(dir->error_pending());
  EXPECT_STREQ(reported.scheme, "sftp");
  EXPECT_EQ(reported.port, port);
  EXPECT_EQ(std::string(reported.host_key), key_);
  std::unique_ptr<SSH::Directory> again(SSH::OpenSftpDirectory(&reported, &error));
  SSH::ReleaseLoginInfo(&reported);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::u16string(again->path()), std::u16string(dir->path()));

  dir->delete_file(u"report.zip");
  EXPECT_FALSE(dir->error_pending());
  dir->remove_dir(u"folder");
  EXPECT_FALSE(dir->error_pending());
  // A name that is not there is looked up only; its error stays.
  dir->delete_file(u"report.zip");
  EXPECT_EQ(dir->error().GetCode(), file_error::kFileNotFound);
}

// The entry's refusals, each with its own error: a key text that is not
// Base64 or no key (before any connection), a server that presents
// another key, no server at all, a wrong password.
TEST_F(SftpInteropTest, LoginEntryRefusals) {
  std::uint16_t port = StartSshd();
  struct Case {
    const char* name;
    std::string host_key;
    std::uint16_t port;
    std::string password;
    std::uint32_t code;
    Common::LineTag tag;
    bool connects;
  };
  std::uint16_t nobody = report_testing::FreePort("127.0.0.1");
  const Case cases[] = {
      {"not Base64", "AAAA*AAA", port, SshServers::password(), file_error::kAccessDenied, 0x996F332D1A06A67F, false},
      {"no key", "", port, SshServers::password(), file_error::kAccessDenied, 0x996F332D1A06A680, false},
      // The key exchange ends the session, which closes its socket before it
      // lets the constructor go on.
      {"another key", HostKeys::Instance().Base64("other_rsa"), port, SshServers::password(),
       file_error::kNetworkUnreachable, 0x996F332D1A06A686, true},
      {"nothing listens", HostKeys::Instance().Base64("rsa"), nobody, SshServers::password(),
       file_error::kNetworkUnreachable, 0x996F332D1A06A686, true},
      {"wrong password", HostKeys::Instance().Base64("rsa"), port, "wrong", file_error::kAccessDenied,
       0x996F332D1A06A68E, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSH::LoginInfo login = Login(c.port);
    login.host_key = c.host_key.c_str();
    login.password = c.password.c_str();
    platform::ClearFaultsForTesting();
    Common::Error error;
    std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
    EXPECT_FALSE(dir);
    EXPECT_EQ(error.GetCode(), c.code);
    EXPECT_EQ(error.Node() == nullptr ? 0 : error.Node()->line_tag(), c.tag);
    EXPECT_EQ(platform::FaultCallCountForTesting("connect") != 0, c.connects);
  }
}

// A directory whose connection died reconnects for its next operation;
// with the server gone it tries four times and then fails.
TEST_F(SftpInteropTest, DirectoriesReconnectAndGiveUpAfterFourAttempts) {
  std::uint16_t port = StartSshd();
  SSH::LoginInfo login = Login(port);
  Common::Error error;
  std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
  ASSERT_TRUE(dir) << servers_->Log();
  std::unique_ptr<i_dir::iterator> self(dir->self_entry());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->kind(), entry_kind::kDirectory);

  EXPECT_GT(servers_->KillConnections(), 0);
  platform::ClearFaultsForTesting();
  self.reset(dir->self_entry());
  ASSERT_TRUE(self) << dir->error().GetCode();
  EXPECT_EQ(platform::FaultCallCountForTesting("connect"), 1u);

  servers_->Stop();
  platform::ClearFaultsForTesting();
  std::unique_ptr<SSH::File> file(dir->CreateFile(u"report.zip"));
  EXPECT_FALSE(file);
  EXPECT_EQ(dir->error().GetCode(), file_error::kCreate);
  EXPECT_EQ(platform::FaultCallCountForTesting("connect"), 4u);
  // Once the attempts are spent, operations fail without connecting.
  platform::ClearFaultsForTesting();
  self.reset(dir->self_entry());
  EXPECT_FALSE(self);
  EXPECT_EQ(platform::FaultCallCountForTesting("connect"), 0u);
}

}  // namespace
