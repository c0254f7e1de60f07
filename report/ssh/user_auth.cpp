// The session's login (RFC 4252 "password", RFC 4256 "keyboard-interactive"
// with one prompt answered by the same password).
#include <cstring>

#include "report/ssh/session.h"
#include "report/ssh/wire.h"

namespace SSH {

namespace {

// Room for the longest user name and password a login sends; the rest of
// the packet holds the fixed fields.
constexpr std::size_t kMaxLoginText = 16384;

}  // namespace

bool Session::Authenticate(const std::string& user, const std::string& password) {
  if (SendUserAuthRequest(user, password, 1)) return true;
  std::uint32_t offered;
  {
    Common::CriticalSectionGuard state(&wait_.state_lock);
    offered = offered_methods_;
  }
  if ((offered & kMethodKeyboardInteractive) == 0 || (offered & kMethodPassword) != 0) return false;
  {
    Common::CriticalSectionGuard state(&wait_.state_lock);
    keyboard_answer_ = password;
  }
  bool accepted = SendUserAuthRequest(user, password, 2);
  Common::CriticalSectionGuard state(&wait_.state_lock);
  WipeSecret(&keyboard_answer_);
  return accepted;
}

bool Session::SendUserAuthRequest(const std::string& user, const std::string& password, int method) {
  if ((method != 1 && method != 2) || user.size() > kMaxLoginText || password.size() > kMaxLoginText) return false;
  Common::CriticalSectionGuard request(&wait_.request_lock);
  PacketBuffer packet;
  Outcome outcome = Exchange(
      kStateUserAuth, nullptr, false, {},
      [&] {
        std::uint8_t* at = packet.payload();
        *at++ = kMsgUserAuthRequest;
        PutString(&at, user);
        PutString(&at, "ssh-connection");
        if (method == 1) {
          PutString(&at, "password");
          *at++ = 0;
          PutString(&at, password);
        } else {
          PutString(&at, "keyboard-interactive");
          PutString(&at, "");  // language tag
          PutString(&at, "");  // submethods
        }
        packet.set_payload_length(static_cast<std::uint32_t>(at - packet.payload()));
        return SendPacket(&packet);
      },
      kReplyTimeout);
  WipeSecret(packet.bytes, sizeof packet.bytes);
  bool accepted;
  {
    Common::CriticalSectionGuard state(&wait_.state_lock);
    accepted = outcome == Outcome::kAnswered && result_;
  }
  if (accepted) {
    user_ = user;
    password_ = password;
  }
  return accepted;
}

int Session::OnUserAuthResult(const PacketBuffer& packet, bool success) {
  Common::CriticalSectionGuard guard(&wait_.state_lock);
  if (wait_.state != kStateUserAuth) return kNotHandled;
  if (!success) {
    const std::uint8_t* at = packet.payload() + 1;
    std::string methods;
    if (!GetString(&methods, &at, packet.payload_end())) return kFatal;
    offered_methods_ = 0;
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = methods.find(',', start);
      std::string_view item = std::string_view(methods).substr(start, comma == std::string::npos ? std::string::npos
                                                                                                : comma - start);
      if (item == "password") offered_methods_ |= kMethodPassword;
      if (item == "keyboard-interactive") offered_methods_ |= kMethodKeyboardInteractive;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  result_ = success;
  wait_.Signal();
  return kHandled;
}

int Session::OnUserAuthInfoRequest(const PacketBuffer& packet) {
  PacketBuffer response;
  {
    Common::CriticalSectionGuard guard(&wait_.state_lock);
    if (wait_.state != kStateUserAuth) return kNotHandled;
    const std::uint8_t* at = packet.payload() + 1;
    const std::uint8_t* end = packet.payload_end();
    std::string name, instruction, language, prompt;
    std::uint32_t prompts = 0;
    if (!GetString(&name, &at, end) || !GetString(&instruction, &at, end) || !GetString(&language, &at, end) ||
        !GetUint32(&prompts, &at, end)) {
      return kFatal;
    }
    if (prompts > 1) return kNotHandled;
    std::uint8_t* out = response.payload();
    *out++ = kMsgUserAuthInfoResponse;
    PutUint32(&out, prompts);
    if (prompts == 1) {
      // The prompt's text is not examined: whatever it asks, the answer is
      // the password.
      if (!GetString(&prompt, &at, end) || at == end) return kFatal;
      PutString(&out, keyboard_answer_);
    }
    response.set_payload_length(static_cast<std::uint32_t>(out - response.payload()));
  }
  // The caller goes on waiting for SUCCESS or FAILURE, whatever this send
  // does.
  SendPacket(&response);
  WipeSecret(response.bytes, sizeof response.bytes);
  return kHandled;
}

}  // namespace SSH
