// Tests may call hooks and use the host's headers, and any test may use the
// platform's test support, but a test of fs does not reach above fs.
#include <sys/stat.h>
#include <unistd.h>

#include "fs/file_object.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/file.h"
#include "runtime/worker.h"

void Test() { ResetFilesForTesting(); }
