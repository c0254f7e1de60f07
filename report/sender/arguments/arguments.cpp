// The named-argument store.
#include "report/sender/arguments/arguments.h"

#include "fs/xml_document.h"

namespace Mivo {

int Arguments::Visit(const xml_element& element) {
  for (const xml_attribute& a : element.attributes()) {
    if (Add(element, std::string(a.name()), std::u16string(a.value())) == kVisitStop) return kVisitStop;
  }
  const auto children = element.children();
  const auto texts = element.texts();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i < texts.size() && !texts[i].empty() && Add(element, std::string(), std::u16string(texts[i])) == kVisitStop) {
      return kVisitStop;
    }
    if (Visit(*children[i]) == kVisitStop) return kVisitStop;
  }
  // An element has one text more than children; an empty one is no value,
  // or every option would leave an empty entry under the empty name.
  for (std::size_t i = children.size(); i < texts.size(); ++i) {
    if (!texts[i].empty() && Add(element, std::string(), std::u16string(texts[i])) == kVisitStop) return kVisitStop;
  }
  return kVisitContinue;
}

int Arguments::Add(const xml_element&, const std::string& name, const std::u16string& value) {
  // A multimap inserts after the entries of an equal key, so the values of
  // one name keep the order they came in.
  values_.emplace(name, value);
  return 0;  // only 2 would stop the visit
}

bool Arguments::Has(const std::string& name) const { return values_.find(name) != values_.end(); }

std::u16string Arguments::Get(const std::string& name, const std::u16string& fallback) const {
  // lower_bound, not find: find may land on any of a name's values.
  auto found = values_.lower_bound(name);
  return found == values_.end() || found->first != name ? fallback : found->second;
}

void Arguments::GetAll(const std::string& name, std::vector<std::u16string>& values) const {
  values.clear();
  auto [first, last] = values_.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
}

}  // namespace Mivo
