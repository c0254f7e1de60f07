// Reads XML documents into our element tree, against xmllint --noout and Python's ElementTree on the same files.
//
//   bench_xml_reader            documents of 10 and 50 MiB, 5 alternating rounds; exits 2 on a missed ratio
//   bench_xml_reader --smoke    a 1 MiB document, one round; shows the ratios, checks none (CI)
//   bench_xml_reader --help
//
// The documents hold what the programs' files hold: trace-log events with
// their attributes, keyed strings with text, entity and character
// references and non-ASCII text, nested settings and comments. Our time is
// the file opened and read through a file object and the tree built from it
// (xml_document::Load, as the programs load a file), in a child process
// that also reports its peak memory and the time to free the tree; xmllint
// and Python build their trees from the file too. Every figure is the
// median of the same alternating rounds, so the ratios hold on a loaded
// machine. A full run checks: building at most the time of xmllint --noout,
// a peak of at most 5 times the document, freeing in at most a tenth of the
// building time; the ratio to Python is shown.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_rounds.h"
#include "fs/win32_file.h"
#include "fs/xml_document.h"
#include "fs/xml_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace {

namespace fsys = std::filesystem;

using bench::Now;

std::uint64_t MakeDocument(const fsys::path& path, std::uint64_t size) {
  std::mt19937_64 random(20261217);
  std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<log product=\"Vaultkeep\">\r\n";
  for (long n = 1; text.size() < size; ++n) {
    switch (n % 8) {
      case 0:
        text += "\t<string id=\"text" + std::to_string(n) + "\">Copying &quot;component" + std::to_string(random() % 1000) +
                ".dll&quot; &amp; its settings to C:\\Program Files (x86)\\Brenmark\\Vaultkeep &#8211; d\xC3\xA9j\xC3\xA0 vu</string>\r\n";
        break;
      case 3:
        text += "\t<settings name=\"s" + std::to_string(n) + "\">\r\n\t\t<!-- kept by the installer -->\r\n\t\t<value key=\"retries\">" +
                std::to_string(random() % 10) + "</value>\r\n\t\t<value key=\"folder\">C:\\ProgramData\\Vaultkeep</value>\r\n\t</settings>\r\n";
        break;
      default:
        text += "\t<event id=\"" + std::to_string(n) + "\" level=\"2\" module=\"7\" code=\"" + std::to_string(1000 + n % 16) +
                "\" time=\"" + std::to_string(1797000000 + n / 50) + "\" message=\"Copied C:\\Program Files\\Vaultkeep\\component" +
                std::to_string(random() % 1000) + ".dll to the target folder\" />\r\n";
    }
  }
  text += "</log>\r\n";
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return text.size();
}

std::uint64_t RssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

struct Ours {
  double build = -1;
  double free = 0;
  std::uint64_t peak = 0;  // bytes above what the process held before
  bool ok = false;
};

// One read in a fresh child, so that its peak is its own.
Ours ReadOurs(const fsys::path& path) {
  int report[2];
  Ours result;
  if (::pipe(report) != 0) return result;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    Ours mine;
    const std::uint64_t before = RssBytes();
    const double start = Now();
    // As the programs read a file: opened through the layer, loaded through
    // the file object.
    HANDLE h = CreateFileW(platform::HostToWindowsPath(path.string()).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    auto document = std::make_unique<xml_document>();
    if (h != INVALID_HANDLE_VALUE) {
      win32_file file(h);
      int line = 0, column = 0;
      mine.ok = document->Load(&file, &line, &column) && document->root() != nullptr &&
                document->root()->children().size() > 1000;
    }
    mine.build = Now() - start;
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    mine.peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024 - before;
    const double freeing = Now();
    document.reset();
    mine.free = Now() - freeing;
    const bool sent = ::write(report[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  if (child > 0) {
    if (::read(report[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = Ours{};
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ::close(report[0]);
  return result;
}

double Command(const std::string& command) {
  const double start = Now();
  return std::system(command.c_str()) == 0 ? Now() - start : -1;
}

constexpr char kUsage[] =
    "usage: bench_xml_reader [--smoke | --help]\n"
    "  Builds our XML element tree from documents of 10 and 50 MiB and compares\n"
    "  with xmllint --noout and Python's ElementTree on the same files, in 5\n"
    "  alternating rounds (medians); prints the ratios.\n"
    "  A full run exits 2 when a ratio is missed (building above xmllint's time,\n"
    "  a peak above 5 times the document, freeing above a tenth of building),\n"
    "  1 when a read fails.\n"
    "  --smoke  one 1 MiB document, one round; the ratios are shown, not checked\n"
    "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  const bool full = !smoke;
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_xml_reader-" + std::to_string(seed()));
  fsys::create_directories(work);
  bool failed = false;
  bool missed = false;
  const std::vector<std::uint64_t> sizes = smoke ? std::vector<std::uint64_t>{1ull << 20}
                                                 : std::vector<std::uint64_t>{10ull << 20, 50ull << 20};
  for (std::uint64_t wanted : sizes) {
    const fsys::path path = work / "document.xml";
    const std::uint64_t size = MakeDocument(path, wanted);
    const std::string quoted = "\"" + path.string() + "\"";
    std::vector<Ours> ours;
    bench::Rounds rounds(smoke ? 1 : 5);
    const bool ran = rounds.Run({
        [&] {
          Ours one = ReadOurs(path);
          if (!one.ok) return -1.0;
          ours.push_back(one);
          return one.build;
        },
        [&] { return Command(std::string(XMLLINT_PATH) + " --noout " + quoted); },
        [&] {
          return Command(std::string(PYTHON3_PATH) +
                         " -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " + quoted);
        },
    });
    std::printf("document of %.1f MiB\n", static_cast<double>(size) / (1 << 20));
    if (!ran) {
      std::fprintf(stderr, "a read failed\n");
      failed = true;
      break;
    }
    std::vector<double> peaks, frees;
    for (const Ours& o : ours) {
      peaks.push_back(static_cast<double>(o.peak) / static_cast<double>(size));
      frees.push_back(o.free / o.build);
    }
    std::printf("  building: ours %.3f s, xmllint --noout %.3f s, Python ElementTree %.3f s\n", rounds.Median(0),
                rounds.Median(1), rounds.Median(2));
    bench::Ratio("building, ours / xmllint --noout", rounds.Median(0) / rounds.Median(1), 1.0, full, &missed);
    bench::Ratio("building, ours / Python ElementTree", rounds.Median(0) / rounds.Median(2), 1.0, full, &missed);
    bench::Ratio("peak memory / document", bench::MedianOf(peaks), 5.0, full, &missed);
    bench::Ratio("freeing the tree / building it", bench::MedianOf(frees), 0.1, full, &missed);
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  if (failed) return 1;
  return missed ? 2 : 0;
}
