// What the benchmarks that race an anchor share: alternating rounds, medians
// and the ratio lines they print.
//
//   bench::Rounds rounds(5);
//   rounds.Run({[&] { return ours(); }, [&] { return theirs(); }});  // seconds, or < 0 on failure
//   double ratio = rounds.Median(0) / rounds.Median(1);
//   bench::Ratio("packing, ours / zip -6", ratio, 1.1, full, &missed);
//
// Each round runs every contender once, in turn, so a machine that others
// load now and then slows all of them alike; a ratio of medians of the same
// rounds holds on a noisy machine where absolute times do not.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

class Rounds {
 public:
  explicit Rounds(int count) : count_(count) {}

  // False as soon as a contender fails (answers a negative time).
  bool Run(const std::vector<std::function<double()>>& contenders) {
    times_.assign(contenders.size(), {});
    for (int round = 0; round < count_; ++round) {
      for (std::size_t i = 0; i < contenders.size(); ++i) {
        const double seconds = contenders[i]();
        if (seconds < 0) return false;
        times_[i].push_back(seconds);
      }
    }
    return true;
  }

  double Median(std::size_t contender) const {
    std::vector<double> t = times_[contender];
    std::sort(t.begin(), t.end());
    return t.empty() ? 0 : t[t.size() / 2];
  }

 private:
  int count_;
  std::vector<std::vector<double>> times_;
};

// Prints one ratio against its most; in a full run a ratio above it is
// missed (smoke runs show the ratios and check nothing).
inline void Ratio(const char* what, double ratio, double most, bool full, bool* missed) {
  const bool met = ratio <= most;
  std::printf("  %-44s %6.3f (at most %.2f)%s\n", what, ratio, most, met ? "" : full ? " MISSED" : " (not checked)");
  if (!met && full) *missed = true;
}

}  // namespace bench
