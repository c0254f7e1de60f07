// The merge-module automation object on the simulated machine, for tests
// that merge modules: mergemod.dll in the system folder, where its file runs
// the built library (MERGEMOD_PATH, defined by the test target). The test
// program must be a COM server host, so the library shares its layer.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/files/program_table.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/processes/process_settings.h"

namespace Msi::testing {

// Puts mergemod.dll into `folder` (the system folder when empty); its
// Windows path.
inline std::u16string InstallMergeObject(std::u16string folder = {}) {
  if (folder.empty()) {
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    folder = system;
  }
  const std::u16string path = folder + u"\\mergemod.dll";
  const std::string host = platform::MapPath(path).host;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host) << "the merge object";
  platform::RecordInstalledProgram(path, MERGEMOD_PATH);
  return path;
}

}  // namespace Msi::testing
