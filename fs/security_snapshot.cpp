// Security snapshots: reading, writing and carrying the parts of a security descriptor.
#include "fs/security_snapshot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/le.h"
#include "platform/win32/files/file_links.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/registry/registry.h"

// Moves a security descriptor as four separate parts, some of which may be empty. read fills them
// from a path, serialize and load turn them into a blob and back, and apply writes those that hold
// bytes. The order set up here is also the blob's order: the blob carries lengths but nothing that
// names a part, so another order would load existing blobs into the wrong parts.
SecuritySnapshot::SecuritySnapshot()
    : parts_{{DACL_SECURITY_INFORMATION, {}},
             {GROUP_SECURITY_INFORMATION, {}},
             {OWNER_SECURITY_INFORMATION, {}},
             {SACL_SECURITY_INFORMATION, {}}} {}

void SecuritySnapshot::read(const char16_t* path) {
  for (part& p : parts_) read_part(path, p);
}

void SecuritySnapshot::read_part(const char16_t* path, part& p) {
  p.descriptor.clear();
  DWORD needed = 0;
  // The sizing call is meant to fail with ERROR_INSUFFICIENT_BUFFER and report the size; any other
  // outcome leaves the part empty.
  if (GetFileSecurityW(path, p.information, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0) {
    return;
  }
  std::vector<std::uint8_t> buffer(needed);
  if (!GetFileSecurityW(path, p.information, buffer.data(), needed, &needed)) return;
  buffer.resize(std::min<std::size_t>(buffer.size(), needed));
  p.descriptor = std::move(buffer);
}

std::vector<std::uint8_t> SecuritySnapshot::serialize() const {
  std::vector<std::uint8_t> blob;
  for (const part& p : parts_) {
    platform::PutLe32(&blob, static_cast<std::uint32_t>(p.descriptor.size()));
    blob.insert(blob.end(), p.descriptor.begin(), p.descriptor.end());
  }
  return blob;
}

void* SecuritySnapshot::serialize_malloc(std::uint32_t* size) const {
  std::vector<std::uint8_t> blob = serialize();
  void* block = std::malloc(blob.size());
  *size = 0;
  if (block == nullptr) return nullptr;
  std::memcpy(block, blob.data(), blob.size());
  *size = static_cast<std::uint32_t>(blob.size());
  return block;
}

bool SecuritySnapshot::load(const void* blob, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(blob);
  std::size_t offset = 0;
  bool whole = true;
  for (part& p : parts_) {
    p.descriptor.clear();
    // The loop goes on after a cut, so that the later parts are cleared too and keep nothing from
    // before.
    if (!whole) continue;
    if (at == nullptr || size - offset < 4) {
      whole = false;
      continue;
    }
    std::uint32_t length = platform::GetLe32(at + offset);
    offset += 4;
    // `offset` never passes `size`, so the subtraction cannot wrap. In a blob of 10 bytes a first
    // length of 8 is refused, as only 6 bytes follow it.
    if (size - offset < length) {
      whole = false;
      continue;
    }
    p.descriptor.assign(at + offset, at + offset + length);
    offset += length;
  }
  return whole;
}

void SecuritySnapshot::apply(const char16_t* path) const {
  for (const part& p : parts_) {
    if (p.descriptor.empty()) continue;
    SetFileSecurityW(path, p.information, const_cast<std::uint8_t*>(p.descriptor.data()));
  }
}
