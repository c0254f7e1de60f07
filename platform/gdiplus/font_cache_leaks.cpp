// Linked into the test programs that draw text: fontconfig keeps the font
// patterns of cairo's font cache until the process ends, which
// LeakSanitizer would report as leaks of every such program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Pango loads fontconfig's configuration on a thread of its own and hands it
// over through GLib's futex-based locks, which ThreadSanitizer cannot see in
// uninstrumented libraries; the hand-over shows as a race inside fontconfig.
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
