// The stand-in Mossbridge.dll: Login and GetPublicLink answered from the
// script of the machine's system root.
#include "platform/product/mossbridge/mossbridge.h"

#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/win32/locked_text_file.h"
#include "platform/win32/paths.h"

namespace {

// The sessions Login gave in this process, numbered from the first.
constexpr Mossbridge::Session kFirstSession = 0x51A7;
Mossbridge::Session g_last_session = 0;

std::vector<std::vector<std::string>> ReadScript() {
  return platform::ReadTabSeparatedLines(platform::SystemRoot() + "/product/mossbridge.txt");
}

bool Fails(const std::vector<std::vector<std::string>>& rules, const char* call) {
  for (const auto& rule : rules) {
    if (rule.size() == 3 && rule[0] == "fail" && rule[1] == call && rule[2] == "network") return true;
  }
  return false;
}

Common::Error Failure(Common::LineTag tag, std::uint32_t code, const char16_t* text) {
  return Common::Error(tag, code, text);
}

}  // namespace

extern "C" {

// A session for exactly the credentials a "login" rule names; the password
// never appears in what it answers.
Common::Error Login(const std::u16string& user, const std::u16string& password, Mossbridge::Session& session) {
  session = 0;
  const auto rules = ReadScript();
  if (Fails(rules, "Login")) {
    return Failure(0x4D6F737300000001, Mossbridge::kErrorNetwork, u"The online storage cannot be reached.");
  }
  for (const auto& rule : rules) {
    if (rule.size() == 3 && rule[0] == "login" && !user.empty() && platform::ToUtf16(rule[1]) == user &&
        platform::ToUtf16(rule[2]) == password) {
      g_last_session = g_last_session == 0 ? kFirstSession : g_last_session + 1;
      session = g_last_session;
      return {};
    }
  }
  return Failure(0x4D6F737300000002, Mossbridge::kErrorLoginRefused, u"The user name or password is incorrect.");
}

// The link of the item a "link" rule names, for the session Login gave.
Common::Error GetPublicLink(Mossbridge::Session session, const std::u16string& box, const std::u16string& path,
                            const bool& is_file, std::u16string& link) {
  if (g_last_session == 0 || session < kFirstSession || session > g_last_session) {
    return Failure(0x4D6F737300000003, Mossbridge::kErrorNotSignedIn, u"The session is not signed in.");
  }
  const auto rules = ReadScript();
  if (Fails(rules, "GetPublicLink")) {
    return Failure(0x4D6F737300000004, Mossbridge::kErrorNetwork, u"The online storage cannot be reached.");
  }
  for (const auto& rule : rules) {
    if (rule.size() == 5 && rule[0] == "link" && platform::ToUtf16(rule[1]) == box &&
        (rule[2] == "file") == is_file && platform::ToUtf16(rule[3]) == path) {
      link = platform::ToUtf16(rule[4]);
      return {};
    }
  }
  return Failure(0x4D6F737300000005, Mossbridge::kErrorItemNotFound, u"The item is not in the synced folder.");
}

}  // extern "C"
