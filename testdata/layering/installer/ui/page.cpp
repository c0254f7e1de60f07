// A program uses its own folder and every layer below the programs.
#include "fs/file_object.h"
#include "installer/setup.h"
#include "runtime/worker.h"
