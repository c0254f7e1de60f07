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
