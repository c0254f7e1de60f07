// What the benchmarks that race an anchor share: alternating rounds, medians
// and the ratio lines they print.
//
//   bench::Rounds rounds(5);
//   rounds.Run({[&] { return ours(); }, [&] { return theirs(); }});  // seconds, or < 0 on failure
//   double ratio = rounds.Median(0) / rounds.Median(1);    // or rounds.MedianRatio(0, 1)
//   bench::Ratio("packing, ours / zip -6", ratio, 1.1, full, &missed);
//
// Each round runs every contender once, in turn, so a machine that others
// load now and then slows all of them alike; a ratio of medians of the same
// rounds holds on a noisy machine where absolute times do not.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

// Seconds on the steady clock.
inline double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The seconds a run takes, or -1 when it fails.
inline double Timed(const std::function<bool()>& run) {
  const double start = Now();
  return run() ? Now() - start : -1;
}

// The median of a set of figures (0 for none).
inline double MedianOf(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t.empty() ? 0 : t[t.size() / 2];
}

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

  double Median(std::size_t contender) const { return MedianOf(times_[contender]); }

  // The median over the rounds of one contender's time over another's. The
  // two times of a round were taken side by side, so a load that comes and
  // goes between rounds cancels out; for contenders of many short rounds.
  double MedianRatio(std::size_t contender, std::size_t anchor) const {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < times_[contender].size() && round < times_[anchor].size(); ++round) {
      ratios.push_back(times_[contender][round] / times_[anchor][round]);
    }
    return MedianOf(std::move(ratios));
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
