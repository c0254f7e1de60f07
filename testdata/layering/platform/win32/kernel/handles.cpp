#include "platform/win32/kernel/handles.h"
#include "platform/win32/files/file_state.h"
