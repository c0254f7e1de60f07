// Redirection of standard descriptors to files and pseudo-terminals.
#include "platform/testing/std_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::testing {

// Swaps what lies behind a descriptor with dup2, first keeping a duplicate of the original in
// saved_, which the destructor puts back. StdCapture sends output to a temporary file that Text
// reopens by path, while StdTerminal sends it to a pseudo-terminal whose master end Read drains.
// If setup fails, the running test gets a failure and saved_ stays -1, so the destructor leaves
// the descriptor alone.
StdCapture::StdCapture(int fd) : fd_(fd) {
  std::fflush(nullptr);
  std::string pattern = std::filesystem::temp_directory_path().string() + "/std-capture-XXXXXX";
  // mkstemp replaces the X's in place, so afterwards pattern holds the real name.
  int file = ::mkstemp(pattern.data());
  if (file < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return;
  }
  path_ = pattern;
  saved_ = ::dup(fd_);
  ::dup2(file, fd_);
  ::close(file);
}

StdCapture::~StdCapture() {
  // Flushed while still redirected, so buffered bytes land in the file and not in the restored
  // output.
  std::fflush(nullptr);
  if (saved_ >= 0) {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string StdCapture::Text() const {
  std::fflush(nullptr);
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

StdTerminal::StdTerminal(int fd) : fd_(fd) {
  std::fflush(nullptr);
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return;
  }
  int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    ADD_FAILURE() << "cannot open the pseudo-terminal's slave";
    ::close(master_);
    master_ = -1;
    return;
  }
  // Without raw mode the terminal would turn "\n" into "\r\n" on output.
  struct termios mode;
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  saved_ = ::dup(fd_);
  ::dup2(slave, fd_);
  ::close(slave);
}

StdTerminal::~StdTerminal() {
  if (saved_ >= 0) {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  if (master_ >= 0) ::close(master_);
}

std::string StdTerminal::Read() {
  std::string out;
  if (master_ < 0) return out;
  for (;;) {
    struct pollfd p = {master_, POLLIN, 0};
    // Each round waits up to 100 ms, so reading ends at the first such silence.
    if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) break;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace platform::testing
