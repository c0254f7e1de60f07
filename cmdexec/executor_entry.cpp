// Ostrel's start-up steps and its entry.
#include "cmdexec/executor_entry.h"

#include <memory>
#include <string>

#include "cmdexec/command_suite.h"
#include "cmdexec/public_link_command.h"
#include "cmdexec/storage_paths.h"
#include "delayload/delay_load_controller.h"
#include "foundation/catalogue_ids.h"
#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "fs/winnt_dir.h"
#include "platform/crt/invalid_parameter.h"
#include "platform/win32/modules/win32.h"
#include "report/sender/arguments/arguments.h"
#include "startup/file_trace.h"

namespace ZevraShell {
namespace {

// Run-time functions handed a bad parameter then fail with their error
// result instead of ending the process.
void IgnoreInvalidParameter(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}

void BindDelayLoadModules() {
  if (_get_invalid_parameter_handler() == nullptr) _set_invalid_parameter_handler(&IgnoreInvalidParameter);
  Windows::DelayLoadController* controller = Windows::GetDelayLoadController();
  std::u16string_view list(kDelayLoadModules);
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(u','), list.size());
    // A library no component folder names is loaded by name later on.
    if (comma > 0) controller->FindModule(std::u16string(list.substr(0, comma)) + u".dll");
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
}

void RegisterCommands() {
  static CommandSuite::CommandFactoryT<PublicLinkCommand> public_link;
  CommandSuite::Instance().Register(kPublicLinkCommandName, &public_link);
}

std::u16string CatalogueOrEmpty(Common::TextId id) {
  const char16_t* text = Common::CatalogueText(id);
  return text != nullptr ? text : u"";
}

// "Ostrel.log" in common application data \ firm \ product \ Logs, the
// folders made when missing; null when it cannot be opened. Appended to and
// shared: another run may be writing its own records, a viewer may hold it
// open, and an earlier run's error stays.
std::unique_ptr<Common::FileTrace> OpenTraceLog() {
  char16_t common[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common) != 0) return nullptr;
  const std::u16string folder_path = std::u16string(common) + u"\\" + CatalogueOrEmpty(Common::TextId::Brenmark) +
                                     u"\\" + CatalogueOrEmpty(Common::TextId::VaultkeepName879) + u"\\Logs";
  std::unique_ptr<winnt_dir> computer(create_root_dir());
  std::unique_ptr<i_dir> folder(computer ? computer->open_dir(folder_path.c_str()) : nullptr);
  if (!folder) return nullptr;
  QStorage::CreateDirectoryPath(folder.get());
  auto* writable = dynamic_cast<rio_dir*>(folder.get());
  return writable != nullptr ? Common::FileTrace::Create(writable, u"Ostrel.log", true) : nullptr;
}

}  // namespace

std::vector<Common::StartupStep> ExecutorStartupSteps() {
  return {{"delay-load modules", &BindDelayLoadModules},
          {"commands", &RegisterCommands},
          Common::CatalogueStartupStep(Common::OstrelCatalogue())};
}

int RunCommandLine(int count, const char16_t* const* arguments, const char16_t* const*) {
  std::unique_ptr<Common::FileTrace> log = OpenTraceLog();
  auto parsed = std::make_shared<Mivo::Arguments>();
  bool complete = false;
  {
    Mivo::ArgvScript script(parsed);
    complete = script.Parse(count, arguments);
  }
  int exit_code = 1;
  if (complete) {
    try {
      CommandSuite::Instance().Execute(*parsed);
      exit_code = 0;
    } catch (const Common::Error& error) {
      Common::TraceError(4, error);
    }
  }
  // The arguments go first, then the log.
  parsed.reset();
  log.reset();
  return exit_code;
}

}  // namespace ZevraShell
