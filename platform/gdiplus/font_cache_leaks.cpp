// Linked into the test programs that draw text: fontconfig keeps the font
// patterns of cairo's font cache until the process ends, which
// LeakSanitizer would report as leaks of every such program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
