// The process-wide obscurer and the free functions that call it.
#include "runtime/obscurer.h"

#include "foundation/tls_slot.h"
#include "platform/win32/kernel/tls.h"
#include "runtime/blowfish_obscurer.h"

namespace Serialization {

// Sends the four free functions to the obscurer that serves the calling thread. The first call
// builds the one holder, which reserves a TLS slot and creates the default; every call then asks
// Current again, so a change of the thread's slot takes effect at the next call.
ObscurerHolder::ObscurerHolder()
    : tls_index_(Common::TlsSlotAlloc(nullptr)), default_(BlowfishObscurer::Create()) {}

ObscurerHolder& ObscurerHolder::Instance() {
  static ObscurerHolder holder;
  return holder;
}

const Obscurer& ObscurerHolder::Current() const {
  // If no slot could be reserved there is nothing to look up, and every thread gets the default.
  if (tls_index_ != TLS_OUT_OF_INDEXES) {
    if (auto* own = static_cast<const Obscurer*>(Common::TlsSlotGet(tls_index_))) return *own;
  }
  return *default_;
}

std::u16string ObscureText(const std::u16string& text) { return ObscurerHolder::Instance().Current().ObscureText(text); }

std::u16string DeobscureText(const std::u16string& text) {
  return ObscurerHolder::Instance().Current().DeobscureText(text);
}

std::vector<std::uint8_t> ObscureData(const std::vector<std::uint8_t>& data) {
  return ObscurerHolder::Instance().Current().ObscureData(data);
}

std::vector<std::uint8_t> DeobscureData(const std::vector<std::uint8_t>& data) {
  return ObscurerHolder::Instance().Current().DeobscureData(data);
}

}  // namespace Serialization
