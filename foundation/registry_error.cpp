// The registry kind of error record.
#include "foundation/registry_error.h"

#include "foundation/text_properties_error.h"

namespace Common {
namespace {

// Builds error nodes that carry a path and a name as wide text, and answers lookups by property
// name through this table. Its order has to match the {path, name} list passed at creation.
constexpr const char* kRegistryProperties[] = {"path", "name"};

const char16_t* RegistryWideText(const ErrorNode* node, const char* name) {
  return TextPropertyByName(node, kRegistryProperties, name);
}

const char* RegistryPropertyNames(const ErrorNode*) { return "path,name,$module"; }

// Every node created below points at this one table, so it has static storage.
const ErrorKind kRegistryKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeWideErrorText, NoErrorNumber,
                                 NoErrorAnsiText,     RegistryWideText,    RegistryPropertyNames};

}  // namespace

ErrorNode* CreateRegistryErrorNode(LineTag tag, std::uint32_t code, const char16_t* text, const char16_t* path,
                                   const char16_t* name) {
  return CreateTextPropertiesNode(&kRegistryKind, tag, code, text, {path, name});
}

}  // namespace Common
