// Summary information read from msibuild's packages and written back, checked
// with msiinfo suminfo.
#include "platform/msi/summary_info.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/msi/msi.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

class SummaryInfoTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("s", {});
  }
  void TearDown() override {
    MsiCloseHandle(summary_);
    MsiCloseHandle(db_);
    MsiTest::TearDown();
  }
  void Open(LPCWSTR mode, UINT updates) {
    ASSERT_EQ(MsiOpenDatabaseW(path_.c_str(), mode, &db_), ERROR_SUCCESS);
    ASSERT_EQ(MsiGetSummaryInformationW(db_, nullptr, updates, &summary_), ERROR_SUCCESS);
  }
  std::u16string String(UINT pid) {
    UINT type = 0;
    DWORD size = 0;
    EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary_, pid, &type, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    if (type == VT_EMPTY) return u"<empty>";
    EXPECT_EQ(type, VT_LPSTR);
    std::u16string out(size + 1, u'\0');
    ++size;
    EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary_, pid, &type, nullptr, nullptr, out.data(), &size), ERROR_SUCCESS);
    out.resize(size);
    return out;
  }

  std::u16string path_;
  MSIHANDLE db_ = 0;
  MSIHANDLE summary_ = 0;
};

TEST_F(SummaryInfoTest, ReadsWhatMsibuildWrote) {
  Open(MSIDBOPEN_READONLY, 0);
  EXPECT_EQ(String(PID_SUBJECT), u"Test Package");
  EXPECT_EQ(String(PID_AUTHOR), u"Test Maker");
  EXPECT_EQ(String(PID_TEMPLATE), u"Intel;1033");
  EXPECT_EQ(String(PID_REVNUMBER), u"11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(String(PID_COMMENTS), u"<empty>");

  UINT type = 0;
  INT value = 0;
  ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary_, PID_PAGECOUNT, &type, &value, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(type, VT_I4);
  // A short buffer gets the sizing answer of every string function.
  char16_t small[4];
  DWORD size = 4;
  EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary_, PID_AUTHOR, &type, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::u16string(small), u"Tes");
  EXPECT_EQ(MsiSummaryInfoGetPropertyW(summary_, 40, &type, nullptr, nullptr, nullptr, nullptr),
            ERROR_UNKNOWN_PROPERTY);
}

TEST_F(SummaryInfoTest, WritesThroughPersistAndCommit) {
  Open(MSIDBOPEN_TRANSACT, 9);
  ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_SUBJECT, VT_LPSTR, 0, nullptr, u"Tool"), ERROR_SUCCESS);
  ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_KEYWORDS, VT_LPSTR, 0, nullptr, u"Maker,Install,MSI,Tool"),
            ERROR_SUCCESS);
  ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_CODEPAGE, VT_I2, 1252, nullptr, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_PAGECOUNT, VT_I4, 200, nullptr, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_WORDCOUNT, VT_I4, 4, nullptr, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(MsiSummaryInfoPersist(summary_), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseCommit(db_), ERROR_SUCCESS);

  std::string text = SummaryText("s");
  EXPECT_NE(text.find("Subject: Tool"), std::string::npos) << text;
  EXPECT_NE(text.find("Keywords: Maker,Install,MSI,Tool"), std::string::npos) << text;
  EXPECT_NE(text.find("Version: 200"), std::string::npos) << text;
  EXPECT_NE(text.find("Source: 4"), std::string::npos) << text;

  UINT type = 0;
  INT value = 0;
  ASSERT_EQ(MsiSummaryInfoGetPropertyW(summary_, PID_CODEPAGE, &type, &value, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(type, VT_I2);
  EXPECT_EQ(value, 1252);
}

// Opened by the file's path, with no database handle of the caller's: read,
// and with updates written to the file by the persist alone.
TEST_F(SummaryInfoTest, OpensByPath) {
  MSIHANDLE by_path = 0;
  ASSERT_EQ(MsiGetSummaryInformationW(0, path_.c_str(), 0, &by_path), ERROR_SUCCESS);
  std::swap(summary_, by_path);
  EXPECT_EQ(String(PID_AUTHOR), u"Test Maker");
  MsiCloseHandle(summary_);
  summary_ = 0;

  ASSERT_EQ(MsiGetSummaryInformationW(0, path_.c_str(), 2, &summary_), ERROR_SUCCESS);
  ASSERT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_SUBJECT, VT_LPSTR, 0, nullptr, u"By path"), ERROR_SUCCESS);
  EXPECT_NE(SummaryText("s").find("Subject: Test Package"), std::string::npos);  // not persisted yet
  ASSERT_EQ(MsiSummaryInfoPersist(summary_), ERROR_SUCCESS);
  std::string text = SummaryText("s");
  EXPECT_NE(text.find("Subject: By path"), std::string::npos) << text;
}

TEST_F(SummaryInfoTest, RefusesWhatWindowsRefuses) {
  Open(MSIDBOPEN_TRANSACT, 4);
  EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_CODEPAGE, VT_I4, 1252, nullptr, nullptr),
            ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_SUBJECT, VT_I4, 1, nullptr, nullptr), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary_, 25, VT_I4, 1, nullptr, nullptr), ERROR_UNKNOWN_PROPERTY);
  EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_SUBJECT, VT_LPSTR, 0, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary_, PID_CREATE_DTM, VT_FILETIME, 0, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiSummaryInfoSetPropertyW(db_, PID_SUBJECT, VT_LPSTR, 0, nullptr, u"x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiSummaryInfoPersist(db_), ERROR_INVALID_HANDLE);
  MSIHANDLE other = 0;
  EXPECT_EQ(MsiGetSummaryInformationW(0, u"C:\\pkg\\missing.msi", 0, &other), ERROR_OPEN_FAILED);
  EXPECT_EQ(MsiGetSummaryInformationW(0, nullptr, 0, &other), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiGetSummaryInformationW(0, u"", 0, &other), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiGetSummaryInformationW(summary_, nullptr, 0, &other), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiGetSummaryInformationW(db_, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
