// Record kinds made of a wide message text plus named wide-text properties:
// the shared parts of their tables and their one creator.
//
// The property references stand one after the other at the start of the
// inline data, in the order of the kind's name list, then the copied texts:
//
//   constexpr const char* kNames[] = {"path", "name"};
//   const char16_t* WideText(const ErrorNode* node, const char* name) {
//     return TextPropertyByName(node, kNames, name);
//   }
//   ... CreateTextPropertiesNode(&kKind, tag, code, text, {path, name});
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "foundation/error.h"

namespace Common {

// Describe: the record's wide message text.
void DescribeWideErrorText(std::u16string& text, const ErrorNode* node);

// The property called `name` (compared exactly), or null when `names` does
// not hold it or the record holds no text for it.
const char16_t* TextPropertyByName(const ErrorNode* node, std::span<const char* const> names, const char* name);

// A record of `kind`: the message text and the properties in name order (a
// catalogue text is referenced, any other copied; null gives no property).
// Null for code 0; the out-of-memory record when allocation fails.
ErrorNode* CreateTextPropertiesNode(const ErrorKind* kind, LineTag tag, std::uint32_t code, const char16_t* text,
                                    std::initializer_list<const char16_t*> properties);

}  // namespace Common
