// Creating a directory together with any parents that are missing, and
// deleting a whole tree.
//
//   make_dir_tree(dir);              // dir->error(): none when it exists now
//   remove_tree(dir, /*keep_top=*/true);
//
// Both use only the i_dir interface and follow its error rule: every
// directory object involved keeps the result of its own last step, so `dir`
// ends up holding the result of the last thing done to it.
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
