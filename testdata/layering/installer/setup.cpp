#include <unistd.h>

#include "runtime/worker.h"

#include <sys/socket.h>
