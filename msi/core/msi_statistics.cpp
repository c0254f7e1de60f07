// The statistics registry and the type names it files classes under.
#include "msi/core/msi_statistics.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>

namespace Msi {

namespace {

// Made on first use, gone at process exit with the entries it owns.
std::map<std::string, std::unique_ptr<StatisticsBase>>& Registry() {
  static std::map<std::string, std::unique_ptr<StatisticsBase>> registry;
  return registry;
}

}  // namespace

StatisticsBase::~StatisticsBase() = default;

const StatisticsBase* StatisticsRegistry::Find(const std::string& type_name) {
  auto it = Registry().find(type_name);
  return it == Registry().end() ? nullptr : it->second.get();
}

std::vector<std::string> StatisticsRegistry::Names() {
  std::vector<std::string> names;
  for (const auto& [name, statistics] : Registry()) names.push_back(name);
  return names;
}

void StatisticsRegistry::Enter(const std::string& type_name, std::unique_ptr<StatisticsBase> statistics) {
  Registry()[type_name] = std::move(statistics);
}

std::string StatisticsTypeName(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type.name();
  std::free(readable);
  return "class " + name + " const *";
}

}  // namespace Msi
