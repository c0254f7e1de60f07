// A program's start-up list: the ordered steps run first thing in `main`.
//
// What must happen before a program's entry function is one explicit list,
// run in order; a step that needs a clean-up at exit registers it, and the
// clean-ups run in the reverse order of registration when the process exits.
// Each program composes its list from the steps of the Parts it holds:
//
//   int main() {
//     Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
//     return Entry();
//   }
//
// Loading the catalogue is the only step that can stop the program: it
// writes one line naming the catalogue and the reason to standard error and
// ends the process with exit code 3.
#pragma once

#include <functional>
#include <vector>

#include "foundation/message_catalogue.h"

namespace Common {

struct StartupStep {
  const char* name;
  std::function<void()> run;
};

void RunStartupList(const std::vector<StartupStep>& steps);

// Runs `cleanup` at process exit, after every clean-up registered later.
void RegisterExitCleanup(void (*cleanup)());

// Makes `program` the running program's table and loads its catalogue
// through the resource-open hook (Corvane: its built-in texts). Freeing the
// block is registered for exit.
StartupStep CatalogueStartupStep(const CatalogueProgram& program);

// The exit code of a program whose catalogue cannot be loaded.
inline constexpr int kCatalogueExitCode = 3;

}  // namespace Common
