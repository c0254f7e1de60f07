// Reading serialized-object packets: typed reads, the element walk, versions,
// Base64 values and hostile packets.
#include "runtime/xml_packet_deserializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/error_serialization.h"
#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "platform/testing/platform_test.h"

namespace {

using Serialization::PacketItem;

// These tests feed small XML packets to the deserializer and check both the values read and the
// codes raised. Each one wraps its elements in a root with Packet, opens a reader on the text and
// walks it in document order with typed reads and enter and leave calls. A reader keeps a position
// and a version between calls, so the order of calls within a test matters. Expected failures go
// through RaisedCode, which turns a raised error into a number to compare. The last test also
// listens on the process-wide trace, because its error is reported there and not raised.
std::unique_ptr<Serialization::Deserializer> Reader(const std::string& xml, std::uint64_t version = 0) {
  return Serialization::CreateXMLPacketDeserializer(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(),
                                                    version);
}

std::string Packet(const std::string& body) { return "<XML_SERIALIZER version=\"1\">" + body + "</XML_SERIALIZER>"; }

// The code of the error `call` raises, or 0.
template <typename Call>
std::uint32_t RaisedCode(Call call) {
  // Only Common::Error is caught, so another exception type still fails the test. A call that
  // raises nothing gives 0, which then differs from the error constant the test expects.
  try {
    call();
  } catch (const Common::Error& error) {
    return error.GetCode();
  }
  return 0;
}

class XmlPacketDeserializerTest : public platform::testing::PlatformTest {};

// The expected values follow one pattern: leading blanks are skipped, reading stops at the first
// character that is no digit, and narrower types keep the low bits of the 64-bit result. For
// 70000, which is 0x11170, the 16-bit reads give 0x1170 = 4464 and the 8-bit read gives 0x70. The
// boolean looks at the whole number, so 4294967296 is true although its low 32 bits are 0. Too
// many digits stop at the 64-bit limit.
TEST_F(XmlPacketDeserializerTest, NumbersFollowTheStandardConversions) {
  struct Case {
    const char* text;
    std::uint64_t u64;
    std::int64_t i64;
    std::uint32_t u32;
    std::int32_t i32;
    std::uint16_t u16;
    std::int16_t i16;
    std::uint8_t u8;
    bool boolean;
  } cases[] = {
      {"42", 42, 42, 42, 42, 42, 42, 42, true},
      {"123abc", 123, 123, 123, 123, 123, 123, 123, true},
      {"abc", 0, 0, 0, 0, 0, 0, 0, false},
      {"", 0, 0, 0, 0, 0, 0, 0, false},
      {"  7", 7, 7, 7, 7, 7, 7, 7, true},
      {"-1", 0xFFFFFFFFFFFFFFFF, -1, 0xFFFFFFFF, -1, 0xFFFF, -1, 0xFF, true},
      {"70000", 70000, 70000, 70000, 70000, 4464, 4464, 0x70, true},
      {"4294967296", 4294967296, 4294967296, 0, 0, 0, 0, 0, true},
      {"99999999999999999999", 0xFFFFFFFFFFFFFFFF, std::numeric_limits<std::int64_t>::max(), 0xFFFFFFFF, -1, 0xFFFF,
       -1, 0xFF, true},
      {"256", 256, 256, 256, 256, 256, 256, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string body;
    // One element for each typed read, all with the same text, so a single packet covers every
    // width.
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
      body += std::string("<") + name + ">" + c.text + "</" + name + ">";
    }
    auto reader = Reader(Packet(body));
    // No row expects the number 1, so a read that leaves its target untouched is noticed even
    // where the expected value is 0.
    std::uint64_t u64 = 1;
    std::int64_t i64 = 1;
    std::uint32_t u32 = 1;
    std::int32_t i32 = 1;
    std::uint16_t u16 = 1;
    std::int16_t i16 = 1;
    std::uint8_t u8 = 1;
    bool boolean = false;
    // The reads name the elements in document order, so each finds its element at the current
    // position and no sibling search is involved.
    reader->ReadU64(PacketItem("a"), &u64)
        .ReadI64(PacketItem("b"), &i64)
        .ReadU32(PacketItem("c"), &u32)
        .ReadI32(PacketItem("d"), &i32)
        .ReadU16(PacketItem("e"), &u16)
        .ReadI16(PacketItem("f"), &i16)
        .ReadU8(PacketItem("g"), &u8)
        .ReadBool(PacketItem("h"), &boolean);
    EXPECT_EQ(u64, c.u64);
    EXPECT_EQ(i64, c.i64);
    EXPECT_EQ(u32, c.u32);
    EXPECT_EQ(i32, c.i32);
    EXPECT_EQ(u16, c.u16);
    EXPECT_EQ(i16, c.i16);
    EXPECT_EQ(u8, c.u8);
    EXPECT_EQ(boolean, c.boolean);
  }
}

TEST_F(XmlPacketDeserializerTest, TextsKeepEveryCharacter) {
  // The literal is split before the letter d because a hex escape takes every hex digit that
  // follows it, and d would become part of \xb3.
  auto reader = Reader(Packet("<w>&lt;a&amp;b&quot; &#322;&#x65E5;</w><s><![CDATA[<\xc5\x81\xc3\xb3" "d\xc5\xba>]]></s>"
                              "<g>6B29FC40-CA47-1067-B31D-00DD010662DA</g><bad>6B29FC40-CA47-1067-ZZZZ</bad>"
                              "<d>2.5e3xyz</d>"));
  std::u16string wide;
  std::string narrow;
  GUID guid{};
  GUID bad{};
  // A non-zero start shows that a malformed GUID overwrites the target with zeros instead of
  // leaving it alone.
  bad.Data1 = 1;
  double number = 0;
  reader->ReadWString(PacketItem("w"), &wide)
      .ReadString(PacketItem("s"), &narrow)
      .ReadGuid(PacketItem("g"), &guid)
      .ReadGuid(PacketItem("bad"), &bad)
      .ReadDouble(PacketItem("d"), &number);
  // The decimal reference 322 is 0x142 and the other is already hexadecimal; both arrive as single
  // UTF-16 units.
  EXPECT_EQ(wide, u"<a&b\" \u0142\u65e5");
  // Inside CDATA the angle brackets are plain text, and the narrow read hands back the UTF-8 bytes
  // unchanged.
  EXPECT_EQ(narrow, "<\xc5\x81\xc3\xb3" "d\xc5\xba>");
  EXPECT_EQ(guid.Data1, 0x6B29FC40u);
  // The last byte of the GUID, which shows that the text was read through to its final pair of
  // digits.
  EXPECT_EQ(guid.Data4[7], 0xDA);
  EXPECT_EQ(bad.Data1, 0u);
  // The number ends where the exponent does: 2.5e3 is 2500 and the letters after it are ignored.
  EXPECT_EQ(number, 2500.0);
}

TEST_F(XmlPacketDeserializerTest, SiblingSearchOnlyWithoutExactOrder) {
  const std::string packet = Packet("<first>1</first><second>2</second><third>3</third>");
  {
    auto reader = Reader(packet);
    std::uint32_t value = 0;
    reader->ReadU32(PacketItem("third"), &value);
    EXPECT_EQ(value, 3u);
    // The search took "third", but the walk moved past "first" only.
    EXPECT_EQ(reader->PeekName().name, "second");
    // This element is at the walk's position, so the earlier jump to "third" has not used it up.
    reader->ReadU32(PacketItem("second"), &value);
    EXPECT_EQ(value, 2u);
    // The name is offered again although its value was already read, since a search does not mark
    // what it finds.
    EXPECT_EQ(reader->PeekName().name, "third");
  }
  {
    auto reader = Reader(packet);
    std::uint32_t value = 0;
    // The second argument 1 asks for exact order. The walk stands on "first", so asking for
    // "third" raises instead of searching.
    EXPECT_EQ(RaisedCode([&] { reader->ReadU32(PacketItem("third", 1), &value); }),
              Serialization::kErrorMetaInfoInconsistent);
  }
  {
    auto reader = Reader(packet);
    std::uint32_t value = 0;
    // A failed search still moves the walk one element on, past "first". The two reads below then
    // use up the other two elements, which is why the name seen after them is empty.
    EXPECT_EQ(RaisedCode([&] { reader->ReadU32(PacketItem("fourth"), &value); }),
              Serialization::kErrorMetaInfoInconsistent);
    reader->ReadU32(PacketItem("second"), &value).ReadU32(PacketItem("third"), &value);
    EXPECT_EQ(reader->PeekName().name, "");
    // With the walk at the end, an element that lies behind it is not found again.
    EXPECT_EQ(RaisedCode([&] { reader->ReadU32(PacketItem("first"), &value); }),
              Serialization::kErrorMetaInfoInconsistent);
  }
}

// An element's own version applies until it is left, and then the outer one returns. The 3 handed
// to the reader is the outermost version here; the root's attribute of 1 does not replace it.
TEST_F(XmlPacketDeserializerTest, NestedElementsInheritVersions) {
  auto reader = Reader(Packet("<outer version=\"7\"><inner version=\"0\"><leaf>5</leaf></inner>"
                              "<other version=\"9\">6</other></outer><plain>1</plain>"),
                       3);
  EXPECT_EQ(reader->GetVersion(), 3u);
  reader->EnterElement(PacketItem("outer"));
  EXPECT_EQ(reader->GetVersion(), 7u);
  EXPECT_EQ(reader->PeekName().name, "inner");
  reader->EnterElement(PacketItem("inner"));
  // A version of 0 counts as none given, so the 7 of the enclosing element stays in force.
  EXPECT_EQ(reader->GetVersion(), 7u);
  std::uint32_t leaf = 0;
  reader->ReadU32(PacketItem("leaf"), &leaf);
  EXPECT_EQ(leaf, 5u);
  // Leaving under the wrong name raises and keeps the position, so the correct leave on the next
  // line still works.
  EXPECT_EQ(RaisedCode([&] { reader->LeaveElement(PacketItem("outer")); }), Serialization::kErrorMetaInfoInconsistent);
  reader->LeaveElement(PacketItem("inner"));
  std::uint32_t other = 0;
  reader->EnterElement(PacketItem("other"));
  EXPECT_EQ(reader->GetVersion(), 9u);
  // An empty item reads the current element itself.
  reader->ReadU32(PacketItem(), &other);
  EXPECT_EQ(other, 6u);
  reader->LeaveElement(PacketItem("other"));
  reader->LeaveElement(PacketItem("outer"));
  EXPECT_EQ(reader->GetVersion(), 3u);
  std::uint32_t plain = 0;
  // Leaving "outer" put the walk on the element after it, so "plain" can be read at once.
  reader->ReadU32(PacketItem("plain"), &plain);
  EXPECT_EQ(plain, 1u);
  // Leaving the root leaves nothing to stand on.
  EXPECT_EQ(RaisedCode([&] { reader->LeaveElement(PacketItem("XML_SERIALIZER")); }),
            Serialization::kErrorMetaInfoInconsistent);
  // The leave before this one raised but still stepped off the root. From here leaving reports
  // missing meta info, while a read reports missing data.
  EXPECT_EQ(RaisedCode([&] { reader->LeaveElement(PacketItem("XML_SERIALIZER")); }), Serialization::kErrorNoMetaInfo);
  EXPECT_EQ(RaisedCode([&] { reader->ReadU32(PacketItem("plain"), &plain); }), Serialization::kErrorNoData);
}

TEST_F(XmlPacketDeserializerTest, ErrorsCarryTheirCataloguedTexts) {
  auto reader = Reader(Packet("<a>1</a>"));
  try {
    // Exact order is asked for and the first element is "a", so this raises. The line after it
    // runs only if nothing was raised.
    reader->EnterElement(PacketItem("b", 1));
    FAIL() << "entered";
  } catch (const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind(u"Cannot deserialize the object due to its meta info inconsistency.", 0), 0u);
    // The typographic apostrophe shows that characters beyond ASCII survive in the catalogue text.
    EXPECT_NE(text.find(u"product\u2019s"), std::u16string::npos);
    EXPECT_EQ(error.Node()->line_tag_high, 0x7E90832Cu);
  }
}

TEST_F(XmlPacketDeserializerTest, Base64Values) {
  Common::Error original(0x1234567800000001, Common::MakeErrorCode(4, 7), u"The disk is full.");
  original.AddWin32Cause(112);
  Common::ByteBuffer chain = Common::SerializeErrorChain(original);
  // The encoder writes through a bare pointer, so the string must have its full encoded length
  // beforehand.
  std::string chain_text(Common::Base64EncodedLength(chain.size()), '\0');
  Common::Base64Encode(chain_text.data(), chain.data(), chain.data() + chain.size());
  auto reader = Reader(Packet("<empty></empty><blank>  </blank><data>QUJD\nRA==</data><cut>QUJ</cut>"
                              "<SerializedObject>" + chain_text + "</SerializedObject>"
                              "<noerror></noerror><junk>AAAA</junk><nobase>!!</nobase>"));
  // The vector starts with one byte so that reading an empty element is seen to clear it.
  std::vector<std::uint8_t> bytes{9};
  reader->ReadBinary(PacketItem("empty"), &bytes);
  EXPECT_TRUE(bytes.empty());
  reader->ReadBinary(PacketItem("blank"), &bytes);
  EXPECT_TRUE(bytes.empty());
  reader->ReadBinary(PacketItem("data"), &bytes);
  // The line break inside the Base64 text is skipped: QUJD gives ABC and RA== gives D.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
  // Three characters without padding do not fill a group of four, so the value is refused and not
  // shortened.
  EXPECT_EQ(RaisedCode([&] { reader->ReadBinary(PacketItem("cut"), &bytes); }), Serialization::kErrorNoData);

  Common::Error read;
  reader->ReadError(PacketItem("SerializedObject"), &read);
  EXPECT_EQ(read.GetCode(), Common::MakeErrorCode(4, 7));
  std::u16string text;
  read.GetText(text);
  EXPECT_EQ(text, u"The disk is full.");
  // The Win32 cause added above comes back as the next record of the chain.
  EXPECT_EQ(read.GetCause().GetCode(), Common::kErrorSystemCode);
  // No bytes, bytes that hold no record, text that is no Base64: a reported
  // failure never turns into an empty error.
  for (const char* name : {"noerror", "junk", "nobase"}) {
    SCOPED_TRACE(name);
    Common::Error none;
    EXPECT_EQ(RaisedCode([&] { reader->ReadError(PacketItem(name), &none); }), Serialization::kErrorNoData);
    // The target stays empty, so a caller learns of the failure only from the raised error.
    EXPECT_FALSE(none);
  }
}

TEST_F(XmlPacketDeserializerTest, PacketsThatDoNotParseHaveNoData) {
  std::string deep;
  // Two levels more than the depth limit, properly closed, so depth is the only thing wrong with
  // this packet.
  for (std::size_t i = 0; i < kMaxXmlDepth + 2; ++i) deep += "<n>";
  for (std::size_t i = 0; i < kMaxXmlDepth + 2; ++i) deep += "</n>";
  // The opening root tag is 28 characters long, so cutting at 30 ends the packet just after "<a".
  // The last packet needs an explicit length of 11 because it contains a zero byte.
  const std::string cases[] = {
      "",
      "not xml",
      Packet("<a>1</a>").substr(0, 30),  // cut short
      deep,
      std::string("BXML\x02\x00\xff\xff\xff\xff\x0f", 11),  // a huge length
  };
  for (const std::string& packet : cases) {
    SCOPED_TRACE(packet.substr(0, 40));
    // Opening a reader on a bad packet does not raise; the failure shows at the first read, enter
    // or leave.
    auto reader = Reader(packet);
    std::uint32_t number = 0;
    std::u16string text;
    std::vector<std::uint8_t> bytes;
    Common::Error error;
    EXPECT_EQ(RaisedCode([&] { reader->ReadU32(PacketItem("a"), &number); }), Serialization::kErrorNoData);
    EXPECT_EQ(RaisedCode([&] { reader->ReadWString(PacketItem(), &text); }), Serialization::kErrorNoData);
    EXPECT_EQ(RaisedCode([&] { reader->ReadBinary(PacketItem("a"), &bytes); }), Serialization::kErrorNoData);
    EXPECT_EQ(RaisedCode([&] { reader->ReadError(PacketItem("a"), &error); }), Serialization::kErrorNoData);
    // Peeking is the one call here that does not raise: it answers an empty name.
    EXPECT_EQ(reader->PeekName().name, "");
    EXPECT_EQ(RaisedCode([&] { reader->EnterElement(PacketItem("a")); }), Serialization::kErrorNoMetaInfo);
    EXPECT_EQ(RaisedCode([&] { reader->LeaveElement(PacketItem("a")); }), Serialization::kErrorNoMetaInfo);
  }
}

// The trace callback is a plain function without a context argument, so its results have to go
// into a global.
std::vector<std::uint32_t> g_traced_codes;
void RecordError(std::int32_t level, const Common::Error& error) {
  if (level == 4) g_traced_codes.push_back(error.GetCode());
}
// The message callback is also what identifies the sink when it is unregistered, so one is needed
// even though messages are ignored.
void IgnoreMessage(std::int32_t, std::uint32_t, std::uint32_t, const char16_t*) {}

// An item with traits never matches on the way out: the read keeps its value
// and the failed leave goes to the trace.
TEST_F(XmlPacketDeserializerTest, AFailedLeaveIsTracedNotRaised) {
  // The list outlives a single run of the test, so codes from an earlier run must be dropped.
  g_traced_codes.clear();
  Common::RegisterTraceSink(IgnoreMessage, nullptr, RecordError);
  auto reader = Reader(Packet("<a>12</a>"));
  PacketItem item("a");
  item.traits = std::make_shared<const std::vector<Serialization::PacketTrait>>(
      std::vector<Serialization::PacketTrait>{{"kind", 1, u"x"}});
  std::uint32_t value = 0;
  EXPECT_NO_THROW(reader->ReadU32(item, &value));
  // The sink list belongs to the whole process; without this, errors traced by later tests would
  // also reach RecordError.
  Common::UnregisterTraceSink(IgnoreMessage);
  EXPECT_EQ(value, 12u);
  EXPECT_EQ(g_traced_codes, std::vector<std::uint32_t>{Serialization::kErrorMetaInfoInconsistent});
}

}  // namespace
