#include "fs/file_object.h"

// Definitions of hooks are not calls.
int FileObject::CountForTesting() const { return 0; }
FileObject* FileObject::MakeForTesting() { return nullptr; }
// A comment that mentions ResetFilesForTesting() is not a call either.
const char* kText = "ResetFilesForTesting()";
