// The feature manager through CoCreateInstance and IDispatch, over the
// stand-in managers library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comproxy/corvane_client_test_util.h"

namespace {

using corvane_testing::Dispatch;
using corvane_testing::Text;
using namespace Corvane;

class FeatureManagerTest : public corvane_testing::CorvaneClientTest {};

TEST_F(FeatureManagerTest, AnswersFeatureChecksWithTheIdsLowBytes) {
  WriteScript("feature\tcloud_backup\nfeature\tAx\nfeature\t\n");
  struct Case {
    const char* what;
    VARIANT id;
    HRESULT answer;
    std::string asked;  // as the library received it
  } cases[] = {
      {"an enabled feature", Text(u"cloud_backup"), S_OK, "cloud_backup"},
      {"a feature that is not enabled", Text(u"sync"), S_FALSE, "sync"},
      {"case counts", Text(u"Cloud_Backup"), S_FALSE, "Cloud_Backup"},
      {"units above U+00FF give their low byte", Text(u"\u0141x"), S_OK, "Ax"},
      {"an empty id", Text(u""), S_OK, ""},
  };
  Dispatch features(kClsidFeatureManager);
  ASSERT_EQ(features.created(), S_OK);
  TakeJournal();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(features.Call(u"IsFeatureEnabled", {c.id}), c.answer);
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"IsFeatureEnabled\t" + c.asked + "\t" +
                                                       (c.answer == S_OK ? "true" : "false")}));
  }
  // A null BSTR is the empty text.
  platform::com::ComPtr<IFeatureManager> direct;
  ASSERT_EQ(features.get()->QueryInterface(kIidFeatureManager, direct.PutVoid()), S_OK);
  EXPECT_EQ(direct->IsFeatureEnabled(nullptr), S_OK);
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"IsFeatureEnabled\t\ttrue"}));
}

TEST_F(FeatureManagerTest, InitialisesTheFeatureManagersAndGivesBackOnlyWhatItTook) {
  WriteScript("feature\tcloud_backup\n");
  {
    Dispatch features(kClsidFeatureManager);
    ASSERT_EQ(features.created(), S_OK);
  }
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"InitializeManagers\t01000000\tok", "UninitializeManagers"}));

  // Made all the same when the managers are not ready, then answering no;
  // its end gives back nothing it did not take.
  WriteScript("feature\tcloud_backup\nfail\tInitializeManagers\n");
  {
    Dispatch features(kClsidFeatureManager);
    ASSERT_EQ(features.created(), S_OK);
    EXPECT_EQ(features.Call(u"IsFeatureEnabled", {Text(u"cloud_backup")}), S_FALSE);
  }
  EXPECT_EQ(TakeJournal(),
            (std::vector<std::string>{"InitializeManagers\t01000000\terror", "IsFeatureEnabled\tcloud_backup\tfalse"}));
}

}  // namespace
