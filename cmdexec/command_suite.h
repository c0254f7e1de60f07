// The executor's commands: a process-wide table from command name to the
// factory that makes the command, filled at start-up, and the run of the one
// command a command line names.
//
//   static ZevraShell::CommandSuite::CommandFactoryT<MyCommand> factory;
//   ZevraShell::CommandSuite::Instance().Register(u"my_command", &factory);
//   ...
//   ZevraShell::CommandSuite::Instance().Execute(arguments);  // runs "command"
//
// A command reports failure by throwing `Common::Error`; Execute lets it
// pass, and so does the error for a name no command is registered under
// (code 0x40011, "Command '<name>' is not found.").
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/non_copyable.h"

namespace Mivo {
class Arguments;
}

namespace ZevraShell {

class Command : private Common::NonCopyable {
 public:
  virtual ~Command() = default;
  virtual void Execute(const Mivo::Arguments& arguments) = 0;
};

// The argument naming the command to run.
inline constexpr char kCommandArgument[] = "command";

class CommandSuite {
 public:
  class CommandFactory {
   public:
    virtual ~CommandFactory() = default;
    virtual std::shared_ptr<Command> Create() = 0;
  };
  template <typename T>
  class CommandFactoryT : public CommandFactory {
   public:
    std::shared_ptr<Command> Create() override { return std::make_shared<T>(); }
  };

  // The process's suite, made empty on first use.
  static CommandSuite& Instance();

  // The suite does not own the factory; a second registration of a name
  // replaces the first. Names compare exactly.
  void Register(const std::u16string& name, CommandFactory* factory);
  // A new command, or the not-found error thrown.
  std::shared_ptr<Command> CreateCommand(const std::u16string& name) const;
  // Runs the command named by `command` (empty when absent).
  void Execute(const Mivo::Arguments& arguments) const;

 private:
  CommandSuite() = default;
  std::map<std::u16string, CommandFactory*> factories_;
};

}  // namespace ZevraShell
