// The SSH session's identification exchange, packet rules and algorithm
// choice, against scripted peers on loopback.
#include "report/ssh/session.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "report/ssh/key_exchange.h"
#include "report/testing/loopback_peer.h"

namespace {

using report_testing::LoopbackPeer;

class SessionTest : public platform::testing::PlatformTest {};

// An RSA key blob's start is all the session reads before connecting.
std::string RsaPin() { return std::string("\0\0\0\7ssh-rsa\0\0\0\1\1", 16); }

// A plain packet (no keys yet, block size 8) of the given length fields.
std::string PlainPacket(std::uint32_t packet_length, std::uint8_t padding, std::uint8_t message) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(packet_length >> shift));
  bytes.push_back(static_cast<char>(padding));
  bytes.push_back(static_cast<char>(message));
  bytes.append(packet_length - 2, '\0');
  return bytes;
}

// SSH_MSG_UNIMPLEMENTED for a sequence number as the client sends it
// before keys: packet_length 12, 6 zero bytes of padding.
std::string UnimplementedReply(std::uint8_t sequence) {
  return std::string("\0\0\0\x0c\x06\x03\0\0\0", 9) + std::string(1, static_cast<char>(sequence)) +
         std::string(6, '\0');
}

const std::string kClientLine = "SSH-2.0-Quillon_SSH_1.0\r\n";

std::string Uint32Bytes(std::uint32_t n) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  return out;
}
std::string WireString(const std::string& text) { return Uint32Bytes(static_cast<std::uint32_t>(text.size())) + text; }

// A plain packet around the payload, padded to blocks of 8.
std::string Packet(const std::string& payload) {
  std::size_t padding = 8 - ((payload.size() + 5) % 8);
  if (padding < 4) padding += 8;
  return Uint32Bytes(static_cast<std::uint32_t>(payload.size() + padding + 1)) +
         std::string(1, static_cast<char>(padding)) + payload + std::string(padding, '\0');
}

// The server's KEXINIT of the tests: other methods before the ones the
// client has, and lists in an order of the server's own.
std::string ServerKexInit() {
  std::string payload = std::string(1, '\x14') + std::string(16, '\x5a');
  for (const char* list : {"curve25519-sha256,diffie-hellman-group1-sha1", "ssh-dss,ssh-rsa", "aes128-cbc,aes256-cbc",
                           "3des-cbc", "hmac-md5-96,hmac-sha1-96", "hmac-md5", "zlib,none", "none", "", ""}) {
    payload += WireString(list);
  }
  return Packet(payload + std::string(5, '\0'));
}

// Reads one plain packet's payload from the bytes at *at.
std::string TakePayload(const std::string& bytes, std::size_t* at) {
  if (bytes.size() < *at + 5) return {};
  std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(bytes[*at])} << 24) |
                         (std::uint32_t{static_cast<unsigned char>(bytes[*at + 1])} << 16) |
                         (std::uint32_t{static_cast<unsigned char>(bytes[*at + 2])} << 8) |
                         static_cast<unsigned char>(bytes[*at + 3]);
  std::size_t padding = static_cast<unsigned char>(bytes[*at + 4]);
  if (bytes.size() < *at + 4 + length || length < padding + 1) return {};
  std::string payload = bytes.substr(*at + 5, length - padding - 1);
  EXPECT_EQ(bytes.substr(*at + 5 + payload.size(), padding), std::string(padding, '\0'));
  *at += 4 + length;
  return payload;
}

TEST_F(SessionTest, IdentificationLinesAcceptedAndRefused) {
  struct Case {
    const char* name;
    std::string server_sends;
    std::string identification;
  };
  const Case cases[] = {
      {"other lines first", "Welcome\r\nhi\nSSH-2.0-Test_1\r\n", "SSH-2.0-Test_1"},
      {"version 1.99", "SSH-1.99-Old\r\n", "SSH-1.99-Old"},
      {"254 characters with CR", "SSH-2.0-" + std::string(245, 'x') + "\r\n", "SSH-2.0-" + std::string(245, 'x')},
      {"version 1.5", "SSH-1.5-Older\r\n", ""},
      {"255 characters before LF", "SSH-2.0-" + std::string(247, 'x') + "\n", ""},
      {"no identification at all", "HTTP/1.0 400\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kSendThenReadAll, c.server_sends);
    SSH::Session* session = new SSH::Session("127.0.0.1", peer.port(), RsaPin());
    EXPECT_TRUE(peer.WaitAccepted(10000));
    EXPECT_FALSE(session->Ready());
    EXPECT_EQ(session->server_identification(), c.identification);
    EXPECT_FALSE(session->RequestService("ssh-userauth"));
    session->Release();
    EXPECT_EQ(peer.Received(10000), kClientLine);
  }
}

// Unknown messages are answered with SSH_MSG_UNIMPLEMENTED naming their
// receive sequence numbers; packet lengths past the buffer or off the block
// size end the session without an answer.
TEST_F(SessionTest, PacketLengthRulesAndUnimplementedAnswers) {
  struct Case {
    const char* name;
    std::string packets;
    std::string replies;
  };
  const Case cases[] = {
      {"two unknown messages", PlainPacket(12, 10, 80) + PlainPacket(12, 10, 81),
       UnimplementedReply(0) + UnimplementedReply(1)},
      {"the largest packet", PlainPacket(34996, 4, 80), UnimplementedReply(0)},
      {"past the buffer", PlainPacket(35004, 4, 80), ""},
      {"off the block size", PlainPacket(13, 10, 80), ""},
      {"padding under 4", PlainPacket(12, 3, 80), ""},
      {"padding past the packet", PlainPacket(12, 11, 80), ""},
      {"ignored, then unknown", PlainPacket(12, 10, 2) + PlainPacket(12, 10, 80), UnimplementedReply(1)},
      {"disconnect ends it", PlainPacket(12, 10, 1) + PlainPacket(12, 10, 80), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kSendThenReadAll, "SSH-2.0-Script\r\n" + c.packets);
    SSH::Session* session = new SSH::Session("127.0.0.1", peer.port(), RsaPin());
    EXPECT_FALSE(session->Ready());
    session->Release();
    EXPECT_EQ(peer.Received(10000), kClientLine + c.replies);
  }
}

// The client answers the server's KEXINIT with one picked name per list
// (its own order decides), two empty language lists and 13 trailing zero
// bytes, then KEXDH_INIT with its public value.
TEST_F(SessionTest, ClientKexInitNamesOnlyThePickedAlgorithms) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kSendThenReadAll, "SSH-2.0-Script\r\n" + ServerKexInit());
  SSH::Session* session = new SSH::Session("127.0.0.1", peer.port(), RsaPin());
  EXPECT_FALSE(session->Ready());
  session->Release();
  std::string received = peer.Received(10000);
  ASSERT_EQ(received.substr(0, kClientLine.size()), kClientLine);
  std::size_t at = kClientLine.size();
  std::string kexinit = TakePayload(received, &at);
  ASSERT_GT(kexinit.size(), 17u);
  EXPECT_EQ(kexinit[0], '\x14');
  std::string expected;
  for (const char* name : {"diffie-hellman-group1-sha1", "ssh-rsa", "aes256-cbc", "3des-cbc", "hmac-sha1-96",
                           "hmac-md5", "none", "none"}) {
    expected += WireString(name);
  }
  expected += std::string(13, '\0');
  EXPECT_EQ(kexinit.substr(17), expected);
  std::string dh_init = TakePayload(received, &at);
  ASSERT_GT(dh_init.size(), 5u);
  EXPECT_EQ(dh_init[0], '\x1e');
  std::size_t e_length = dh_init.size() - 5;
  EXPECT_EQ(dh_init.substr(1, 4), Uint32Bytes(static_cast<std::uint32_t>(e_length)));
  EXPECT_LE(e_length, 129u);
  EXPECT_GT(e_length, 100u);
  EXPECT_EQ(at, received.size());
}

// Random bytes for the exchange come only from the strict generator: when
// it fails, the client sends nothing more and the session ends.
TEST_F(SessionTest, WithoutStrictRandomBytesTheKeyExchangeEnds) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kSendThenReadAll, "SSH-2.0-Script\r\n" + ServerKexInit());
  platform::ScopedFault fault("CryptGenRandom", 0x80090020, {.nth = 1, .persistent = true});
  SSH::Session* session = new SSH::Session("127.0.0.1", peer.port(), RsaPin());
  EXPECT_FALSE(session->Ready());
  session->Release();
  EXPECT_EQ(peer.Received(10000), kClientLine);
}

TEST_F(SessionTest, WithoutAPinnedKeyNothingConnects) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  platform::ClearFaultsForTesting();
  for (const std::string& pin : {std::string(), std::string("garbage")}) {
    SSH::Session* session = new SSH::Session("127.0.0.1", peer.port(), pin);
    EXPECT_FALSE(session->Usable());
    EXPECT_FALSE(session->Ready());
    session->Release();
  }
  // The empty pin never reached connect; a pin of no known type is found
  // out after connecting and closes at once.
  EXPECT_EQ(platform::FaultCallCountForTesting("connect"), 1u);
  peer.Release();
}

// A server that accepts and then says nothing cannot hold the caller: the
// key-exchange wait has a time limit (passed at once in virtual time).
TEST_F(SessionTest, SilentServerIsGivenUpAfterTheTimeLimit) {
  LoopbackPeer peer("127.0.0.1", LoopbackPeer::Action::kHoldOpen);
  platform::SetVirtualTimeForTesting(true);
  SSH::Session* session = new SSH::Session("127.0.0.1", peer.port(), RsaPin());
  EXPECT_FALSE(session->Ready());
  EXPECT_FALSE(session->RequestService("ssh-userauth"));
  session->Release();
  platform::SetVirtualTimeForTesting(false);
  peer.Release();
}

TEST_F(SessionTest, PaddingFillsTheBlockWithFourToBlockPlusThreeBytes) {
  struct Case {
    std::uint32_t payload;
    std::size_t block;
    std::uint32_t padding;
  };
  const Case cases[] = {{1, 8, 10}, {8, 8, 11}, {12, 16, 15}, {4, 8, 7}, {0, 16, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.payload) + "/" + std::to_string(c.block));
    std::uint32_t padding = SSH::PaddingLength(c.payload, c.block);
    EXPECT_EQ(padding, c.padding);
    EXPECT_EQ((4 + 1 + c.payload + padding) % c.block, 0u);
  }
}

TEST(ChooseAlgorithmTest, TheClientsOrderAndWholeNamesDecide) {
  struct Case {
    const char* server;
    int expected;
  };
  const Case cases[] = {
      {"aes128-cbc,aes256-cbc", 0},
      {"aes128-ctr,aes192-cbc", 1},
      {"3des-cbc", 5},
      {"aes256-cbc-etm,xaes256-cbc", -1},
      {"", -1},
      {",,cast128-cbc,", 4},
      {"AES256-CBC", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(SSH::ChooseAlgorithm(c.server, SSH::kCipherNames, SSH::kCipherCount), c.expected);
  }
  EXPECT_EQ(SSH::ChooseAlgorithm("curve25519-sha256,diffie-hellman-group1-sha1", SSH::kKexNames, 1), 0);
  EXPECT_EQ(SSH::ChooseAlgorithm("diffie-hellman-group14-sha1", SSH::kKexNames, 1), -1);
  EXPECT_EQ(SSH::ChooseAlgorithm("ssh-rsa,ssh-dss", SSH::kHostKeyNames, 2), 0);
}

}  // namespace
