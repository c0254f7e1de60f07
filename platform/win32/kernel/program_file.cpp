// The running program's own file.
#include "platform/win32/kernel/program_file.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex g_mutex;
std::string& OverridePath() {
  static std::string path;
  return path;
}
}  // namespace

void SetProgramPathForTesting(const std::string& host_path) {
  std::lock_guard lock(g_mutex);
  OverridePath() = host_path;
}

std::string ProgramHostPath() {
  {
    std::lock_guard lock(g_mutex);
    if (!OverridePath().empty()) return OverridePath();
  }
  // Started as an installed program file, the process is that file, though
  // a built program of this machine runs.
  if (const char* image = std::getenv("PLATFORM_IMAGE"); image != nullptr && *image == '/') return image;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

HMODULE ProgramModuleHandle() {
  // An address of the layer's, so no module or library handle equals it.
  static const char program = 0;
  return reinterpret_cast<HMODULE>(const_cast<char*>(&program));
}

}  // namespace platform
