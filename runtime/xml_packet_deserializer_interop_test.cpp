// Packets written by an independent writer in Python (the product's writer
// form: escapes, CDATA, Base64, nested versions) read back with the packet
// reader, value by value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/guid_text.h"
#include "foundation/interop_test_util.h"
#include "platform/testing/platform_test.h"
#include "runtime/xml_packet_deserializer.h"

namespace {

using Serialization::PacketItem;

// Runs the Python writer, which answers with one packet in hex and a listing of what it holds, and
// checks the reader against that listing. Each line after the packet has a kind, a slash-separated
// path and a value. The test moves the reader to the right element, has ReadAs read the value as
// that kind and compares it, as text, with what Expected makes of the listed value; a version line
// checks GetVersion instead. Elements stay open from line to line, so the list of entered names
// must match the reader's own position.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  // getline gives no part after a trailing separator but does give empty ones in between: "a//b"
  // makes three parts, "a/" one.
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::string Utf16ToUtf8ForCheck(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
    // below as F0 9F 98 80. A high half at the end of the text stays alone and takes the
    // three-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC gives E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Exact: every bit of the double shows.
std::string HexDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// What the reader makes of one value, in the writer's listing form.
std::string ReadAs(Serialization::Deserializer& reader, const std::string& kind, const PacketItem& item) {
  if (kind == "u32") {
    std::uint32_t v = 0;
    reader.ReadU32(item, &v);
    return std::to_string(v);
  }
  if (kind == "i32") {
    std::int32_t v = 0;
    reader.ReadI32(item, &v);
    return std::to_string(v);
  }
  if (kind == "u64") {
    std::uint64_t v = 0;
    reader.ReadU64(item, &v);
    return std::to_string(v);
  }
  if (kind == "i64") {
    std::int64_t v = 0;
    reader.ReadI64(item, &v);
    return std::to_string(v);
  }
  if (kind == "u16") {
    std::uint16_t v = 0;
    reader.ReadU16(item, &v);
    return std::to_string(v);
  }
  if (kind == "i16") {
    std::int16_t v = 0;
    reader.ReadI16(item, &v);
    return std::to_string(v);
  }
  if (kind == "u8") {
    std::uint8_t v = 0;
    reader.ReadU8(item, &v);
    // to_string takes the byte as an int, so it prints as a number, not as a character.
    return std::to_string(v);
  }
  if (kind == "bool") {
    bool v = false;
    reader.ReadBool(item, &v);
    return v ? "1" : "0";
  }
  if (kind == "double") {
    double v = 0;
    reader.ReadDouble(item, &v);
    return HexDouble(v);
  }
  if (kind == "string") {
    std::string v;
    reader.ReadString(item, &v);
    // Hex keeps spaces in a value from being taken for the listing's field separators.
    return interop::Hex(v);
  }
  if (kind == "wstring") {
    std::u16string v;
    reader.ReadWString(item, &v);
    return interop::Hex(Utf16ToUtf8ForCheck(v));
  }
  if (kind == "binary") {
    std::vector<std::uint8_t> v;
    reader.ReadBinary(item, &v);
    return interop::Hex(std::string(v.begin(), v.end()));
  }
  if (kind == "guid") {
    GUID v{};
    reader.ReadGuid(item, &v);
    return Common::GuidToString(v);
  }
  ADD_FAILURE() << "unknown kind " << kind;
  return {};
}

// The listing's value in the form ReadAs gives.
std::string Expected(const std::string& kind, const std::string& shown) {
  // Both sides pass through the same formatting, so 0.1 and 1e-1 match, while doubles one bit
  // apart do not.
  if (kind == "double") return HexDouble(std::strtod(shown.c_str(), nullptr));
  return shown;
}

class XmlPacketDeserializerInteropTest : public platform::testing::PlatformTest {};

TEST_F(XmlPacketDeserializerInteropTest, PacketsOfTheWritersFormReadValueByValue) {
  std::vector<std::string> listing = interop::Lines(interop::RunChecker("serialized_packet_writer.py", "", ""));
  ASSERT_GT(listing.size(), 1u);
  ASSERT_EQ(0u, listing[0].rfind("packet ", 0));
  std::string packet = interop::Unhex(listing[0].substr(7));
  auto reader = Serialization::CreateXMLPacketDeserializer(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                                           packet.size(), 5);
  // The root's own attributes are not read: its level has the start version.
  EXPECT_EQ(5u, reader->GetVersion());
  std::vector<std::string> entered;
  for (std::size_t i = 1; i < listing.size(); ++i) {
    SCOPED_TRACE(listing[i]);
    std::vector<std::string> fields = Split(listing[i], ' ');
    // A line that ends right after the path's space splits into two fields and stops the test
    // here.
    ASSERT_EQ(3u, fields.size());
    std::vector<std::string> path = Split(fields[1], '/');
    // Elements to be in: the whole path for a version, else its folders.
    std::vector<std::string> dirs(path.begin(), fields[0] == "version" ? path.end() : path.end() - 1);
    // Only the differing tail is moved: from a/b to a/c the shared length is 1, so b is left and c
    // entered.
    std::size_t common = 0;
    while (common < entered.size() && common < dirs.size() && entered[common] == dirs[common]) ++common;
    // Innermost first, since LeaveElement raises for a name other than the current element's.
    while (entered.size() > common) {
      reader->LeaveElement(PacketItem(entered.back()));
      entered.pop_back();
    }
    for (std::size_t d = common; d < dirs.size(); ++d) {
      reader->EnterElement(PacketItem(dirs[d]));
      entered.push_back(dirs[d]);
    }
    // A Common::Error while reading is noted and the loop goes on; one raised while moving above
    // is outside this block and ends the test.
    try {
      if (fields[0] == "version") {
        EXPECT_EQ(std::stoull(fields[2]), reader->GetVersion());
      } else {
        EXPECT_EQ(Expected(fields[0], fields[2]), ReadAs(*reader, fields[0], PacketItem(path.back())));
      }
    } catch (const Common::Error& error) {
      ADD_FAILURE() << "raised 0x" << std::hex << error.GetCode();
    }
  }
  // Closing everything also shows that the reader is still where the list says: a name that did
  // not match would raise.
  while (!entered.empty()) {
    reader->LeaveElement(PacketItem(entered.back()));
    entered.pop_back();
  }
}

}  // namespace
