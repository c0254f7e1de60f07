// Serialised error chains: exact bytes, reading back, and hostile input.
#include "foundation/error_serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/byte_buffer.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Compares serialized chains byte for byte with arrays put together by hand, reads them back, and
// feeds the reader truncated and damaged input. The Put helpers lay out the expected bytes without
// using the writer's code, and a test kind with fixed properties drives the writer's choice of
// value types. The fixture sets a program path before its tests run, because the first record of a
// chain carries that path. Fault scopes make heap allocations fail to show what remains when
// memory runs out. The two words of this tag differ, so swapping them would be noticed.
constexpr LineTag kTag = 0xD18A9C757EF132F0;

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const ByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }
// Adds no terminator. Text with zeros inside must come with an explicit length, as in
// string_view("Path\0W", 6), since a bare literal would stop at its first zero.
void Put(Bytes* out, std::string_view s) { out->insert(out->end(), s.begin(), s.end()); }
// Shifts give the low byte first on any host: 0x40002 becomes 02 00 04 00.
void Put32(Bytes* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(Bytes* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Twelve bytes: code, low half of the tag, high half of the tag.
void PutHeader(Bytes* out, std::uint32_t code, LineTag tag) {
  Put32(out, code);
  Put32(out, static_cast<std::uint32_t>(tag));
  Put32(out, static_cast<std::uint32_t>(tag >> 32));
}

Error Read(const Bytes& b) { return DeserializeErrorChain(b.data(), b.size()); }

// Walks the cause links in a loop, so it also copes with the chain of 300000 records below.
std::size_t Depth(const Error& e) {
  std::size_t n = 0;
  for (const ErrorNode* node = e.Node(); node != nullptr; node = node->cause) ++n;
  return n;
}

std::u16string TextOf(const ErrorNode* node) {
  std::u16string t;
  node->kind->Describe(t, node);
  return t;
}

// A kind with one property of each type, an empty name and a name no getter
// knows, to see every branch of the writer.
const char* TestNames(const ErrorNode*) { return "Function,,Path,Hints,Unknown"; }
// Null for any other name sends the writer on to the wide getter and then to the number getter.
const char* TestAnsi(const ErrorNode*, const char* name) {
  return std::strcmp(name, "Function") == 0 ? "CreateFileW" : nullptr;
}
const char16_t* TestWide(const ErrorNode*, const char* name) {
  return std::strcmp(name, "Path") == 0 ? u"C:\\Daten\\gr\u00fc\u00dfe \U0001F600.txt" : nullptr;
}
// Zero is also the answer for an unknown name, so the writer cannot tell the two apart and stores
// a number. The eight differing bytes reveal a wrong byte order.
std::uint64_t TestNumber(const ErrorNode*, const char* name) {
  return std::strcmp(name, "Hints") == 0 ? 0x0102030405060708ULL : 0;
}
void TestDescribe(std::u16string& text, const ErrorNode*) { text = u"Zeile 1\nZeile 2"; }
// The entries are positional, and the number getter stands before the text getters although the
// writer asks for it last.
const ErrorKind kTestKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, TestDescribe, TestNumber,
                             TestAnsi,            TestWide,            TestNames};

// No extra bytes are requested after the header, because the names and values of this kind are
// constants in the program.
Error MakeTestRecord(std::uint32_t code, LineTag tag) {
  return Error(AllocateErrorNode(&kTestKind, tag, code, 0));
}

class ErrorSerializationTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The non-ASCII letter makes the UTF-8 and UTF-16 forms of the path differ. The literal is
    // split because the f of "fung" would otherwise be read as another hex digit of the escape.
    platform::SetProgramPathForTesting("/opt/Pr\xc3\xbc" "fung/Palisor.exe");
    char16_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // Taken from the system call, not from the literal above, so the expectation has the form the
    // writer sees.
    module_path_.assign(buffer, n);
    module_utf8_ = platform::ToUtf8(module_path_);
  }
  void TearDown() override {
    platform::SetProgramPathForTesting("");
    PlatformTest::TearDown();
  }

  std::u16string module_path_;
  std::string module_utf8_;
};

TEST_F(ErrorSerializationTest, APlainRecordGetsTheModulePath) {
  ASSERT_FALSE(module_path_.empty());
  Error error(kTag, 0x40002);
  Bytes expected = {1};
  PutHeader(&expected, 0x40002, kTag);
  // An empty message is still written, as its terminator alone.
  expected.push_back(0);
  Put(&expected, "$module");
  expected.push_back(0);
  expected.push_back('W');
  Put(&expected, module_utf8_);
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(ToBytes(SerializeErrorChain(error)), expected);
  // The tag's bytes, low word first, as the format lays them out.
  EXPECT_EQ(expected[5], 0xF0);
  // Byte 0 is the version, 1 to 4 the code, 5 to 8 the low half of the tag and 9 to 12 the high
  // half, so the tag's top byte comes last.
  EXPECT_EQ(expected[12], 0xD1);

  Error back = Read(expected);
  ASSERT_EQ(Depth(back), 1u);
  const ErrorNode* n = back.Node();
  EXPECT_EQ(n->code, 0x40002u);
  EXPECT_EQ(n->line_tag(), kTag);
  EXPECT_EQ(TextOf(n), u"");
  EXPECT_STREQ(n->kind->PropertyNames(n), "$module");
  ASSERT_NE(n->kind->GetWideText(n, "$module"), nullptr);
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "$module")), module_path_);
  EXPECT_EQ(n->kind->GetAnsiText(n, "$module"), nullptr) << "only the stored type answers";
  EXPECT_EQ(n->kind->GetNumber(n, "$module"), 0u);
  EXPECT_EQ(n->kind->GetWideText(n, "$modul"), nullptr) << "whole items only";
  EXPECT_EQ(n->kind->GetWideText(n, "$MODULE"), nullptr) << "case-sensitive";
}

TEST_F(ErrorSerializationTest, AnEmptyErrorIsTheVersionByteAlone) {
  EXPECT_EQ(ToBytes(SerializeErrorChain(Error())), Bytes{1});
}

TEST_F(ErrorSerializationTest, PropertiesFollowTheKindsListAndGetterOrder) {
  Error error = MakeTestRecord(0xBE0081, kTag);
  error.AddWin32Cause(5);
  Bytes expected = {1};
  PutHeader(&expected, 0xBE0081, kTag);
  Put(&expected, std::string_view("Zeile 1\nZeile 2\0", 16));
  // 22 is 8 for the name, a zero, the letter, 11 for the value and a zero. The empty name that
  // follows in the kind's list leaves no bytes at all.
  Put(&expected, std::string_view("Function\0A" "CreateFileW\0", 22));
  Put(&expected, std::string_view("Path\0W", 6));
  Put(&expected, "C:\\Daten\\gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80.txt");
  expected.push_back(0);
  Put(&expected, std::string_view("Hints\0N", 7));
  Put64(&expected, 0x0102030405060708ULL);
  // No text getter answers this name, so it falls through to a number of zero.
  Put(&expected, std::string_view("Unknown\0N", 9));
  Put64(&expected, 0);
  // The kind does not list $module, so the writer adds it after the listed properties.
  Put(&expected, std::string_view("$module\0W", 9));
  Put(&expected, module_utf8_);
  expected.push_back(0);
  expected.push_back(0);
  // The system-code cause: its "code" is a number, zero-extended; no
  // "$module" after the first record.
  PutHeader(&expected, 0xFFF0, 0xBD28FDBD64EDB8C4);
  std::u16string system_text;
  error.GetCause().GetText(system_text);
  Put(&expected, platform::ToUtf8(system_text));
  expected.push_back(0);
  Put(&expected, std::string_view("code\0N", 6));
  Put64(&expected, 0x80070005ULL);
  expected.push_back(0);
  Bytes got = ToBytes(SerializeErrorChain(error));
  EXPECT_EQ(got, expected);

  Error back = Read(got);
  ASSERT_EQ(Depth(back), 2u);
  const ErrorNode* n = back.Node();
  EXPECT_EQ(TextOf(n), u"Zeile 1\nZeile 2");
  // The stored list is rebuilt from the names read, so the empty item is gone and the added
  // $module is last.
  EXPECT_STREQ(n->kind->PropertyNames(n), "Function,Path,Hints,Unknown,$module");
  EXPECT_STREQ(n->kind->GetAnsiText(n, "Function"), "CreateFileW");
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "Path")), u"C:\\Daten\\gr\u00fc\u00dfe \U0001F600.txt");
  EXPECT_EQ(n->kind->GetNumber(n, "Hints"), 0x0102030405060708ULL);
  EXPECT_EQ(n->kind->GetNumber(n, "Unknown"), 0u);
  EXPECT_EQ(n->kind->GetWideText(n, "Function"), nullptr);
  // Path is stored with the letter W, so the number getter gives 0 and does not interpret the text
  // as a number.
  EXPECT_EQ(n->kind->GetNumber(n, "Path"), 0u);
  const ErrorNode* cause = n->cause;
  EXPECT_EQ(cause->code, 0xFFF0u);
  EXPECT_EQ(cause->line_tag(), 0xBD28FDBD64EDB8C4u);
  EXPECT_EQ(TextOf(cause), system_text);
  EXPECT_STREQ(cause->kind->PropertyNames(cause), "code");
  EXPECT_EQ(cause->kind->GetNumber(cause, "code"), 0x80070005u);
}

TEST_F(ErrorSerializationTest, EveryKindThatListsModuleCarriesThePath) {
  // In its own place in the list, once, and for causes as well.
  Error error(ErrorNode::CreateWithTexts(kTag, 9, u"Message", u"Disk space"));
  error.SetCause(Error(ErrorNode::CreateWithTexts(kTag + 1, 10, u"", u"")));
  Bytes expected = {1};
  PutHeader(&expected, 9, kTag);
  Put(&expected, std::string_view("Message\0MonitorType\0W" "Disk space\0$module\0W", 41));
  Put(&expected, module_utf8_);
  expected.push_back(0);
  expected.push_back(0);
  PutHeader(&expected, 10, kTag + 1);
  // An empty wide value is written too: the letter W followed directly by its terminator.
  Put(&expected, std::string_view("\0MonitorType\0W\0$module\0W", 24));
  Put(&expected, module_utf8_);
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(ToBytes(SerializeErrorChain(error)), expected);
}

TEST_F(ErrorSerializationTest, RecordsReadBackSurviveAByteCopy) {
  Error back = Read(ToBytes(SerializeErrorChain(MakeTestRecord(3, kTag))));
  ASSERT_TRUE(back);
  const ErrorNode* n = back.Node();
  // The recorded size covers the header and everything stored behind it, so this copy is complete.
  std::vector<unsigned char> bytes(n->size);
  std::memcpy(bytes.data(), static_cast<const void*>(n), n->size);
  const auto* copy = reinterpret_cast<const ErrorNode*>(bytes.data());
  EXPECT_EQ(TextOf(copy), u"Zeile 1\nZeile 2");
  EXPECT_STREQ(copy->kind->GetAnsiText(copy, "Function"), "CreateFileW");
  // The text is found by offset from the record's start and begins at an even one: a letter at 100
  // or at 101 both put it at 102, with a padding byte in the first case.
  EXPECT_EQ(std::u16string(copy->kind->GetWideText(copy, "Path")), u"C:\\Daten\\gr\u00fc\u00dfe \U0001F600.txt");
  // Setting a cause on a shared record clones it with the recorded size.
  Error other = back;
  back.SetCause(Error(kTag, 1));
  // The other handle keeps the original record, so the cause went to a clone, whose stored offsets
  // must still lead to the values.
  ASSERT_NE(back.Node(), other.Node());
  EXPECT_EQ(back.Node()->kind->GetNumber(back.Node(), "Hints"), 0x0102030405060708ULL);
}

TEST_F(ErrorSerializationTest, ReadingStopsBeforeTheFirstIncompleteRecord) {
  Error error = MakeTestRecord(0xBE0081, kTag);
  error.AddHResultCause(static_cast<std::int32_t>(0x80004005));
  Bytes whole = ToBytes(SerializeErrorChain(error));
  // Measured on a chain without a cause. The first record has the same bytes in both chains, so
  // this is also where it ends in the longer one.
  std::size_t first_end = SerializeErrorChain(MakeTestRecord(0xBE0081, kTag)).size();
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    Bytes prefix(whole.begin(), whole.begin() + length);
    // The second record counts at full length only, because its last byte is the zero that ends
    // its properties.
    std::size_t expected = length == whole.size() ? 2 : length >= first_end ? 1 : 0;
    Error back = Read(prefix);
    EXPECT_EQ(Depth(back), expected);
  }
}

TEST_F(ErrorSerializationTest, MalformedRecordsEndTheChain) {
  // Each case is one good record followed by a damaged one; only the good
  // record comes back.
  Bytes good = {1};
  PutHeader(&good, 7, kTag);
  // The first zero ends the message, the second ends an empty property list.
  Put(&good, std::string_view("ok\0\0", 4));
  struct Case {
    const char* what;
    Bytes record;
    std::size_t depth;
  } cases[] = {
      {"unknown type letter", {}, 1},
      {"number one byte short", {}, 1},
      {"narrow value without terminator", {}, 1},
      {"text not valid UTF-8 (overlong)", {}, 1},
      {"wide value not valid UTF-8 (stray continuation)", {}, 1},
      {"name with a comma", {}, 1},
      {"text without terminator", {}, 1},
      {"code 0 ends the chain", {}, 1},
      {"fewer than 12 bytes left", {}, 1},
      {"a second good record", {}, 2},
  };
  // The records are filled in by index below, so their order must match the descriptions in the
  // table.
  auto header = [](Bytes* b, std::uint32_t code) { PutHeader(b, code, kTag); };
  header(&cases[0].record, 8), Put(&cases[0].record, std::string_view("\0x\0Q\0\0", 6));
  // Seven bytes follow the N where eight are needed.
  header(&cases[1].record, 8), Put(&cases[1].record, std::string_view("\0n\0N1234567", 11));
  header(&cases[2].record, 8), Put(&cases[2].record, std::string_view("\0a\0Aabc", 7));
  // C0 80 is a two-byte spelling of the zero character, which UTF-8 forbids; the rest of the
  // record is well formed.
  header(&cases[3].record, 8), Put(&cases[3].record, std::string_view("\xc0\x80\0\0", 4));
  header(&cases[4].record, 8), Put(&cases[4].record, std::string_view("\0w\0W\x80\0\0", 7));
  header(&cases[5].record, 8), Put(&cases[5].record, std::string_view("\0a,b\0Ax\0\0", 9));
  header(&cases[6].record, 8), Put(&cases[6].record, "no end");
  // A complete record follows the zero code, which shows that reading stops there instead of
  // skipping ahead.
  header(&cases[7].record, 0), Put(&cases[7].record, std::string_view("\0\0", 2));
  header(&cases[7].record, 8), Put(&cases[7].record, std::string_view("\0\0", 2));
  cases[8].record = Bytes(11, 'x');
  // The control case: a sound second record is read, so the depth of 1 elsewhere comes from the
  // damage.
  header(&cases[9].record, 8), Put(&cases[9].record, std::string_view("\0\0", 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    b.insert(b.end(), c.record.begin(), c.record.end());
    Error back = Read(b);
    ASSERT_EQ(Depth(back), c.depth);
    EXPECT_EQ(back.GetCode(), 7u);
  }
}

TEST_F(ErrorSerializationTest, AWrongVersionOrTooFewBytesGiveNothing) {
  Bytes good = ToBytes(SerializeErrorChain(Error(kTag, 5)));
  Bytes wrong = good;
  wrong[0] = 2;
  EXPECT_FALSE(Read(wrong));
  EXPECT_FALSE(Read(Bytes{}));
  EXPECT_FALSE(Read(Bytes{1}));
  // The twelve bytes are taken as a header with code 0x01010101; reading then fails at the
  // message, as no byte is left for its terminator.
  EXPECT_FALSE(Read(Bytes(13, 1))) << "12 bytes after the version are too few for a record";
  // The pointer is tested before the version byte is read, whatever the length says.
  EXPECT_FALSE(DeserializeErrorChain(nullptr, 5));
}

TEST_F(ErrorSerializationTest, ADeepChainIsReadAndReleasedWithoutRecursion) {
  constexpr std::size_t kRecords = 300000;
  Bytes b = {1};
  // Each record takes 14 bytes: the 12-byte header, an empty message's terminator and the end of
  // the properties.
  b.reserve(1 + 14 * kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) {
    // Codes start at 1, since a code of 0 would end the chain at once.
    PutHeader(&b, static_cast<std::uint32_t>(i + 1), kTag);
    b.push_back(0);
    b.push_back(0);
  }
  Error back = Read(b);
  ASSERT_EQ(Depth(back), kRecords);
  // Written back, it is the same chain plus the first record's "$module".
  ByteBuffer again = SerializeErrorChain(back);
  // The growth is "$module" with its zero (8), the letter W (1), the path and its terminator (1).
  EXPECT_EQ(again.size(), b.size() + 8 + 1 + module_utf8_.size() + 1);
}

TEST_F(ErrorSerializationTest, RunningOutOfMemoryGivesWhatWasComplete) {
  Error error = MakeTestRecord(0xBE0081, kTag);
  error.AddWin32Cause(2);
  // Serialized before either fault is set, so the reading case below starts from intact bytes.
  Bytes whole = ToBytes(SerializeErrorChain(error));
  {
    // Any failed growth empties the buffer: never a torn record.
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, {.nth = 2});
    ByteBuffer partial = SerializeErrorChain(error);
    // After the failed append the writer refuses further bytes and hands over the emptied buffer.
    EXPECT_TRUE(partial.empty());
  }
  {
    // The second record's allocation fails: the first comes back alone.
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, {.nth = 2});
    Error back = Read(whole);
    EXPECT_EQ(Depth(back), 1u);
  }
}

TEST(ByteBufferTest, AppendsGrowsAndEmptiesOnFailure) {
  ByteBuffer b;
  EXPECT_TRUE(b.Append("abc", 3));
  // A null source appends that many zero bytes.
  EXPECT_TRUE(b.Append(nullptr, 2));
  EXPECT_TRUE(b.Append("d", 1));
  // An assertion, because the comparison below reads six bytes.
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(std::memcmp(b.data(), "abc\0\0d", 6), 0);
  std::string big(1000, 'x');
  EXPECT_TRUE(b.Append(big.data(), big.size()));
  EXPECT_EQ(b.size(), 1006u);
  {
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, {.persistent = true});
    // This must exceed the spare room left after 1006 bytes, or the append would succeed without
    // allocating.
    std::string more(10000, 'y');
    EXPECT_FALSE(b.Append(more.data(), more.size()));
    EXPECT_TRUE(b.empty());
  }
  // A failure is not lasting: the buffer starts again from empty once memory is available.
  EXPECT_TRUE(b.Append("z", 1));
  EXPECT_EQ(b.size(), 1u);
  ByteBuffer moved = std::move(b);
  EXPECT_EQ(moved.size(), 1u);
  // The source of a move is left empty, with its contents handed over.
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace Common
