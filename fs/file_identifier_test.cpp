// Tests of the standard identifier and its shared record.
#include "fs/file_identifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fs/fs_test_support.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// The tests build identifiers from a name, from bytes or from neither, and compare the pointers
// returned by name() to tell whether two identifiers use one record. Equal pointers mean a shared
// record; content is compared separately, as strings or with memcmp.
class IdentifierTest : public fs_testing::FsTest {};

TEST_F(IdentifierTest, KeepsANameAndOpaqueBytes) {
  // The zeros inside the array catch a copy that stops at a terminator: it would keep the 3 and
  // lose the 'x'.
  const unsigned char bytes[] = {3, 0, 'x', 0, 0};
  std::u16string name = u"folder";
  the_identifier id(name.c_str(), bytes, sizeof bytes);
  // Changing the source string after construction shows that the identifier keeps its own copy.
  name.assign(u"changed");
  EXPECT_EQ(std::u16string(id.name()), u"folder");
  ASSERT_NE(id.bytes(), nullptr);
  EXPECT_EQ(std::memcmp(id.bytes(), bytes, sizeof bytes), 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(id.bytes()) % 8, 0u);
}

TEST_F(IdentifierTest, ClonesShareOneRecordThatOutlivesTheOriginal) {
  auto original = std::make_unique<the_identifier>(u"entry");
  std::unique_ptr<file_identifier> copy(original->clone());
  auto* typed = static_cast<the_identifier*>(copy.get());
  EXPECT_EQ(typed->name(), original->name());
  // The name is read after the original is gone, so the clone must hold the record by itself.
  original.reset();
  EXPECT_EQ(std::u16string(typed->name()), u"entry");
}

TEST_F(IdentifierTest, EmptyIdentifiersShareTheStaticRecord) {
  the_identifier null_name(static_cast<const char16_t*>(nullptr));
  the_identifier empty(u"");
  EXPECT_EQ(std::u16string(null_name.name()), u"");
  EXPECT_EQ(null_name.name(), empty.name());
  EXPECT_EQ(null_name.bytes(), nullptr);
  // A name-less identifier with bytes has its own record.
  const unsigned char bytes[] = {'C', 0};
  the_identifier drive(static_cast<const char16_t*>(nullptr), bytes, sizeof bytes);
  EXPECT_NE(drive.name(), empty.name());
  EXPECT_EQ(std::u16string(drive.name()), u"");
  std::unique_ptr<file_identifier> copy(empty.clone());
  EXPECT_EQ(static_cast<the_identifier*>(copy.get())->name(), empty.name());
}

TEST_F(IdentifierTest, RecordThatCannotBeAllocatedIsTheEmptyOne) {
  the_identifier empty(u"");
  // With its allocation failing, the constructor falls back to the static empty record; the name
  // is lost, but the identifier stays usable.
  platform::ScopedFault fault("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY);
  the_identifier id(u"long name");
  EXPECT_EQ(id.name(), empty.name());
}

}  // namespace
