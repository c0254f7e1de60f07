// The process's invalid-parameter handler.
#include "platform/crt/invalid_parameter.h"

#include <atomic>

namespace {
// Constant-initialised, so it holds null before any module's start-up code
// asks for it.
std::atomic<_invalid_parameter_handler> g_invalid_parameter_handler{nullptr};
}  // namespace

extern "C" _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
  return g_invalid_parameter_handler.exchange(handler);
}

extern "C" _invalid_parameter_handler _get_invalid_parameter_handler(void) { return g_invalid_parameter_handler.load(); }
