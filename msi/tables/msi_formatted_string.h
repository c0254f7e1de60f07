// Windows Installer formatted text evaluated against a package: bracketed
// references to properties, environment variables, files and components are
// found, resolved and replaced in place.
//
//   Msi::MsiFormattedString target(package, u"[INSTALLDIR]bin\\[#main.exe] /q [%TEMP]");
//   std::u16string text = target.Value();   // evaluated on the first call, kept after
//
// References, by the character after "[":
//   [NAME]   the installer property, else the Property row's value, else the
//            target path of the Directory row of that key; none of them is
//            Msi::Error 101.
//   [%NAME]  the environment variable; one that is not set (or is empty) is
//            Msi::Error 102.
//   [#file]  the file's target path ([!file] the same, or its short form in
//            the extended evaluator); empty for no such file.
//   [$comp]  the target path of the component's directory; empty for none.
//   [\c]     the character c, so [\[] is "[" and [\]] is "]".
//   [~]      stays as it is; so does a "[" without its "]".
// A reference inside a property reference ([[WHICH]]) is replaced first; when
// it comes out empty the outer one stays in the text. A group in braces keeps
// its braces, its property references replaced in place.
//
// An evaluator makes the text once: later calls return it without reading
// the package again. A failed evaluation keeps nothing, so the next call
// evaluates again (and fails again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Msi {

class MsiPackage;
class Token;

class ITokenFinder {
 public:
  // A range that runs to the end of the text.
  static constexpr std::ptrdiff_t kToEnd = -1;

  virtual ~ITokenFinder() = default;
  // The first bracketed reference lying wholly inside [start, start +
  // count) of `text`, or null. The token remembers `text` so that it can
  // substitute its value there.
  virtual std::unique_ptr<Token> FindToken(std::u16string& text, std::size_t start, std::ptrdiff_t count) const = 0;
};

// One reference of a text. Its opening bracket and the start of its name are
// kept as positions, everything after its closing bracket as a distance from
// the text's end, so they stay right while references inside it or before
// them are replaced.
class Token {
 public:
  // `closing` is the position of the closing bracket; `name_begin` that of
  // the first character after the prefix ("[", "[%", "{"...).
  Token(MsiPackage* package, std::u16string& text, std::size_t begin, std::size_t name_begin, std::size_t closing,
        const ITokenFinder& finder);
  virtual ~Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // The characters between the prefix and the closing bracket.
  virtual std::u16string Name() const;
  // The value of the reference by its kind.
  virtual std::u16string Resolve() = 0;
  virtual bool IsProperty() const { return false; }
  // Whether property references inside the name are replaced before the
  // name is read.
  virtual bool ResolvesInner() const { return false; }
  virtual void OnInnerDone() {}

  // Replaces the references inside it (when it resolves them), then itself
  // by its value; a reference inside that came out empty leaves it in the
  // text with an empty value. Once: a resolved token keeps its value.
  void Evaluate();

  const std::u16string& Value() const { return value_; }
  bool IsResolved() const { return resolved_; }
  std::size_t Begin() const { return begin_; }
  // How many characters of the text follow the token.
  std::size_t TailLength() const { return tail_; }

 protected:
  std::size_t ClosingPosition() const { return text_.size() - closing_length_; }
  MsiPackage* Package() const { return package_; }
  const std::u16string& Text() const { return text_; }

 private:
  MsiPackage* package_;
  std::u16string& text_;
  std::size_t begin_;
  std::size_t tail_;
  std::size_t name_begin_;
  std::size_t closing_length_;
  std::u16string value_;
  bool resolved_ = false;
  const ITokenFinder& finder_;
};

// [NAME]
class PropertyToken : public Token {
 public:
  using Token::Token;
  std::u16string Resolve() override;
  bool IsProperty() const override { return true; }
  bool ResolvesInner() const override { return true; }
};

// [%NAME]
class EnvironmentVariableToken : public Token {
 public:
  using Token::Token;
  std::u16string Resolve() override;
};

// [#file], and [!file] in MsiFormattedString.
class FullFilePathToken : public Token {
 public:
  using Token::Token;
  std::u16string Resolve() override;
};

// [!file] in MsiFormattedStringExt.
class FullShortFilePathToken : public Token {
 public:
  using Token::Token;
  std::u16string Resolve() override;
};

// [$component]
class ComponentPathToken : public Token {
 public:
  using Token::Token;
  std::u16string Resolve() override;
};

// [\c]
class BackSlashToken : public Token {
 public:
  using Token::Token;
  std::u16string Resolve() override;
};

// {...}: its value is its own text, braces included, once the property
// references inside are replaced.
class CompositToken : public Token {
 public:
  using Token::Token;
  // Makes the name (and so the value) the text between the braces.
  void UseInnerText() { inner_text_ = true; }
  std::u16string Name() const override;
  std::u16string Resolve() override { return Name(); }
  bool ResolvesInner() const override { return true; }

 private:
  bool inner_text_ = false;
};

class MsiFormattedString : public ITokenFinder {
 public:
  // The package is not owned and must outlive the evaluator.
  MsiFormattedString(MsiPackage* package, std::u16string source);

  // The evaluated text. Errors of the references pass out unchanged.
  const std::u16string& Value();
  std::unique_ptr<Token> FindToken(std::u16string& text, std::size_t start, std::ptrdiff_t count) const override;

 protected:
  // The scan both evaluators share: ranges shorter than `min_count` hold no
  // token; [!file] gives the short path when `short_paths`.
  std::unique_ptr<Token> Scan(std::u16string& text, std::size_t start, std::ptrdiff_t count, std::size_t min_count,
                              bool short_paths) const;

 private:
  MsiPackage* package_;
  std::u16string source_;
  std::u16string working_;
};

// The evaluator of columns that take the extended references (registry and
// ini-file values): [!file] is the file's short path.
class MsiFormattedStringExt : public MsiFormattedString {
 public:
  using MsiFormattedString::MsiFormattedString;
  std::unique_ptr<Token> FindToken(std::u16string& text, std::size_t start, std::ptrdiff_t count) const override;
};

}  // namespace Msi
