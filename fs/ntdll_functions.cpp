// One lookup per process of the native file functions.
#include "fs/ntdll_functions.h"

#include <mutex>

namespace {

// Looks up the native functions once and keeps them in one process-wide record. bind_ntdll fills
// it under the mutex, and the testing reset only clears `done`, so the next call fills it again. A
// reference returned earlier points at that same record.
struct Binding {
  std::mutex mutex;
  bool done = false;
  ntdll_functions functions;
};

Binding& TheBinding() {
  static Binding binding;
  return binding;
}

template <typename F>
void Bind(HMODULE module, const char* name, F* slot) {
  *slot = platform::ExportAs<F>(GetProcAddress(module, name));
}

}  // namespace

const ntdll_functions& bind_ntdll() {
  Binding& b = TheBinding();
  std::lock_guard lock(b.mutex);
  if (!b.done) {
    // Drops the pointers of a lookup made before a reset; without the module nothing below would
    // overwrite them.
    b.functions = ntdll_functions{};
    HMODULE module = GetModuleHandleA("ntdll.dll");
    if (module != nullptr) {
      Bind(module, "NtQueryInformationFile", &b.functions.NtQueryInformationFile);
      Bind(module, "NtQueryVolumeInformationFile", &b.functions.NtQueryVolumeInformationFile);
      Bind(module, "RtlNtStatusToDosError", &b.functions.RtlNtStatusToDosError);
      Bind(module, "NtSetInformationFile", &b.functions.NtSetInformationFile);
    }
    b.done = true;
  }
  return b.functions;
}

void ResetNtdllBindingForTesting() {
  Binding& b = TheBinding();
  std::lock_guard lock(b.mutex);
  b.done = false;
}
