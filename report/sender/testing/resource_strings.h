// Serves a "resource.xml" of the test's strings through the resource-open
// hook for as long as the object lives; other resources (the catalogue)
// come from where they did.
//
//   report_testing::ResourceStrings strings({{"measurement_client_id_key", "Software\\Brenmark"}});
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fs/memory_file.h"
#include "startup/catalogue_loader.h"
#include "startup/resource_xml.h"

namespace report_testing {

class ResourceStrings {
 public:
  explicit ResourceStrings(const std::map<std::string, std::string>& strings) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n";
    for (const auto& [name, value] : strings) xml += "  <string name=\"" + name + "\">" + value + "</string>\n";
    Text() = xml + "</resource>\n";
    previous_ = Common::SetResourceOpenHook(&Open);
    Previous() = previous_;
    ResourceXml::ResetForTesting();
  }
  ~ResourceStrings() {
    Common::SetResourceOpenHook(previous_);
    ResourceXml::ResetForTesting();
  }
  ResourceStrings(const ResourceStrings&) = delete;
  ResourceStrings& operator=(const ResourceStrings&) = delete;

 private:
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static Common::ResourceOpenHook& Previous() {
    static Common::ResourceOpenHook hook = nullptr;
    return hook;
  }
  static i_file* Open(const char* name) {
    if (std::string(name) == "resource.xml") {
      return new memory_file(std::vector<std::uint8_t>(Text().begin(), Text().end()));
    }
    return Previous() != nullptr ? Previous()(name) : Common::OpenResource(name);
  }

  Common::ResourceOpenHook previous_;
};

}  // namespace report_testing
