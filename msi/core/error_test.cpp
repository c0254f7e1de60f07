// Msi::Error and Msi::DbError: catching, identity, and the last-error text.
#include "msi/core/error.h"

#include <gtest/gtest.h>

#include "msi/core/msi_text.h"
#include "platform/msi/msi.h"
#include "platform/testing/platform_test.h"

namespace {

// Checks the texts DbError builds from the thread's last-error record, the identity and catch
// order of the error types, and the link to a cause. The record is per-thread state that outlives
// a test, so SetUp takes and closes any left over. FailAnOpen then puts a fresh one in place where
// a case needs it.
class MsiErrorTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    MsiCloseHandle(MsiGetLastErrorRecord());  // start with none
  }
  // Leaves a last-error record on this thread, as a failing open does.
  static void FailAnOpen() {
    MSIHANDLE db = 0;
    ASSERT_NE(MsiOpenDatabaseW(u"C:\\missing.msi", MSIDBOPEN_READONLY, &db), 0u);
  }
  static std::u16string Text(const Common::Error& e) {
    std::u16string text;
    e.GetText(text);
    return text;
  }
};

TEST_F(MsiErrorTest, TextOfTheLastErrorRecord) {
  const std::u16string record_text = u"1: 2203 2: C:\\missing.msi 3: C:\\missing.msi 4: 110 ";
  const std::u16string detail = Msi::FormatSystemMessage(110);
  struct Case {
    const char* name;
    bool record;
    bool with_detail;
    std::u16string expected;
  };
  // The four combinations of record and detail. The first two rely on no record being left behind,
  // so they run before the cases that call FailAnOpen.
  const Case cases[] = {
      {"no record, no detail", false, false, u""},
      {"no record drops the detail too", false, true, u""},
      {"record alone", true, false, record_text},
      {"detail, separator, record", true, true, detail + u"\nError detailes: " + record_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record) FailAnOpen();
    Msi::DbError e = c.with_detail ? Msi::DbError(0x82848B4A, 0x152CC837, 1111, detail)
                                   : Msi::DbError(0x82848B4A, 0x152CC837, 1111);
    EXPECT_EQ(Text(e), c.expected);
    // Zero in the cases with a record shows that making the error consumed it, so a later error
    // cannot pick up the same text.
    EXPECT_EQ(MsiGetLastErrorRecord(), 0u);  // the error took it
  }
}

TEST_F(MsiErrorTest, RecordThatFormatsEmptyGivesTheDetailAlone) {
  // A record with no fields and no template formats to an empty text.
  MSIHANDLE empty = MsiCreateRecord(0);
  platform::msi::SetLastErrorRecordForTesting(empty);
  MsiCloseHandle(empty);
  // Uses the constructor with the whole tag as one literal, where the other DbErrors here pass two
  // halves.
  Msi::DbError e(0x82848B4A152CC84A, 1112, u"The detail.");
  EXPECT_EQ(Text(e), u"The detail.");
}

TEST_F(MsiErrorTest, IdentityAndCatching) {
  // The low half comes first in the arguments but last in the printed tag, as the next check
  // shows.
  Msi::DbError db(0x152CC837u, 0x82848B4Au, 1111);
  EXPECT_EQ(db.Node()->line_tag(), 0x82848B4A152CC837u);
  EXPECT_EQ(db.GetCode(), Common::MakeErrorCode(0, 1111));
  Msi::Error plain(0x393E5A02u, 0x9FA539F5u, 2, u"gone");
  EXPECT_EQ(Text(plain), u"gone");

  // Returns the number of the first handler that matches. The handlers run from most derived to
  // base, since a base handler placed first would take the derived errors too.
  auto caught_as = [](auto thrower) {
    int which = 0;
    try {
      thrower();
    } catch (const Msi::DbError&) {
      which = 1;
    } catch (const Msi::Error&) {
      which = 2;
    } catch (const Common::Error&) {
      which = 3;
    }
    return which;
  };
  EXPECT_EQ(caught_as([&] { throw db; }), 1);
  EXPECT_EQ(caught_as([&] { throw plain; }), 2);
  try {
    throw db;
  } catch (const Msi::Error& e) {
    // Module 0 adds nothing to the code, so it compares equal to the bare 1111.
    EXPECT_EQ(e.GetCode(), 1111u);  // an Msi::Error handler takes a DbError
  }
  try {
    throw plain;
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 2u);
  }
}

TEST_F(MsiErrorTest, WrappedErrorKeepsItsCauseFirst) {
  Msi::DbError inner(0x152CC8C5u, 0x82848B4Au, 1121);
  Msi::DbError outer(0x152CC90Au, 0x82848B4Au, 1114);
  // The same step Msi::Wrap takes before it throws: the outer error keeps its own code 1114, and
  // the inner one stays readable with its code and line tag.
  outer.SetCause(inner);
  EXPECT_EQ(outer.GetCode(), 1114u);
  EXPECT_EQ(outer.GetCause().GetCode(), 1121u);
  EXPECT_EQ(outer.GetCause().Node()->line_tag(), 0x82848B4A152CC8C5u);
}

}  // namespace
