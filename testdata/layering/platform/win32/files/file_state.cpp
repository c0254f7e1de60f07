#include "platform/win32/files/file_state.h"
