// The product's stand-ins reach the host as the platform does.
#include <unistd.h>

#include "foundation/reads_files.h"
