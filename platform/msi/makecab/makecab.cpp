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
// its one-byte text.
// The layer's Windows types come before glib's.
#include "platform/base/utf.h"
#include "platform/msi/makecab/cab_directives.h"
#include "platform/win32/paths.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The directive file's one-byte text, each byte the character of its number.
std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide += static_cast<char16_t>(c);
  return wide;
}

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
  GObjectRef<GCabCabinet> cabinet(gcab_cabinet_new());
  GObjectRef<GCabFolder> folder(gcab_folder_new(compression));
  std::set<std::string> names;
  std::string inf;
  for (const platform::msi::CabDirectives::File& file : directives->files) {
    const std::string source = HostPath(Widen(file.source), &error);
    if (source.empty()) return Fail(error);
    const std::string name = platform::ToUtf8(Widen(file.destination));
    if (!names.insert(name).second && directives->IsOn("UniqueFiles", true)) {
      return Fail("the name " + name + " is in the cabinet already");
    }
    GObjectRef<GFile> input(g_file_new_for_path(source.c_str()));
    if (!g_file_query_exists(input.object, nullptr)) return Fail("cannot find " + platform::ToUtf8(Widen(file.source)));
    GObjectRef<GCabFile> entry(gcab_file_new_with_file(name.c_str(), input.object));
    GError* gerror = nullptr;
    if (!gcab_folder_add_file(folder.object, entry.object, FALSE, nullptr, &gerror)) {
      std::string why = gerror != nullptr ? gerror->message : "unknown error";
      g_clear_error(&gerror);
      return Fail("cannot add " + name + ": " + why);
    }
    inf += name + "\r\n";
  }
  GError* gerror = nullptr;
  if (!gcab_cabinet_add_folder(cabinet.object, folder.object, &gerror)) {
    std::string why = gerror->message;
    g_clear_error(&gerror);
    return Fail(why);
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
