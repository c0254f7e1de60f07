// Login, channels and SFTP against the scripted server, for what real
// servers do not do on request: refused and multi-prompt logins, odd
// packet sizes and windows, channel requests and closes from the server,
// statuses, stray and malformed replies, and the exact bytes of requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_object.h"
#include "platform/testing/platform_test.h"
#include "report/ssh/sftp_connection.h"
#include "report/ssh/sftp_directory.h"
#include "report/ssh/sftp_login.h"
#include "report/ssh/testing/scripted_server.h"

namespace {

using report_testing::ScriptedServer;

// Hand-written request fields, in hexadecimal as the server logs them.
std::string U32(std::uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", n);
  return text;
}
std::string U64(std::uint64_t n) { return U32(static_cast<std::uint32_t>(n >> 32)) + U32(static_cast<std::uint32_t>(n)); }
std::string Byte(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", b);
  return text;
}
std::string Str(const std::string& text) {
  std::string hex = U32(static_cast<std::uint32_t>(text.size()));
  for (unsigned char c : text) hex += Byte(c);
  return hex;
}

std::uint64_t ErrorNumber(const Common::Error& error) {
  return error.Node() == nullptr ? 0 : error.Node()->kind->GetNumber(error.Node(), "ErrorCode");
}

class SftpScriptedTest : public platform::testing::PlatformTest {
 protected:
  void TearDown() override {
    server_.reset();
    PlatformTest::TearDown();
  }

  // A session with the server in the given options, past "ssh-userauth".
  SSH::Session* Connect(const std::string& options) {
    server_ = std::make_unique<ScriptedServer>("sftp:" + options);
    EXPECT_TRUE(server_->running());
    auto* session = new SSH::Session("127.0.0.1", server_->port(), ScriptedServer::Blob());
    EXPECT_TRUE(session->RequestService("ssh-userauth"));
    return session;
  }

  SSH::SFTPConnection* Sftp(const std::string& options) {
    SSH::Session* session = Connect(options);
    EXPECT_TRUE(session->Authenticate("u", "secret"));
    auto* sftp = new SSH::SFTPConnection(session);
    session->Release();
    EXPECT_FALSE(sftp->IsDead());
    return sftp;
  }

  std::unique_ptr<SSH::Directory> Login(const std::string& options) {
    server_ = std::make_unique<ScriptedServer>("sftp:" + options);
    EXPECT_TRUE(server_->running());
    std::string key = ScriptedServer::Base64();
    SSH::LoginInfo login;
    login.host = "127.0.0.1";
    login.port = server_->port();
    login.host_key = key.c_str();
    login.user = "u";
    login.password = "secret";
    Common::Error error;
    std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
    EXPECT_TRUE(dir) << error.GetCode();
    return dir;
  }

  // The bodies (after type and id) of the SFTP requests of one type.
  std::vector<std::string> Requests(int type) const {
    std::vector<std::string> bodies;
    for (const std::string& line : server_->Log("sftp " + std::to_string(type) + " ")) {
      bodies.push_back(line.substr(line.find(' ', 5) + 1 + 8));
    }
    return bodies;
  }
  int Count(const std::string& line) const {
    std::vector<std::string> log = server_->Log();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  std::unique_ptr<ScriptedServer> server_;
};

// Which logins are tried and how prompts are answered: one password
// request when it is taken or refused with "password" offered again; the
// keyboard-interactive login with its one prompt and the empty last round;
// two prompts answered with UNIMPLEMENTED and no response.
TEST_F(SftpScriptedTest, LoginRounds) {
  struct Case {
    const char* options;
    const char* password;
    bool accepted;
    int requests;           // USERAUTH_REQUEST
    std::vector<int> info;  // lengths of the INFO_RESPONSEs
    int unimplemented;
  };
  const Case cases[] = {
      {"", "secret", true, 1, {}, 0},
      {"", "wrong", false, 1, {}, 0},
      {"auth=both", "wrong", false, 1, {}, 0},
      {"auth=ki-one", "secret", true, 2, {1 + 4 + 4 + 6, 5}, 0},
      {"auth=ki-one", "wrong", false, 2, {1 + 4 + 4 + 5}, 0},
      {"auth=ki-two", "secret", false, 2, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.password);
    SSH::Session* session = Connect(c.options);
    EXPECT_EQ(session->Authenticate("u", c.password), c.accepted);
    session->Release();
    EXPECT_EQ(Count("ssh 50 " + std::to_string(1 + 4 + 1 + 4 + 14 + 4 + 8 + 1 + 4 + std::strlen(c.password))) +
                  Count("ssh 50 " + std::to_string(1 + 4 + 1 + 4 + 14 + 4 + 20 + 4 + 4)),
              c.requests);
    std::vector<int> info;
    for (const std::string& line : server_->Log("ssh 61 ")) info.push_back(std::stoi(line.substr(7)));
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(static_cast<int>(server_->Log("ssh 3 ").size()), c.unimplemented);
  }
}

// Data packets never exceed the server's maximum packet (nor 32768), and
// fill it.
TEST_F(SftpScriptedTest, DataPacketsKeepToTheServersMaximum) {
  struct Case {
    const char* options;
    std::size_t largest;
  };
  const Case cases[] = {{"maxpacket=1024", 1024}, {"maxpacket=65536", 32768}, {"", 32768}};
  const std::vector<std::uint8_t> data(100000, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SSH::SFTPConnection* sftp = Sftp(c.options);
    std::string handle;
    ASSERT_FALSE(sftp->Open("/data/u/x.bin", SSH::kOpenCreate, &handle));
    std::uint32_t written = 0;
    EXPECT_FALSE(sftp->Write(handle, 0, data.data(), static_cast<std::uint32_t>(data.size()), &written));
    EXPECT_EQ(written, data.size());
    EXPECT_FALSE(sftp->Close(handle));
    sftp->Release();
    std::size_t largest = 0;
    for (const std::string& line : server_->Log("data ")) largest = std::max<std::size_t>(largest, std::stoul(line.substr(5)));
    EXPECT_EQ(largest, c.largest);
  }
}

// A window that is never reopened: the client sends exactly what it
// allows, not one byte more, and waits until the server closes the channel.
TEST_F(SftpScriptedTest, ClientKeepsToAWindowThatIsNeverReopened) {
  SSH::SFTPConnection* sftp = Sftp("window=4000,close-when-full");
  std::string handle;
  ASSERT_FALSE(sftp->Open("/data/u/x.bin", SSH::kOpenCreate, &handle));
  const std::vector<std::uint8_t> data(20000, 0x33);
  std::uint32_t written = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sftp->Write(handle, 0, data.data(), static_cast<std::uint32_t>(data.size()), &written));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(written, 0u);
  sftp->Release();
  EXPECT_EQ(server_->Log("overrun "), std::vector<std::string>{});
  std::size_t sent = 0;
  for (const std::string& line : server_->Log("data ")) sent += std::stoul(line.substr(5));
  EXPECT_EQ(sent, 4000u);
}

// Flow control and the server's own channel messages.
TEST_F(SftpScriptedTest, WindowsRequestsAndClosesFromTheServer) {
  {
    SCOPED_TRACE("a closed window holds the first write until it opens");
    auto start = std::chrono::steady_clock::now();
    SSH::SFTPConnection* sftp = Sftp("window=0");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    SSH::SftpAttributes attributes;
    EXPECT_FALSE(sftp->LStat("/data/u/present.txt", &attributes));
    sftp->Release();
  }
  {
    SCOPED_TRACE("an adjustment nobody waits for gets an IGNORE");
    SSH::SFTPConnection* sftp = Sftp("adjust-unasked");
    sftp->Release();
    EXPECT_EQ(Count("ssh 2 1"), 1);
  }
  for (const char* option : {"request-want", "request-nowant"}) {
    SCOPED_TRACE(option);
    SSH::SFTPConnection* sftp = Sftp(option);
    SSH::SftpAttributes attributes;
    EXPECT_FALSE(sftp->LStat("/data/u/present.txt", &attributes));
    sftp->Release();
    EXPECT_EQ(Count("ssh 100 5"), std::string(option) == "request-want" ? 1 : 0);
  }
  {
    SCOPED_TRACE("the server answers the close: one EOF and one CLOSE, at once");
    SSH::SFTPConnection* sftp = Sftp("");
    auto start = std::chrono::steady_clock::now();
    sftp->Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SSH::kChannelCloseTimeout / 2));
    EXPECT_EQ(Count("ssh 96 5"), 1);
    EXPECT_EQ(Count("ssh 97 5"), 1);
  }
  {
    SCOPED_TRACE("the server does not answer the close: the client completes it");
    SSH::SFTPConnection* sftp = Sftp("close-ignored");
    auto start = std::chrono::steady_clock::now();
    sftp->Release();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SSH::kChannelCloseTimeout - 200));
    EXPECT_EQ(Count("ssh 97 5"), 1);
  }
  {
    SCOPED_TRACE("the server closes the channel: CLOSE in reply, the connection ends");
    SSH::SFTPConnection* sftp = Sftp("close-after-init");
    for (int i = 0; i < 500 && !sftp->IsDead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(sftp->IsDead());
    Common::Error error = sftp->Remove("/data/u/present.txt");
    EXPECT_EQ(error.GetCode(), file_error::kDelete);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"Error occurred while deleting the file.");
    sftp->Release();
    EXPECT_EQ(Count("ssh 97 5"), 1);
    EXPECT_EQ(Count("ssh 96 5"), 0);
  }
}

// The request bodies of each version, byte for byte.
TEST_F(SftpScriptedTest, RequestBytesOfEachVersion) {
  struct Case {
    int version;
    std::string open_create, lstat, mkdir, rename, fstat, setstat;
  };
  const std::string path = Str("/data/u/x.bin");
  const Case cases[] = {
      {3, path + U32(0x1B) + U32(4) + U32(0644), path, path + U32(0), path + path, Str("h1"),
       path + U32(4) + U32(0600)},
      {4, path + U32(0x1B) + U32(4) + Byte(1) + U32(0644), path + U32(0x13D), path + U32(0) + Byte(2), path + path,
       Str("h1") + U32(1), path + U32(4) + Byte(5) + U32(0600)},
      {5, path + U32(0x183) + U32(1) + U32(4) + Byte(1) + U32(0644), path + U32(0x33D), path + U32(0) + Byte(2),
       path + path + U32(0), Str("h1") + U32(1), path + U32(4) + Byte(5) + U32(0600)},
      {6, path + U32(0x183) + U32(1) + U32(4) + Byte(1) + U32(0644), path + U32(0x273D), path + U32(0) + Byte(2),
       path + path + U32(0), Str("h1") + U32(1), path + U32(4) + Byte(5) + U32(0600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SSH::SFTPConnection* sftp = Sftp("version=" + std::to_string(c.version));
    EXPECT_EQ(sftp->version(), static_cast<std::uint32_t>(c.version));
    std::string handle;
    ASSERT_FALSE(sftp->Open("/data/u/x.bin", SSH::kOpenCreate, &handle));
    std::uint64_t size = 1;
    EXPECT_FALSE(sftp->FStat(handle, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(sftp->Close(handle));
    SSH::SftpAttributes attributes;
    EXPECT_FALSE(sftp->LStat("/data/u/x.bin", &attributes));
    EXPECT_FALSE(sftp->SetStat("/data/u/x.bin", 0600));
    EXPECT_FALSE(sftp->MkDir("/data/u/x.bin"));
    EXPECT_FALSE(sftp->Rename("/data/u/x.bin", "/data/u/x.bin"));
    sftp->Release();
    EXPECT_EQ(server_->Log("sftp 1 "), std::vector<std::string>{"sftp 1 00000006"});
    EXPECT_EQ(Requests(3), std::vector<std::string>{c.open_create});
    EXPECT_EQ(Requests(8), std::vector<std::string>{c.fstat});
    EXPECT_EQ(Requests(7), std::vector<std::string>{c.lstat});
    EXPECT_EQ(Requests(9), std::vector<std::string>{c.setstat});
    EXPECT_EQ(Requests(14), std::vector<std::string>{c.mkdir});
    EXPECT_EQ(Requests(18), std::vector<std::string>{c.rename});
  }
}

// Reads and writes in chunks of 32768: a read stops at the first short
// chunk, the end of the file is success, writes go out at their offsets.
TEST_F(SftpScriptedTest, ReadAndWriteChunks) {
  SSH::SFTPConnection* sftp = Sftp("");
  std::vector<std::uint8_t> data(70000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::string handle;
  ASSERT_FALSE(sftp->Open("/data/u/x.bin", SSH::kOpenCreate, &handle));
  std::uint32_t moved = 0;
  EXPECT_FALSE(sftp->Write(handle, 0, data.data(), 65536, &moved));
  EXPECT_EQ(moved, 65536u);
  EXPECT_FALSE(sftp->Write(handle, 65536, data.data() + 65536, 70000 - 65536, &moved));
  std::vector<std::uint8_t> back(100000);
  EXPECT_FALSE(sftp->Read(handle, 0, back.data(), 100000, &moved));
  EXPECT_EQ(moved, 70000u);
  back.resize(moved);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(sftp->Read(handle, 70000, back.data(), 10, &moved));
  EXPECT_EQ(moved, 0u);
  sftp->Release();
  std::vector<std::string> offsets;
  for (const std::string& body : Requests(6)) offsets.push_back(body.substr(8 + 4, 16) + body.substr(8 + 4 + 16, 8));
  EXPECT_EQ(offsets, (std::vector<std::string>{U64(0) + U32(32768), U64(32768) + U32(32768), U64(65536) + U32(4464)}));
  EXPECT_EQ(Requests(5), (std::vector<std::string>{Str("h1") + U64(0) + U32(32768), Str("h1") + U64(32768) + U32(32768),
                                                   Str("h1") + U64(65536) + U32(32768),
                                                   Str("h1") + U64(70000) + U32(10)}));
}

// Statuses and replies that are not what they should be.
TEST_F(SftpScriptedTest, StatusesAndBrokenReplies) {
  {
    SCOPED_TRACE("a REMOVE failure carries the server's status");
    SSH::SFTPConnection* sftp = Sftp("remove-status=4");
    Common::Error error = sftp->Remove("/data/u/present.txt");
    EXPECT_EQ(error.GetCode(), file_error::kDelete);
    EXPECT_EQ(ErrorNumber(error), 4u);
    sftp->Release();
  }
  {
    SCOPED_TRACE("replies for ids nobody asked for are ignored");
    SSH::SFTPConnection* sftp = Sftp("stray-id");
    EXPECT_FALSE(sftp->Remove("/data/u/present.txt"));
    EXPECT_EQ(sftp->Remove("/data/u/present.txt").GetCode(), file_error::kFileNotFound);
    EXPECT_FALSE(sftp->IsDead());
    sftp->Release();
  }
  for (const char* length : {"33997", "0"}) {
    SCOPED_TRACE(std::string("a reply of length ") + length + " ends the connection");
    SSH::SFTPConnection* sftp = Sftp(std::string("bad-length=") + length);
    SSH::SftpAttributes attributes;
    Common::Error error = sftp->LStat("/data/u/present.txt", &attributes);
    EXPECT_EQ(error.GetCode(), file_error::kRead);
    EXPECT_EQ(ErrorNumber(error), 0xFFFFFFFFu);
    EXPECT_TRUE(sftp->IsDead());
    sftp->Release();
  }
  {
    SCOPED_TRACE("version 1 has no RENAME: nothing is sent");
    SSH::SFTPConnection* sftp = Sftp("version=1");
    EXPECT_EQ(sftp->Rename("/data/u/present.txt", "/data/u/p").GetCode(), file_error::kNotSupported);
    sftp->Release();
    EXPECT_TRUE(Requests(18).empty());
  }
}

// The login directory from the server's REALPATH answer.
TEST_F(SftpScriptedTest, LoginDirectoryFromRealPath) {
  struct Case {
    std::string answer;
    std::u16string path;
  };
  const Case cases[] = {{"/data/u", u"/data/u/"},
                        {"C:/Users/u", u"/Users/u/"},
                        {"/", u"/"},
                        {"/a/./b/../c/", u"/a/c/"},
                        {"/bad\xff", u"/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::unique_ptr<SSH::Directory> dir = Login("realpath=" + c.answer);
    ASSERT_TRUE(dir);
    EXPECT_EQ(std::u16string(dir->path()), c.path);
  }
}

// The directory model over the scripted server: names joined without
// asking the server, look-ups before deletes, comparisons, a refused
// create, a size change the server ignores, and listings.
TEST_F(SftpScriptedTest, DirectoryModel) {
  std::unique_ptr<SSH::Directory> dir = Login("open-status=3,ignore-setstat");
  ASSERT_TRUE(dir);
  std::size_t before = server_->Log("sftp ").size();
  std::unique_ptr<rio_dir> sub(dir->open_dir(u"sub"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(std::u16string(sub->path()), u"/data/u/sub/");
  std::unique_ptr<rio_dir> root(dir->open_dir(u"../.."));
  EXPECT_EQ(std::u16string(root->path()), u"/");
  const char16_t* name = u"a/b/c.zip";
  std::unique_ptr<rio_dir> parent(dir->open_parent(&name));
  EXPECT_EQ(std::u16string(parent->path()), u"/data/u/a/b/");
  EXPECT_EQ(std::u16string(name), u"c.zip");
  EXPECT_EQ(server_->Log("sftp ").size(), before);

  struct Compare {
    i_dir* other;
    int answer;
  };
  std::unique_ptr<rio_dir> same(dir->open_dir(u"."));
  std::unique_ptr<rio_dir> sibling(root->open_dir(u"data/uv"));
  std::unique_ptr<rio_dir> data(root->open_dir(u"data"));
  for (const Compare& c : {Compare{dir.get(), 0}, Compare{same.get(), 0}, Compare{sub.get(), 1},
                           Compare{data.get(), 2}, Compare{sibling.get(), 2}, Compare{nullptr, 2}}) {
    EXPECT_EQ(dir->compare_dir(c.other), c.answer);
  }
  EXPECT_EQ(root->compare_dir(dir.get()), 1);
  SSH::Identifier a(u"a"), b(u"b");
  the_identifier other(u"a");
  EXPECT_LT(dir->compare_names(&a, &b), 0);
  EXPECT_EQ(dir->compare_names(&a, &a), 0);
  EXPECT_EQ(dir->compare_names(&a, &other), 1);
  EXPECT_EQ(dir->compare_names(&other, &a), -1);
  EXPECT_EQ(dir->compare_names(&other, &other), 0);
  std::unique_ptr<rio_file> wrong(dir->open_file_by_id(&other, false));
  EXPECT_FALSE(wrong);
  EXPECT_EQ(dir->error().GetCode(), file_error::kOpen);

  // A missing name is only looked up; a refused create keeps the server's
  // status.
  dir->delete_file(u"missing.txt");
  EXPECT_EQ(dir->error().GetCode(), file_error::kFileNotFound);
  EXPECT_TRUE(Requests(13).empty());
  EXPECT_EQ(Requests(7).back(), Str("/data/u/missing.txt") + U32(0x273D));
  std::unique_ptr<SSH::File> refused(dir->CreateFile(u"/upload/report.zip"));
  EXPECT_FALSE(refused);
  EXPECT_EQ(dir->error().GetCode(), file_error::kAccessDenied);
  EXPECT_EQ(Requests(3).back().substr(0, Str("/upload/report.zip").size()), Str("/upload/report.zip"));

  std::vector<std::u16string> names;
  std::unique_ptr<i_dir::iterator> it(dir->iterate());
  ASSERT_TRUE(it);
  for (; !it->error_pending(); it->next()) names.push_back(it->name());
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  EXPECT_EQ(names, std::vector<std::u16string>{u"present.txt"});
  EXPECT_EQ(it->identifier(), nullptr);
}

TEST_F(SftpScriptedTest, SizeChangeTheServerIgnores) {
  std::unique_ptr<SSH::Directory> dir = Login("ignore-setstat");
  ASSERT_TRUE(dir);
  std::unique_ptr<rio_file> file(dir->open_file_rw(u"present.txt", false));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 7u);
  file->set_end(3);
  EXPECT_EQ(file->error().GetCode(), file_error::kNotSupported);
}

}  // namespace
