// Areas of one rank do not use each other.
#include "platform/win32/processes/process.h"
