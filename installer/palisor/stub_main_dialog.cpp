// The stand-in main dialog: closes with a chosen exit code.
#include "installer/palisor/stub_main_dialog.h"

#include <atomic>
#include <string>

#include "platform/win32/kernel/environment.h"

namespace NorvaleInstaller {
namespace {

// Stands in for the main dialog: each run counts itself, records its start flag and settles the
// exit code, then returns at once. A code set within the process wins over the environment's, and
// with neither present the dialog keeps its initial code. The override, the run count and the last
// flag are shared by the whole process, so they carry over from one dialog to the next.
constexpr DWORD kNoCode = ~0u;
std::atomic<DWORD> g_code_for_testing{kNoCode};
std::atomic<int> g_runs{0};
std::atomic<bool> g_last_start{false};

// The code from the environment, or kNoCode when it is absent or not a
// decimal number.
DWORD CodeFromEnvironment() {
  char16_t buffer[32] = {};
  DWORD length = GetEnvironmentVariableW(u"PALISOR_STUB_DIALOG_EXIT_CODE", buffer, 32);
  if (length == 0 || length >= 32) return kNoCode;
  unsigned long long value = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (buffer[i] < u'0' || buffer[i] > u'9') return kNoCode;
    value = value * 10 + static_cast<unsigned>(buffer[i] - u'0');
    // Checked after each digit, so the product cannot overflow; 4294967295 is refused too, being
    // kNoCode itself.
    if (value >= kNoCode) return kNoCode;
  }
  return static_cast<DWORD>(value);
}

}  // namespace

StubMainDialog::StubMainDialog(bool start_installation) : start_installation_(start_installation) {}

DWORD StubMainDialog::RunModal(HWND) {
  ++g_runs;
  g_last_start = start_installation_;
  DWORD code = g_code_for_testing.load();
  if (code == kNoCode) code = CodeFromEnvironment();
  if (code != kNoCode) exit_code_ = code;
  return 0;
}

std::unique_ptr<MainDialog> CreateMainDialog(bool start_installation) {
  return std::make_unique<StubMainDialog>(start_installation);
}

void SetStubDialogExitCodeForTesting(DWORD code) { g_code_for_testing = code; }
int StubDialogRunsForTesting() { return g_runs.load(); }
bool StubDialogLastStartInstallationForTesting() { return g_last_start.load(); }

}  // namespace NorvaleInstaller
