// Tokenizer, parametrized parser and the parsed command line.
#include "foundation/command_line.h"

#include <map>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/text_conversion.h"

namespace Common {
namespace {

constexpr LineTag kTagUnterminatedQuote = 0x0E98E5E300000001;
constexpr LineTag kTagCurrentPastEnd = 0x0E98E5E300000002;
constexpr LineTag kTagNextPastEnd = 0x0E98E5E300000003;
constexpr LineTag kTagNotValued = 0x0E98E5E300000004;
constexpr LineTag kTagNotFlag = 0x0E98E5E300000005;

// The texts are the catalogue's, referenced where they lie.
[[noreturn]] void ThrowParseFailed(LineTag tag) {
  throw Error(tag, kErrorCommandLineParse, CatalogueText(TextId::CommandLineParseFailed));
}
[[noreturn]] void ThrowNoData(LineTag tag) {
  throw Error(tag, kErrorCommandLineNoData, CatalogueText(TextId::CommandLineNoData));
}

bool IsSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

class TokenEnumeratorImpl : public TokenEnumerator {
 public:
  explicit TokenEnumeratorImpl(std::vector<std::u16string> tokens) : tokens_(std::move(tokens)) {}
  bool HasMore() override { return position_ < tokens_.size(); }
  std::u16string Current() override {
    if (position_ >= tokens_.size()) ThrowNoData(kTagCurrentPastEnd);
    return tokens_[position_];
  }
  bool Next() override {
    if (position_ >= tokens_.size()) ThrowNoData(kTagNextPastEnd);
    ++position_;
    return true;
  }

 private:
  std::vector<std::u16string> tokens_;
  std::size_t position_ = 0;
};

class Parser : public CommandLineParser {
 public:
  Parser(std::unique_ptr<ParametrizedParser::Prefixes> prefixes,
         std::unique_ptr<ParametrizedParser::ValueSeparators> separators,
         std::unique_ptr<ParametrizedParser::Keywords> keywords)
      : prefixes_(std::move(prefixes)), separators_(std::move(separators)), keywords_(std::move(keywords)) {}

  void ParseToken(TokenEnumerator& tokens, CommandLineArgumentHandler& handler) override {
    std::u16string token = tokens.Current();
    std::u16string rest, name, value;
    if (!prefixes_->Match(token, &rest)) {
      handler.OnFreeArgument(token);
    } else if (separators_->Split(rest, &name, &value)) {
      if (!keywords_->IsValued(name)) ThrowParseFailed(kTagNotValued);
      handler.OnKeywordValue(name, value);
    } else {
      if (!keywords_->IsFlag(rest)) ThrowParseFailed(kTagNotFlag);
      handler.OnFlag(rest);
    }
    tokens.Next();
  }

  bool IsCaseSensitive() const override { return keywords_->IsCaseSensitive(); }

 private:
  std::unique_ptr<ParametrizedParser::Prefixes> prefixes_;
  std::unique_ptr<ParametrizedParser::ValueSeparators> separators_;
  std::unique_ptr<ParametrizedParser::Keywords> keywords_;
};

class CommandLineHandler : public CommandLine, public CommandLineArgumentHandler {};

template <typename Traits>
class CommandLineImpl : public CommandLineHandler, public Traits {
 public:
  void OnFreeArgument(const std::u16string& text) override { free_.push_back(Traits::Normalise(text)); }
  void OnFlag(const std::u16string& name) override { flags_.insert(Traits::Normalise(name)); }
  void OnKeywordValue(const std::u16string& name, const std::u16string& value) override {
    values_[Traits::Normalise(name)].push_back(value);
  }

  std::size_t FreeArgumentCount() const override { return free_.size(); }
  std::u16string FreeArgument(std::size_t index) const override { return free_[index]; }
  bool HasFlag(const std::u16string& name) const override { return flags_.count(Traits::Normalise(name)) != 0; }
  std::vector<std::u16string> Values(const std::u16string& name) const override {
    auto it = values_.find(Traits::Normalise(name));
    return it == values_.end() ? std::vector<std::u16string>{} : it->second;
  }
  std::u16string Value(const std::u16string& name, const std::u16string& fallback) const override {
    auto it = values_.find(Traits::Normalise(name));
    return it == values_.end() || it->second.empty() ? fallback : it->second.back();
  }

 private:
  std::vector<std::u16string> free_;
  std::set<std::u16string> flags_;
  std::map<std::u16string, std::vector<std::u16string>> values_;
};

}  // namespace

std::unique_ptr<TokenEnumerator> CreateTokenEnumerator(const char16_t* text) {
  std::vector<std::u16string> tokens;
  const char16_t* p = text == nullptr ? u"" : text;
  for (;;) {
    while (IsSpaceOrTab(*p)) ++p;
    if (*p == 0) break;
    std::u16string token;
    while (*p != 0 && !IsSpaceOrTab(*p)) {
      if (*p != u'"') {
        token.push_back(*p++);
        continue;
      }
      ++p;  // the opening quote
      for (;;) {
        if (*p == 0) ThrowParseFailed(kTagUnterminatedQuote);
        if (*p == u'"') {
          if (p[1] == u'"') {
            token.push_back(u'"');
            p += 2;
            continue;
          }
          ++p;  // the closing quote; what follows belongs to the same token
          break;
        }
        token.push_back(*p++);
      }
    }
    tokens.push_back(std::move(token));
  }
  return std::make_unique<TokenEnumeratorImpl>(std::move(tokens));
}

namespace ParametrizedParser {

std::u16string CaseInsensitiveKeywordTraits::Normalise(const std::u16string& name) {
  std::u16string lower = name;
  ToLowerCase(lower);
  return lower;
}

PrefixBuilder& PrefixBuilder::Add(const std::u16string& prefix) {
  items_.insert(prefix);
  return *this;
}

bool PrefixBuilder::Match(const std::u16string& token, std::u16string* rest) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (token.compare(0, it->size(), *it) == 0) {
      *rest = token.substr(it->size());
      return true;
    }
  }
  return false;
}

std::unique_ptr<Prefixes> PrefixBuilder::Clone() const {
  auto copy = std::make_unique<PrefixBuilder>();
  copy->items_ = items_;
  return copy;
}

ValueSeparatorBuilder& ValueSeparatorBuilder::Add(const std::u16string& separator) {
  items_.insert(separator);
  return *this;
}

bool ValueSeparatorBuilder::Split(const std::u16string& text, std::u16string* name, std::u16string* value) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->empty()) continue;  // an empty separator would split every text at its start
    std::size_t at = text.find(*it);
    if (at == std::u16string::npos) continue;
    *name = text.substr(0, at);
    *value = text.substr(at + it->size());
    return true;
  }
  return false;
}

std::unique_ptr<ValueSeparators> ValueSeparatorBuilder::Clone() const {
  auto copy = std::make_unique<ValueSeparatorBuilder>();
  copy->items_ = items_;
  return copy;
}

std::unique_ptr<CommandLineParser> CreateParser(const Prefixes& prefixes, const ValueSeparators& separators,
                                                const Keywords& keywords) {
  return std::make_unique<Parser>(prefixes.Clone(), separators.Clone(), keywords.Clone());
}

}  // namespace ParametrizedParser

std::unique_ptr<CommandLine> ParseCommandLine(TokenEnumerator& tokens, CommandLineParser& parser) {
  std::unique_ptr<CommandLineHandler> line;
  if (parser.IsCaseSensitive()) {
    line = std::make_unique<CommandLineImpl<ParametrizedParser::KeywordTraits>>();
  } else {
    line = std::make_unique<CommandLineImpl<ParametrizedParser::CaseInsensitiveKeywordTraits>>();
  }
  while (tokens.HasMore()) parser.ParseToken(tokens, *line);
  return line;
}

}  // namespace Common
