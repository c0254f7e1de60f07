// Compiles the test programs' precompiled header once a tree (see
// cmake/project.cmake); the program itself does nothing.
int main() { return 0; }
