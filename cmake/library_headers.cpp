// Compiles the libraries' precompiled header once a tree (see
// cmake/project.cmake); the library itself holds nothing.
