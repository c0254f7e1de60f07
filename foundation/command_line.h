// The command-line parser: tokens, configurable prefixes, value separators
// and keywords, and the parsed command line.
//
// A raw command line is cut into tokens at blanks; double quotes group, and
// a doubled quote inside quotes stands for one quote. A token without prefix
// is a free argument; with a prefix it must be a known flag name, or a known
// valued name followed by a separator and its value. Any other token raises
// Common::Error (0, 10).
//
//   namespace PP = Common::ParametrizedParser;
//   PP::PrefixBuilder prefixes;
//   prefixes.Add(u"-").Add(u"/");
//   PP::ValueSeparatorBuilder separators;
//   separators.Add(u"=").Add(u":");
//   PP::KeywordsBuilder<PP::KeywordTraits> keywords;
//   keywords.AddFlag(u"verbose").AddValued(u"msi_file_name");
//   auto tokens = Common::CreateTokenEnumerator(text);
//   auto parser = PP::CreateParser(prefixes, separators, keywords);
//   auto line = Common::ParseCommandLine(*tokens, *parser);
//   if (line->HasFlag(u"verbose")) ...
//
// Matching order matters: prefixes and separators are tried in descending
// code-unit order, and whichever separator matches first splits the text at
// its own position, even when another one stands earlier.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"

namespace Common {

class TokenEnumerator {
 public:
  virtual ~TokenEnumerator() = default;
  virtual bool HasMore() = 0;
  // The current token; Common::Error (0, 11) after the last one.
  virtual std::u16string Current() = 0;
  // Moves to the next token; Common::Error (0, 11) after the last one.
  virtual bool Next() = 0;
};

// The tokens of a raw command line; Common::Error (0, 10) for an
// unterminated quote.
std::unique_ptr<TokenEnumerator> CreateTokenEnumerator(const char16_t* text);

class CommandLineArgumentHandler : public NonCopyable {
 public:
  virtual void OnFreeArgument(const std::u16string& text) = 0;
  virtual void OnFlag(const std::u16string& name) = 0;
  virtual void OnKeywordValue(const std::u16string& name, const std::u16string& value) = 0;
};

class CommandLine : public NonCopyable {
 public:
  virtual std::size_t FreeArgumentCount() const = 0;
  // The index is the caller's to keep below FreeArgumentCount.
  virtual std::u16string FreeArgument(std::size_t index) const = 0;
  virtual bool HasFlag(const std::u16string& name) const = 0;
  // Every value given for the keyword, in order; empty when it never came.
  virtual std::vector<std::u16string> Values(const std::u16string& name) const = 0;
  // When the keyword came more than once the latest value wins; `fallback`
  // when it never came.
  virtual std::u16string Value(const std::u16string& name, const std::u16string& fallback) const = 0;
};

class TokenEnumerator;

class CommandLineParser : public NonCopyable {
 public:
  // Classifies the current token for the handler and advances.
  virtual void ParseToken(TokenEnumerator& tokens, CommandLineArgumentHandler& handler) = 0;
  virtual bool IsCaseSensitive() const = 0;
};

namespace ParametrizedParser {

class Prefixes : public NonCopyable {
 public:
  // True when the token begins with a prefix; *rest is the token without it.
  virtual bool Match(const std::u16string& token, std::u16string* rest) const = 0;
  virtual std::unique_ptr<Prefixes> Clone() const = 0;
};

class ValueSeparators : public NonCopyable {
 public:
  virtual bool Split(const std::u16string& text, std::u16string* name, std::u16string* value) const = 0;
  virtual std::unique_ptr<ValueSeparators> Clone() const = 0;
};

class Keywords : public NonCopyable {
 public:
  virtual bool IsFlag(const std::u16string& name) const = 0;
  virtual bool IsValued(const std::u16string& name) const = 0;
  virtual std::unique_ptr<Keywords> Clone() const = 0;
  virtual bool IsCaseSensitive() const = 0;
};

// Keyword traits: whether names are told apart by case. The case-insensitive
// traits compare lower-cased names.
struct KeywordTraits {
  static constexpr bool kCaseSensitive = true;
  static std::u16string Normalise(const std::u16string& name) { return name; }
};
struct CaseInsensitiveKeywordTraits {
  static constexpr bool kCaseSensitive = false;
  static std::u16string Normalise(const std::u16string& name);
};

// An ordered set of texts.
class Items {
 protected:
  std::set<std::u16string> items_;
};

class PrefixBuilder : public Prefixes, public Items {
 public:
  PrefixBuilder& Add(const std::u16string& prefix);
  bool Match(const std::u16string& token, std::u16string* rest) const override;
  std::unique_ptr<Prefixes> Clone() const override;
};

class ValueSeparatorBuilder : public ValueSeparators, public Items {
 public:
  ValueSeparatorBuilder& Add(const std::u16string& separator);
  bool Split(const std::u16string& text, std::u16string* name, std::u16string* value) const override;
  std::unique_ptr<ValueSeparators> Clone() const override;
};

template <typename Traits>
class KeywordsBuilder : public Keywords, public Traits {
 public:
  KeywordsBuilder& AddFlag(const std::u16string& name) {
    flags_.insert(Traits::Normalise(name));
    return *this;
  }
  KeywordsBuilder& AddValued(const std::u16string& name) {
    valued_.insert(Traits::Normalise(name));
    return *this;
  }
  bool IsFlag(const std::u16string& name) const override { return flags_.count(Traits::Normalise(name)) != 0; }
  bool IsValued(const std::u16string& name) const override { return valued_.count(Traits::Normalise(name)) != 0; }
  std::unique_ptr<Keywords> Clone() const override {
    auto copy = std::make_unique<KeywordsBuilder>();
    copy->flags_ = flags_;
    copy->valued_ = valued_;
    return copy;
  }
  bool IsCaseSensitive() const override { return Traits::kCaseSensitive; }

 private:
  std::set<std::u16string> flags_;
  std::set<std::u16string> valued_;
};

// A parser over clones of the three parts.
std::unique_ptr<CommandLineParser> CreateParser(const Prefixes& prefixes, const ValueSeparators& separators,
                                                const Keywords& keywords);

}  // namespace ParametrizedParser

// Runs every remaining token through the parser into a new command line,
// case-sensitive or not as the parser's keywords say. Throws Common::Error
// (0, 10) for a token the parser refuses.
std::unique_ptr<CommandLine> ParseCommandLine(TokenEnumerator& tokens, CommandLineParser& parser);

}  // namespace Common
