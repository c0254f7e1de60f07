// Version texts read and compared.
#include "installer/engine/live_update_version.h"

#include <gtest/gtest.h>

namespace {

TEST(LiveUpdateVersionTest, ReadsFourPartsAsScanfDoes) {
  struct Case {
    const char* text;
    std::int32_t major, minor, build, revision;
  };
  const Case cases[] = {
      {"18.0.6036", 18, 0, 6036, 0},
      {"18.0.6036.7", 18, 0, 6036, 7},
      {"16.0", 16, 0, 0, 0},
      {"x.1", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {" 18. 2", 18, 2, 0, 0},       // blanks before a number are read
      {"-1.+2", -1, 2, 0, 0},
      {"1.2.3.4.5", 1, 2, 3, 4},     // what follows is ignored
      {"1.2b.3", 1, 2, 0, 0},        // reading stops at the first part that does not match
      {"1..3", 1, 0, 0, 0},
      {"99999999999.1", 2147483647, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = LiveUpdate::CreateVersion(c.text);
    EXPECT_EQ(v->Major(), c.major);
    EXPECT_EQ(v->Minor(), c.minor);
    EXPECT_EQ(v->Build(), c.build);
    EXPECT_EQ(v->Revision(), c.revision);
    EXPECT_EQ(v->Text(), c.text);
  }
}

TEST(LiveUpdateVersionTest, ComparesPartByPart) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int order;  // of CompareVersions(a, b)
  };
  const Case cases[] = {
      {u"18.0.6036", u"18.0.6036.0", 0},
      {u"18.0.10", u"18.0.9", 1},
      {u"17.5", u"18.0.6036", -1},
      {u"", u"0.0.0.1", -1},
      {u"", u"0", 0},
      {u"18.1", u"18.0.9999", 1},
      {u"1.0.0.2", u"1.0.0.10", -1},
      {u"-1", u"0", -1},
  };
  for (const Case& c : cases) {
    std::string a(c.a, c.a + std::char_traits<char16_t>::length(c.a));
    std::string b(c.b, c.b + std::char_traits<char16_t>::length(c.b));
    SCOPED_TRACE(a + " / " + b);
    EXPECT_EQ(LiveUpdate::CompareVersions(LiveUpdate::CreateVersion(a), LiveUpdate::CreateVersion(b)), c.order);
    EXPECT_EQ(LiveUpdate::CompareVersions(LiveUpdate::CreateVersion(b), LiveUpdate::CreateVersion(a)), -c.order);
    EXPECT_EQ(NorvaleInstaller::CompareVersionTexts(c.a, c.b), c.order == 1);
    EXPECT_EQ(NorvaleInstaller::CompareVersionTexts(c.b, c.a), c.order == -1);
  }
  auto some = LiveUpdate::CreateVersion("1");
  EXPECT_EQ(LiveUpdate::CompareVersions(some, nullptr), 1);
  EXPECT_EQ(LiveUpdate::CompareVersions(nullptr, some), -1);
}

}  // namespace
