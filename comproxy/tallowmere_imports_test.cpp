// Corvane's classes when the managers library cannot be bound: not
// installed, without its entry points, or named at a path with no file.
// Each failure is an HRESULT of the method that met it, never an exception
// that leaves it.
#include <gtest/gtest.h>

#include <string>

#include "comproxy/corvane_client_test_util.h"

namespace {

using corvane_testing::Dispatch;
using corvane_testing::Text;
using namespace Corvane;

class TallowmereImportsTest : public corvane_testing::CorvaneClientTest {};

TEST_F(TallowmereImportsTest, AMissingLibraryOrEntryPointFailsTheCallThatNeedsIt) {
  struct Case {
    const char* what;
    std::string library;  // what the product's Tallowmere.dll is
  } cases[] = {
      {"not installed", corvane_testing::kAbsent},
      {"a library without the entry points", STAND_IN_LIBRARY_PATH},
      {"named at a path with no file", "/nonexistent/Tallowmere.dll"},
  };
  WriteScript(
      "image\t6B29FC40-CA47-1067-B31D-00DD010662DA\tSystem\tE:\\\t1\t1\t1\t0\n"
      "cdp\tProtection\tE:\\\t1\t1\t1\t0\nfeature\tcloud_backup\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallTallowmere(c.library);
    Dispatch console(kClsidConsoleInfo);
    ASSERT_EQ(console.created(), S_OK);
    for (const char16_t* method : {u"FillTasks", u"StartCDP", u"StopCDP", u"StartImageBackup", u"StopImageBackup"}) {
      EXPECT_EQ(console.Call(method), E_FAIL) << platform::ToUtf8(method);
    }
    EXPECT_EQ(console.Long(u"IsImageBackupExist"), 0) << "the getters answer the empty cache";

    // Made without the library, it fails each check.
    Dispatch features(kClsidFeatureManager);
    ASSERT_EQ(features.created(), S_OK);
    EXPECT_EQ(features.Call(u"IsFeatureEnabled", {Text(u"cloud_backup")}), E_FAIL);

    Dispatch finder(kClsidVersionsFinder);
    EXPECT_EQ(finder.created(), E_FAIL);
    EXPECT_TRUE(TakeJournal().empty()) << "no call reached the stand-in";
  }
}

}  // namespace
