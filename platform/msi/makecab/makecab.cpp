// makecab.exe, the system's cabinet maker: reads a directive file and packs
// the files it lists, in that order, into one cabinet (MSZIP compressed
// unless Compress is off), written as DiskDirectory1\CabinetNameTemplate
// (the folder made when it is missing).
// Beside the cabinet it leaves its report (setup.rpt) and the file list
// (setup.inf) in the current directory.
//
//   makecab.exe /f files.ddf
//
// Exit code 0 when the cabinet is written, 1 when the directive file cannot
// be read or a file cannot be packed (the reason goes to the standard error).
// Paths in the directive file are Windows paths of the simulated machine, in
// its ANSI code page.
//
// The cabinet format counts a folder's data blocks (32 KiB of the files each)
// in 16 bits and its files and the cabinet's size in 16 and 32: a folder
// that would pass 65,535 blocks is closed and the files go on in a new one;
// a file too large for any folder, more files than a cabinet lists or a
// cabinet past 4 GiB fail, and no cabinet is left.
// The layer's Windows types come before glib's.
#include "platform/base/utf.h"
#include "platform/msi/makecab/cab_directives.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/paths.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The directive file's text, in the machine's ANSI code page.
std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return wide;
}

// The format's limits: a data block holds 32 KiB of the folder's files, and
// a folder counts its blocks in 16 bits, a cabinet its files in 16 bits and
// its size in 32.
constexpr std::uint64_t kBlockBytes = 32768;
constexpr std::uint64_t kMaxFolderBlocks = 0xFFFF;
constexpr std::uint64_t kMaxFolderBytes = kBlockBytes * kMaxFolderBlocks;
constexpr std::size_t kMaxFiles = 0xFFFF;
constexpr std::uint64_t kMaxCabinetBytes = 0xFFFFFFFF;

int Fail(const std::string& why) {
  std::fprintf(stderr, "ERROR: %s\n", why.c_str());
  return 1;
}

// The host path of a Windows path of the directive file; empty with the
// reason in `error` when it has none.
std::string HostPath(const std::u16string& windows_path, std::string* error) {
  platform::MappedPath mapped = platform::MapPath(windows_path);
  if (mapped.error != 0) {
    *error = "cannot reach " + platform::ToUtf8(windows_path) + " (error " + std::to_string(mapped.error) + ")";
    return {};
  }
  return mapped.host;
}

template <class T>
struct GObjectRef {
  T* object = nullptr;
  explicit GObjectRef(T* o) : object(o) {}
  ~GObjectRef() {
    if (object != nullptr) g_object_unref(object);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
};

// Writes a cabinet of the one folder to `path`; on failure nothing is left
// there and `why` tells.
bool WriteOneFolder(GCabFolder* folder, const std::string& path, std::string* why) {
  GObjectRef<GCabCabinet> cabinet(gcab_cabinet_new());
  GError* gerror = nullptr;
  auto failed = [&] {
    *why = gerror != nullptr ? gerror->message : "unknown error";
    g_clear_error(&gerror);
    return false;
  };
  if (!gcab_cabinet_add_folder(cabinet.object, folder, &gerror)) return failed();
  GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
  GObjectRef<GFileOutputStream> output(
      g_file_replace(file.object, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &gerror));
  if (output.object == nullptr) return failed();
  if (!gcab_cabinet_write_simple(cabinet.object, G_OUTPUT_STREAM(output.object), nullptr, nullptr, nullptr, &gerror) ||
      !g_output_stream_close(G_OUTPUT_STREAM(output.object), nullptr, &gerror)) {
    g_file_delete(file.object, nullptr, nullptr);
    return failed();
  }
  return true;
}

std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t Get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void Put32(std::string* b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void Put16(std::string* b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Joins cabinets of one folder each (as WriteOneFolder leaves them: no
// reserved fields, no neighbouring cabinets) into one cabinet of their
// folders, in their order, at `target`. The data blocks are copied as they
// are: their checksums cover only the blocks themselves.
bool JoinFolders(const std::vector<std::string>& parts, const std::string& target, std::string* why) {
  constexpr std::size_t kHeader = 36;  // CFHEADER without reserved fields
  constexpr std::size_t kFolder = 8;   // CFFOLDER
  constexpr std::size_t kFileFixed = 16;
  struct Part {
    std::string folder;  // its CFFOLDER entry
    std::string files;   // its CFFILE entries
    std::uint16_t file_count = 0;
    std::uint64_t data_start = 0, data_size = 0;
  };
  std::vector<Part> read;
  std::string header;
  std::uint64_t files_size = 0, data_size = 0, file_count = 0;
  for (const std::string& path : parts) {
    std::ifstream in(path, std::ios::binary);
    std::string head(kHeader + kFolder, '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return *why = "cannot read " + path, false;
    const std::uint32_t size = Get32(head, 8), coff_files = Get32(head, 16);
    if (head.compare(0, 4, "MSCF") != 0 || Get16(head, 26) != 1 || Get16(head, 30) != 0 ||
        coff_files != kHeader + kFolder || coff_files > size) {
      return *why = "unexpected cabinet layout in " + path, false;
    }
    Part part;
    part.folder = head.substr(kHeader, kFolder);
    part.file_count = Get16(head, 28);
    part.data_start = Get32(head, kHeader);
    if (part.data_start < coff_files || part.data_start > size) {
      return *why = "unexpected data offset in " + path, false;
    }
    part.files.resize(part.data_start - coff_files);
    if (!in.read(part.files.data(), static_cast<std::streamsize>(part.files.size()))) {
      return *why = "cannot read " + path, false;
    }
    // Each CFFILE names its folder: the folder's place in the joined cabinet.
    std::size_t at = 0;
    for (unsigned i = 0; i < part.file_count; ++i) {
      const std::size_t end = part.files.find('\0', at + kFileFixed);
      if (at + kFileFixed > part.files.size() || end == std::string::npos) {
        return *why = "unexpected file entries in " + path, false;
      }
      Put16(&part.files, at + 8, read.size());
      at = end + 1;
    }
    part.data_size = size - part.data_start;
    if (header.empty()) header = head.substr(0, kHeader);
    files_size += part.files.size();
    data_size += part.data_size;
    file_count += part.file_count;
    read.push_back(std::move(part));
  }
  const std::uint64_t coff_files = kHeader + kFolder * read.size();
  const std::uint64_t total = coff_files + files_size + data_size;
  if (total > kMaxCabinetBytes) return *why = "it would pass 4 GiB", false;
  Put32(&header, 8, total);
  Put32(&header, 16, coff_files);
  Put16(&header, 26, read.size());
  Put16(&header, 28, file_count);
  std::string table = header;
  std::uint64_t data_at = coff_files + files_size;
  for (Part& part : read) {
    Put32(&part.folder, 0, data_at);
    table += part.folder;
    data_at += part.data_size;
  }
  for (const Part& part : read) table += part.files;

  // Written beside the target and put in its place once whole.
  const std::string joined = target + ".joined";
  {
    std::ofstream out(joined, std::ios::binary | std::ios::trunc);
    out.write(table.data(), static_cast<std::streamsize>(table.size()));
    std::vector<char> buffer(1 << 20);
    for (std::size_t i = 0; i < read.size() && out; ++i) {
      std::ifstream in(parts[i], std::ios::binary);
      in.seekg(static_cast<std::streamoff>(read[i].data_start));
      for (std::uint64_t left = read[i].data_size; left > 0 && out;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        if (!in.read(buffer.data(), n)) {
          out.setstate(std::ios::failbit);
          break;
        }
        out.write(buffer.data(), n);
        left -= static_cast<std::uint64_t>(n);
      }
    }
    out.close();
    if (!out) {
      std::remove(joined.c_str());
      return *why = "cannot write " + joined, false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(joined, target, ec);
  if (ec) {
    std::remove(joined.c_str());
    return *why = ec.message(), false;
  }
  return true;
}

int Make(const std::string& directive_path) {
  std::string error;
  // The command line is Unicode, unlike the file's text.
  const std::string host = HostPath(platform::ToUtf16(directive_path), &error);
  if (host.empty()) return Fail(error);
  std::ifstream in(host, std::ios::binary);
  if (!in) return Fail("cannot open the directive file " + directive_path);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<platform::msi::CabDirectives> directives = platform::msi::ParseCabDirectives(text.str(), &error);
  if (!directives) return Fail(directive_path + ", " + error);

  const std::string type = directives->Get("CompressionType", "MSZIP");
  int compression = GCAB_COMPRESSION_NONE;
  if (directives->IsOn("Compress", true)) {
    if (type != "MSZIP" && type != "mszip") return Fail("compression type " + type + " is not supported");
    compression = GCAB_COMPRESSION_MSZIP;
  }
  if (directives->files.size() > kMaxFiles) {
    return Fail(std::to_string(directives->files.size()) + " files are more than a cabinet holds (" +
                std::to_string(kMaxFiles) + ")");
  }
  std::vector<std::unique_ptr<GObjectRef<GCabFolder>>> folders;
  std::uint64_t folder_bytes = 0;
  std::set<std::string> names;
  std::string inf;
  for (const platform::msi::CabDirectives::File& file : directives->files) {
    const std::u16string source_name = Widen(file.source);
    const std::string source = HostPath(source_name, &error);
    if (source.empty()) return Fail(error);
    const std::string name = platform::ToUtf8(Widen(file.destination));
    if (!names.insert(name).second && directives->IsOn("UniqueFiles", true)) {
      return Fail("the name " + name + " is in the cabinet already");
    }
    GObjectRef<GFile> input(g_file_new_for_path(source.c_str()));
    GObjectRef<GFileInfo> info(
        g_file_query_info(input.object, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info.object == nullptr) return Fail("cannot find " + platform::ToUtf8(source_name));
    const auto size = static_cast<std::uint64_t>(g_file_info_get_size(info.object));
    if (size > kMaxFolderBytes) {
      return Fail(platform::ToUtf8(source_name) + " is larger than a cabinet folder holds (" +
                  std::to_string(kMaxFolderBlocks) + " blocks of " + std::to_string(kBlockBytes) + " bytes)");
    }
    // The blocks of a folder run through its files one after the other.
    if (folders.empty() || folder_bytes + size > kMaxFolderBytes) {
      folders.push_back(std::make_unique<GObjectRef<GCabFolder>>(gcab_folder_new(compression)));
      folder_bytes = 0;
    }
    folder_bytes += size;
    GObjectRef<GCabFile> entry(gcab_file_new_with_file(name.c_str(), input.object));
    GError* gerror = nullptr;
    if (!gcab_folder_add_file(folders.back()->object, entry.object, FALSE, nullptr, &gerror)) {
      std::string why = gerror != nullptr ? gerror->message : "unknown error";
      g_clear_error(&gerror);
      return Fail("cannot add " + name + ": " + why);
    }
    inf += name + "\r\n";
  }
  // A cabinet without files has one empty folder.
  if (folders.empty()) folders.push_back(std::make_unique<GObjectRef<GCabFolder>>(gcab_folder_new(compression)));

  std::string directory = directives->Get("DiskDirectory1", ".");
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  const std::string cabinet_name = directives->Get("CabinetNameTemplate", "disk1.cab");
  const std::string shown = platform::ToUtf8(Widen(directory + cabinet_name));
  const std::string target = HostPath(Widen(directory + cabinet_name), &error);
  if (target.empty()) return Fail(error);
  GObjectRef<GFile> output_file(g_file_new_for_path(target.c_str()));
  // The disk folder is made when it is missing.
  GObjectRef<GFile> disk_folder(g_file_get_parent(output_file.object));
  if (disk_folder.object != nullptr) g_file_make_directory_with_parents(disk_folder.object, nullptr, nullptr);
  if (folders.size() == 1) {
    if (!WriteOneFolder(folders[0]->object, target, &error)) return Fail("cannot write " + shown + ": " + error);
  } else {
    // libgcab writes a cabinet of one folder: each folder is written on its
    // own beside the cabinet, and the cabinet joins them.
    std::vector<std::string> parts;
    struct RemoveParts {
      std::vector<std::string>* parts;
      ~RemoveParts() {
        for (const std::string& part : *parts) std::remove(part.c_str());
      }
    } remove_parts{&parts};
    for (std::size_t i = 0; i < folders.size(); ++i) {
      parts.push_back(target + ".folder" + std::to_string(i));
      if (!WriteOneFolder(folders[i]->object, parts.back(), &error)) {
        return Fail("cannot write " + shown + ": " + error);
      }
    }
    if (!JoinFolders(parts, target, &error)) return Fail("cannot write " + shown + ": " + error);
  }
  // Only known once written: how far the files compress.
  GObjectRef<GFileInfo> written(
      g_file_query_info(output_file.object, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (written.object == nullptr || static_cast<std::uint64_t>(g_file_info_get_size(written.object)) > kMaxCabinetBytes) {
    g_file_delete(output_file.object, nullptr, nullptr);
    return Fail("the cabinet " + shown + " would pass 4 GiB");
  }

  std::ofstream("setup.inf", std::ios::binary) << inf;
  std::ofstream("setup.rpt", std::ios::binary) << "Cabinet " << cabinet_name << ": " << directives->files.size()
                                               << " files\r\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "/f" || args[i] == "/F" || args[i] == "-f") return Make(args[i + 1]);
  }
  return Fail("usage: makecab.exe /f <directive file>");
}
