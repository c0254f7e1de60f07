// What the library does when it is loaded and unloaded: the run-time
// library's invalid-parameter handler.
//
// A process without a handler ends when a run-time function is handed an
// invalid parameter. While loaded, the library makes sure there is one, a
// handler that does nothing, so such functions return their error results
// instead; a handler the process set itself is left alone. At unload the
// library's own handler is removed again, unless someone has replaced it
// meanwhile.
#include "platform/crt/invalid_parameter.h"

namespace {

void IgnoreInvalidParameter(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}

// Constructed when the library is loaded and destroyed when it is unloaded,
// as the attach and detach of a library's entry point.
class InvalidParameterHandlerSetting {
 public:
  InvalidParameterHandlerSetting() {
    if (_get_invalid_parameter_handler() == nullptr) {
      _set_invalid_parameter_handler(&IgnoreInvalidParameter);
    }
  }
  ~InvalidParameterHandlerSetting() {
    if (_get_invalid_parameter_handler() == &IgnoreInvalidParameter) _set_invalid_parameter_handler(nullptr);
  }
  InvalidParameterHandlerSetting(const InvalidParameterHandlerSetting&) = delete;
  InvalidParameterHandlerSetting& operator=(const InvalidParameterHandlerSetting&) = delete;
};

const InvalidParameterHandlerSetting g_invalid_parameter_handler_setting;

}  // namespace
