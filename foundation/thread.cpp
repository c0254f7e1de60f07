// Common::Thread: starting a routine on a thread that impersonates as its
// creator does.
#include "foundation/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "foundation/error.h"
#include "platform/win32/modules/win32.h"

namespace Common {
namespace {

constexpr LineTag kTagThreadOpenToken = 0x0580045A00000001;
constexpr LineTag kTagThreadDuplicateToken = 0x0580045A00000002;
constexpr LineTag kTagThreadRevert = 0x0580045A00000003;
constexpr LineTag kTagThreadStartErrno = 0x0580045A00000004;
constexpr LineTag kTagThreadStartErrnoCause = 0x0580045A00000005;
constexpr LineTag kTagStartWin32 = 0x0580045A00000006;

constexpr DWORD kCaptureAccess = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;  // 0xE

HANDLE const kNoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

void DropReference(Thread::State* state) {
  if (state->references.fetch_sub(1) != 1) return;
  if (state->token != nullptr) CloseHandle(state->token);
  if (state->handle != nullptr && state->handle != kNoHandle) CloseHandle(state->handle);
  delete state;
}

// The creating thread takes its own identity back. Going on under the
// process identity instead would run the caller's code elevated, so a failure
// ends the process.
// The token is the thread's own impersonation token, so putting it back on
// the thread is all it takes.
void ResumeImpersonationOrEnd(HANDLE token) {
  if (SetThreadToken(nullptr, token)) return;
  std::fprintf(stderr,
               "A thread could not resume the identity it impersonated (error %u) after starting a thread; "
               "the process ends rather than continue under the process identity.\n",
               static_cast<unsigned>(GetLastError()));
  std::fflush(stderr);
  std::_Exit(3);
}

unsigned WINAPI ThreadEntry(void* argument) {
  auto* state = static_cast<Thread::State*>(argument);
  // Without the creator's identity the routine does not run at all: running
  // it as the process would hand the creator's work more rights than it had.
  bool identity = state->token == nullptr || ImpersonateLoggedOnUser(state->token);
  if (identity) {
    state->result = state->routine(state->argument);
    if (state->token != nullptr) RevertToSelf();
  }
  if (state->token != nullptr) {
    CloseHandle(state->token);
    state->token = nullptr;
  }
  std::uint32_t result = state->result;
  DropReference(state);
  return result;
}

}  // namespace

bool SetThreadPriorityLevel(HANDLE thread, int level) {
  int priority;
  switch (level) {
    case kPriorityIdle:
      priority = THREAD_PRIORITY_IDLE;
      break;
    case kPriorityBelowNormal:
      priority = THREAD_PRIORITY_BELOW_NORMAL;
      break;
    case kPriorityAboveNormal:
      priority = THREAD_PRIORITY_ABOVE_NORMAL;
      break;
    default:
      priority = THREAD_PRIORITY_NORMAL;
      break;
  }
  return SetThreadPriority(thread, priority) != FALSE;
}

Thread::Thread(ThreadRoutine routine, void* argument) : state_(new State) {
  state_->routine = routine;
  state_->argument = argument;
  // The constructor's failures never started a thread, so the state is freed
  // whole: nobody else will release it once the constructor has thrown.
  HANDLE own = nullptr;
  if (GetVersion() < 0x80000000u) {
    if (!OpenThreadToken(GetCurrentThread(), kCaptureAccess, TRUE, &own)) {
      DWORD error = GetLastError();
      own = nullptr;
      if (error != ERROR_NO_TOKEN) {
        delete state_;
        Error failure(kTagThreadOpenToken, kErrorThreadStartFailed);
        failure.AddWin32Cause(static_cast<std::int32_t>(error));
        throw failure;
      }
    }
  }
  if (own != nullptr) {
    // The new thread gets a token of its own; the creator keeps its handle
    // to impersonate again below.
    if (!DuplicateTokenEx(own, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation, TokenImpersonation,
                          &state_->token)) {
      DWORD error = GetLastError();
      CloseHandle(own);
      delete state_;
      Error failure(kTagThreadDuplicateToken, kErrorThreadStartFailed);
      failure.AddWin32Cause(static_cast<std::int32_t>(error));
      throw failure;
    }
    // Drop the impersonation so that CreateThread runs as the process; the
    // new thread takes the token itself.
    if (!RevertToSelf()) {
      CloseHandle(own);
      CloseHandle(state_->token);
      delete state_;
      throw Error(kTagThreadRevert, kErrorThreadStartFailed);
    }
  }
  unsigned id = 0;
  std::uintptr_t started = _beginthreadex(nullptr, 0, ThreadEntry, state_, 0, &id);
  int start_errno = errno;
  DWORD start_error = GetLastError();
  if (started != 0 && started != static_cast<std::uintptr_t>(-1)) {
    state_->handle = reinterpret_cast<HANDLE>(started);
    state_->id = id;
    if (own != nullptr) {
      ResumeImpersonationOrEnd(own);
      CloseHandle(own);
    }
    return;
  }
  if (own != nullptr) {
    ResumeImpersonationOrEnd(own);
    CloseHandle(own);
  }
  if (state_->token != nullptr) CloseHandle(state_->token);
  delete state_;
  if (started == 0) {
    Error failure(kTagThreadStartErrno, kErrorThreadStartFailed);
    failure.SetCause(Error(ErrorNode::CreateErrno(kTagThreadStartErrnoCause, kErrorThreadStartFailed, start_errno)));
    throw failure;
  }
  Error failure(kTagStartWin32, kErrorThreadStartFailed);
  failure.AddWin32Cause(static_cast<std::int32_t>(start_error));
  throw failure;
}

Thread::~Thread() { DropReference(state_); }

bool Thread::IsFinished(std::uint32_t ms) { return WaitForSingleObject(state_->handle, ms) != WAIT_TIMEOUT; }

void Thread::Join() { WaitForSingleObject(state_->handle, INFINITE); }

bool Thread::Terminate() { return false; }

std::uint32_t Thread::GetId() { return state_->id; }

void Thread::SetPriority(int level) { SetThreadPriorityLevel(state_->handle, level); }

int Thread::GetPriority() {
  int priority = GetThreadPriority(state_->handle);
  if (priority < -14) return kPriorityIdle;
  if (priority < 0) return kPriorityBelowNormal;
  if (priority == 0) return kPriorityNormal;
  return kPriorityAboveNormal;
}

std::uint32_t Thread::GetResult() { return state_->result; }

HANDLE Thread::GetHandle() const { return state_->handle; }

}  // namespace Common
