// Per-volume state that the layer keeps under the system root (the change
// journal, short names), and the volume a host entry belongs to.
#pragma once

#include <string>

namespace platform {

// The letter of the drive whose folder holds `host_path` (the longest
// match: C: for the root's drive_c, Z: for the rest of the host), or 0.
char16_t VolumeLetterOf(const std::string& host_path);
// "$PLATFORM_ROOT/objects/volumes/<letter>/", made on first use.
std::string VolumeStateDir(char16_t letter);

// Holds an exclusive lock on a state file (made when missing) while it
// lives, so that processes change the file one at a time.
class LockedStateFile {
 public:
  explicit LockedStateFile(const std::string& path);
  ~LockedStateFile();
  LockedStateFile(const LockedStateFile&) = delete;
  LockedStateFile& operator=(const LockedStateFile&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
