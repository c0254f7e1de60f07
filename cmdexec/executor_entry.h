// Ostrel's entry: the start-up list that runs before it and the run of the
// one command its command line names.
//
//   int main(int argc, char** argv) {
//     Common::RunStartupList(ZevraShell::ExecutorStartupSteps());
//     return ZevraShell::RunCommandLine(count, wide_arguments, nullptr);
//   }
//
// The outcome is only the exit code (0 when the command ran to its end, 1
// otherwise) and the trace log "Ostrel.log" in the product's Logs folder of
// the common application data, which records every error.
#pragma once

#include <vector>

#include "startup/startup_list.h"

namespace ZevraShell {

// The outside libraries bound by delay loading, as one comma-separated list
// of names without ".dll".
inline constexpr char16_t kDelayLoadModules[] = u"Mossbridge,";

// In this order: the delay-load module list (which makes the controller and
// its hooks), the command registration, the message catalogue.
std::vector<Common::StartupStep> ExecutorStartupSteps();

// Parses the arguments after the first and runs the command.
int RunCommandLine(int count, const char16_t* const* arguments, const char16_t* const* environment);

}  // namespace ZevraShell
