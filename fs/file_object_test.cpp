// Tests of the file interfaces' disciplines, exact reads and writes, and request codes.
#include "fs/file_object.h"

#include <gtest/gtest.h>

#include "fs/fs_test_support.h"
#include "fs/i_file.h"
#include "fs/memory_file.h"

namespace {

using fs_testing::TextOf;

// The tests drive the shared file operations through `memory_file` and then look at the error
// slot, the position and the stored bytes. Errors are planted with set_error or provoked by short
// data, a size limit or a failing read, to show which operations keep a pending error and which
// replace it. Two further tests compare the request codes and the module-4 texts with literal
// tables, so a changed constant or text shows up here.
constexpr Common::LineTag kTag = 0xCFB0BE2C00000001;

class FileObjectTest : public fs_testing::FsTest {};

TEST_F(FileObjectTest, PendingErrorStopsReadsAndWritesButNotPositioning) {
  memory_file file({1, 2, 3, 4, 5});
  file.set_error(Common::Error(kTag, file_error::kRead));
  // Comparing the node pointer later is stricter than comparing codes: it shows that the same
  // error stayed, not an equal one put in its place.
  const Common::ErrorNode* pending = file.error().Node();
  std::uint8_t buffer[4] = {9, 9, 9, 9};
  // The odd start values tell two effects apart: the stopped read sets the count to 0 but leaves
  // the 9s in the buffer.
  std::uint32_t count = 77;
  file.read(buffer, 4, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer[0], 9);
  file.write(buffer, 4, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.data().size(), 5u);
  EXPECT_EQ(file.seek(3), 3u);
  EXPECT_EQ(file.tell(0), 3u);
  // One before the end of five bytes is position 4.
  EXPECT_EQ(file.seek_end(-1), 4u);
  EXPECT_EQ(file.error().Node(), pending);
  // A failing positioning replaces the pending error with code 5.
  EXPECT_EQ(file.seek(-1), 0u);
  EXPECT_EQ(file.error().GetCode(), file_error::kSeek);
}

TEST_F(FileObjectTest, SizeAndRewindComeFromThePositioningSlots) {
  memory_file file({1, 2, 3, 4, 5, 6});
  file.seek(2);
  // Asking for the size must leave the position at 2, which the next line checks.
  EXPECT_EQ(file.size(), 6u);
  EXPECT_EQ(file.tell(0), 2u);
  file.rewind();
  EXPECT_EQ(file.tell(0), 0u);
}

TEST_F(FileObjectTest, ReadExactMarksShortDataAsEndOfFile) {
  memory_file file({1, 2, 3});
  std::uint8_t buffer[8];
  file.read_exact(buffer, 2);
  EXPECT_FALSE(file.error_pending());
  // Two of the three bytes are used up, so a request for four finds one and ends in kEnd.
  file.read_exact(buffer, 4);
  EXPECT_EQ(file.error().GetCode(), file_error::kEnd);
  EXPECT_EQ(TextOf(file.error()), u"The end of the file has been reached.");
  EXPECT_TRUE(file.ok_or_end());
  // read_exact must not overwrite an error that was there before it.
  memory_file failing({1, 2, 3});
  failing.fail_reads_at(1);
  failing.read_exact(buffer, 2);
  // If kEnd replaced kRead here, ok_or_end() would report a failed read as a normal end.
  EXPECT_EQ(failing.error().GetCode(), file_error::kRead);
  EXPECT_FALSE(failing.ok_or_end());
}

TEST_F(FileObjectTest, WriteExactMarksAShortWriteAsDiskFull) {
  // The limit of 3 bytes leaves room for one after the first write, so the second stores one of
  // its two bytes and is short.
  memory_file file({}, 3);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  WriteExact(&file, bytes, 2);
  EXPECT_FALSE(file.error_pending());
  WriteExact(&file, bytes, 2);
  EXPECT_EQ(file.error().GetCode(), file_error::kDiskFull);
  EXPECT_EQ(TextOf(file.error()), u"The disk is full.");
  EXPECT_EQ(file.data().size(), 3u);
  // Holding this copy keeps the first node alive, so an equal pointer below cannot be a new node
  // at a reused address.
  Common::Error first = file.error();
  WriteExact(&file, bytes, 2);
  EXPECT_EQ(file.error().Node(), first.Node());
}

TEST_F(FileObjectTest, TakeErrorLeavesNoError) {
  memory_file file;
  file.set_error(Common::Error(kTag, file_error::kWrite));
  Common::Error taken = file.TakeError();
  EXPECT_EQ(taken.GetCode(), file_error::kWrite);
  EXPECT_FALSE(file.error_pending());
  EXPECT_TRUE(file.ok_or_end());
  // A second take finds the slot already emptied and gives an error that tests false.
  EXPECT_FALSE(file.TakeError());
}

TEST_F(FileObjectTest, FileDefaultsAnswerNotSupportedOnlyWithoutPendingError) {
  struct Case {
    const char* name;
    void (*call)(memory_file&);
  };
  // ZZZZ is none of the codes in `request`, so no handler should know it.
  std::uint32_t request[4] = {RequestCode("ZZZZ"), 0, 0, 0};
  // Static, because the lambdas must convert to plain function pointers and therefore cannot
  // capture a local.
  static void* record;
  record = request;
  const Case cases[] = {
      {"control", [](memory_file& f) { f.control(record); }},
      {"unlock", [](memory_file& f) { f.unlock(0, 1); }},
      {"lock_shared", [](memory_file& f) { f.lock_shared(0, 1, true); }},
      {"lock_exclusive", [](memory_file& f) { f.lock_exclusive(0, 1, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_file clean;
    c.call(clean);
    EXPECT_EQ(clean.error().GetCode(), file_error::kNotSupported);
    EXPECT_EQ(TextOf(clean.error()), u"The operation is not supported.");
    // The second half repeats the call with kRead pending, which has to survive it.
    memory_file pending;
    pending.set_error(Common::Error(kTag, file_error::kRead));
    c.call(pending);
    EXPECT_EQ(pending.error().GetCode(), file_error::kRead);
  }
}

TEST(RequestCodeTest, FourLettersReadAsLittleEndian) {
  struct Case {
    std::uint32_t code;
    std::uint32_t value;
  };
  // The first letter lands in the lowest byte: G, S, E, C are 0x47, 0x53, 0x45, 0x43, which gives
  // 0x43455347.
  const Case cases[] = {
      {request::kGSEC, 0x43455347}, {request::kWIOC, 0x434F4957}, {request::kSPHI, 0x49485053},
      {request::kALCM, 0x4D434C41}, {request::kSFTM, 0x4D544653}, {request::kCMPR, 0x52504D43},
      {request::kSDAT, 0x54414453}, {request::kSPWD, 0x44575053}, {request::kGSYP, 0x50595347},
      {request::kNCDR, 0x5244434E}, {request::kSTME, 0x454D5453}, {request::kFREI, 0x49455246},
      {request::kUSNJ, 0x4A4E5355}, {request::kSSFN, 0x4E465353}, {request::kPDRN, 0x4E524450},
      {request::kBKUP, 0x50554B42}, {request::kRSTR, 0x52545352}, {request::kSRSQ, 0x51535253},
      {request::kCRPT, 0x54505243}, {request::kGFST, 0x54534647}, {request::kGRSQ, 0x51535247},
      {request::kGVIN, 0x4E495647}, {request::kRSOV, 0x564F5352},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.value);
  // A record starts with the letters as plain bytes; read in native order on a little-endian
  // machine they equal the constant.
  const char bytes[4] = {'G', 'S', 'E', 'C'};
  EXPECT_EQ(RequestCodeOf(bytes), request::kGSEC);
}

TEST_F(FileObjectTest, EveryModuleFourCodeHasItsText) {
  struct Case {
    std::uint32_t code;
    const char16_t* text;
  };
  const Case cases[] = {
      {file_error::kRead, u"Error occurred while reading the file."},
      {file_error::kNoMemory, u"Not enough memory to complete the operation."},
      {file_error::kAlreadyExists, u"The file (folder) already exists."},
      {file_error::kPathNotFound, u"The specified file path does not exist."},
      {file_error::kUsnRangeMissing, u"USN journal does not have requested data."},
      {file_error::kCanceled, u"Canceled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_NE(FileErrorText(c.code), nullptr);
    EXPECT_EQ(std::u16string(FileErrorText(c.code)), c.text);
    EXPECT_EQ(TextOf(MakeFileError(kTag, c.code)), c.text);
  }
  // These are the numbers behind the constants in `file_error`, gaps left out; a new constant has
  // to be added by hand.
  for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u,
                          19u, 20u, 21u, 22u, 23u, 25u, 26u, 35u, 36u, 38u, 42u, 43u, 45u}) {
    EXPECT_NE(FileErrorText(Common::MakeErrorCode(4, n)), nullptr) << n;
  }
  // 24 lies in the gap between kLockConflict (23) and kBackup (25), so it must have no text.
  EXPECT_EQ(FileErrorText(Common::MakeErrorCode(4, 24)), nullptr);
}

}  // namespace
