// The split of a report into parts of at most 80 blocks of 64 KiB, their
// names, and the end of the upload at the first failed part.
#include "report/sender/report_upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/file_object.h"
#include "platform/testing/platform_test.h"

namespace {

class RecordingUploader : public NorvaleInstaller::Uploader {
 public:
  Common::Error& Upload(Common::Error* result, const std::string& url, const NorvaleInstaller::UploadCredentials&,
                        Common::MemoryFile* source, bool) override {
    names.push_back(url);
    sizes.push_back(source->size() - source->tell(0));
    *result = static_cast<int>(names.size()) == fail_at ? MakeFileError(0x1B2C3D4E00000001, file_error::kWrite)
                                                        : Common::Error();
    return *result;
  }
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  int fail_at = 0;
};

class ReportUploadTest : public platform::testing::PlatformTest {};

TEST_F(ReportUploadTest, PartsOfAtMostEightyBlocks) {
  struct Case {
    std::uint64_t size;
    std::uint64_t start;
    std::vector<std::uint64_t> parts;
  };
  const Case cases[] = {
      {5242880, 0, {5242880, 0}},  // the split ends only after a short read
      {5242881, 0, {5242880, 1}},
      {65536 * 3, 0, {65536 * 3}},
      {12 << 20, 0, {5242880, 5242880, 2097152}},
      {100, 40, {60}},  // from the source's position on
      {0, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Common::MemoryFileImpl source;
    std::vector<std::uint8_t> bytes(c.size, 7);
    WriteExact(&source, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    source.seek(static_cast<std::int64_t>(c.start));
    RecordingUploader inner;
    NorvaleInstaller::SplitReportFileUploader split(&inner);
    Common::Error result;
    split.Upload(&result, "https://reports.example.com/r/GUID", {}, &source, false);
    EXPECT_FALSE(result);
    EXPECT_EQ(inner.sizes, c.parts);
    for (std::size_t i = 0; i < inner.names.size(); ++i) {
      EXPECT_EQ(inner.names[i], "https://reports.example.com/r/GUID-" + std::to_string(i + 1) + ".zip");
    }
  }
}

TEST_F(ReportUploadTest, AFailedPartEndsTheUpload) {
  Common::MemoryFileImpl source;
  std::vector<std::uint8_t> bytes(12 << 20, 1);
  WriteExact(&source, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  source.seek(0);
  RecordingUploader inner;
  inner.fail_at = 2;
  NorvaleInstaller::SplitReportFileUploader split(&inner);
  Common::Error result;
  split.Upload(&result, "u", {}, &source, false);
  EXPECT_EQ(result.GetCode(), file_error::kWrite);
  EXPECT_EQ(inner.names.size(), 2u);
}

}  // namespace
