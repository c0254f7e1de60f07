// Goes up: the foundation must not reach the file objects.
#include "fs/file_object.h"
#include "platform/win32/file.h"
