// Formatted text: finding references, evaluating them inside out and
// resolving each kind through the package.
#include "msi/tables/internal/table_codes.h"
#include "msi/tables/msi_formatted_string.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/unicode_layer.h"
#include "msi/core/error.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_file.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/msi_property.h"

namespace Msi {

namespace {

// The matching "]" of the "[" at `open`, before `end`; npos when there is
// none. A backslash that no backslash precedes passes over the bracket after
// it.
std::size_t MatchingBracket(const std::u16string& text, std::size_t open, std::size_t end) {
  // The bracket at `open` counts as the first level, so in "[[A]]" the "]" at 3 only brings the
  // depth back to 1 and the one at 4 is returned.
  std::size_t depth = 1;
  for (std::size_t at = open + 1; at < end; ++at) {
    const char16_t c = text[at];
    // Looking back one character keeps a doubled backslash from escaping: in "[\\]" the bracket at
    // 3 closes the reference, while in "[\]]" the one at 2 is passed over and the one at 3 closes.
    if (c == u'\\' && text[at - 1] != u'\\' && at + 1 < end && (text[at + 1] == u'[' || text[at + 1] == u']')) {
      ++at;
    } else if (c == u'[') {
      ++depth;
    } else if (c == u']' && --depth == 0) {
      return at;
    }
  }
  return std::u16string::npos;
}

// The package's file of that key; null without a package or such a file.
MsiFile* NamedFile(MsiPackage* package, const std::u16string& key) {
  return package != nullptr ? package->GetFile(key) : nullptr;
}

}  // namespace

Token::Token(MsiPackage* package, std::u16string& text, std::size_t begin, std::size_t name_begin,
             std::size_t closing, const ITokenFinder& finder)
    : package_(package),
      text_(text),
      begin_(begin),
      tail_(text.size() - closing - 1),
      name_begin_(name_begin),
      closing_length_(tail_ + 1),
      finder_(finder) {}

namespace {

// A directory's value ends with a backslash, as the installer's directory
// properties do, so "[INSTALLDIR]bin" names a folder inside it.
std::u16string AsFolder(std::u16string path) {
  // back() needs at least one character, hence the empty test first; an empty path becomes a lone
  // backslash.
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path;
}

}  // namespace

// The closing position follows the text's size, so this is the name as it reads now: for
// "[[WHICH]]" it is "[WHICH]" before the inner replacement and "ProductName" after it.
std::u16string Token::Name() const { return text_.substr(name_begin_, ClosingPosition() - name_begin_); }

void Token::Evaluate() {
  if (resolved_) return;
  bool empty_part = false;
  for (std::size_t at = name_begin_; at < ClosingPosition();) {
    // The range stops short of this token's own closing bracket. The finder is the evaluator that
    // made the token, so its rules for [!file] and short ranges also hold inside.
    std::unique_ptr<Token> inner = finder_.FindToken(text_, at, static_cast<std::ptrdiff_t>(ClosingPosition() - at));
    // The first inner token that is no property reference ends the search, so in "{[#f] [A]}" the
    // [A] stays unreplaced too.
    if (inner == nullptr || !inner->IsProperty()) break;
    if (ResolvesInner()) {
      inner->Evaluate();
      if (inner->Value().empty()) empty_part = true;
    }
    at = text_.size() - inner->TailLength();
    OnInnerDone();
  }
  // Inner replacements are already in the text here: "<[[EMPTY]]>" has become "<[]>". Leaving
  // before Resolve() avoids a lookup under a name with a piece missing.
  if (empty_part) {
    value_.clear();
    return;
  }
  // Resolve() reads the name out of the text, so it has to run before the replacement overwrites
  // it.
  value_ = Resolve();
  text_.replace(begin_, ClosingPosition() + 1 - begin_, value_);
  resolved_ = true;
}

std::u16string PropertyToken::Resolve() {
  const std::u16string name = Name();
  MsiPackage* package = Package();
  if (package != nullptr) {
    // An empty value decides nothing here and the lookup goes on to the tables. A Property row, by
    // contrast, wins even with an empty value and hides a directory of the same key.
    std::u16string value = package->GetInstallerProperty(name);
    if (!value.empty()) return value;
    if (MsiProperty* property = package->GetProperty(name)) return property->Value();
    if (MsiDirectory* directory = package->GetDirectory(name)) return AsFolder(directory->TargetPath());
  }
  // Reached without a package as well, since no lookup is possible then.
  throw Error(0x7024DEDB5A1C0101, kCodeUnknownProperty, u"No property or directory is named " + name);
}

std::u16string EnvironmentVariableToken::Resolve() {
  const std::u16string name = Name();
  Windows::LayerNT* layer = Windows::GetLayer();
  std::vector<WCHAR> buffer(260);
  for (;;) {
    DWORD length = layer->GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // Unset and empty look alike here: neither gives a value. An MSI error
    // like every other of the evaluator, so the callers' handlers see it.
    if (length == 0) {
      throw Error(0x7024DEDB5A1C0102, kCodeNoEnvironmentVariable, u"The environment variable " + name + u" has no value");
    }
    // On success the length leaves out the terminator, so it is below the buffer's size. A value
    // of 301 characters first returns 302, the buffer grows to that, and the second call returns
    // 301. Looping also covers a variable that grows between two calls.
    if (length < buffer.size()) return std::u16string(buffer.data(), length);
    // Too small: the size asked for, terminator included.
    buffer.resize(length);
  }
}

std::u16string FullFilePathToken::Resolve() {
  MsiFile* file = NamedFile(Package(), Name());
  return file != nullptr ? file->TargetPath() : std::u16string();
}

std::u16string FullShortFilePathToken::Resolve() {
  MsiFile* file = NamedFile(Package(), Name());
  return file != nullptr ? file->ShortTargetPath() : std::u16string();
}

std::u16string ComponentPathToken::Resolve() {
  MsiComponent* component = Package() != nullptr ? Package()->GetComponent(Name()) : nullptr;
  // A missing component must not reach AsFolder(), which would turn its empty path into a
  // backslash.
  return component != nullptr ? AsFolder(component->TargetPath()) : std::u16string();
}

// Characters after the first are dropped: "[\abc]" gives "a".
std::u16string BackSlashToken::Resolve() { return Name().substr(0, 1); }

std::u16string CompositToken::Name() const {
  if (inner_text_) return Token::Name();
  // Both braces are included, so replacing the group by this value leaves the text unchanged.
  return Text().substr(Begin(), ClosingPosition() + 1 - Begin());
}

MsiFormattedString::MsiFormattedString(MsiPackage* package, std::u16string source)
    : package_(package), source_(std::move(source)) {}

const std::u16string& MsiFormattedString::Value() {
  if (!working_.empty() || source_.empty()) return working_;
  // The work is done on a copy, because tokens rewrite the text they are found in and a retry
  // needs the source intact.
  working_ = source_;
  try {
    for (std::size_t at = 0;;) {
      std::unique_ptr<Token> token = FindToken(working_, at, kToEnd);
      if (token == nullptr) break;
      token->Evaluate();
      // Continues behind the substituted value, so brackets inside a value are not expanded. In
      // "v[ProductName]-[ProductName]." the first token has a tail of 15; the text shrinks from 29
      // to 22 characters and the scan resumes at 7, the "-".
      at = working_.size() - token->TailLength();
    }
  } catch (...) {
    // Half a text is no result: the next call starts again.
    working_.clear();
    throw;
  }
  return working_;
}

std::unique_ptr<Token> MsiFormattedString::FindToken(std::u16string& text, std::size_t start,
                                                     std::ptrdiff_t count) const {
  return Scan(text, start, count, 2, false);
}

std::unique_ptr<Token> MsiFormattedStringExt::FindToken(std::u16string& text, std::size_t start,
                                                        std::ptrdiff_t count) const {
  // The minimum applies to the range, not to the reference: "[]" alone gives no token here, but
  // "x[]" does.
  return Scan(text, start, count, 3, true);
}

std::unique_ptr<Token> MsiFormattedString::Scan(std::u16string& text, std::size_t start, std::ptrdiff_t count,
                                                std::size_t min_count, bool short_paths) const {
  // With `start` inside the text, `end` cannot fall below it, so the unsigned subtraction below
  // does not wrap.
  if (start >= text.size()) return nullptr;
  const std::size_t end =
      count < 0 ? text.size() : std::min(text.size(), start + static_cast<std::size_t>(count));
  if (end - start < min_count) return nullptr;
  for (std::size_t at = start; at < end; ++at) {
    if (text[at] == u'{') {
      // The group runs to the last "}" of the range; one standing before the
      // "{" closes nothing.
      std::size_t close = text.rfind(u'}', end - 1);
      // Separate groups merge into one: "{a}[#f]{b}" is a single token, and the [#f] in it stays
      // as text.
      if (close != std::u16string::npos && close > at) {
        return std::make_unique<CompositToken>(package_, text, at, at + 1, close, *this);
      }
      continue;
    }
    if (text[at] != u'[') continue;
    if (text.compare(at, 3, u"[~]") == 0) {
      // Together with the loop's own step this lands just behind the "]".
      at += 2;
      continue;
    }
    const std::size_t close = MatchingBracket(text, at, end);
    // An unclosed "[" is plain text, and the scan tries the next character: "[[ProductName]"
    // yields the reference at 1.
    if (close == std::u16string::npos) continue;
    // A closing bracket was found, so a character after "[" exists; in "[]" it is the "]" itself,
    // which gives a property reference with an empty name.
    switch (text[at + 1]) {
      case u'\\':
        return std::make_unique<BackSlashToken>(package_, text, at, at + 2, close, *this);
      case u'%':
        return std::make_unique<EnvironmentVariableToken>(package_, text, at, at + 2, close, *this);
      case u'#':
        return std::make_unique<FullFilePathToken>(package_, text, at, at + 2, close, *this);
      case u'!':
        if (short_paths) return std::make_unique<FullShortFilePathToken>(package_, text, at, at + 2, close, *this);
        return std::make_unique<FullFilePathToken>(package_, text, at, at + 2, close, *this);
      case u'$':
        return std::make_unique<ComponentPathToken>(package_, text, at, at + 2, close, *this);
      default:
        return std::make_unique<PropertyToken>(package_, text, at, at + 1, close, *this);
    }
  }
  return nullptr;
}

}  // namespace Msi
