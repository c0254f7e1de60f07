// One program does not use another's folder.
#include "installer/setup.h"
#include "report/sender.h"
