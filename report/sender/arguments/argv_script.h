// Named arguments: a program's argument list turned into (name, value) pairs
// and shown, one small element per option, to a script of handlers.
//
//   auto arguments = std::make_shared<Mivo::Arguments>();
//   Mivo::ArgvScript script(arguments);
//   if (!script.Parse(argc, argv)) return 1;
//   std::u16string source = arguments->Get("Source", u"");
//
// Options are written /name:value, -name or --name, or /name: with the value
// in the next argument; an argument that is no option is a value of the name
// waiting for one, or of the empty name. A value that reaches the program in
// double quotes loses them (the closing one only when it is there).
// Wendlow's arguments are 8-bit texts in UTF-8 (an invalid sequence becomes
// U+FFFD), Ostrel's are wide; names are kept in UTF-8, values wide.
//
// Wendlow and Ostrel both use this library, so it sits below the programs.
#pragma once

#include <memory>
#include <set>
#include <string>

class xml_element;

namespace Mivo {

// What a visit answers.
inline constexpr int kVisitFailed = 0;    // failure: stop
inline constexpr int kVisitContinue = 1;  // go on
inline constexpr int kVisitStop = 2;      // stop at once

// The visitor of elements.
class Script {
 public:
  virtual int Visit(const xml_element& element) = 0;
  virtual bool Check(int number);
  virtual ~Script();

  // The script this one is a handler of, or null.
  Script* Owner() const { return owner_; }
  void SetOwner(Script* owner) { owner_ = owner; }

 private:
  Script* owner_ = nullptr;
};

// Forwards each element to its handler scripts.
class BaseScript : public Script {
 public:
  explicit BaseScript(std::shared_ptr<Script> first_handler = nullptr);
  ~BaseScript() override;

  // Asks every handler in turn; the first that answers 0 or 2 decides, else
  // the answer is 1 (also without handlers).
  int Visit(const xml_element& element) override;
  // True when every handler's Check is.
  bool Check(int number) override;

  // Adds a handler (once) and becomes its owner.
  void AddHandler(std::shared_ptr<Script> handler);

  // One option as an element with an empty name and the one attribute
  // name -> value, the value's enclosing double quotes taken off; the
  // answer is that of Visit.
  int DispatchOption(const std::string& name, const std::u16string& value);

 private:
  // Ordered by identity, so each handler stands once.
  std::set<std::shared_ptr<Script>> handlers_;
};

// A base script fed from a program's argument list.
class ArgvScript : public BaseScript {
 public:
  using BaseScript::BaseScript;

  // Parses the arguments after the first (the program's name): false when a
  // handler answered 2 for some option, true otherwise.
  bool Parse(int count, const char* const* arguments);
  bool Parse(int count, const char16_t* const* arguments);

 private:
  class Parser;
};

}  // namespace Mivo
