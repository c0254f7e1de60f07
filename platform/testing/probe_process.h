// A program a test drives line by line: it writes a command to the
// program's standard input and reads the one-line answer from its standard
// output, so the test waits for exactly the step it relies on.
//
//   platform::testing::ProbeProcess other(OBJECT_PROBE_PATH);
//   EXPECT_EQ(other.Ask("create-mutex m 1"), "ok 0");
//   other.Kill();   // dies owning the mutex
//
// The program inherits the test's environment (its PLATFORM_ROOT among it)
// with `extra_environment` ("NAME=value") added; it is killed and reaped
// when the object goes.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

class ProbeProcess {
 public:
  explicit ProbeProcess(const std::string& program, const std::vector<std::string>& extra_environment = {});
  ~ProbeProcess();
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  // Sends a command and returns its answer ("(no answer)" when the program
  // ended or stayed silent for a minute).
  std::string Ask(const std::string& command);
  // Sends a command whose answer comes later (a wait that blocks).
  void Send(const std::string& command);
  std::string ReadAnswer();
  // Kills the program at once (no clean-up of its own runs) and reaps it.
  void Kill();
  // Closes its input and waits for it to end; its exit status.
  int Finish();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

}  // namespace platform::testing
