// XML documents through the file-object model: loading from a readable file,
// and Base64 element texts as memory files.
//
//   xml_document doc;
//   int line, column;
//   if (!doc.Load(file, &line, &column)) ...
//   std::unique_ptr<MemoryFile> data = doc.root()->DecodeBase64();
//
// `xml_document::Load` and `xml_element::DecodeBase64` are members of the
// document's classes (xml_document.h), defined here over the file model.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/i_file.h"
#include "fs/xml_document.h"

// An ri_file over an owned byte buffer. It has no locks and answers no
// extension request (both report "not supported").
class MemoryFile : public ri_file {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Copies up to `length` bytes from the position; 0 at the end or with an
  // error pending.
  void read(void* buffer, std::uint32_t length, std::uint32_t* count) override;
  std::uint64_t seek(std::int64_t position) override;
  std::uint64_t tell(std::int64_t distance) override;
  std::uint64_t seek_end(std::int64_t distance) override;
  std::uint64_t size() override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};
