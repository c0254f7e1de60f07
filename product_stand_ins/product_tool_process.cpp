// Installing, scripting and reading the stand-in of the product's programs.
#include "product_stand_ins/product_tool_process.h"

#include <filesystem>
#include <fstream>

#include "platform/base/utf.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/paths.h"

namespace platform::product {

namespace {

std::string ProductFolder() {
  std::string folder = SystemRoot() + "/product";
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

DWORD InstallProductToolForTesting(std::u16string_view windows_path) {
  MappedPath mapped = MapPath(std::u16string(windows_path));
  if (mapped.error != 0) return mapped.error;
  ProductFolder();  // where the program records its starts
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(mapped.host).parent_path(), error);
  std::ofstream(mapped.host, std::ios::binary) << "MZ";
  return RecordInstalledProgram(windows_path, PRODUCT_TOOL_PATH);
}

void ScriptProductToolForTesting(std::u16string_view image_name, const std::string& behaviour) {
  const std::string path = ProductFolder() + "/tools.txt";
  std::vector<std::string> kept;
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::size_t tab = line.find('\t');
      if (tab != std::string::npos && EqualsNoCase(ToUtf16(line.substr(0, tab)), image_name)) continue;
      kept.push_back(line);
    }
  }
  kept.push_back(ToUtf8(image_name) + "\t" + behaviour);
  // Written beside and renamed over: a program starting meanwhile reads the
  // old script or the new one, never a half-written one.
  const std::string next = path + ".next";
  {
    std::ofstream out(next, std::ios::trunc);
    for (const auto& line : kept) out << line << '\n';
  }
  std::filesystem::rename(next, path);
}

std::vector<std::string> ProductToolStartsForTesting() {
  std::vector<std::string> lines;
  std::ifstream in(SystemRoot() + "/product/tool_starts.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace platform::product
