/*
 * Declares a class with two ForTesting hooks, one of them static.
 */
#pragma once
#include "foundation/reads_files.h"
class FileObject {
 public:
  int CountForTesting() const;
  static FileObject* MakeForTesting();
};
