// The command suite: the table of commands and the run of one.
#include "cmdexec/command_suite.h"

#include "foundation/catalogue_ids.h"
#include "foundation/error.h"
#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "report/sender/arguments/arguments.h"

namespace ZevraShell {

inline constexpr std::uint32_t kErrorCommandNotFound = Common::MakeErrorCode(4, 17);

CommandSuite& CommandSuite::Instance() {
  static CommandSuite suite;
  return suite;
}

void CommandSuite::Register(const std::u16string& name, CommandFactory* factory) { factories_[name] = factory; }

std::shared_ptr<Command> CommandSuite::CreateCommand(const std::u16string& name) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) {
    Fdisk::FormatMessage message(Common::CatalogueText(Common::TextId::CommandNotFound));
    message.AddWideString(name);
    throw Common::Error(0x983339DB202D365C, kErrorCommandNotFound, message.c_str());
  }
  return it->second->Create();
}

void CommandSuite::Execute(const Mivo::Arguments& arguments) const {
  std::shared_ptr<Command> command = CreateCommand(arguments.Get(kCommandArgument, u""));
  command->Execute(arguments);
}

}  // namespace ZevraShell
