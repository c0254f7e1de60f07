// Pieces of the text XML form shared by every value and document writer.
//
// A value writes itself on one line for scalars, or on several for arrays
// and structs, each line starting with getXmlIndent(level); the caller ends
// the value's last line with getXmlLinefeed(). Texts go through xmlEscape.
#pragma once

#include <string>
#include <string_view>

#include "xmlrpc/exception.h"
#include "xmlrpc/export.h"

namespace ulxr {

// The namespace of the XML-RPC vendor extensions that `ex:i8` belongs to.
// Every document the library writes declares it for the prefix "ex".
inline constexpr char kExtensionsNamespaceUri[] = "http://ws.apache.org/xmlrpc/namespaces/extensions";

// The 8-bit form of a text. With 8-bit strings the text already is that form.
inline std::string getLatin1(const CppString& text) { return text; }

// One blank per level; none for a level below 1.
ULXR_API CppString getXmlIndent(int level);
ULXR_API CppString getXmlLinefeed();

// The text as XML character data: "&", "<" and ">" as entities, and a
// carriage return as a character reference so that it survives the line-end
// folding of the reader. Throws ParameterException (InvalidCharacterError)
// when the text is not UTF-8 or holds a character XML 1.0 cannot carry at
// all (a control character other than tab, line feed and carriage return,
// U+FFFE, U+FFFF): no reader would accept the document otherwise.
ULXR_API CppString xmlEscape(std::string_view text);

}  // namespace ulxr
