// The stand-in layer may use the host's system headers.
#include <unistd.h>

#include "platform/win32/file.h"

void ResetFilesForTesting() {}
