// The unhandled-exception filter over the host's fault signals.
#include "platform/win32/kernel/exception_filter.h"

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_handlers_installed{false};
std::atomic<int> g_in_filter{0};

// A stack of its own for the handler, so that a fault on an exhausted stack
// still reaches the filter (for the thread that installed it). A filter
// reads the registry and writes a dump: it needs room, more than the small
// stacks a sanitizer's runtime sets up for its own handlers.
alignas(16) char g_alternate_stack[1024 * 1024];

// The stack the filter itself runs on, whichever thread faulted: the
// handler starts on the thread's alternate stack, which on other threads
// than the installing one is the small one a sanitizer's runtime gives
// each thread (or none), too small for a filter. One filter runs at a time.
alignas(16) char g_filter_stack[1024 * 1024];
struct FilterCall {
  LPTOP_LEVEL_EXCEPTION_FILTER filter;
  EXCEPTION_POINTERS* pointers;
  LONG answer;
};
FilterCall* g_call = nullptr;

void RunFilterCall() { g_call->answer = g_call->filter(g_call->pointers); }

// The filter's answer, the filter run on its own stack by the same thread
// (so the thread's id and what it holds are the faulting thread's).
LONG CallFilterOnItsStack(LPTOP_LEVEL_EXCEPTION_FILTER filter, EXCEPTION_POINTERS* pointers) {
  FilterCall call{filter, pointers, EXCEPTION_CONTINUE_SEARCH};
  ucontext_t back{};
  ucontext_t on_stack{};
  if (getcontext(&on_stack) != 0) return filter(pointers);
  on_stack.uc_stack.ss_sp = g_filter_stack;
  on_stack.uc_stack.ss_size = sizeof g_filter_stack;
  on_stack.uc_link = &back;
  makecontext(&on_stack, &RunFilterCall, 0);
  g_call = &call;
  if (swapcontext(&back, &on_stack) != 0) call.answer = filter(pointers);
  g_call = nullptr;
  return call.answer;
}

// When the installing thread ends, its previous alternate stack is put back
// first: the thread's own run-time (a sanitizer's among them) frees the one
// it set up, and a thread that installs the filter and ends (a library
// loaded on a passing thread) must not leave it the static one.
struct AlternateStackRestorer {
  stack_t previous{};
  bool saved = false;
  ~AlternateStackRestorer() {
    if (saved) sigaltstack(&previous, nullptr);
  }
};
thread_local AlternateStackRestorer t_restorer;

DWORD ExceptionCodeOf(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
  }
}

void ContextFromHost(const ucontext_t& uc, CONTEXT* context) {
  const greg_t* g = uc.uc_mcontext.gregs;
  *context = CONTEXT{};
  context->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  context->Rax = static_cast<DWORD64>(g[REG_RAX]);
  context->Rcx = static_cast<DWORD64>(g[REG_RCX]);
  context->Rdx = static_cast<DWORD64>(g[REG_RDX]);
  context->Rbx = static_cast<DWORD64>(g[REG_RBX]);
  context->Rsp = static_cast<DWORD64>(g[REG_RSP]);
  context->Rbp = static_cast<DWORD64>(g[REG_RBP]);
  context->Rsi = static_cast<DWORD64>(g[REG_RSI]);
  context->Rdi = static_cast<DWORD64>(g[REG_RDI]);
  context->R8 = static_cast<DWORD64>(g[REG_R8]);
  context->R9 = static_cast<DWORD64>(g[REG_R9]);
  context->R10 = static_cast<DWORD64>(g[REG_R10]);
  context->R11 = static_cast<DWORD64>(g[REG_R11]);
  context->R12 = static_cast<DWORD64>(g[REG_R12]);
  context->R13 = static_cast<DWORD64>(g[REG_R13]);
  context->R14 = static_cast<DWORD64>(g[REG_R14]);
  context->R15 = static_cast<DWORD64>(g[REG_R15]);
  context->Rip = static_cast<DWORD64>(g[REG_RIP]);
  context->EFlags = static_cast<DWORD>(g[REG_EFL]);
  std::uint64_t segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
  context->SegCs = static_cast<WORD>(segments & 0xFFFF);
  context->SegGs = static_cast<WORD>((segments >> 16) & 0xFFFF);
  context->SegFs = static_cast<WORD>((segments >> 32) & 0xFFFF);
  if (uc.uc_mcontext.fpregs != nullptr) context->MxCsr = uc.uc_mcontext.fpregs->mxcsr;
}

void ContextToHost(const CONTEXT& context, ucontext_t* uc) {
  greg_t* g = uc->uc_mcontext.gregs;
  g[REG_RAX] = static_cast<greg_t>(context.Rax);
  g[REG_RCX] = static_cast<greg_t>(context.Rcx);
  g[REG_RDX] = static_cast<greg_t>(context.Rdx);
  g[REG_RBX] = static_cast<greg_t>(context.Rbx);
  g[REG_RSP] = static_cast<greg_t>(context.Rsp);
  g[REG_RBP] = static_cast<greg_t>(context.Rbp);
  g[REG_RSI] = static_cast<greg_t>(context.Rsi);
  g[REG_RDI] = static_cast<greg_t>(context.Rdi);
  g[REG_R8] = static_cast<greg_t>(context.R8);
  g[REG_R9] = static_cast<greg_t>(context.R9);
  g[REG_R10] = static_cast<greg_t>(context.R10);
  g[REG_R11] = static_cast<greg_t>(context.R11);
  g[REG_R12] = static_cast<greg_t>(context.R12);
  g[REG_R13] = static_cast<greg_t>(context.R13);
  g[REG_R14] = static_cast<greg_t>(context.R14);
  g[REG_R15] = static_cast<greg_t>(context.R15);
  g[REG_RIP] = static_cast<greg_t>(context.Rip);
  g[REG_EFL] = static_cast<greg_t>(context.EFlags);
}

// The system's own handling: the signal's default action, which ends the
// process (with a core where the host keeps them).
void DefaultHandling(int signal_number, const siginfo_t* info) {
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  // A fault of an instruction comes back when the handler returns; a signal
  // that was sent has to be sent again.
  if (info->si_code <= 0) raise(signal_number);
}

void FaultHandler(int signal_number, siginfo_t* info, void* host_context) {
  auto* uc = static_cast<ucontext_t*>(host_context);
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  // A fault inside the filter itself goes straight to the default handling.
  if (filter == nullptr || g_in_filter.fetch_add(1) != 0) {
    DefaultHandling(signal_number, info);
    return;
  }
  EXCEPTION_RECORD record{};
  record.ExceptionCode = ExceptionCodeOf(signal_number);
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<PVOID>(uc->uc_mcontext.gregs[REG_RIP]);
  if (signal_number == SIGSEGV || signal_number == SIGBUS) {
    // Bit 1 of the page-fault error code says the access was a write.
    bool write = (uc->uc_mcontext.gregs[REG_ERR] & 0x2) != 0;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = write ? 1 : 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  CONTEXT context{};
  ContextFromHost(*uc, &context);
  EXCEPTION_POINTERS pointers{&record, &context};
  LONG answer = CallFilterOnItsStack(filter, &pointers);
  g_in_filter.store(0);
  if (answer == EXCEPTION_CONTINUE_EXECUTION) {
    ContextToHost(context, uc);
    return;
  }
  DefaultHandling(signal_number, info);
}

void InstallHandlers() {
  if (g_handlers_installed.exchange(true)) return;
  stack_t alternate{};
  alternate.ss_sp = g_alternate_stack;
  alternate.ss_size = sizeof g_alternate_stack;
  t_restorer.saved = sigaltstack(&alternate, &t_restorer.previous) == 0;
  struct sigaction action{};
  action.sa_sigaction = FaultHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFaultSignals) sigaction(signal_number, &action, nullptr);
}

}  // namespace
}  // namespace platform

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  if (filter != nullptr) platform::InstallHandlers();
  return platform::g_filter.exchange(filter);
}

void WINAPI RtlCaptureContext(CONTEXT* context) {
  ucontext_t uc;
  getcontext(&uc);
  platform::ContextFromHost(uc, context);
}
