// The named-argument store: the handler that keeps every option it is shown,
// to be queried once the argument list is parsed (see argv_script.h).
//
//   arguments->Has("Debug");                 // given at least once, any value
//   arguments->Get("Summary", u"");          // the first value, or the default
//   arguments->GetAll("Attachment", files);  // every value in order
//
// Names are compared exactly, case included.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report/sender/arguments/argv_script.h"

namespace Mivo {

class Arguments : public Script {
 public:
  // Stores each attribute, then for each child the text before it and the
  // child itself, then the text after the last child; 2 when Add answers 2,
  // else 1.
  int Visit(const xml_element& element) override;
  // Stores (name, value) after the values already there under the name;
  // answers 0 (never stops).
  virtual int Add(const xml_element& element, const std::string& name, const std::u16string& value);

  bool Has(const std::string& name) const;
  std::u16string Get(const std::string& name, const std::u16string& fallback) const;
  void GetAll(const std::string& name, std::vector<std::u16string>& values) const;

 private:
  std::multimap<std::string, std::u16string> values_;
};

}  // namespace Mivo
