// How the zip writer turns entry names into the bytes an archive header holds, and back.
//
// Header names are written in the system's OEM code page, which is what zip
// tools on Windows read; the central directory also gets each name in UTF-8,
// so a reader that looks there sees the exact name.
//
//   FileZ::CodepageConverterOem converter;
//   std::string bytes;
//   Common::Error error = converter.ToArchive(u"logs/setup.log", &bytes);
#pragma once

#include <memory>
#include <string>

#include "foundation/error.h"

namespace FileZ {

class CodepageConverter {
 public:
  // The name as archive bytes (no terminator).
  virtual Common::Error ToArchive(const std::u16string& name, std::string* bytes) = 0;
  // Archive bytes as a name.
  virtual Common::Error FromArchive(const std::string& bytes, std::u16string* name) = 0;
  // True when the archive bytes are UTF-8 (the headers then carry the flag).
  virtual bool IsUtf8() = 0;
  virtual std::unique_ptr<CodepageConverter> Clone() = 0;
  virtual ~CodepageConverter() = default;
};

// The OEM code page; characters it cannot hold become its default character.
class CodepageConverterOem : public CodepageConverter {
 public:
  Common::Error ToArchive(const std::u16string& name, std::string* bytes) override;
  Common::Error FromArchive(const std::string& bytes, std::u16string* name) override;
  bool IsUtf8() override { return false; }
  std::unique_ptr<CodepageConverter> Clone() override { return std::make_unique<CodepageConverterOem>(); }
};

}  // namespace FileZ
