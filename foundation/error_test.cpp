// Tests of error records, their kinds and the error handle.
#include "foundation/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/message_catalogue.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

// Builds error records and checks them from two sides: through the counted Error handle, and
// through the raw fields and the function table that a record's kind points to. Reference counts
// are compared as exact numbers, so an extra handle left alive in a test changes its result. Tests
// on the fixture may replace the bounds of the message catalogue, which are put back afterwards. A
// small kind defined here counts its freed records, which makes the release of whole chains
// visible.
constexpr LineTag kErrorTestTag = 0x7E57E44000000001;

std::u16string TextOf(const Error& error) {
  // Starts as "stale" so that a GetText which left its output alone would fail a comparison with
  // the empty text.
  std::u16string text = u"stale";
  error.GetText(text);
  return text;
}

// A byte-for-byte copy of a record, in memory the test owns.
struct RecordCopy {
  // Takes node->size as the length in bytes. That does not hold for a system record, whose size
  // field carries the system value instead, so such a record must not be copied this way.
  explicit RecordCopy(const ErrorNode* node) : bytes(node->size) {
    std::memcpy(bytes.data(), static_cast<const void*>(node), node->size);
  }
  const ErrorNode* node() const { return reinterpret_cast<const ErrorNode*>(bytes.data()); }
  std::vector<unsigned char> bytes alignas(16);
};

// A block of texts standing in for a loaded catalogue, put in place for one
// test and the previous bounds restored after it.
class ErrorTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    previous_ = CatalogueBlockBounds();
  }
  void TearDown() override {
    SetCatalogueBlockBounds(previous_.start, previous_.end);
    PlatformTest::TearDown();
  }
  const char16_t* UseFakeCatalogue() {
    // Static, since a record may keep the address of the text itself. The end bound lies one past
    // the terminator: 15 characters and the null make block + 16.
    static const char16_t block[] = u"Catalogue text.";
    SetCatalogueBlockBounds(block, block + sizeof(block) / sizeof(block[0]));
    return block;
  }

 private:
  CatalogueBlock previous_;
};

// A code packs the module into the upper 16 bits and the number into the lower 16: module 4 and
// number 2 give 0x40000 + 2 = 0x40002.
TEST(ErrorCodeTest, SplitsModuleAndCode) {
  EXPECT_EQ(MakeErrorCode(4, 2), 0x40002u);
  EXPECT_EQ(MakeErrorCode(0xBE, 0x81), 0xBE0081u);
  EXPECT_EQ(ErrorModule(0x8000'4005u), 0x8000u);
  EXPECT_EQ(ErrorCodeNumber(0x8000'4005u), 0x4005u);
}

TEST_F(ErrorTest, CodeZeroMakesNoRecord) {
  EXPECT_EQ(ErrorNode::Create(kErrorTestTag, 0), nullptr);
  EXPECT_EQ(ErrorNode::CreateA(kErrorTestTag, 0, "text"), nullptr);
  EXPECT_EQ(ErrorNode::CreateW(kErrorTestTag, 0, u"text"), nullptr);
  EXPECT_EQ(ErrorNode::CreateWithTexts(kErrorTestTag, 0, u"a", u"b"), nullptr);
  // Without a record the handle still answers with code 0, an empty text and an empty cause, so
  // these getters need no null check before them.
  for (const Error& e : {Error(), Error(kErrorTestTag, 0), Error(kErrorTestTag, 0, "x"), Error(kErrorTestTag, 0, u"x")}) {
    EXPECT_FALSE(e);
    EXPECT_EQ(e.GetCode(), 0u);
    EXPECT_EQ(TextOf(e), u"");
    EXPECT_FALSE(e.GetCause());
  }
}

TEST_F(ErrorTest, KindsDescribeTheirTexts) {
  struct Case {
    const char* name;
    Error error;
    std::u16string text;
  };
  // A null text still makes a record with code 7, one that describes itself with an empty text.
  // The narrow byte 0xE9 comes back as the one character U+00E9.
  const Case cases[] = {
      {"plain", Error(kErrorTestTag, 7), u""},
      {"narrow", Error(kErrorTestTag, 7, "Narrow \xE9text"), u"Narrow \u00E9text"},
      {"narrow null", Error(kErrorTestTag, 7, static_cast<const char*>(nullptr)), u""},
      {"wide", Error(kErrorTestTag, 7, u"Wide \u2382text"), u"Wide \u2382text"},
      {"wide null", Error(kErrorTestTag, 7, static_cast<const char16_t*>(nullptr)), u""},
      {"monitor", Error(ErrorNode::CreateWithTexts(kErrorTestTag, 7, u"Message", u"Disk")), u"Message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.GetCode(), 7u);
    EXPECT_EQ(c.error.Node()->line_tag(), kErrorTestTag);
    EXPECT_EQ(c.error.Node()->count.load(), 1u);
    EXPECT_EQ(TextOf(c.error), c.text);
    // All references are offsets: a copy of the bytes tells the same.
    RecordCopy copy(c.error.Node());
    std::u16string copied;
    copy.node()->kind->Describe(copied, copy.node());
    EXPECT_EQ(copied, c.text);
  }
}

TEST_F(ErrorTest, LineTagIsStoredLowWordFirst) {
  Error e(0x1122334455667788, 1);
  EXPECT_EQ(e.Node()->line_tag_low, 0x55667788u);
  EXPECT_EQ(e.Node()->line_tag_high, 0x11223344u);
}

TEST_F(ErrorTest, MonitorTypeIsAWideProperty) {
  Error e(ErrorNode::CreateWithTexts(kErrorTestTag, 9, u"Message", u"Disk space"));
  const ErrorNode* n = e.Node();
  EXPECT_STREQ(n->kind->PropertyNames(n), "MonitorType,$module");
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "MonitorType")), u"Disk space");
  // Names must match in case too, and a getter of the wrong type answers null or 0. Code that
  // renders a property relies on this to find its type: it tries wide, then narrow, and takes a
  // number last.
  EXPECT_EQ(n->kind->GetWideText(n, "monitortype"), nullptr);
  EXPECT_EQ(n->kind->GetAnsiText(n, "MonitorType"), nullptr);
  EXPECT_EQ(n->kind->GetNumber(n, "MonitorType"), 0u);
  RecordCopy copy(n);
  EXPECT_EQ(std::u16string(copy.node()->kind->GetWideText(copy.node(), "MonitorType")), u"Disk space");
}

TEST_F(ErrorTest, CatalogueTextIsReferencedOtherTextsCopied) {
  const char16_t* catalogue_text = UseFakeCatalogue();
  Error referenced(kErrorTestTag, 3, catalogue_text);
  // The text lies within the catalogue bounds, so the record keeps its address and takes no bytes
  // beyond the header. For the copied text below, the same field holds an offset into the record,
  // hence a value under its size.
  EXPECT_EQ(referenced.Node()->size, kErrorNodeHeaderSize);
  EXPECT_EQ(referenced.Node()->text, reinterpret_cast<std::uintptr_t>(catalogue_text));
  EXPECT_EQ(TextOf(referenced), u"Catalogue text.");

  std::u16string heap_copy(catalogue_text);
  Error copied(kErrorTestTag, 3, heap_copy.c_str());
  EXPECT_GT(copied.Node()->size, kErrorNodeHeaderSize);
  EXPECT_LT(copied.Node()->text, copied.Node()->size);
  // The new text has the same 15 characters, so the string can write it into the buffer it already
  // has; a record that had kept the pointer would now show it.
  heap_copy.assign(u"overwritten....");
  EXPECT_EQ(TextOf(copied), u"Catalogue text.");

  Error both(ErrorNode::CreateWithTexts(kErrorTestTag, 3, catalogue_text, catalogue_text));
  // The second text needs a reference of its own, which takes one pointer-sized slot after the
  // header even though no characters are copied.
  EXPECT_EQ(both.Node()->size, kErrorNodeHeaderSize + sizeof(std::uintptr_t));
  EXPECT_EQ(both.Node()->kind->GetWideText(both.Node(), "MonitorType"), catalogue_text);
}

TEST_F(ErrorTest, CopiesShareAndAssignmentIsSafe) {
  Error a(kErrorTestTag, 5);
  Error b = a;
  EXPECT_EQ(a.Node(), b.Node());
  EXPECT_EQ(a.Node()->count.load(), 2u);
  b = b;
  EXPECT_EQ(a.Node()->count.load(), 2u);
  // A move hands over b's reference, so the count stays at 2 where a copy would make it 3.
  Error moved = std::move(b);
  EXPECT_EQ(a.Node()->count.load(), 2u);
  moved = Error();
  EXPECT_EQ(a.Node()->count.load(), 1u);
  // Assigning one's own cause keeps the cause alive through the release.
  a.SetCause(Error(kErrorTestTag, 6));
  a = a.GetCause();
  EXPECT_EQ(a.GetCode(), 6u);
  EXPECT_EQ(a.Node()->count.load(), 1u);
}

TEST_F(ErrorTest, SetCauseOnSharedErrorCopiesTheFirstRecord) {
  Error first(kErrorTestTag, 1, u"first");
  first.SetCause(Error(kErrorTestTag, 2));
  Error other = first;
  // Two handles share record 1 here, so the new cause goes into a copy of it. Changing it in place
  // would also give `other` cause 3.
  first.SetCause(Error(kErrorTestTag, 3));
  EXPECT_NE(first.Node(), other.Node());
  EXPECT_EQ(TextOf(first), u"first");
  EXPECT_EQ(first.GetCause().GetCode(), 3u);
  EXPECT_EQ(other.GetCause().GetCode(), 2u);
  EXPECT_EQ(first.Node()->count.load(), 1u);
  EXPECT_EQ(other.Node()->count.load(), 1u);
}

TEST_F(ErrorTest, SetCauseReplacesAndReleasesTheOldCause) {
  Error old_cause(kErrorTestTag, 2);
  Error e(kErrorTestTag, 1);
  e.SetCause(old_cause);
  EXPECT_EQ(old_cause.Node()->count.load(), 2u);
  e.SetCause(Error(kErrorTestTag, 3));
  EXPECT_EQ(old_cause.Node()->count.load(), 1u);
  EXPECT_FALSE(e.Find(2));
  EXPECT_EQ(e.GetCause().GetCode(), 3u);
  EXPECT_FALSE(e.GetCause().GetCause());
}

TEST_F(ErrorTest, SetCauseOnEmptyErrorAdoptsTheCause) {
  Error e;
  Error cause(kErrorTestTag, 4);
  // There is no record to attach a cause to, so the handle takes the cause itself as its error and
  // shares it with `cause`.
  e.SetCause(cause);
  EXPECT_EQ(e.Node(), cause.Node());
  EXPECT_EQ(cause.Node()->count.load(), 2u);
}

TEST_F(ErrorTest, CauseFunctionsStoreSystemValues) {
  struct Case {
    const char* name;
    void (Error::*add)(std::int32_t);
    std::int32_t argument;
    std::uint32_t stored;
    LineTag tag;
  };
  // Win32 values above 0 keep their low 16 bits under 0x80070000, so 0x12345 becomes 0x80072345.
  // Zero and negative values are stored unchanged, -3 as 0xFFFFFFFD. The tags are fixed per
  // function and do not come from the caller.
  const Case cases[] = {
      {"win32 5", &Error::AddWin32Cause, 5, 0x80070005u, 0xBD28FDBD64EDB8C4},
      {"win32 0x12345", &Error::AddWin32Cause, 0x12345, 0x80072345u, 0xBD28FDBD64EDB8C4},
      {"win32 0", &Error::AddWin32Cause, 0, 0u, 0xBD28FDBD64EDB8C4},
      {"win32 negative", &Error::AddWin32Cause, -3, 0xFFFFFFFDu, 0xBD28FDBD64EDB8C4},
      {"hresult", &Error::AddHResultCause, static_cast<std::int32_t>(0x80004005u), 0x80004005u,
       0xBD28FDBD64EDB8C9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e(kErrorTestTag, 1);
    (e.*c.add)(c.argument);
    Error cause = e.GetCause();
    const ErrorNode* n = cause.Node();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->code, kErrorSystemCode);
    // In a system record the size field holds the system value, not a byte count, so code that
    // handles records by size has to tell this kind apart first.
    EXPECT_EQ(n->size, c.stored);
    EXPECT_EQ(n->line_tag(), c.tag);
    EXPECT_STREQ(n->kind->PropertyNames(n), "code");
    EXPECT_EQ(n->kind->GetNumber(n, "code"), c.stored);
    EXPECT_EQ(n->kind->GetNumber(n, "Code"), 0u);
    // The clone of a system record keeps its value.
    ErrorNode* clone = n->kind->Clone(n);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->size, c.stored);
    Error held(clone);
    // `held` takes a count of its own, so the one the clone was returned with is dropped here;
    // `held` then frees the clone.
    ReleaseErrorChain(clone);
  }
  Error nt(kErrorTestTag, 1);
  nt.AddNtStatusCause(0xC0000022u);
  // An NT status is stored with bit 28 set: 0xC0000022 | 0x10000000 = 0xD0000022.
  EXPECT_EQ(nt.GetCause().Node()->size, 0xD0000022u);
  EXPECT_EQ(nt.GetCause().Node()->line_tag(), 0xBD28FDBD64EDB8CEu);
}

TEST_F(ErrorTest, SystemTextLosesLineEndAndSingleLineFullStop) {
  struct Case {
    std::uint32_t value;
    std::u16string text;
  };
  // The one-line message loses its final full stop, while the two-line message for 32 keeps both
  // of its stops. 5 and 0x80070005 lead to the same message, and a value with no message gives an
  // empty text.
  const Case cases[] = {
      {5, u"Access to the object was refused"},
      {0x80070005u, u"Access to the object was refused"},
      {32, u"The file is being used by another process.\nClose the other program and try again."},
      {0x2FFFFFFu, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Error e(ErrorNode::CreateSystem(kErrorTestTag, c.value));
    EXPECT_EQ(TextOf(e), c.text);
  }
}

TEST_F(ErrorTest, FindReturnsTheMatchingRecordWithItsCauses) {
  Error third(kErrorTestTag, 3);
  Error second(kErrorTestTag, 2);
  second.SetCause(third);
  Error first(kErrorTestTag, 1);
  first.SetCause(second);
  Error found = first.Find(2);
  EXPECT_EQ(found.Node(), second.Node());
  EXPECT_EQ(found.GetCause().Node(), third.Node());
  EXPECT_EQ(first.Find(1).Node(), first.Node());
  // The whole code has to match: 0x10002 shares the number 2 but has another module.
  EXPECT_FALSE(first.Find(MakeErrorCode(1, 2)));
  EXPECT_FALSE(Error().Find(0));
}

// A kind of the tests' own, made the way other files add kinds: it counts
// how many of its records are freed and keeps a number inline.
int freed_records = 0;
// Runs as a record's last count goes. It must pass the memory on to FreeErrorNodeMemory, since
// this function stands in the kind's table where that one would otherwise be.
void CountingFree(ErrorNode* node) {
  ++freed_records;
  FreeErrorNodeMemory(node);
}
std::uint64_t CountingNumber(const ErrorNode* node, const char* name) {
  return std::strcmp(name, "Value") == 0 ? *node->InlineAt<std::uint64_t>(kErrorNodeHeaderSize) : 0;
}
const char16_t* CountingWide(const ErrorNode* node, const char* name) {
  if (std::strcmp(name, "Path") != 0) return nullptr;
  return static_cast<const char16_t*>(node->Resolve(*node->InlineAt<std::uintptr_t>(kErrorNodeHeaderSize + 8)));
}
void CountingDescribe(std::u16string& text, const ErrorNode* node) {
  const void* t = node->Resolve(node->text);
  text = t != nullptr ? static_cast<const char16_t*>(t) : u"";
}
// The entries are, in order, free, clone, describe, number, narrow text, wide text and names.
// Copying the bytes is enough for a clone, because the inline texts are found by offset.
const ErrorKind kCountingKind = {
    CountingFree, CloneErrorNodeBytes, CountingDescribe, CountingNumber,
    [](const ErrorNode*, const char*) -> const char* { return nullptr; }, CountingWide,
    [](const ErrorNode*) { return "Value,Path"; }};

ErrorNode* MakeCounting(std::uint32_t code, std::uint64_t value = 0, const char16_t* path = nullptr) {
  // The 16 bytes hold the number and the path reference, 8 each. The texts follow, and the bytes
  // asked for here must cover what PlaceText writes below, or the texts would run past the record.
  ErrorNode* n = AllocateErrorNode(&kCountingKind, kErrorTestTag, code, 16 + ErrorInlineTextBytes(u"text") +
                                                                       ErrorInlineTextBytes(path));
  if (n == nullptr) return ErrorNode::OutOfMemory();
  *n->InlineAt<std::uint64_t>(kErrorNodeHeaderSize) = value;
  std::size_t offset = kErrorNodeHeaderSize + 16;
  n->text = n->PlaceText(&offset, u"text");
  *n->InlineAt<std::uintptr_t>(kErrorNodeHeaderSize + 8) = n->PlaceText(&offset, path);
  return n;
}

TEST_F(ErrorTest, KindsAddedElsewhereKeepTheirInlineData) {
  Error e(MakeCounting(9, 0x1234567890ULL, u"C:\\a path"));
  const ErrorNode* n = e.Node();
  EXPECT_EQ(n->kind->GetNumber(n, "Value"), 0x1234567890ULL);
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "Path")), u"C:\\a path");
  EXPECT_EQ(TextOf(e), u"text");
  // A shared record is cloned for a new cause; the clone keeps the data.
  Error other = e;
  e.SetCause(Error(kErrorTestTag, 1));
  ASSERT_NE(e.Node(), other.Node());
  EXPECT_EQ(e.Node()->kind->GetNumber(e.Node(), "Value"), 0x1234567890ULL);
  EXPECT_EQ(std::u16string(e.Node()->kind->GetWideText(e.Node(), "Path")), u"C:\\a path");
  EXPECT_EQ(TextOf(e), u"text");
}

TEST_F(ErrorTest, ReleasingFreesTheChainAsFarAsNobodyHoldsIt) {
  freed_records = 0;
  {
    Error head(MakeCounting(1));
    Error middle(MakeCounting(2));
    middle.SetCause(Error(MakeCounting(3)));
    head.SetCause(middle);
    middle = Error();
  }
  EXPECT_EQ(freed_records, 3);

  freed_records = 0;
  Error kept;
  {
    Error head(MakeCounting(1));
    Error middle(MakeCounting(2));
    middle.SetCause(Error(MakeCounting(3)));
    head.SetCause(middle);
    kept = middle;
  }
  // Release walks down from record 1 and stops at record 2, which `kept` still holds, so record 3
  // stays too.
  EXPECT_EQ(freed_records, 1);
  EXPECT_EQ(kept.GetCode(), 2u);
  EXPECT_EQ(kept.GetCause().GetCode(), 3u);
  kept = Error();
  EXPECT_EQ(freed_records, 3);
}

TEST_F(ErrorTest, OutOfMemoryReplacesEveryRecord) {
  ErrorNode* oom = ErrorNode::OutOfMemory();
  std::uint32_t count_before = oom->count.load();
  {
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, {.persistent = true});
    std::vector<Error> errors;
    // Three rounds of six ways to make a record give 18 handles on the one shared record, and
    // their counts must all be given back when the block ends.
    for (int round = 0; round < 3; ++round) {
      errors.emplace_back(kErrorTestTag, 1);
      errors.emplace_back(kErrorTestTag, 1, "narrow");
      errors.emplace_back(kErrorTestTag, 1, u"wide");
      errors.emplace_back(ErrorNode::CreateSystem(kErrorTestTag, 5));
      errors.emplace_back(ErrorNode::CreateWithTexts(kErrorTestTag, 1, u"a", u"b"));
      errors.emplace_back(MakeCounting(1));
    }
    for (const Error& e : errors) {
      EXPECT_EQ(e.Node(), oom);
      EXPECT_EQ(e.GetCode(), kErrorOutOfMemory);
      EXPECT_EQ(TextOf(e), u"");
    }
    // A cause cannot be attached either: the shared record would have to be
    // cloned. The error stays the out-of-memory error, without a cause.
    Error e = errors.front();
    e.AddWin32Cause(5);
    EXPECT_EQ(e.Node(), oom);
    EXPECT_FALSE(e.GetCause());
  }
  EXPECT_EQ(oom->count.load(), count_before);
  EXPECT_EQ(oom->code, kErrorOutOfMemory);

  // With memory back, a cause on the out-of-memory error makes a private copy.
  Error e(oom);
  e.AddWin32Cause(8);
  EXPECT_NE(e.Node(), oom);
  EXPECT_EQ(e.GetCode(), kErrorOutOfMemory);
  EXPECT_EQ(e.GetCause().Node()->size, 0x80070008u);
}

TEST_F(ErrorTest, FailedCloneLeavesTheErrorAsItWas) {
  Error e(kErrorTestTag, 1, u"text");
  e.SetCause(Error(kErrorTestTag, 2));
  Error other = e;
  // Made before the fault is set, so that the allocation which fails is the one for the clone.
  Error cause(kErrorTestTag, 3);
  {
    platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY);
    e.SetCause(cause);
  }
  EXPECT_EQ(e.Node(), other.Node());
  EXPECT_EQ(e.GetCause().GetCode(), 2u);
  EXPECT_EQ(cause.Node()->count.load(), 1u);
}

}  // namespace
}  // namespace Common
