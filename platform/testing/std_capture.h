// Test helpers that put something else behind a standard descriptor.
//
// The layer's standard handles refer to the host descriptors 0-2 themselves,
// so a test can point descriptor 1 or 2 at a file or at a terminal for a
// while and see exactly the bytes a program's console output produced:
//
//   platform::testing::StdCapture out(1);
//   ... code that writes to standard output ...
//   EXPECT_EQ(out.Text(), "I00000000:done\n");
//
// Anything buffered in the C streams is flushed before the switch and back,
// so the test runner's own output is never mixed into the capture.
#pragma once

#include <string>

namespace platform::testing {

// Redirects a descriptor to a temporary file until destroyed.
class StdCapture {
 public:
  explicit StdCapture(int fd);
  ~StdCapture();
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

  // Everything written to the descriptor since the capture began.
  std::string Text() const;

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

// Puts the slave side of a new pseudo-terminal (raw mode, so bytes pass
// unchanged) behind a descriptor until destroyed; Read drains what arrived.
class StdTerminal {
 public:
  explicit StdTerminal(int fd);
  ~StdTerminal();
  StdTerminal(const StdTerminal&) = delete;
  StdTerminal& operator=(const StdTerminal&) = delete;

  bool ok() const { return master_ >= 0; }
  std::string Read();

 private:
  int fd_;
  int saved_ = -1;
  int master_ = -1;
};

}  // namespace platform::testing
