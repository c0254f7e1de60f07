// Compiled by fault_name_check.cmake with FAULT_NAME set: builds only when the
// name is on the fault list.
#include "platform/base/fault_names.h"

constexpr platform::FaultName kPoint(FAULT_NAME);
