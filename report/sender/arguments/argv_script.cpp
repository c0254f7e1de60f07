// The script framework and the argument-list parser.
#include "report/sender/arguments/argv_script.h"

#include <cstring>
#include <utility>

#include "foundation/text_conversion.h"
#include "fs/xml_document.h"
#include "platform/base/utf.h"

namespace Mivo {

bool Script::Check(int) { return true; }

Script::~Script() = default;

BaseScript::BaseScript(std::shared_ptr<Script> first_handler) {
  if (first_handler) AddHandler(std::move(first_handler));
}

BaseScript::~BaseScript() {
  // A handler may outlive its owner through another holder.
  for (const std::shared_ptr<Script>& handler : handlers_) {
    if (handler->Owner() == this) handler->SetOwner(nullptr);
  }
}

void BaseScript::AddHandler(std::shared_ptr<Script> handler) {
  if (!handler) return;
  handler->SetOwner(this);
  handlers_.insert(std::move(handler));
}

int BaseScript::Visit(const xml_element& element) {
  for (const std::shared_ptr<Script>& handler : handlers_) {
    int answer = handler->Visit(element);
    if (answer == kVisitStop || answer == kVisitFailed) return answer;
  }
  return kVisitContinue;
}

bool BaseScript::Check(int number) {
  for (const std::shared_ptr<Script>& handler : handlers_) {
    if (!handler->Check(number)) return false;
  }
  return true;
}

int BaseScript::DispatchOption(const std::string& name, const std::u16string& value) {
  std::u16string text = value;
  // The closing quote goes only with the opening one: a value that merely
  // ends in a quote, or was opened and never closed, keeps its last
  // character.
  if (!text.empty() && text.front() == u'"') {
    text.erase(0, 1);
    if (!text.empty() && text.back() == u'"') text.pop_back();
  }
  xml_element element("");
  element.AddAttribute(name, text);
  return Visit(element);
}

// One pass over an argument list: the name waiting for its value in the next
// argument, and the dispatching of each option.
class ArgvScript::Parser {
 public:
  explicit Parser(ArgvScript& script) : script_(script) {}

  // False once a handler has answered "stop".
  bool Take(const std::u16string& argument) {
    if (argument.empty() || (argument[0] != u'/' && argument[0] != u'-')) {
      bool go_on = Dispatch(pending_name_, argument);
      pending_name_.clear();
      waiting_ = false;
      return go_on;
    }
    std::size_t prefix = argument.size() >= 2 && argument[0] == u'-' && argument[1] == u'-' ? 2 : 1;
    std::size_t colon = argument.find(u':', prefix);
    if (!DispatchWaiting()) return false;
    if (colon != std::u16string::npos) {
      std::string name = Narrow(argument.substr(prefix, colon - prefix));
      if (colon + 1 == argument.size()) {
        pending_name_ = std::move(name);
        waiting_ = true;
        return true;
      }
      return Dispatch(name, argument.substr(colon + 1));
    }
    return Dispatch(Narrow(argument.substr(prefix)), std::u16string());
  }

  // The end of the list: a name still waiting has the empty value.
  bool Finish() { return DispatchWaiting(); }

 private:
  bool DispatchWaiting() {
    if (!waiting_) return true;
    waiting_ = false;
    std::string name = std::move(pending_name_);
    pending_name_.clear();
    return Dispatch(name, std::u16string());
  }

  bool Dispatch(const std::string& name, const std::u16string& value) {
    return script_.DispatchOption(name, value) != kVisitStop;
  }

  static std::string Narrow(const std::u16string& text) {
    std::string utf8;
    Common::Utf16ToUtf8(utf8, text.data(), text.size());
    return utf8;
  }

  ArgvScript& script_;
  std::string pending_name_;
  bool waiting_ = false;
};

bool ArgvScript::Parse(int count, const char* const* arguments) {
  Parser parser(*this);
  for (int i = 1; i < count; ++i) {
    std::u16string wide;
    // An invalid sequence is already replaced by U+FFFD; the text is taken
    // as it came out.
    (void)Common::Utf8ToUtf16(wide, arguments[i], std::strlen(arguments[i]));
    if (!parser.Take(wide)) return false;
  }
  return parser.Finish();
}

bool ArgvScript::Parse(int count, const char16_t* const* arguments) {
  Parser parser(*this);
  for (int i = 1; i < count; ++i) {
    if (!parser.Take(std::u16string(arguments[i], platform::WideLength(arguments[i])))) return false;
  }
  return parser.Finish();
}

}  // namespace Mivo
