// How many small events per second the XML trace log writes to a file.
//
//   bench_trace_log            two million events, then the figure against the target
//   bench_trace_log --smoke    a short run (CI)
//   bench_trace_log --help
//
// Each event is one text record of about a hundred bytes, the size of the
// step lines the programs trace, written straight to the log (the console
// sink of the dispatcher stays out of the figure). The file is in a fresh
// host temporary folder reached through drive Z:, and is read back at the end
// to check that every event reached it.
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
#include "fs/winnt_dir.h"
#include "platform/base/utf.h"
#include "platform/win32/paths.h"
#include "startup/file_trace.h"

namespace {

namespace fsys = std::filesystem;

constexpr double kTargetEventsPerSecond = 200000;

constexpr char kUsage[] =
    "usage: bench_trace_log [--smoke | --help]\n"
    "  writes small text events to an XML trace log and prints events per second\n"
    "  against the target of 200000; --smoke writes a few thousand (CI)\n";

// The number of event lines in the file, or -1 when it cannot be read.
long CountEvents(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  long count = 0;
  for (std::size_t at = text.find("<event "); at != std::string::npos; at = text.find("<event ", at + 1)) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  const long events = smoke ? 5000 : 2000000;
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_trace_log-" + std::to_string(seed()));
  fsys::create_directories(work);
  int result = 0;
  {
    winnt_dir dir(platform::HostToWindowsPath(work.string()) + u"\\");
    std::unique_ptr<Common::FileTrace> log = Common::FileTrace::Create(&dir, u"bench.log", false);
    if (!log) {
      std::fprintf(stderr, "the log could not be created in %s\n", work.string().c_str());
      result = 1;
    } else {
      // The texts are made before the clock starts: only the log's own work counts.
      std::vector<std::u16string> texts;
      for (int i = 0; i < 1024; ++i) {
        texts.push_back(u"Copied C:\\Program Files\\Vaultkeep\\component" + platform::ToUtf16(std::to_string(i)) +
                        u".dll to the target folder");
      }
      const auto start = std::chrono::steady_clock::now();
      for (long i = 0; i < events; ++i) {
        log->WriteMessage(2, 7, 1000 + static_cast<std::uint32_t>(i % 16), texts[i % texts.size()].c_str());
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      log.reset();
      const double rate = static_cast<double>(events) / seconds;
      const long found = CountEvents(work / "bench.log");
      std::printf("%ld events in %.3f s: %.0f events/s (target %.0f: %s)\n", events, seconds, rate,
                  kTargetEventsPerSecond, rate >= kTargetEventsPerSecond ? "met" : "missed");
      if (found != events) {
        std::fprintf(stderr, "the file holds %ld events of %ld\n", found, events);
        result = 1;
      }
    }
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  return result;
}
