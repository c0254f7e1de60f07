// Palisor.exe: the installer's program. Its start-up list makes what the
// entry relies on before it runs, in this order: the message catalogue, the
// object runtime's shutdown at exit, the worker pool and the table
// descriptions of the package model.
#include <string>

#include "installer/palisor/palisor_entry.h"
#include "msi/core/table_descriptions.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/kernel/window_types.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/processes/process.h"
#include "runtime/pool_impl.h"
#include "runtime/runtime_module.h"
#include "startup/startup_list.h"

namespace {

Common::StartupStep RuntimeModuleStartupStep() {
  return {"runtime module", [] { Common::RegisterExitCleanup(&Processor::ShutdownRuntime); }};
}

// Made before any thread of the program, so the pool outlives the workers
// it hands out.
Common::StartupStep WorkerPoolStartupStep() {
  return {"worker pool", [] { Common::GetThreadPool(); }};
}

// The text after the program's name, as the entry receives it.
std::u16string ArgumentsText() {
  const std::u16string_view line = GetCommandLineW();
  std::u16string_view program = platform::CommandLineProgram(line);
  std::size_t rest = static_cast<std::size_t>(program.data() - line.data()) + program.size();
  if (rest < line.size() && line[rest] == u'"') ++rest;
  while (rest < line.size() && (line[rest] == u' ' || line[rest] == u'\t')) ++rest;
  return std::u16string(line.substr(rest));
}

}  // namespace

int main() {
  Common::RunStartupList({Common::CatalogueStartupStep(Common::PalisorCatalogue()), RuntimeModuleStartupStep(),
                          WorkerPoolStartupStep(), Msi::TableDescriptionsStartupStep()});
  const std::u16string arguments = ArgumentsText();
  const int code = NorvaleInstaller::PalisorEntry(GetModuleHandleW(nullptr), nullptr, arguments.c_str(), SW_SHOWNORMAL);
  // The whole code reaches the program that started this one.
  ExitProcess(static_cast<UINT>(code));
}
