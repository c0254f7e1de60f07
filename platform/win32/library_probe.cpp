// A library of ours for the library-loading tests, built as "Probe.dll": its
// start-up code runs when it is loaded, and it exports two functions.
namespace {

int g_started = 0;
// Runs when the library is loaded, as a Windows library's start-up does.
const bool kStartedUp = [] {
  g_started = 42;
  return true;
}();

}  // namespace

extern "C" {

// 42 once the library's start-up has run.
int ProbeStarted() { return kStartedUp ? g_started : 0; }

int ProbeAdd(int a, int b) { return a + b; }

}
