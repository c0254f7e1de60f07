// A library of ours for the library-loading tests, built as "Probe.dll": its
// start-up code runs when it is loaded, it exports two functions, and its
// DllMain counts the attach calls and refuses the load when the environment
// says PROBE_REFUSE_ATTACH.
#include <cstdlib>

namespace {

int g_attached = 0;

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

int ProbeAttachCalls() { return g_attached; }

int DllMain(void*, unsigned reason, void*) {
  if (reason == 1) {
    ++g_attached;
    if (std::getenv("PROBE_REFUSE_ATTACH") != nullptr) return 0;
  }
  return 1;
}

}
