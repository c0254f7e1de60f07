// The element scope every typed read of a serialized-object reader runs in.
#include "runtime/deserializer.h"

#include <exception>

#include "foundation/trace.h"

namespace Serialization {

ElementScope::ElementScope(Deserializer& reader, const PacketItem& item) : reader_(reader), item_(item) {
  reader_.EnterElement(item_);
}

ElementScope::~ElementScope() {
  try {
    reader_.LeaveElement(item_);
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
  } catch (const std::exception&) {
    // Out of memory while raising; the read's own outcome stands.
  }
}

}  // namespace Serialization
