// The start-up list and the catalogue's start-up step.
#include "startup/startup_list.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win32/kernel/memory.h"
#include "startup/catalogue_loader.h"

namespace Common {
namespace {

// What the catalogue step owns until exit.
struct LoadedCatalogue {
  const void** table = nullptr;
  void* block = nullptr;
};

LoadedCatalogue& Loaded() {
  static LoadedCatalogue loaded;
  return loaded;
}

void FreeCatalogue() {
  LoadedCatalogue& loaded = Loaded();
  UseCatalogueProgram(nullptr, nullptr);
  SetCatalogueBlockBounds(nullptr, nullptr);
  if (loaded.block != nullptr) HeapFree(GetProcessHeap(), 0, loaded.block);
  if (loaded.table != nullptr) HeapFree(GetProcessHeap(), 0, loaded.table);
  loaded = LoadedCatalogue();
}

[[noreturn]] void EndProgram(const char* file_name, const char* reason) {
  std::fprintf(stderr, "The message catalogue \"%s\" cannot be loaded: %s.\n", file_name, reason);
  std::fflush(stderr);
  std::_Exit(kCatalogueExitCode);
}

void LoadCatalogue(const CatalogueProgram& program) {
  if (program.file_name == nullptr) {
    UseCatalogueProgram(&program, nullptr);
    return;
  }
  // A second load (a test running the list again) replaces the first.
  if (Loaded().table != nullptr) FreeCatalogue();
  auto* table = static_cast<const void**>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(const void*) * program.entry_count));
  if (table == nullptr) EndProgram(program.file_name, CatalogueLoadResultText(CatalogueLoadResult::kNoMemory));
  void* block = nullptr;
  CatalogueLoadResult result =
      LoadMessageCatalogueChecked(program.file_name, table, program.entry_count, program.narrow_entries, &block);
  if (result != CatalogueLoadResult::kLoaded) EndProgram(program.file_name, CatalogueLoadResultText(result));
  Loaded().table = table;
  Loaded().block = block;
  UseCatalogueProgram(&program, table);
  static bool registered = false;
  if (!registered) {
    registered = true;
    RegisterExitCleanup(FreeCatalogue);
  }
}

}  // namespace

void RunStartupList(const std::vector<StartupStep>& steps) {
  for (const StartupStep& step : steps) step.run();
}

void RegisterExitCleanup(void (*cleanup)()) {
  // atexit runs its functions in reverse order of registration, interleaved
  // correctly with the destruction of function-local statics made before.
  // Should it refuse, the process's end releases what the clean-up would.
  (void)std::atexit(cleanup);
}

StartupStep CatalogueStartupStep(const CatalogueProgram& program) {
  return {"message catalogue", [&program] { LoadCatalogue(program); }};
}

}  // namespace Common
