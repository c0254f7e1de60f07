// The text writer of the settings files: an element tree as UTF-8 XML, one
// setting a line, indented by tabs, readable by people and by xml_document.
//
//   xml_document document;
//   ... build or load the tree ...
//   Common::Error refused = QStorage::WriteXmlDocument(document, file);
//   if (refused) ... a text XML cannot carry; nothing was written ...
//   if (file->error_pending()) ... the file failed ...
//
// Texts with a line feed (and nothing XML cannot carry, no "]]>") go into a
// CDATA section; other texts are escaped, with leading, trailing and doubled
// blanks written as &#32; so that a reader that folds white space still gives
// them back. A text holding a character that XML 1.0 cannot carry at all
// (a control character other than tab, line feed and carriage return, an
// unpaired surrogate, U+FFFE, U+FFFF), or a name that is no XML name, makes
// the writer refuse the whole document: a file the next reader would reject
// is worse than one that was not written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "fs/i_file.h"
#include "fs/xml_document.h"

namespace QStorage {

// The writer's refusal of a text or name that XML cannot carry.
inline constexpr std::uint32_t kErrorXmlNotWritable = Common::MakeErrorCode(0x98, 0x05A0);

// Byte-order mark, declaration line, the root at depth 0 and a line break;
// flushes the file. Nothing is written when the document has no root or when
// the writer refuses it. Errors of the file stay with the file object.
Common::Error WriteXmlDocument(const xml_document& document, o_file* file);
// One element and its subtree at `depth` (0 is the root).
Common::Error WriteXmlElement(const xml_element& element, o_file* file, std::size_t depth);

// The same into memory: the bytes the writers above write.
Common::Error FormatXmlDocument(const xml_document& document, std::string* out);
Common::Error FormatXmlElement(const xml_element& element, std::size_t depth, std::string* out);

// Appends the escaped text to `out`; false (with `out` as it was) when the
// text holds a character XML cannot carry.
bool EscapeXmlText(std::string* out, std::u16string_view text, bool in_attribute);

// The code point at `*position`: a valid surrogate pair as one code point,
// any other unit as it stands; advances by one or two units.
char32_t NextCodePoint(std::u16string_view text, std::size_t* position);

}  // namespace QStorage
