// Apartments over the window system's per-thread message queues: an STA's
// incoming calls are messages to its hidden window; the MTA's run on a
// worker thread; a waiting STA caller keeps its own queue moving.
#include "platform/com/apartment.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/com/hresult.h"
#include "platform/com/marshal.h"
#include "platform/com/remote.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/window/window.h"

namespace platform::com {

// One apartment, shared by the threads that call into it. An STA uses thread_id and window, the
// MTA uses queue and wake. The mutex guards queue and alive; a caller takes window only after
// finding alive true under that mutex, which is why LeaveApartment clears alive first.
class Apartment {
 public:
  explicit Apartment(bool sta) : sta(sta) {}
  const bool sta;
  DWORD thread_id = 0;
  HWND window = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // the MTA worker's
  bool alive = true;
};

namespace {

// WM_APP is 0x8000, so the two messages are 0x83C0 and 0x83C1, inside the range left to
// applications and clear of the system's own messages.
constexpr UINT kCallMessage = WM_APP + 0x3C0;  // an incoming call for the STA's window
constexpr UINT kDoneMessage = WM_APP + 0x3C1;  // wakes a waiting STA caller
constexpr const char16_t* kWindowClass = u"OleMainThreadWndClass";

// Null on a thread that has not entered an apartment; the functions below that need one then treat
// the thread as part of the MTA.
thread_local std::shared_ptr<Apartment> t_apartment;

// The state of one call, held through shared_ptr by both the waiting caller and the running
// thread, so it lasts until the later of them lets go. The mutex guards only `done`; the other
// fields are set before the call is handed over and not changed afterwards.
struct Call {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  DWORD caller_thread = 0;
  bool caller_sta = false;
};

// The work runs without the lock, so a waiter can look at `done` meanwhile. The flag is set before
// either wake-up is sent, because the waiter trusts the flag and not the signal. An STA caller
// sleeps in GetMessageW, where the condition variable cannot reach it, and so gets a message too.
void Finish(const std::shared_ptr<Call>& call) {
  call->work();
  {
    std::lock_guard lock(call->mutex);
    call->done = true;
  }
  call->done_signal.notify_all();
  if (call->caller_sta) PostThreadMessageW(call->caller_thread, kDoneMessage, 0, 0);
}

LRESULT CALLBACK ApartmentWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kCallMessage) {
    // Takes over the heap-allocated shared_ptr that RunInApartment posted and frees it once the
    // call is finished.
    std::unique_ptr<std::shared_ptr<Call>> call(reinterpret_cast<std::shared_ptr<Call>*>(l));
    Finish(*call);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void RegisterWindowClassOnce() {
  // The static's initializer runs once even when several threads enter their first STA together;
  // the others wait until the class is registered.
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &ApartmentWindowProc;
    c.lpszClassName = kWindowClass;
    return RegisterClassExW(&c) != 0;
  }();
  (void)registered;
}

// The MTA's worker thread, stopped and joined when the process ends (before
// the window system and the layer it uses go).
class MtaWorker {
 public:
  MtaWorker() : mta_(std::make_shared<Apartment>(false)) {
    thread_ = std::thread([mta = mta_] {
      t_apartment = mta;
      std::unique_lock lock(mta->mutex);
      while (true) {
        // Stopping does not drop calls: with alive false and two calls queued, the wait returns at
        // once, both run, and only then does the empty queue end the loop.
        mta->wake.wait(lock, [&] { return !mta->queue.empty() || !mta->alive; });
        if (mta->queue.empty()) break;
        std::function<void()> next = std::move(mta->queue.front());
        mta->queue.pop_front();
        // Released while the call runs, so that other threads can queue calls and the call itself
        // can reach this apartment.
        lock.unlock();
        next();
        lock.lock();
      }
      t_apartment.reset();
    });
  }
  ~MtaWorker() {
    {
      std::lock_guard lock(mta_->mutex);
      mta_->alive = false;
    }
    mta_->wake.notify_all();
    thread_.join();
  }
  MtaWorker(const MtaWorker&) = delete;
  MtaWorker& operator=(const MtaWorker&) = delete;
  const std::shared_ptr<Apartment>& apartment() const { return mta_; }

 private:
  std::shared_ptr<Apartment> mta_;
  std::thread thread_;
};

// The host STA's thread, told to quit and joined when the process ends.
class HostThread {
 public:
  // Returns only when the new thread has entered its STA and published it, so sta_ is never null
  // and the destructor has a thread id to post to.
  HostThread() {
    struct Start {
      std::mutex m;
      std::condition_variable ready;
      std::shared_ptr<Apartment> apartment;
    };
    // Shared with the thread, which may still be unlocking `m` when this constructor has already
    // returned.
    auto start = std::make_shared<Start>();
    thread_ = std::thread([start] {
      EnterApartment(true);
      {
        std::lock_guard lock(start->m);
        start->apartment = t_apartment;
        start->ready.notify_all();
      }
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      LeaveApartment();
    });
    std::unique_lock lock(start->m);
    start->ready.wait(lock, [&] { return start->apartment != nullptr; });
    sta_ = start->apartment;
  }
  ~HostThread() {
    // GetMessageW returns 0 for WM_QUIT, which ends the loop; the thread then leaves its apartment
    // itself, as a window can be destroyed only by the thread that created it.
    PostThreadMessageW(sta_->thread_id, WM_QUIT, 0, 0);
    thread_.join();
  }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;
  const std::shared_ptr<Apartment>& apartment() const { return sta_; }

 private:
  std::shared_ptr<Apartment> sta_;
  std::thread thread_;
};

// Waits for a call another thread runs; a single-threaded caller keeps
// dispatching the calls into its apartment meanwhile.
void WaitFor(const std::shared_ptr<Call>& call, bool caller_sta) {
  if (!caller_sta) {
    std::unique_lock lock(call->mutex);
    call->done_signal.wait(lock, [&] { return call->done; });
    return;
  }
  bool quit = false;
  int quit_code = 0;
  while (true) {
    {
      // The flag is checked before each sleep. If it is still false here, the done message has yet
      // to be posted or is already queued, so GetMessageW cannot sleep through it. A nested wait
      // may swallow that message, but the outer wait then finds the flag set. One left over from
      // an earlier call costs just one more check.
      std::lock_guard lock(call->mutex);
      if (call->done) break;
    }
    MSG message;
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // WM_QUIT has now been taken off the queue, but the call is still running and may use the
    // caller's locals, so the wait goes on. The quit is posted again at the end for the thread's
    // own message loop.
    if (got == 0) {
      quit = true;
      quit_code = static_cast<int>(message.wParam);
      continue;
    }
    if (got > 0 && message.message != kDoneMessage) DispatchMessageW(&message);
  }
  if (quit) PostQuitMessage(quit_code);
}

}  // namespace

std::shared_ptr<Apartment> MultithreadedApartment() {
  static MtaWorker worker;
  return worker.apartment();
}

std::shared_ptr<Apartment> CurrentApartment() { return t_apartment; }

bool IsSingleThreaded(const Apartment& apartment) { return apartment.sta; }

// Each STA entry makes a new Apartment with its own window, while MTA entries share one object.
// The window belongs to the calling thread, so messages sent to it run there.
void EnterApartment(bool single_threaded) {
  if (!single_threaded) {
    t_apartment = MultithreadedApartment();
    return;
  }
  RegisterWindowClassOnce();
  auto sta = std::make_shared<Apartment>(true);
  sta->thread_id = GetCurrentThreadId();
  sta->window = CreateWindowExW(0, kWindowClass, u"OleMainThreadWndName", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
  t_apartment = sta;
}

void LeaveApartment() {
  if (t_apartment && t_apartment->sta) {
    {
      std::lock_guard lock(t_apartment->mutex);
      // Cleared before the window goes, so that new callers get RPC_E_DISCONNECTED instead of
      // posting to a destroyed window.
      t_apartment->alive = false;
    }
    if (t_apartment->window != nullptr) DestroyWindow(t_apartment->window);
    t_apartment->window = nullptr;
  }
  t_apartment.reset();
}

std::shared_ptr<Apartment> HostApartment() {
  static HostThread host;
  return host.apartment();
}

// The caller does not return before the work is done, so `work` may capture the caller's locals by
// reference. It runs directly when both sides are the same apartment; an STA posting to itself is
// thereby avoided.
HRESULT RunInApartment(const std::shared_ptr<Apartment>& target, const std::function<void()>& work) {
  std::shared_ptr<Apartment> current = t_apartment ? t_apartment : MultithreadedApartment();
  if (current == target) {
    work();
    return S_OK;
  }
  auto call = std::make_shared<Call>();
  call->work = work;
  call->caller_thread = GetCurrentThreadId();
  call->caller_sta = current->sta;
  if (target->sta) {
    HWND window = nullptr;
    {
      std::lock_guard lock(target->mutex);
      if (target->alive) window = target->window;
    }
    // A message carries only integers, so the reference to the call travels as a pointer to a heap
    // copy. The window procedure frees it, or this function when the post fails, which also covers
    // an apartment that ended after the check above.
    auto* message = new std::shared_ptr<Call>(call);
    if (window == nullptr || !PostMessageW(window, kCallMessage, 0, reinterpret_cast<LPARAM>(message))) {
      delete message;
      return RPC_E_DISCONNECTED;
    }
  } else {
    {
      std::lock_guard lock(target->mutex);
      target->queue.push_back([call] { Finish(call); });
    }
    target->wake.notify_all();
  }
  WaitFor(call, current->sta);
  return S_OK;
}

void RunOutsideApartment(const std::function<void()>& work) {
  if (!t_apartment || !t_apartment->sta) {
    work();
    return;
  }
  auto call = std::make_shared<Call>();
  call->work = work;
  call->caller_thread = GetCurrentThreadId();
  call->caller_sta = true;
  std::thread outside([call] { Finish(call); });
  WaitFor(call, true);
  // The work is already done here, so this waits only for the thread to wind down; a std::thread
  // destroyed without being joined would end the process.
  outside.join();
}

// Names are compared without regard to ASCII case: "free" matches "Free" because 'F' (70) plus 32
// is 'f' (102). For an MTA caller "Apartment" gives the host STA, and for an STA caller its own
// apartment. An unknown name is treated like "Apartment".
std::shared_ptr<Apartment> ApartmentForModel(const std::shared_ptr<Apartment>& current, const std::u16string& model) {
  std::shared_ptr<Apartment> here = current ? current : MultithreadedApartment();
  auto is = [&](const char16_t* name) {
    if (model.size() != std::char_traits<char16_t>::length(name)) return false;
    for (std::size_t i = 0; i < model.size(); ++i) {
      char16_t a = model[i] >= u'A' && model[i] <= u'Z' ? static_cast<char16_t>(model[i] + 32) : model[i];
      char16_t b = name[i] >= u'A' && name[i] <= u'Z' ? static_cast<char16_t>(name[i] + 32) : name[i];
      if (a != b) return false;
    }
    return true;
  };
  if (is(u"Both") || is(u"Neutral")) return here;
  if (is(u"Free")) return MultithreadedApartment();
  // Apartment, or no model at all: a single-threaded apartment.
  return here->sta ? here : HostApartment();
}

HRESULT CreateProxy(const std::shared_ptr<Apartment>& home, IUnknown* object, REFIID iid, void** out);

HRESULT InterfaceForCaller(const std::shared_ptr<Apartment>& home, IUnknown* object, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<Apartment> here = t_apartment ? t_apartment : MultithreadedApartment();
  // No proxy is needed in the object's own apartment, nor for an object that is already a proxy to
  // another process.
  if (home == here || remote::IsRemoteProxy(object)) return object->QueryInterface(iid, out);
  // An object that aggregates the free-threaded marshaler is called directly
  // from anywhere; asked in its own apartment.
  bool free_threaded = false;
  HRESULT hr = RunInApartment(home, [&] {
    ComPtr<IMarshal> custom;
    CLSID clsid{};
    // Having IMarshal is not enough, since an object may bring a marshaler of its own; only one
    // that names the free-threaded marshaler for in-process use may be called from any thread.
    free_threaded = SUCCEEDED(object->QueryInterface(IID_IMarshal, custom.PutVoid())) &&
                    SUCCEEDED(custom->GetUnmarshalClass(iid, object, MSHCTX_INPROC, nullptr, 0, &clsid)) &&
                    clsid == CLSID_InProcFreeMarshaler;
  });
  if (FAILED(hr)) return hr;
  if (free_threaded) return object->QueryInterface(iid, out);
  return CreateProxy(home, object, iid, out);
}

}  // namespace platform::com
