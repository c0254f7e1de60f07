// Packs a tree of mixed files with our zip writer and Info-ZIP zip -r at one level, and reads it back with both.
//
//   bench_zip            a 200 MiB tree
//   bench_zip --smoke    a 4 MiB tree (CI)
//
// The tree holds what the installer and the report sender pack: log text,
// incompressible data, half-compressible data and many small files, in
// nested folders. Both sides deflate at level 9 (our compression option 10).
// Then our reader inflates and checks every entry of our archive, against
// `unzip -t` on the same archive. The times are wall-clock, the ratios ours /
// theirs (below 1 is faster).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fs/win32_file.h"
#include "fs/zip_file.h"
#include "fs/zipped_o_directory.h"
#include "platform/base/utf.h"
#include "platform/win32/paths.h"
#include "platform/win32/win32.h"

namespace {

namespace fsys = std::filesystem;

void WriteFile(const fsys::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Roughly a quarter each of log text, noise, half-compressible records and
// small files.
std::uint64_t MakeTree(const fsys::path& top, std::uint64_t total) {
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

// Our writer over a file opened through the layer; folders first as the
// walk meets them, files in 1 MiB writes.
bool PackOurs(const fsys::path& top, const fsys::path& archive) {
  std::u16string windows = platform::HostToWindowsPath(archive.string());
  HANDLE h = CreateFileW(windows.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  win32_file output(h);
  Common::Error error;
  auto root = FileZ::CreateZipArchive(&output, 10, nullptr, &error);
  if (!root) return false;
  std::vector<fsys::path> paths;
  for (const auto& item : fsys::recursive_directory_iterator(top)) paths.push_back(item.path());
  std::vector<char> buffer(1 << 20);
  for (const fsys::path& path : paths) {
    std::u16string name = platform::ToUtf16(fsys::relative(path, top).generic_string());
    if (fsys::is_directory(path)) {
      if (!root->CreateDirectory({name + u"/"})) return false;
      continue;
    }
    auto file = root->CreateFile({name, 0x20});
    if (!file) return false;
    std::ifstream in(path, std::ios::binary);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      auto n = static_cast<std::uint32_t>(in.gcount());
      if (n != 0) WriteExact(file.get(), buffer.data(), n);
    }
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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const std::uint64_t total = smoke ? 4ull << 20 : 200ull << 20;
  std::random_device seed;
  const fsys::path work = fsys::temp_directory_path() / ("bench_zip-" + std::to_string(seed()));
  const fsys::path tree = work / "tree";
  fsys::create_directories(tree);
  const std::uint64_t made = MakeTree(tree, total);

  auto start = std::chrono::steady_clock::now();
  const bool ours_ok = PackOurs(tree, work / "ours.zip");
  const double ours = Seconds(start);

  // Info-ZIP packs from inside the tree so both archives hold the same names.
  const std::string command = "cd \"" + tree.string() + "\" && " + ZIP_PATH + " -q -r -9 \"" +
                              (work / "zip.zip").string() + "\" .";
  start = std::chrono::steady_clock::now();
  const int zip_status = std::system(command.c_str());
  const double theirs = Seconds(start);

  std::uint64_t read_bytes = 0;
  start = std::chrono::steady_clock::now();
  const bool read_ok = ours_ok && ReadOurs(work / "ours.zip", &read_bytes);
  const double ours_read = Seconds(start);
  const std::string test = std::string(UNZIP_PATH) + " -tqq \"" + (work / "ours.zip").string() + "\"";
  start = std::chrono::steady_clock::now();
  const int unzip_status = ours_ok ? std::system(test.c_str()) : -1;
  const double unzip_read = Seconds(start);

  int result = 0;
  if (!ours_ok || zip_status != 0) {
    std::fprintf(stderr, "packing failed: ours %s, zip status %d\n", ours_ok ? "ok" : "failed", zip_status);
    result = 1;
  } else {
    std::printf("packing %.1f MiB at level 9: ours %.3f s (%.1f MiB), zip -r %.3f s (%.1f MiB), ratio %.2f\n",
                static_cast<double>(made) / (1 << 20), ours,
                static_cast<double>(fsys::file_size(work / "ours.zip")) / (1 << 20), theirs,
                static_cast<double>(fsys::file_size(work / "zip.zip")) / (1 << 20), ours / theirs);
  }
  if (!read_ok || unzip_status != 0 || read_bytes != made) {
    std::fprintf(stderr, "reading failed: ours %s (%llu of %llu bytes), unzip -t status %d\n", read_ok ? "ok" : "failed",
                 static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(made), unzip_status);
    result = 1;
  } else {
    std::printf("reading it back: ours %.3f s, unzip -t %.3f s, ratio %.2f\n", ours_read, unzip_read,
                ours_read / unzip_read);
  }
  std::error_code ignored;
  fsys::remove_all(work, ignored);
  return result;
}
