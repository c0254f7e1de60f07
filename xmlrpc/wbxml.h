// The binary XML (WBXML) form of calls, responses and values: the token
// table and the pieces every writer shares.
//
// A document is a WBXML 1.1 document: the header bytes 0x01 (version 1.1),
// 0x01 (no public identifier), 0x6A (UTF-8) and 0x00 (no string table),
// then the root element on code page 0. Each element is written as its tag
// token with the content bit (0x40) set and is closed by END (0x01). Text
// is an inline string (STR_I 0x03, the bytes, a zero byte); raw bytes are
// opaque data (OPAQUE 0xC3, the length as a WBXML multi-byte integer, the
// bytes). A lone value (Value::getWbXml) is the value element alone, with
// no header.
//
// Tag tokens, with the content bit set:
//
//   0x45 value      0x46 array      0x47 data       0x48 struct
//   0x49 member     0x4A name       0x4B boolean    0x4C int
//   0x4D i4         0x4E double     0x4F string     0x50 base64
//   0x51 dateTime.iso8601           0x53 ex:i8      0x75 binaryData
//   0x60 methodCall 0x61 methodName 0x62 params     0x63 param
//   0x64 methodResponse             0x65 fault
//
// So the integer 7 is 45 4D 03 37 00 01 01, and the bytes 00 FF as raw
// binary data are 45 75 C3 02 00 FF 01 01.
#pragma once

#include <string>
#include <string_view>

#include "xmlrpc/exception.h"
#include "xmlrpc/export.h"

namespace ulxr {

enum WbXmlToken : unsigned char {
  WbXmlEnd = 0x01,
  WbXmlInlineString = 0x03,
  WbXmlOpaque = 0xC3,

  WbXmlValue = 0x45,
  WbXmlArray = 0x46,
  WbXmlData = 0x47,
  WbXmlStruct = 0x48,
  WbXmlMember = 0x49,
  WbXmlName = 0x4A,
  WbXmlBoolean = 0x4B,
  WbXmlInt = 0x4C,
  WbXmlI4 = 0x4D,
  WbXmlDouble = 0x4E,
  WbXmlString = 0x4F,
  WbXmlBase64 = 0x50,
  WbXmlDateTime = 0x51,
  WbXmlExInteger8 = 0x53,
  WbXmlBinaryData = 0x75,

  WbXmlMethodCall = 0x60,
  WbXmlMethodName = 0x61,
  WbXmlParams = 0x62,
  WbXmlParam = 0x63,
  WbXmlMethodResponse = 0x64,
  WbXmlFault = 0x65,
};

// The content bit of a tag token, and the attribute bit no element of ours
// carries.
constexpr unsigned char kWbXmlContentBit = 0x40;
constexpr unsigned char kWbXmlAttributeBit = 0x80;

// The four header bytes of a document.
ULXR_API std::string getWbXmlHeader();

// The text as an inline string. Throws ParameterException when the text
// holds a zero byte, which ends an inline string, or is not UTF-8, the
// character set every document declares.
ULXR_API std::string getWbXmlString(std::string_view text);

// The bytes as opaque data. Throws ParameterException for more than
// 4 GiB - 1 bytes, the largest length the form holds.
ULXR_API std::string getWbXmlOpaque(const std::string& bytes);

// The token as one byte.
inline std::string getWbXmlToken(WbXmlToken token) { return std::string(1, static_cast<char>(token)); }

}  // namespace ulxr
