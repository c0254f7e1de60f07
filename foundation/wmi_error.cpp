// The "Query" kind of error record.
#include "foundation/wmi_error.h"

#include "foundation/text_properties_error.h"

namespace Common {
namespace {

// Defines the error record that carries a query text: kQueryKind holds the functions that free,
// clone and describe such a node, and CreateQueryErrorNode ties them to each node it makes.
constexpr const char* kQueryProperties[] = {"Query"};

const char16_t* QueryWideText(const ErrorNode* node, const char* name) {
  return TextPropertyByName(node, kQueryProperties, name);
}

// Adds $module to the name in kQueryProperties; Query has to be spelled alike in both.
const char* QueryPropertyNames(const ErrorNode*) { return "Query,$module"; }

const ErrorKind kQueryKind = {FreeErrorNodeMemory, CloneErrorNodeBytes, DescribeWideErrorText, NoErrorNumber,
                              NoErrorAnsiText,     QueryWideText,       QueryPropertyNames};

}  // namespace

ErrorNode* CreateQueryErrorNode(LineTag tag, std::uint32_t code, const char16_t* text, const char16_t* query) {
  return CreateTextPropertiesNode(&kQueryKind, tag, code, text, {query});
}

}  // namespace Common
