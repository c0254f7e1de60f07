// Error chains as bytes: the compact form written into trace logs and handed
// to the product's other programs (as Base64 text), and the reader that
// rebuilds a chain of deserialized records from it.
//
// Layout (little-endian): a version byte 1, then one record per error of the
// chain, first record first:
//   code (4), line tag low (4), line tag high (4), UTF-8 message + 0,
//   properties, each: ASCII name + 0, type letter, value, and a 0 ending them.
// Values: "A" narrow text + 0, "W" UTF-16 text as UTF-8 + 0, "N" 8 bytes.
// The first record also carries "$module", the path of the program that
// wrote the chain, unless its own property list names "$module".
//
//   Common::ByteBuffer bytes = Common::SerializeErrorChain(error);
//   Common::Error back = Common::DeserializeErrorChain(bytes.data(), bytes.size());
//
// The reader's input comes from outside the process, so every length is
// checked against the bytes left before it is used; a malformed record ends
// the read and the chain of whole records before it is returned. The chain is
// built iteratively, so its depth is not limited by the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/byte_buffer.h"
#include "foundation/error.h"

namespace Common {

inline constexpr std::uint8_t kErrorChainVersion = 1;

// An empty error serialises to the version byte alone. Out of memory, the
// bytes written so far are returned, or nothing if the buffer could not
// grow.
ByteBuffer SerializeErrorChain(const Error& error);

// The chain read from `bytes`; empty when nothing could be read.
Error DeserializeErrorChain(const std::uint8_t* bytes, std::size_t length);

}  // namespace Common
