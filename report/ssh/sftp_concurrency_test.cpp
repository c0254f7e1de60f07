// The SFTP connection between the caller's thread and the session's
// receive thread: an upload that waits for window while replies and window
// adjustments arrive, and requests released by a channel the server closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/file_object.h"
#include "platform/testing/platform_test.h"
#include "report/ssh/sftp_connection.h"
#include "report/ssh/testing/scripted_server.h"

namespace {

class SftpConcurrencyTest : public platform::testing::PlatformTest {
 protected:
  SSH::SFTPConnection* Sftp(report_testing::ScriptedServer* server) {
    EXPECT_TRUE(server->running());
    auto* session = new SSH::Session("127.0.0.1", server->port(), report_testing::ScriptedServer::Blob());
    EXPECT_TRUE(session->RequestService("ssh-userauth"));
    EXPECT_TRUE(session->Authenticate("u", "secret"));
    auto* sftp = new SSH::SFTPConnection(session);
    session->Release();
    return sftp;
  }
};

// Small packets and a window that opens late: the writer blocks on the
// window, the receive thread hands it room and the statuses of the writes
// in flight, and every byte arrives in order.
TEST_F(SftpConcurrencyTest, UploadThatWaitsForWindow) {
  report_testing::ScriptedServer server("sftp:window=0,maxpacket=1024");
  SSH::SFTPConnection* sftp = Sftp(&server);
  ASSERT_FALSE(sftp->IsDead());
  std::vector<std::uint8_t> data(300000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
  std::string handle;
  ASSERT_FALSE(sftp->Open("/data/u/x.bin", SSH::kOpenCreate, &handle));
  std::uint32_t moved = 0;
  EXPECT_FALSE(sftp->Write(handle, 0, data.data(), static_cast<std::uint32_t>(data.size()), &moved));
  EXPECT_EQ(moved, data.size());
  std::vector<std::uint8_t> back(data.size());
  EXPECT_FALSE(sftp->Read(handle, 0, back.data(), static_cast<std::uint32_t>(back.size()), &moved));
  EXPECT_EQ(back, data);
  EXPECT_FALSE(sftp->Close(handle));
  sftp->Release();
}

// A request waiting for its reply is released when the server closes the
// channel instead of answering; the connection is dead from then on.
TEST_F(SftpConcurrencyTest, ChannelClosedWhileARequestWaits) {
  report_testing::ScriptedServer server("sftp:close-on=7");
  SSH::SFTPConnection* sftp = Sftp(&server);
  ASSERT_FALSE(sftp->IsDead());
  SSH::SftpAttributes attributes;
  Common::Error error = sftp->LStat("/data/u/present.txt", &attributes);
  EXPECT_EQ(error.GetCode(), file_error::kRead);
  EXPECT_EQ(error.Node()->kind->GetNumber(error.Node(), "ErrorCode"), 0xFFFFFFFFu);
  EXPECT_TRUE(sftp->IsDead());
  EXPECT_EQ(sftp->Remove("/data/u/present.txt").GetCode(), file_error::kDelete);
  sftp->Release();
}

}  // namespace
