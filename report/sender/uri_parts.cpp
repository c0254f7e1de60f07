// Normalising a URL or path into a URI and scanning it into its parts.
#include "report/sender/uri_parts.h"

#include <antlr/ANTLRException.hpp>

#include <sstream>
#include <utility>

#include "URIParser.hpp"
#include "foundation/message_catalogue.h"
#include "foundation/recursive_lock.h"
#include "foundation/text_conversion.h"
#include "foundation/wide_string.h"
#include "report/sender/uri_error.h"
#include "report/sender/uri_escape.h"

namespace {

// The ANTLR 2 runtime promises nothing about threads (its reference counts
// are plain integers), so the scans of the process take turns.
Common::RecursiveLock& UriParseLock() {
  static Common::RecursiveLock lock;
  return lock;
}

class UriParseLockHolder {
 public:
  UriParseLockHolder() { UriParseLock().Lock(); }
  ~UriParseLockHolder() { UriParseLock().Unlock(); }
  UriParseLockHolder(const UriParseLockHolder&) = delete;
  UriParseLockHolder& operator=(const UriParseLockHolder&) = delete;
};

// The scanner keeps a reference to its stream, so the stream is a base that
// is built before the scanner and destroyed after it.
struct UriInputStream {
  explicit UriInputStream(std::string text) : input(std::move(text)) {}
  std::istringstream input;
};

class OwningUriParser : private UriInputStream, public URIParser {
 public:
  explicit OwningUriParser(std::string text) : UriInputStream(std::move(text)), URIParser(input) {}
};

bool IsSlashRootedPath(const std::u16string& text) {
  return !text.empty() && text[0] == u'/' && (text.size() == 1 || text[1] != u'/');
}

bool IsDriveLetterPath(const std::u16string& text) {
  if (text.size() < 2 || text[1] != u':') return false;
  char16_t first = text[0];
  return (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
}

bool IsSlash(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// Also true for every text of at most two characters: too short to be a
// URL, it is taken as a path.
bool IsUncPath(const std::u16string& text) {
  if (text.size() <= 2) return true;
  return IsSlash(text[0]) && IsSlash(text[1]);
}

bool HasUriScheme(const std::u16string& text) {
  std::size_t colon = text.find(u':');
  if (colon == std::u16string::npos || colon == 0) return false;
  std::size_t slash = text.find(u'/');
  return slash == std::u16string::npos || colon < slash;
}

bool HasSchemePrefix(const std::u16string& text, const std::u16string& prefix) {
  if (text.size() < prefix.size()) return false;
  std::u16string start = text.substr(0, prefix.size());
  Common::ToLowerCase(start);
  return start == prefix;
}

std::u16string NormaliseUriText(const std::u16string& text) {
  if (IsSlashRootedPath(text)) return u"file:" + EscapeUri(text, kUriKeepSlashes);
  constexpr std::uint32_t kUrlKeep = kUriKeepSlashes | kUriKeepQuestion | kUriKeepColon | kUriKeepAt | kUriKeepPercent;
  if (HasSchemePrefix(text, u"ftp:") || HasSchemePrefix(text, u"smb:")) return EscapeUri(text, kUrlKeep);
  // Only in web URLs does "#" start a fragment; elsewhere it belongs to the
  // path or query and is escaped with them.
  if (HasSchemePrefix(text, u"http:") || HasSchemePrefix(text, u"https:")) {
    return EscapeUri(text, kUrlKeep | kUriKeepHash);
  }
  if (!IsDriveLetterPath(text) && !IsUncPath(text) && HasUriScheme(text)) return text;
  return u"file:" + EscapeUri(text, kUriKeepSlashes | kUriKeepColon);
}

}  // namespace

std::unique_ptr<URIParser> ParseUri(const std::u16string& text) {
  if (text.empty()) {
    throw Common::Error(0xEA40B4277FBFB9FA, kUriErrorEmpty, Common::CatalogueText(Common::TextId::UriEmpty));
  }
  std::string prepared = WideToUtf8(NormaliseUriText(text));
  UriParseLockHolder hold;
  try {
    auto parser = std::make_unique<OwningUriParser>(std::move(prepared));
    parser->ResetResults();
    parser->mURI(false);
    int next = parser->LA(1);
    if (next != antlr::CharScanner::EOF_CHAR) {
      throw MakeUriError(0xEA40B4277FBFBA1F, kUriErrorInvalid, Common::CatalogueText(Common::TextId::UriInvalidSymbol),
                         "string", std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(next))));
    }
    return parser;
  } catch (const antlr::ANTLRException& e) {
    throw MakeUriError(0xEA40B4277FBFBA27, kUriErrorInvalid, Common::CatalogueText(Common::TextId::UriInvalid),
                       "string", Common::WidenString(e.getMessage()));
  }
}

void SplitUri(const std::u16string& text, std::u16string& scheme, std::u16string& user_info, std::u16string& host,
              std::int32_t& port, std::u16string& path, std::u16string& query, std::u16string& fragment) {
  std::unique_ptr<URIParser> parser = ParseUri(text);
  scheme = parser->Scheme();
  user_info = parser->UserInfo();
  host = parser->Host();
  port = parser->Port();
  path = parser->Path();
  query = parser->Query();
  fragment = parser->Fragment();
}

UriParts::UriParts(const std::u16string& text) {
  SplitUri(text, scheme_, user_info_, host_, port_, path_, query_, fragment_);
}
