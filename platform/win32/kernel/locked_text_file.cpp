// Store files changed under a cross-process lock and replaced whole.
#include "platform/win32/kernel/locked_text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/win32/kernel/host_error.h"

namespace platform {

// Blocks until the exclusive lock is held. Failure is only recorded in error_, so the lock may be
// relied on only when that is clear. Close-on-exec keeps a program started meanwhile from
// inheriting the descriptor and holding the lock on.
CrossProcessLock::CrossProcessLock(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = Win32ErrorFromErrno(errno, "open", path);
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal may interrupt the wait; only other errors end it.
    if (errno != EINTR) {
      error_ = Win32ErrorFromErrno(errno, "flock", path);
      return;
    }
  }
}

CrossProcessLock::~CrossProcessLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<std::string> ReadWholeFile(const std::string& path, DWORD* error) {
  *error = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file returns nullopt with *error still 0, which lets callers tell "not there yet"
    // from a real failure.
    if (errno != ENOENT) *error = Win32ErrorFromErrno(errno, "open", path);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Win32ErrorFromErrno(errno, "read", path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// A write may take fewer bytes than asked, so the loop advances by what was accepted until nothing
// is left.
DWORD WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno, "write", path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// The new text goes to a temporary file that is renamed over `path`, so a reader opening `path`
// finds the old text or the whole new one. On an error the temporary file is removed and `path`
// keeps its content.
DWORD ReplaceWholeFile(const std::string& path, const std::string& text, const std::function<void()>& mid_write) {
  // One writer at a time holds the lock, so one temporary name suffices; a
  // file left by a killed writer is simply truncated by the next one.
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Win32ErrorFromErrno(errno, "open", temp);
  // Splitting lets mid_write run while the temporary file is incomplete: 5 characters are written
  // as 2, then 3.
  std::size_t half = text.size() / 2;
  DWORD error = WriteAll(fd, text.data(), half, temp);
  if (error == 0 && mid_write) mid_write();
  if (error == 0) error = WriteAll(fd, text.data() + half, text.size() - half, temp);
  // Closing can report a late write error, which must stop the rename; an earlier error is kept.
  if (::close(fd) != 0 && error == 0) error = Win32ErrorFromErrno(errno, "close", temp);
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = Win32ErrorFromErrno(errno, "rename", path);
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

// A missing or unreadable file gives an empty list, with no error reported. An empty field between
// tabs is kept, but one after a final tab is not: "a\t\tb" gives three fields, "a\t" one.
std::vector<std::vector<std::string>> ReadTabSeparatedLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(path, &error);
  if (!text) return lines;
  std::stringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    lines.push_back(std::move(fields));
  }
  return lines;
}

}  // namespace platform
