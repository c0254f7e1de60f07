// A program's start-up list: the ordered steps run first thing in `main`.
//
// Static initialisers run in no fixed order across files, so whatever must
// be ready before a program's entry function is spelled out here as a list
// run in order. A step that has something to undo registers a clean-up;
// clean-ups run at process exit, last registered first. Each program puts
// together the steps of the components it links:
//
//   int main() {
//     Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue())});
//     return Entry();
//   }
//
// Only the catalogue step can fail the start: on failure it prints a single
// line with the catalogue's name and the reason to stderr and exits with 3.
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
