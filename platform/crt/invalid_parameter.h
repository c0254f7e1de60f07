// The run-time library's invalid-parameter handler, one per process.
//
// Run-time functions that are handed an invalid parameter call the handler;
// with none installed the process ends. A module that wants the functions to
// return their error results instead installs a handler that does nothing:
//
//   _invalid_parameter_handler previous = _set_invalid_parameter_handler(&Ignore);
//
// Wide texts are UTF-16, as everywhere in the layer.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*_invalid_parameter_handler)(const char16_t* expression, const char16_t* function,
                                           const char16_t* file, unsigned int line, std::uintptr_t reserved);

// Installs `handler` (null removes the current one) and answers the handler
// it replaces.
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);

// The handler installed now, or null.
_invalid_parameter_handler _get_invalid_parameter_handler(void);

}  // extern "C"

namespace platform::crt {

// What a library does while it is loaded: when the process has no handler
// it installs one that does nothing, so that run-time functions given an
// invalid parameter return their error results instead of ending the
// process; at unload it removes that handler again unless another one has
// replaced it meanwhile. A library holds one as a static object, whose
// construction and destruction are its load and unload steps. The handler
// is each library's own function (libraries hide their symbols).
class LoadedModuleHandler {
 public:
  LoadedModuleHandler() {
    if (_get_invalid_parameter_handler() == nullptr) _set_invalid_parameter_handler(&Ignore);
  }
  ~LoadedModuleHandler() {
    if (_get_invalid_parameter_handler() == &Ignore) _set_invalid_parameter_handler(nullptr);
  }
  LoadedModuleHandler(const LoadedModuleHandler&) = delete;
  LoadedModuleHandler& operator=(const LoadedModuleHandler&) = delete;

 private:
  static void Ignore(const char16_t*, const char16_t*, const char16_t*, unsigned int, std::uintptr_t) {}
};

}  // namespace platform::crt
