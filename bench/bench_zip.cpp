// Packs two trees with our zip writer, Info-ZIP zip -6, 7-Zip and the N-thread zlib limit, and reads our archives back against unzip -t and the inflate limit.
//
//   bench_zip            a 200 MiB mixed tree and 20,000 small files, 5 alternating rounds; exits 2 on a missed ratio
//   bench_zip --smoke    the same kinds of tree, small, one round; shows the ratios, checks none (CI)
//   bench_zip --help
//
// The mixed tree holds what the installer and the report sender pack: log
// text, incompressible data, half-compressible records and small files, in
// nested folders. The small-file tree is 20,000 files of 100 bytes to 4 KiB
// in 100 folders, where the cost of each entry shows. Every writer deflates
// at level 6 (our compression option 7; 7-Zip's -mx=5 is its level 6) on as
// many threads as the CPUs the process may use (run it under taskset to
// choose). The limits are what zlib alone does with the files already in
// memory: that many threads each reusing one deflate stream for whole files,
// and one thread reusing one inflate stream (with the CRC-32) for reading.
// Our writer is timed twice: packing the files already in memory into an
// archive in memory (as the report sender packs its report), which is what
// the deflate limit is held against, and packing the tree from the disk into
// an archive file flushed to the disk at its end, which is what zip and 7-Zip
// are held against. The second also shows against the limit: on many CPUs
// it adds the caller's walk and reads of the files on one thread and the
// file's flush.
// Every figure is the median of the same alternating rounds, each anchor
// running right after ours; a ratio of times is the median of the rounds'
// own ratios, ours / theirs (below 1 is faster or smaller). A full run checks:
// packing in memory within 1.1 of the zlib limit on the mixed tree and 1.2
// on small files, packing the tree at most 0.9 of zip's time on the mixed
// tree and 1.5 on small files (1.05 on one CPU), archives at most 1% larger
// than zip's (8% on small files, whose headers carry more), reading faster than
// unzip -t and within 1.2 of the inflate limit; it exits 2 when one is
// missed, 1 when an archive is wrong.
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
#include <thread>
#include <atomic>
#include <vector>

#include <zlib.h>

#include "bench/bench_args.h"
#include "bench/bench_rounds.h"
#include "fs/memory_file.h"
#include "fs/win32_file.h"
#include "fs/zip_compressor.h"
#include "fs/zip_file.h"
#include "fs/zipped_o_directory.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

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

// A tree's files in memory, with their names inside the tree.
struct LoadedTree {
  std::vector<std::u16string> names;
  std::vector<std::string> files;
};

// Our writer over files already in memory, in 1 MiB writes as from the
// tree; no folder entries. The archive goes to `output` from its start; its
// memory is kept between runs, so only the first run pays for the pages.
bool PackInMemory(const LoadedTree& tree, memory_file* output) {
  output->set_end(0);
  Common::Error error;
  auto root = FileZ::CreateZipArchive(output, kOption, nullptr, &error);
  if (!root) return false;
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    auto file = root->CreateFile({tree.names[i], 0x20});
    if (!file) return false;
    const std::string& bytes = tree.files[i];
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
      WriteExact(file.get(), bytes.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(1 << 20, bytes.size() - at)));
    }
    file->flush();
    if (file->error_pending()) return false;
  }
  root->Finish();
  return !root->error_pending() && !output->error_pending();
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

using bench::Timed;

double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Every file of the tree, read into memory.
LoadedTree LoadTree(const fsys::path& top) {
  LoadedTree tree;
  const std::string prefix = top.string() + "/";
  for (const auto& item : fsys::recursive_directory_iterator(top)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    tree.names.push_back(platform::ToUtf16(item.path().string().substr(prefix.size())));
    tree.files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return tree;
}

// `threads` threads, each reusing one raw deflate stream at level 6, take
// whole files in turn: what zlib alone does on that many CPUs.
bool DeflateLimit(const std::vector<std::string>& files, unsigned threads, std::vector<std::string>* deflated) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  if (deflated != nullptr) deflated->assign(files.size(), {});
  auto work = [&] {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      ok = false;
      return;
    }
    std::vector<unsigned char> out;
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      const std::string& file = files[i];
      out.resize(deflateBound(&z, file.size()));
      deflateReset(&z);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
      z.avail_in = static_cast<uInt>(file.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) ok = false;
      if (deflated != nullptr) (*deflated)[i].assign(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    }
    deflateEnd(&z);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return ok;
}

// One thread reusing one raw inflate stream, with the CRC-32 of each file.
bool InflateLimit(const std::vector<std::string>& deflated, const std::vector<std::string>& files) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  std::vector<unsigned char> out(1 << 20);
  bool ok = true;
  for (std::size_t i = 0; i < deflated.size(); ++i) {
    inflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated[i].data()));
    z.avail_in = static_cast<uInt>(deflated[i].size());
    uLong crc = crc32(0, nullptr, 0);
    std::size_t total = 0;
    int result = Z_OK;
    while (result == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z, Z_NO_FLUSH);
      const std::size_t n = out.size() - z.avail_out;
      crc = crc32(crc, out.data(), static_cast<uInt>(n));
      total += n;
    }
    if (result != Z_STREAM_END || total != files[i].size()) ok = false;
  }
  inflateEnd(&z);
  return ok;
}

struct Outcome {
  bool correct = true;
  bool missed = false;
};

// Packs one tree every way and reads our archive back both ways, in
// alternating rounds.
void Compare(const char* title, const fsys::path& tree, std::uint64_t made, const fsys::path& work, int runs,
             bool full, double zip_most, double limit_most, double size_most, Outcome* outcome) {
  const unsigned threads = ZipCompressorThreads();
  const fsys::path ours_zip = work / "ours.zip";
  const fsys::path zip_zip = work / "zip.zip";
  const fsys::path seven_zip = work / "7z.zip";
  const LoadedTree loaded = LoadTree(tree);
  const std::vector<std::string>& files = loaded.files;
  memory_file in_memory;
  std::vector<std::string> deflated;
  if (!DeflateLimit(files, 1, &deflated)) {
    outcome->correct = false;
    return;
  }
  // Info-ZIP and 7-Zip pack from inside the tree so all archives hold the same names.
  const std::string zip = "cd \"" + tree.string() + "\" && rm -f \"" + zip_zip.string() + "\" && " + ZIP_PATH + " -q -r -" +
                          std::to_string(kLevel) + " \"" + zip_zip.string() + "\" .";
  const std::string seven = "cd \"" + tree.string() + "\" && rm -f \"" + seven_zip.string() + "\" && " + SEVEN_ZIP_PATH +
                            " a -bd -bso0 -tzip -mx=5 -mmt=" + std::to_string(threads) + " \"" + seven_zip.string() +
                            "\" . > /dev/null";
  const std::string test = std::string(UNZIP_PATH) + " -tqq \"" + ours_zip.string() + "\"";
  std::uint64_t read_bytes = 0;
  bench::Rounds rounds(runs);
  const bool ran = rounds.Run({
      [&] { return Timed([&] { return PackOurs(tree, ours_zip); }); },
      [&] { return Timed([&] { return DeflateLimit(files, threads, nullptr); }); },
      [&] { return Timed([&] { return std::system(zip.c_str()) == 0; }); },
      [&] { return Timed([&] { return std::system(seven.c_str()) == 0; }); },
      [&] { return Timed([&] { return ReadOurs(ours_zip, &read_bytes) && read_bytes == made; }); },
      [&] { return Timed([&] { return InflateLimit(deflated, files); }); },
      [&] { return Timed([&] { return std::system(test.c_str()) == 0; }); },
      [&] { return Timed([&] { return PackInMemory(loaded, &in_memory); }); },
  });
  std::printf("%s: %.1f MiB in %zu files, %u threads\n", title, MiB(made), files.size(), threads);
  if (!ran) {
    std::fprintf(stderr, "packing or reading failed (read %llu of %llu bytes)\n",
                 static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(made));
    outcome->correct = false;
    return;
  }
  // The archive made in memory is checked too.
  const fsys::path memory_zip = work / "memory.zip";
  {
    std::ofstream out(memory_zip, std::ios::binary);
    out.write(reinterpret_cast<const char*>(in_memory.data().data()), static_cast<std::streamsize>(in_memory.data().size()));
  }
  const std::string test_memory = std::string(UNZIP_PATH) + " -tqq \"" + memory_zip.string() + "\"";
  if (std::system(test_memory.c_str()) != 0) {
    std::fprintf(stderr, "the archive packed in memory is wrong\n");
    outcome->correct = false;
    return;
  }
  const std::uint64_t ours_size = fsys::file_size(ours_zip);
  const std::uint64_t zip_size = fsys::file_size(zip_zip);
  std::printf("  packing: ours %.3f s (%.2f MiB), zip -6 %.3f s (%.2f MiB), 7-Zip %.3f s (%.2f MiB), zlib limit %.3f s\n",
              rounds.Median(0), MiB(ours_size), rounds.Median(2), MiB(zip_size), rounds.Median(3),
              MiB(fsys::file_size(seven_zip)), rounds.Median(1));
  std::printf("  packing in memory: ours %.3f s\n", rounds.Median(7));
  std::printf("  reading: ours %.3f s, unzip -t %.3f s, inflate limit %.3f s\n", rounds.Median(4), rounds.Median(6),
              rounds.Median(5));
  // Each time ratio is the median of the rounds' own ratios: the two times
  // of a round were taken one after the other, the anchor right after ours.
  bench::Ratio("packing in memory, ours / zlib limit", rounds.MedianRatio(7, 1), limit_most, full, &outcome->missed);
  std::printf("  %-44s %6.3f (shown: with the reads and the flush)\n", "packing the tree, ours / zlib limit",
              rounds.MedianRatio(0, 1));
  // On one CPU both deflate on one thread: ours is held to zip's time.
  bench::Ratio("packing, ours / zip -6", rounds.MedianRatio(0, 2), threads > 1 ? zip_most : 1.05, full,
               &outcome->missed);
  bench::Ratio("packing, ours / 7-Zip", rounds.MedianRatio(0, 3), 1.0, full, &outcome->missed);
  bench::Ratio("archive size, ours / zip -6", static_cast<double>(ours_size) / static_cast<double>(zip_size), size_most,
               full, &outcome->missed);
  bench::Ratio("reading, ours / unzip -t", rounds.MedianRatio(4, 6), 1.0, full, &outcome->missed);
  bench::Ratio("reading, ours / inflate limit", rounds.MedianRatio(4, 5), 1.2, full, &outcome->missed);
}

constexpr char kUsage[] =
      "usage: bench_zip [--smoke | --help]\n"
      "  Packs a 200 MiB mixed tree and 20,000 small files with our zip writer, zip -6,\n"
      "  7-Zip and the zlib limit of as many threads as the CPUs the process may use\n"
      "  (choose them with taskset), and the same files from memory with our writer;\n"
      "  then reads our archives with our reader, unzip -t and the inflate limit;\n"
      "  5 alternating rounds, medians; prints the ratios.\n"
      "  A full run exits 2 when a ratio is missed, 1 when an archive is wrong.\n"
      "  --smoke  small trees, one round; the ratios are shown, not checked\n"
      "  --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = bench::ParseArgs(argc, argv, kUsage);
  const int runs = smoke ? 1 : 5;
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_zip-" + std::to_string(seed()));
  Outcome outcome;
  {
    const fsys::path tree = work / "mixed";
    fsys::create_directories(tree);
    const std::uint64_t made = MakeMixedTree(tree, smoke ? 4ull << 20 : 200ull << 20);
    Compare("mixed tree", tree, made, work, runs, !smoke, 0.9, 1.1, 1.01, &outcome);
    std::error_code ignored;
    fsys::remove_all(tree, ignored);
  }
  if (outcome.correct) {
    const fsys::path tree = work / "small";
    fsys::create_directories(tree);
    const std::uint64_t made = MakeSmallTree(tree, smoke ? 500 : 20000);
    // Our entries' headers (the NTFS times in both, a data descriptor) and
    // data take about 64 bytes more per entry than zip's: 7% of an archive
    // of 2 KiB files.
    Compare(smoke ? "500 small files" : "20,000 small files", tree, made, work, runs, !smoke, 1.5, 1.2, 1.08,
            &outcome);
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  if (!outcome.correct) return 1;
  return outcome.missed ? 2 : 0;
}
