// How many small events per second the XML trace log writes to a file, against a plain writer of the same lines.
//
//   bench_trace_log            21 alternating rounds of 100,000 events each; exits 2 on a missed ratio
//   bench_trace_log --smoke    a short run, one round; shows the ratio, checks none (CI)
//   bench_trace_log --help
//
// Each event is one text record of about a hundred bytes, the size of the
// step lines the programs trace, written straight to the log (the console
// sink of the dispatcher stays out of the figure). The anchor writes lines
// of the same length to a file of the same folder with one write(2) each,
// nothing else: what an event costs at least when every event is on the
// file at once, so that a crash loses none. Both files are in a fresh host
// temporary folder, ours reached through drive Z:, stay open through all
// the rounds and are read back at the end to check that every event
// reached them. The rounds are short and alternate, and the ratio is the
// median of each round's ratio of the two times, so a load that comes and
// goes on the machine cancels out. A full run checks that the log keeps at
// least 0.8 of the plain writer's rate.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_rounds.h"
#include "fs/winnt_dir.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "startup/file_trace.h"

namespace {

namespace fsys = std::filesystem;

constexpr double kLeast = 0.8;

constexpr char kUsage[] =
    "usage: bench_trace_log [--smoke | --help]\n"
    "  writes small text events to an XML trace log and the same number of\n"
    "  lines of the same length with one write(2) each to a plain file, in 21\n"
    "  alternating rounds of 100,000; prints both rates and the median of the\n"
    "  rounds' time ratios. A full run exits 2 when the log keeps less than\n"
    "  0.8 of the plain writer's rate, 1 when a file misses events.\n"
    "  --smoke  a few thousand events, one round; the ratio is shown, not checked\n";

// The number of lines holding `marker` in the file, or -1 when it cannot be read.
long CountLines(const fsys::path& path, const char* marker) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  long count = 0;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  const long events = smoke ? 5000 : 100000;  // a round
  const int round_count = smoke ? 1 : 21;
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_trace_log-" + std::to_string(seed()));
  fsys::create_directories(work);
  winnt_dir dir(platform::HostToWindowsPath(work.string()) + u"\\");
  // The texts are made before the clock starts: only the writers' own work counts.
  std::vector<std::u16string> texts;
  std::vector<std::string> lines;
  for (int i = 0; i < 1024; ++i) {
    texts.push_back(u"Copied C:\\Program Files\\Vaultkeep\\component" + platform::ToUtf16(std::to_string(i)) +
                    u".dll to the target folder");
    lines.push_back("\t<event id=\"" + std::to_string(100000 + i) +
                    "\" level=\"2\" module=\"7\" code=\"1000\" time=\"1797000000\" message=\"" +
                    platform::ToUtf8(texts.back()) + "\" />\r\n");
  }
  std::unique_ptr<Common::FileTrace> log = Common::FileTrace::Create(&dir, u"bench.log", false);
  const int fd = ::open((work / "plain.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool wrong = false;
  long written = 0;
  // Each round writes the next `events` of the sequence to both files.
  const auto ours_round = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (long i = written; i < written + events; ++i) {
      log->WriteMessage(2, 7, 1000 + static_cast<std::uint32_t>(i % 16), texts[i % texts.size()].c_str());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto plain_round = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (long i = written; i < written + events; ++i) {
      const std::string& line = lines[i % lines.size()];
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) wrong = true;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    written += events;
    return seconds;
  };
  bench::Rounds rounds(round_count);
  const bool ran = log && fd >= 0 && rounds.Run({ours_round, plain_round});
  log.reset();
  if (fd >= 0) ::close(fd);
  const long all = events * round_count;
  if (ran && (CountLines(work / "bench.log", "<event ") != all || CountLines(work / "plain.log", "<event ") != all)) {
    wrong = true;
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  if (!ran || wrong) {
    std::fprintf(stderr, "a writer failed or a file misses events\n");
    return 1;
  }
  const double ours = static_cast<double>(events) / rounds.Median(0);
  const double plain = static_cast<double>(events) / rounds.Median(1);
  std::printf("%d rounds of %ld events: the trace log %.0f events/s, the plain writer %.0f lines/s\n", round_count,
              events, ours, plain);
  bool missed = false;
  // The ratio of rates is checked as its inverse, a ratio of times.
  bench::Ratio("time per event, trace log / plain writer", rounds.MedianRatio(0, 1), 1.0 / kLeast, !smoke, &missed);
  return missed ? 2 : 0;
}
