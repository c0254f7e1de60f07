// What the library does when it is loaded and unloaded: the run-time
// library's invalid-parameter handler (platform::crt::LoadedModuleHandler).
#include "platform/crt/invalid_parameter.h"

namespace {

// Constructed when the library is loaded and destroyed when it is unloaded,
// as the attach and detach of a library's entry point.
const platform::crt::LoadedModuleHandler g_invalid_parameter_handler;

}  // namespace
