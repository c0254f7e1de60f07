// Making a directory with its missing ancestors, and removing a tree.
//
//   make_dir_tree(dir);              // dir->error(): none when it exists now
//   remove_tree(dir, /*keep_top=*/true);
//
// Both work through the directory interfaces only and report as directories
// do: each step's outcome is left in the directory concerned, the caller's
// directory ends with the outcome of the last operation on it.
#pragma once

#include "fs/i_dir.h"

// Makes sure the directory exists, creating missing ancestors from the
// highest down.
void make_dir_tree(rio_dir* directory);

// Deletes everything below the directory and, unless `keep_top`, the
// directory itself. Links to directories (junctions, symbolic links) are
// removed as entries and never entered, so nothing outside the tree is
// touched.
void remove_tree(rio_dir* directory, bool keep_top);
