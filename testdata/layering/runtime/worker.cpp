/*
 * Calls three test hooks: one free, one through a pointer, one static.
 */
#include "fs/file_object.h"
#include "platform/win32/file.h"

int Work(FileObject* file) {
  ResetFilesForTesting();
  if (file->CountForTesting() != 0) return 1;
  return FileObject::MakeForTesting() == nullptr ? 0 : 2;
}
