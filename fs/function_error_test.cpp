// Tests of the records naming the failing call and the Win32 file-error table.
#include "fs/function_error.h"

#include <gtest/gtest.h>

#include "fs/file_object.h"
#include "fs/fs_test_support.h"
#include "platform/base/fault.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::TextOf;

constexpr Common::LineTag kFunctionErrorTag = 0xCFB0BE2C00000201;

class FunctionErrorTest : public fs_testing::FsTest {};

// Each row pairs a Win32 error with its expected number in module 4. Several errors share one
// number: 5, 32 and 1326 all become 20.
TEST_F(FunctionErrorTest, Win32ErrorsMapToModuleFourCodes) {
  const std::uint32_t rows[][2] = {
      {1, 14}, {1005, 14}, {2, 17}, {3, 45}, {5, 20}, {32, 20}, {1326, 20}, {8, 6}, {18, 2}, {38, 2},
      {19, 12}, {21, 11}, {33, 23}, {39, 4}, {112, 4}, {67, 21}, {1203, 21}, {1231, 21}, {1232, 21},
      {123, 9}, {183, 19}, {1219, 19}, {1223, 15},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    // Code and text start as a caller's defaults, so a row that was not mapped would leave kOpen
    // and "default" behind and fail below.
    std::uint32_t code = file_error::kOpen;
    const char16_t* text = u"default";
    EXPECT_TRUE(MapWin32FileError(row[0], &code, &text));
    EXPECT_EQ(code, Common::MakeErrorCode(4, row[1]));
    // Compares pointers, not characters: the text handed back must be the catalogue's own string
    // for the new code.
    EXPECT_EQ(text, FileErrorText(code));
  }
  std::uint32_t code = file_error::kOpen;
  const char16_t* text = u"default";
  // Error 87 is not in the table, so the call returns false and both outputs must keep what the
  // caller put there.
  EXPECT_FALSE(MapWin32FileError(87, &code, &text));
  EXPECT_EQ(code, file_error::kOpen);
  EXPECT_EQ(std::u16string(text), u"default");
}

TEST_F(FunctionErrorTest, SharingViolationBecomesAccessDeniedWithTheWin32Cause) {
  // Must come directly before the call under test, which reads GetLastError() itself; another API
  // call in between could change the value.
  SetLastError(32);
  Common::Error e = MakeFunctionPathError(kFunctionErrorTag, "OpenFileW", u"C:\\data\\file.txt", file_error::kOpen,
                                          FileErrorText(file_error::kOpen));
  // Win32 error 32 maps to module-4 number 20, so the kOpen default passed in is replaced, and its
  // text with it.
  EXPECT_EQ(e.GetCode(), file_error::kAccessDenied);
  EXPECT_EQ(TextOf(e), u"Access to the file or folder is denied.");
  EXPECT_EQ(e.Node()->line_tag(), kFunctionErrorTag);
  const Common::ErrorNode* n = e.Node();
  EXPECT_STREQ(n->kind->PropertyNames(n), "function,path,$module");
  EXPECT_STREQ(n->kind->GetAnsiText(n, "function"), "OpenFileW");
  EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "path")), u"C:\\data\\file.txt");
  // "path" and "filename" are separate properties, so a path record answers null for the other
  // one.
  EXPECT_EQ(n->kind->GetWideText(n, "filename"), nullptr);
  Common::Error cause = e.GetCause();
  EXPECT_EQ(cause.GetCode(), Common::kErrorSystemCode);
  // The cause holds the Win32 error as an HRESULT: 32 is 0x20, which gives 0x80070020.
  EXPECT_EQ(cause.Node()->kind->GetNumber(cause.Node(), "code"), 0x80070020u);
}

TEST_F(FunctionErrorTest, UnknownWin32ErrorKeepsTheDefaults) {
  // Error 1117 has no file code, so the caller's code and its own text must come through
  // unchanged.
  SetLastError(1117);
  Common::Error e = MakeFunctionError(kFunctionErrorTag, "ReadFile", file_error::kRead, u"Reading failed here.");
  EXPECT_EQ(e.GetCode(), file_error::kRead);
  EXPECT_EQ(TextOf(e), u"Reading failed here.");
  EXPECT_STREQ(e.Node()->kind->PropertyNames(e.Node()), "function,$module");
  EXPECT_STREQ(e.Node()->kind->GetAnsiText(e.Node(), "function"), "ReadFile");
  // 1117 is 0x45D, hence 0x8007045D. The unmapped error is still kept as the cause, read here from
  // the node's size field.
  EXPECT_EQ(e.GetCause().Node()->size, 0x8007045Du);
}

TEST_F(FunctionErrorTest, RecordsCopyTheirTextsAndSurviveACopy) {
  std::u16string name = u"report.txt";
  Common::Error e(CreateFunctionFileNameErrorNode(kFunctionErrorTag, file_error::kCreate, u"Could not create.", "SHCreate",
                                                  name.c_str()));
  // Changes the caller's string after the record was made; a record that had kept only the pointer
  // could no longer show "report.txt".
  name.assign(u"overwritten");
  Common::Error other = e;
  e.SetCause(Common::Error(kFunctionErrorTag, 1));  // the shared record is cloned
  // Checks both handles, since the clone must carry every property over and the original must stay
  // as it was.
  for (const Common::Error* err : {&e, &other}) {
    const Common::ErrorNode* n = err->Node();
    EXPECT_STREQ(n->kind->PropertyNames(n), "function,filename,$module");
    EXPECT_EQ(std::u16string(n->kind->GetWideText(n, "filename")), u"report.txt");
    EXPECT_STREQ(n->kind->GetAnsiText(n, "function"), "SHCreate");
    EXPECT_EQ(TextOf(*err), u"Could not create.");
  }
}

TEST_F(FunctionErrorTest, CodeZeroAndOutOfMemory) {
  EXPECT_EQ(CreateFunctionErrorNode(kFunctionErrorTag, 0, u"x", "F"), nullptr);
  EXPECT_EQ(CreateFunctionPathErrorNode(kFunctionErrorTag, 0, u"x", "F", u"p"), nullptr);
  // The fault is persistent, so each HeapAlloc fails until the end of the test. Both creators must
  // then return the one out-of-memory record, compared by address.
  platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, {.persistent = true});
  EXPECT_EQ(CreateFunctionErrorNode(kFunctionErrorTag, file_error::kRead, u"x", "F"), Common::ErrorNode::OutOfMemory());
  EXPECT_EQ(CreateFunctionPathErrorNode(kFunctionErrorTag, file_error::kRead, u"x", "F", u"p"), Common::ErrorNode::OutOfMemory());
}

}  // namespace
