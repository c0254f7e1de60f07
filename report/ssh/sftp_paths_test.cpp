// Remote path joining, entry kinds from attributes, and the errors of SFTP
// statuses.
#include <gtest/gtest.h>

#include <string>

#include "fs/file_object.h"
#include "fs/i_dir.h"
#include "report/ssh/sftp_connection.h"
#include "report/ssh/sftp_directory.h"

namespace {

TEST(SftpPathsTest, JoinPath) {
  struct Case {
    std::u16string directory, name, joined;
  };
  const Case cases[] = {
      {u"/data/u/", u"report.zip", u"/data/u/report.zip"},
      {u"/data/u/", u"/upload/report.zip", u"/upload/report.zip"},
      {u"/data/u/", u"a/../b.zip", u"/data/u/b.zip"},
      {u"/data/u/", u"", u"/data/u"},
      {u"/data/u/", u".", u"/data/u"},
      {u"/data/u/", u"./x//y/", u"/data/u/x/y"},
      {u"/data/u/", u"../../../..", u"/"},
      {u"/", u"x", u"/x"},
      {u"/", u"", u"/"},
      {u"/", u"..", u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory.begin(), c.directory.end()) + " + " + std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(SSH::JoinPath(c.directory, c.name), c.joined);
  }
}

TEST(SftpPathsTest, EntryKindFromTypeOrPermissionBits) {
  struct Case {
    std::uint8_t type;
    std::uint32_t permissions;
    std::uint32_t kind;
  };
  const Case cases[] = {
      {2, 0, entry_kind::kDirectory},        {3, 0, entry_kind::kSymbolicLink},
      {6, 0, entry_kind::kSocket},           {7, 0, entry_kind::kCharacterDevice},
      {8, 0, entry_kind::kBlockDevice},      {9, 0, entry_kind::kFifo},
      {1, 040755, entry_kind::kRegularFile}, {4, 0, entry_kind::kRegularFile},
      // No type (version 3) or "unknown": the file-type bits decide.
      {0, 040755, entry_kind::kDirectory},   {5, 0120777, entry_kind::kSymbolicLink},
      {0, 0140755, entry_kind::kSocket},     {0, 020644, entry_kind::kCharacterDevice},
      {0, 060644, entry_kind::kBlockDevice}, {0, 010644, entry_kind::kFifo},
      {0, 0100644, entry_kind::kRegularFile}, {0, 0, entry_kind::kRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.permissions));
    SSH::SftpAttributes attributes;
    attributes.type = c.type;
    attributes.permissions = c.permissions;
    EXPECT_EQ(SSH::EntryKind(attributes), c.kind);
  }
}

TEST(SftpPathsTest, StatusErrors) {
  struct Case {
    std::int32_t status;
    std::uint32_t code;
    bool numbered;
  };
  const Case cases[] = {
      {0, 0, false},
      {1, file_error::kEnd, false},
      {2, file_error::kFileNotFound, false},
      {3, file_error::kAccessDenied, false},
      {4, file_error::kDelete, true},
      {8, file_error::kNotSupported, false},
      {11, file_error::kAlreadyExists, false},
      {12, file_error::kReadOnly, false},
      {13, file_error::kDriveNotReady, false},
      {14, file_error::kDiskFull, false},
      {15, file_error::kDiskFull, false},
      {-1, file_error::kDelete, true},
      {31, file_error::kDelete, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Common::Error error = SSH::MakeStatusError(c.status, file_error::kDelete, 0x1234567800000001);
    EXPECT_EQ(error.GetCode(), c.code);
    if (!c.numbered) continue;
    const Common::ErrorNode* node = error.Node();
    EXPECT_EQ(node->line_tag(), 0x1234567800000001u);
    EXPECT_EQ(node->kind->GetNumber(node, "ErrorCode"), static_cast<std::uint32_t>(c.status));
    EXPECT_STREQ(node->kind->PropertyNames(node), "ErrorCode,$module");
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"");
  }
}

}  // namespace
