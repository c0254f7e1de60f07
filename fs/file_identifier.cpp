// The standard identifier: a shared record of a name and opaque bytes.
#include "fs/file_identifier.h"

#include <cstring>
#include <new>

#include "platform/base/utf.h"
#include "platform/win32/kernel/memory.h"

// The name follows the header, the bytes follow the name (8-aligned).
struct the_identifier::record {
  // Starts at one for the identifier that creates the record.
  std::atomic<std::uint32_t> count{1};
  bool is_static = false;
  std::size_t bytes_offset = 0;  // 0: no bytes
  const char16_t* name() const { return reinterpret_cast<const char16_t*>(this + 1); }
};

the_identifier::the_identifier(const char16_t* name, const void* bytes, std::size_t byte_count)
    : record_(nullptr) {
  std::size_t name_units = name != nullptr ? platform::WideLength(name) : 0;
  if (name_units == 0 && byte_count == 0) {
    record_ = empty_record();
    return;
  }
  std::size_t name_bytes = (name_units + 1) * sizeof(char16_t);
  // Rounds up to a multiple of 8. With a 16-byte header, the name "ab" takes 6 bytes with its
  // terminator, so the bytes start at 24 instead of 22.
  std::size_t bytes_at = (sizeof(record) + name_bytes + 7) & ~std::size_t{7};
  void* memory = HeapAlloc(GetProcessHeap(), 0, bytes_at + byte_count);
  if (memory == nullptr) {
    record_ = empty_record();
    return;
  }
  record_ = new (memory) record;
  auto* base = static_cast<unsigned char*>(memory);
  if (name_units != 0) std::memcpy(base + sizeof(record), name, name_bytes);
  else std::memset(base + sizeof(record), 0, sizeof(char16_t));
  if (byte_count != 0) {
    std::memcpy(base + bytes_at, bytes, byte_count);
    record_->bytes_offset = bytes_at;
  }
}

the_identifier::the_identifier(record* shared) : record_(shared) {
  // Relaxed order is enough because the identifier being cloned already keeps the record alive.
  record_->count.fetch_add(1, std::memory_order_relaxed);
}

the_identifier::~the_identifier() {
  // Clones raise the static record's count too, but it is never lowered or freed.
  if (record_->is_static) return;
  // Acquire-release makes the other owners' last uses happen before the final owner frees the
  // memory.
  if (record_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    record_->~record();
    HeapFree(GetProcessHeap(), 0, record_);
  }
}

// If the allocation fails the constructor does not run, so the count stays unchanged.
file_identifier* the_identifier::clone() const { return new (std::nothrow) the_identifier(record_); }

const char16_t* the_identifier::name() const { return record_->name(); }

const void* the_identifier::bytes() const {
  if (record_->bytes_offset == 0) return nullptr;
  return reinterpret_cast<const unsigned char*>(record_) + record_->bytes_offset;
}

the_identifier::record* the_identifier::empty_record() {
  // A header followed by the empty name; never freed.
  struct empty_storage {
    // name() reads just past the header, so the name array must directly follow it.
    record header;
    char16_t name[4] = {};
  };
  static empty_storage storage;
  // Runs once, before any pointer to the record is handed out, so every destructor sees the mark.
  static const bool marked = [] {
    storage.header.is_static = true;
    return true;
  }();
  (void)marked;
  return &storage.header;
}
