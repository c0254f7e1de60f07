// Per-volume state under the system root.
#include "platform/win32/files/volume_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/kernel/paths.h"

namespace platform {

// Finds which drive's host folder holds a path, makes the state folder for a volume letter, and
// holds an exclusive flock on a state file for the lifetime of an object.
char16_t VolumeLetterOf(const std::string& host_path) {
  char16_t best = 0;
  std::size_t best_length = 0;
  for (const Drive& d : Drives()) {
    std::string dir = d.host_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The slash after the prefix keeps /r/drive_c from claiming /r/drive_cx/f.
    bool inside = host_path == dir || dir == "/" ||
                  (host_path.size() > dir.size() && host_path.compare(0, dir.size(), dir) == 0 &&
                   host_path[dir.size()] == '/');
    // The host root counts as length 0, so a deeper matching folder wins in whatever order the
    // drives come.
    std::size_t length = dir == "/" ? 0 : dir.size();
    if (inside && (best == 0 || length > best_length)) {
      best = d.letter;
      best_length = length;
    }
  }
  return best;
}

std::string VolumeStateDir(char16_t letter) {
  std::string dir = SystemRoot() + "/objects";
  ::mkdir(dir.c_str(), 0700);
  dir += "/volumes";
  ::mkdir(dir.c_str(), 0700);
  dir += "/";
  dir += static_cast<char>(letter);
  ::mkdir(dir.c_str(), 0700);
  return dir + "/";
}

LockedStateFile::LockedStateFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // A signal can interrupt the wait, so EINTR retries; another error leaves fd_ at -1, which ok()
  // reports.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

LockedStateFile::~LockedStateFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
