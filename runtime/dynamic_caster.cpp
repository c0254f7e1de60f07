// The type-name map behind serialized-object readers.
#include "runtime/dynamic_caster.h"

namespace Common {

std::uint32_t DynamicCasterImpl::Find(const std::string& type_name) const {
  auto found = types_.find(type_name);
  return found == types_.end() ? 0 : found->second;
}

}  // namespace Common
