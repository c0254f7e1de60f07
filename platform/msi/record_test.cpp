// Records: field kinds, the buffer rules, streams and formatting without a session.
#include "platform/msi/record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/fault.h"
#include "platform/msi/msi.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/handle_table.h"

namespace {

// Exercises the record calls through their public functions on a fresh three-field record that
// SetUp creates and TearDown closes. The tests set fields, read them back in several ways and
// check the error each misuse gives. Record fields carry over from one step to the next within a
// test, so the order of the statements matters there.
class RecordTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    record_ = MsiCreateRecord(3);
    ASSERT_NE(record_, 0u);
  }
  void TearDown() override {
    // The handle is closed before the base class takes down the environment it was created in.
    MsiCloseHandle(record_);
    PlatformTest::TearDown();
  }
  MSIHANDLE record_ = 0;
};

TEST_F(RecordTest, StringBufferRules) {
  ASSERT_EQ(MsiRecordSetStringW(record_, 1, u"Widget"), ERROR_SUCCESS);
  platform::testing::ExpectInstallerBufferRules(u"Widget", [&](char16_t* buffer, DWORD* size) {
    return MsiRecordGetStringW(record_, 1, buffer, size);
  });
}

// Follows one record through integer, number-like text and other text, then through the ways a
// field becomes null.
TEST_F(RecordTest, FieldKinds) {
  ASSERT_EQ(MsiRecordSetInteger(record_, 1, -42), ERROR_SUCCESS);
  ASSERT_EQ(MsiRecordSetStringW(record_, 2, u"12"), ERROR_SUCCESS);
  ASSERT_EQ(MsiRecordSetStringW(record_, 3, u"1a"), ERROR_SUCCESS);

  EXPECT_EQ(MsiRecordGetInteger(record_, 1), -42);
  EXPECT_EQ(MsiRecordDataSize(record_, 1), 4u);  // an integer's size, not its text's
  char16_t text[16];
  DWORD size = 16;
  EXPECT_EQ(MsiRecordGetStringW(record_, 1, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"-42");

  // Field 2 was set as text, so its value is parsed on reading and its size is two characters, not
  // the four bytes of an integer.
  EXPECT_EQ(MsiRecordGetInteger(record_, 2), 12);
  EXPECT_EQ(MsiRecordDataSize(record_, 2), 2u);
  EXPECT_EQ(MsiRecordGetInteger(record_, 3), MSI_NULL_INTEGER);

  // An empty text and MSI_NULL_INTEGER both make a null field.
  ASSERT_EQ(MsiRecordSetStringW(record_, 2, u""), ERROR_SUCCESS);
  EXPECT_TRUE(MsiRecordIsNull(record_, 2));
  ASSERT_EQ(MsiRecordSetInteger(record_, 1, MSI_NULL_INTEGER), ERROR_SUCCESS);
  EXPECT_TRUE(MsiRecordIsNull(record_, 1));
  EXPECT_EQ(MsiRecordDataSize(record_, 1), 0u);

  // Past the last field: null, empty and not settable.
  EXPECT_TRUE(MsiRecordIsNull(record_, 4));
  size = 16;
  // The size goes in as 16 and comes back as 0, which shows that the call wrote it.
  EXPECT_EQ(MsiRecordGetStringW(record_, 4, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(MsiRecordSetStringW(record_, 4, u"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiRecordSetInteger(record_, 4, 1), ERROR_INVALID_PARAMETER);

  // Field 3 still held "1a" until here, so finding it null proves the clearing; the count of 3
  // must survive it.
  EXPECT_EQ(MsiRecordClearData(record_), ERROR_SUCCESS);
  EXPECT_TRUE(MsiRecordIsNull(record_, 3));
  EXPECT_EQ(MsiRecordGetFieldCount(record_), 3u);
}

TEST_F(RecordTest, HandlesAreTheirOwnTable) {
  // One more than the largest permitted field count.
  EXPECT_EQ(MsiCreateRecord(65536), 0u);
  // A record with no numbered fields is valid and still has field 0.
  MSIHANDLE other = MsiCreateRecord(0);
  ASSERT_NE(other, 0u);
  EXPECT_EQ(MsiRecordGetFieldCount(other), 0u);
  // A record handle is no kernel handle, and closes once.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(other))));
  EXPECT_EQ(MsiCloseHandle(other), ERROR_SUCCESS);
  EXPECT_EQ(MsiCloseHandle(other), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiCloseHandle(0), ERROR_SUCCESS);

  // The closed handle now shows how each function reports a bad one: a count of -1, an error code,
  // the null integer or FALSE.
  EXPECT_EQ(MsiRecordGetFieldCount(other), static_cast<UINT>(-1));
  EXPECT_EQ(MsiRecordSetStringW(other, 1, u"x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiRecordSetInteger(other, 1, 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiRecordGetInteger(other, 1), MSI_NULL_INTEGER);
  DWORD size = 0;
  EXPECT_EQ(MsiRecordGetStringW(other, 1, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiRecordReadStream(other, 1, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiRecordClearData(other), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(MsiRecordIsNull(other, 1));
}

TEST_F(RecordTest, StreamsReadInChunksAndRewind) {
  // The host path under drive_c is the same file that the test opens as C:\data\blob.bin.
  WriteHostFile(root() + "/drive_c/data/blob.bin", "0123456789abcdefXYZ");  // 19 bytes
  ASSERT_EQ(MsiRecordSetStreamW(record_, 2, u"C:\\data\\blob.bin"), ERROR_SUCCESS);
  EXPECT_EQ(MsiRecordDataSize(record_, 2), 19u);
  DWORD size = 0;
  EXPECT_EQ(MsiRecordReadStream(record_, 2, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 19u);

  std::string read;
  // The reads return 8, 8 and 3 bytes; the short third one ends the loop. A length that is a
  // multiple of 8 would end it with a read of 0 bytes instead.
  for (;;) {
    char chunk[8];
    size = sizeof chunk;
    ASSERT_EQ(MsiRecordReadStream(record_, 2, chunk, &size), ERROR_SUCCESS);
    read.append(chunk, size);
    if (size < sizeof chunk) break;
  }
  EXPECT_EQ(read, "0123456789abcdefXYZ");

  ASSERT_EQ(MsiRecordSetStreamW(record_, 2, nullptr), ERROR_SUCCESS);  // rewinds
  // Getting the first four bytes again shows that the position went back to 0 and the data stayed
  // loaded.
  char head[4];
  size = sizeof head;
  ASSERT_EQ(MsiRecordReadStream(record_, 2, head, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(head, size), "0123");

  char16_t text[8];
  size = 8;
  // Field 2 holds a stream and field 1 a string, and each reader refuses the other's kind.
  EXPECT_EQ(MsiRecordGetStringW(record_, 2, text, &size), ERROR_INVALID_DATATYPE);
  ASSERT_EQ(MsiRecordSetStringW(record_, 1, u"text"), ERROR_SUCCESS);
  size = 4;
  EXPECT_EQ(MsiRecordReadStream(record_, 1, head, &size), ERROR_INVALID_DATATYPE);
  EXPECT_EQ(MsiRecordSetStreamW(record_, 1, nullptr), ERROR_INVALID_PARAMETER);  // no stream to rewind
  EXPECT_EQ(MsiRecordSetStreamW(record_, 0, u"C:\\data\\blob.bin"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiRecordSetStreamW(record_, 1, u"C:\\data\\missing.bin"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MsiRecordReadStream(record_, 2, head, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RecordTest, FormatsWithoutSession) {
  struct Case {
    const char* name;
    const char16_t* tmpl;  // null: no template
    std::u16string expected;
  };
  // Field 3 stays null, so the list without a template ends in two spaces: one after the colon and
  // one after the empty value. In the nested case the inside gives "5", and field 5 does not exist
  // in a record of three, so the result is empty.
  const Case cases[] = {
      {"fields by number", u"[1] costs [2].", u"Widget costs 5."},
      {"no template lists the fields", nullptr, u"1: Widget 2: 5 3:  "},
      {"escaped characters", u"[\\[]1[\\]]", u"[1]"},
      {"properties need a session", u"<[ProductName]>", u"<>"},
      {"a field past the last is empty", u"[9]|", u"|"},
      {"nested brackets resolve inside out", u"[[2]]", u""},
      {"an unclosed bracket stays", u"a [1", u"a [1"},
  };
  ASSERT_EQ(MsiRecordSetStringW(record_, 1, u"Widget"), ERROR_SUCCESS);
  ASSERT_EQ(MsiRecordSetInteger(record_, 2, 5), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting field 0 each time replaces the template of the previous case; a null one makes the
    // field null and so selects the built-in list.
    ASSERT_EQ(MsiRecordSetStringW(record_, 0, c.tmpl), ERROR_SUCCESS);
    DWORD size = 0;
    char16_t empty[1] = {u'#'};
    // A buffer with no room cannot hold even the terminator, so the call reports more data and
    // puts the length without terminator in size.
    ASSERT_EQ(MsiFormatRecordW(0, record_, empty, &size), ERROR_MORE_DATA);  // even for an empty text
    ASSERT_EQ(size, c.expected.size());
    // One extra unit leaves room for the terminator; the resize afterwards cuts the string to the
    // length the call reported.
    std::u16string out(size + 1, u'\0');
    DWORD room = size + 1;
    ASSERT_EQ(MsiFormatRecordW(0, record_, out.data(), &room), ERROR_SUCCESS);
    out.resize(room);
    EXPECT_EQ(out, c.expected);
  }
  DWORD size = 0;
  // With no buffer the call is a plain length query and succeeds.
  EXPECT_EQ(MsiFormatRecordW(0, record_, nullptr, &size), ERROR_SUCCESS);
  // Neither the install handle 7 nor the shifted record handle refers to anything this test
  // opened.
  EXPECT_EQ(MsiFormatRecordW(7, record_, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiFormatRecordW(0, record_ + 1000, nullptr, &size), ERROR_INVALID_HANDLE);
}

// The fault is used up by the first call: the second one succeeds while the ScopedFault is still
// alive.
TEST_F(RecordTest, InjectedFaultsReachTheCaller) {
  platform::ScopedFault f("MsiRecordSetStringW", ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiRecordSetStringW(record_, 1, u"x"), ERROR_FUNCTION_FAILED);
  EXPECT_EQ(MsiRecordSetStringW(record_, 1, u"x"), ERROR_SUCCESS);
}

}  // namespace
