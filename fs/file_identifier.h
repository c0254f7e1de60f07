// Identifiers naming one directory entry independently of the iterator that found it.
//
// `the_identifier` shares one reference-counted record holding the entry's
// name and an optional block of opaque bytes (a shell item-identifier list, a
// drive's bytes). Their users find the end of the bytes from the bytes
// themselves; the record keeps only where they start.
//
//   std::unique_ptr<file_identifier> id(it->identifier());
//   std::unique_ptr<file_identifier> copy(id->clone());
#pragma once

#include <atomic>
#include <cstddef>

class file_identifier {
 public:
  file_identifier() = default;
  file_identifier(const file_identifier&) = delete;
  file_identifier& operator=(const file_identifier&) = delete;
  virtual ~file_identifier() = default;
  // A new identifier sharing the same record; null when it cannot be made.
  virtual file_identifier* clone() const = 0;
};

class the_identifier : public file_identifier {
 public:
  // A null name is the empty name. An empty name without bytes, or a record
  // that cannot be allocated, shares the static empty record.
  explicit the_identifier(const char16_t* name, const void* bytes = nullptr, std::size_t byte_count = 0);
  ~the_identifier() override;
  file_identifier* clone() const override;

  const char16_t* name() const;
  // Where the opaque bytes start; null when there are none.
  const void* bytes() const;

 private:
  struct record;
  static record* empty_record();
  explicit the_identifier(record* shared);
  record* record_;
};

// The name an identifier carries, or null when it is not a the_identifier.
inline const char16_t* NameOf(const file_identifier* id) {
  const auto* named = dynamic_cast<const the_identifier*>(id);
  return named == nullptr ? nullptr : named->name();
}
