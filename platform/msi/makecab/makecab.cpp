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
#include "platform/win32/code_page.h"
#include "platform/win32/paths.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <cstdint>
#include <cstdio>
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
  GObjectRef<GCabCabinet> cabinet(gcab_cabinet_new());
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
  GError* gerror = nullptr;
  for (const auto& folder : folders) {
    if (!gcab_cabinet_add_folder(cabinet.object, folder->object, &gerror)) {
      std::string why = gerror->message;
      g_clear_error(&gerror);
      return Fail(why);
    }
  }

  std::string directory = directives->Get("DiskDirectory1", ".");
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  const std::string cabinet_name = directives->Get("CabinetNameTemplate", "disk1.cab");
  const std::string target = HostPath(Widen(directory + cabinet_name), &error);
  if (target.empty()) return Fail(error);
  GObjectRef<GFile> output_file(g_file_new_for_path(target.c_str()));
  // The disk folder is made when it is missing.
  GObjectRef<GFile> disk_folder(g_file_get_parent(output_file.object));
  if (disk_folder.object != nullptr) g_file_make_directory_with_parents(disk_folder.object, nullptr, nullptr);
  GObjectRef<GFileOutputStream> output(
      g_file_replace(output_file.object, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &gerror));
  if (output.object == nullptr) {
    std::string why = gerror->message;
    g_clear_error(&gerror);
    return Fail("cannot create " + platform::ToUtf8(Widen(directory + cabinet_name)) + ": " + why);
  }
  if (!gcab_cabinet_write_simple(cabinet.object, G_OUTPUT_STREAM(output.object), nullptr, nullptr, nullptr, &gerror) ||
      !g_output_stream_close(G_OUTPUT_STREAM(output.object), nullptr, &gerror)) {
    std::string why = gerror->message;
    g_clear_error(&gerror);
    g_file_delete(output_file.object, nullptr, nullptr);
    return Fail("cannot write " + platform::ToUtf8(Widen(directory + cabinet_name)) + ": " + why);
  }
  // Only known once written: how far the files compress.
  GObjectRef<GFileInfo> written(
      g_file_query_info(output_file.object, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (written.object == nullptr || static_cast<std::uint64_t>(g_file_info_get_size(written.object)) > kMaxCabinetBytes) {
    g_file_delete(output_file.object, nullptr, nullptr);
    return Fail("the cabinet " + platform::ToUtf8(Widen(directory + cabinet_name)) + " would pass 4 GiB");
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
