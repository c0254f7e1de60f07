// Per-type statistics: live counts, sizes and the registry by type name.
#include "msi/core/msi_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace msi_statistics_test {

// Checks that live counts follow construction, copying and destruction, and that the registry
// answers them by type name. The counters are static per class and shared by the tests, so the
// counted objects are locals, which brings the count back to zero when a test ends.
class CountedRow : public Msi::Statistics<CountedRow> {
 public:
  char payload[40] = {};
};

// A kind of row counted through the class it derives from.
class CountedKind : public CountedRow {
 public:
  int extra = 0;
};

// No object is ever made, so its name must be absent from the registry.
class NeverMade : public Msi::Statistics<NeverMade> {};

TEST(MsiStatisticsTest, CountsFollowTheLiveObjects) {
  const std::int32_t baseline = Msi::Statistics<CountedRow>::LiveCount();
  EXPECT_EQ(baseline, 0);
  {
    std::vector<CountedRow> rows(3);
    CountedKind kind;
    std::optional<CountedRow> copy(rows[0]);
    // Three from the vector, one through the derived class and one copy make 5.
    EXPECT_EQ(Msi::Statistics<CountedRow>::LiveCount(), 5);
    const Msi::StatisticsBase& any = rows[1];
    EXPECT_EQ(any.Count(), 5);
    EXPECT_EQ(any.ObjectSize(), sizeof(CountedRow));
    EXPECT_EQ(any.TotalSize(), 5 * sizeof(CountedRow));
    copy.reset();
    EXPECT_EQ(any.Count(), 4);
  }
  EXPECT_EQ(Msi::Statistics<CountedRow>::LiveCount(), baseline);
}

TEST(MsiStatisticsTest, RegistryHoldsOneEntryPerClassThatHadObjects) {
  { CountedRow row; }
  const std::string name = "class msi_statistics_test::CountedRow const *";
  std::vector<std::string> names = Msi::StatisticsRegistry::Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  EXPECT_EQ(Msi::StatisticsRegistry::Find("class msi_statistics_test::NeverMade const *"), nullptr);

  // The entry outlives the objects and answers the class's counts.
  const Msi::StatisticsBase* entry = Msi::StatisticsRegistry::Find(name);
  ASSERT_NE(entry, nullptr);
  // The braces above ended the one row's life, yet the entry remains and reads 0.
  EXPECT_EQ(entry->Count(), 0);
  EXPECT_EQ(entry->TotalSize(), 0u);
  CountedRow a;
  CountedRow b;
  EXPECT_EQ(entry->Count(), 2);
  EXPECT_EQ(entry->TotalSize(), 2 * sizeof(CountedRow));
}

}  // namespace msi_statistics_test
