// Packs two trees with our zip writer and with Info-ZIP zip -r at level 6, and reads our archives back with our reader and with unzip -t.
//
//   bench_zip            a 200 MiB mixed tree and 20,000 small files
//   bench_zip --smoke    the same kinds of tree, small (CI)
//   bench_zip --help
//
// The mixed tree holds what the installer and the report sender pack: log
// text, incompressible data, half-compressible records and small files, in
// nested folders. The small-file tree is 20,000 files of 100 bytes to 4 KiB
// in 100 folders, where the cost of each entry shows. Both writers deflate at
// level 6 (our compression option 7). Every time is wall-clock, the best of
// a few runs, and each ratio is ours / theirs (below 1 is faster or smaller).
// A full run checks the targets: packing at most 0.9 of zip's time on the
// mixed tree and 1.5 on small files, archives at most 1% larger, reading
// faster than unzip -t; it exits 2 when one is missed, 1 when an archive is
// wrong.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "fs/win32_file.h"
#include "fs/zip_file.h"
#include "fs/zipped_o_directory.h"
#include "platform/base/utf.h"
#include "platform/win32/paths.h"
#include "platform/win32/win32.h"

namespace {

namespace fsys = std::filesystem;

constexpr std::int32_t kOption = 7;  // deflate level 6
constexpr int kLevel = 6;

void WriteFile(const fsys::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Roughly a quarter each of log text, noise, half-compressible records and
// small files.
std::uint64_t MakeMixedTree(const fsys::path& top, std::uint64_t total) {
  std::mt19937_64 random(20261216);
  std::uint64_t made = 0;
  int serial = 0;
  while (made < total) {
    fsys::path folder = top / ("folder" + std::to_string(serial % 7)) / ("sub" + std::to_string(serial % 3));
    fsys::create_directories(folder);
    std::string bytes;
    switch (serial % 4) {
      case 0: {  // log text
        std::size_t size = 1 << 20;
        for (long line = 0; bytes.size() < size; ++line) {
          bytes += "2026-12-16 04:" + std::to_string(line % 60) + ":" + std::to_string(random() % 60) +
                   " [installer] step " + std::to_string(line) + " finished with result " +
                   std::to_string(random() % 4) + "\r\n";
        }
        break;
      }
      case 1: {  // noise
        bytes.resize(1 << 20);
        for (char& c : bytes) c = static_cast<char>(random());
        break;
      }
      case 2: {  // records with a random field
        for (int i = 0; i < 16384; ++i) {
          std::uint64_t value = random();
          bytes.append("record:");
          bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
          bytes.append(49, static_cast<char>('a' + i % 26));
        }
        break;
      }
      default: {  // small files
        for (int i = 0; i < 64; ++i) {
          std::string small = "setting" + std::to_string(i) + "=" + std::to_string(random()) + "\n";
          small.resize(small.size() + random() % 4000, ' ');
          WriteFile(folder / ("small" + std::to_string(serial) + "_" + std::to_string(i) + ".ini"), small);
          made += small.size();
        }
        ++serial;
        continue;
      }
    }
    WriteFile(folder / ("file" + std::to_string(serial) + ".dat"), bytes);
    made += bytes.size();
    ++serial;
  }
  return made;
}

// Settings and log lines, 100 bytes to 4 KiB each.
std::uint64_t MakeSmallTree(const fsys::path& top, int count) {
  std::mt19937_64 random(20261217);
  std::uint64_t made = 0;
  for (int i = 0; i < count; ++i) {
    fsys::path folder = top / ("part" + std::to_string(i % 100));
    if (i < 100) fsys::create_directories(folder);
    const std::size_t size = 100 + random() % 3997;
    std::string bytes;
    for (long line = 0; bytes.size() < size; ++line) {
      bytes += line % 3 == 0 ? "[section" + std::to_string(random() % 50) + "]\r\n"
                             : "key" + std::to_string(line) + "=" + std::to_string(random() % 100000) + "\r\n";
    }
    bytes.resize(size);
    WriteFile(folder / ("item" + std::to_string(i) + ".ini"), bytes);
    made += bytes.size();
  }
  return made;
}

// Our writer over a file opened through the layer; folders as the walk
// meets them, files in 1 MiB writes.
bool PackOurs(const fsys::path& top, const fsys::path& archive) {
  std::u16string windows = platform::HostToWindowsPath(archive.string());
  HANDLE h = CreateFileW(windows.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  win32_file output(h);
  Common::Error error;
  auto root = FileZ::CreateZipArchive(&output, kOption, nullptr, &error);
  if (!root) return false;
  const std::string prefix = top.string() + "/";
  std::vector<char> buffer(1 << 20);
  for (const auto& item : fsys::recursive_directory_iterator(top)) {
    const std::string path = item.path().string();
    std::u16string name = platform::ToUtf16(path.substr(prefix.size()));
    if (item.is_directory()) {
      if (!root->CreateDirectory({name + u"/"})) return false;
      continue;
    }
    auto file = root->CreateFile({name, 0x20});
    if (!file) return false;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    for (;;) {
      auto n = static_cast<std::uint32_t>(std::fread(buffer.data(), 1, buffer.size(), in));
      if (n != 0) WriteExact(file.get(), buffer.data(), n);
      if (n < buffer.size()) break;
    }
    std::fclose(in);
    file->flush();
    if (file->error_pending()) return false;
  }
  root->Finish();
  return !root->error_pending() && !output.error_pending();
}

// Every entry read to its end through our reader, which checks each CRC-32
// there; false on any failure.
bool ReadOurs(const fsys::path& archive, std::uint64_t* bytes) {
  std::u16string windows = platform::HostToWindowsPath(archive.string());
  HANDLE h = CreateFileW(windows.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  win32_file stream(h);
  zip_file reader(&stream);
  if (!reader.loaded()) return false;
  std::vector<char> buffer(1 << 20);
  *bytes = 0;
  for (const zip_entry& entry : reader.entries()) {
    file_in_zip file(&reader, entry);
    if (!file.open()) return false;
    std::uint32_t count = 0;
    do {
      file.read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &count);
      *bytes += count;
    } while (count != 0);
    if (file.error_pending()) return false;
  }
  return true;
}

// The best wall-clock time of `runs` runs; false when a run fails.
bool Best(int runs, const std::function<bool()>& run, double* seconds) {
  *seconds = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return false;
    *seconds = std::min(*seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return true;
}

double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

struct Outcome {
  bool correct = true;
  bool targets_met = true;
};

void Check(const char* what, double ratio, double most, bool below, Outcome* outcome) {
  const bool met = below ? ratio < most : ratio <= most;
  std::printf("  %-36s %.3f (target %s %.2f) %s\n", what, ratio, below ? "below" : "at most", most,
              met ? "met" : "MISSED");
  if (!met) outcome->targets_met = false;
}

// Packs one tree both ways and reads our archive back both ways.
void Compare(const char* title, const fsys::path& tree, std::uint64_t made, const fsys::path& work, int runs,
             double pack_target, Outcome* outcome) {
  const fsys::path ours_zip = work / "ours.zip";
  const fsys::path zip_zip = work / "zip.zip";
  double ours = 0;
  double theirs = 0;
  const bool ours_ok = Best(runs, [&] { return PackOurs(tree, ours_zip); }, &ours);
  // Info-ZIP packs from inside the tree so both archives hold the same names.
  const std::string command = "cd \"" + tree.string() + "\" && rm -f \"" + zip_zip.string() + "\" && " + ZIP_PATH +
                              " -q -r -" + std::to_string(kLevel) + " \"" + zip_zip.string() + "\" .";
  const bool zip_ok = Best(runs, [&] { return std::system(command.c_str()) == 0; }, &theirs);
  std::printf("%s: %.1f MiB\n", title, MiB(made));
  if (!ours_ok || !zip_ok) {
    std::fprintf(stderr, "packing failed: ours %s, zip %s\n", ours_ok ? "ok" : "failed", zip_ok ? "ok" : "failed");
    outcome->correct = false;
    return;
  }
  const std::uint64_t ours_size = fsys::file_size(ours_zip);
  const std::uint64_t zip_size = fsys::file_size(zip_zip);
  std::printf("  packing at level %d: ours %.3f s (%.2f MiB), zip -r %.3f s (%.2f MiB)\n", kLevel, ours, MiB(ours_size),
              theirs, MiB(zip_size));

  std::uint64_t read_bytes = 0;
  double ours_read = 0;
  double unzip_read = 0;
  const bool read_ok = Best(runs, [&] { return ReadOurs(ours_zip, &read_bytes); }, &ours_read);
  const std::string test = std::string(UNZIP_PATH) + " -tqq \"" + ours_zip.string() + "\"";
  const bool unzip_ok = Best(runs, [&] { return std::system(test.c_str()) == 0; }, &unzip_read);
  if (!read_ok || !unzip_ok || read_bytes != made) {
    std::fprintf(stderr, "reading failed: ours %s (%llu of %llu bytes), unzip -t %s\n", read_ok ? "ok" : "failed",
                 static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(made),
                 unzip_ok ? "ok" : "failed");
    outcome->correct = false;
    return;
  }
  std::printf("  reading it back: ours %.3f s, unzip -t %.3f s\n", ours_read, unzip_read);
  Check("packing time, ours / zip -r", ours / theirs, pack_target, false, outcome);
  Check("archive size, ours / zip -r", static_cast<double>(ours_size) / static_cast<double>(zip_size), 1.01, false,
        outcome);
  Check("reading time, ours / unzip -t", ours_read / unzip_read, 1.0, true, outcome);
}

constexpr char kUsage[] =
      "usage: bench_zip [--smoke | --help]\n"
      "  Packs a 200 MiB mixed tree and 20,000 small files with our zip writer and\n"
      "  with zip -r at level 6, then reads our archives with our reader and with\n"
      "  unzip -t; prints the times, sizes and ratios against their targets.\n"
      "  --smoke  small trees, one run each; the targets are shown, not enforced\n"
      "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  const int runs = smoke ? 1 : 3;
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_zip-" + std::to_string(seed()));
  Outcome outcome;
  {
    const fsys::path tree = work / "mixed";
    fsys::create_directories(tree);
    const std::uint64_t made = MakeMixedTree(tree, smoke ? 4ull << 20 : 200ull << 20);
    Compare("mixed tree", tree, made, work, runs, 0.9, &outcome);
    std::error_code ignored;
    fsys::remove_all(tree, ignored);
  }
  if (outcome.correct) {
    const fsys::path tree = work / "small";
    fsys::create_directories(tree);
    const std::uint64_t made = MakeSmallTree(tree, smoke ? 500 : 20000);
    Compare(smoke ? "500 small files" : "20,000 small files", tree, made, work, runs, 1.5, &outcome);
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  if (!outcome.correct) return 1;
  return smoke || outcome.targets_met ? 0 : 2;
}
