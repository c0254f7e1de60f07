// Top-level windows seen across processes: every top-level window is
// published in the machine's shared object space (its handle, owner, class
// and title), and each process that has windows, or waits for an answer from
// another process's window, has a mailbox there and a delivery thread.
//
// A post or send to a window of another process goes into the owner's
// mailbox; the owner's delivery thread moves it into the window thread's
// queue, where it runs as any posted or sent message does. The answer of a
// sent message goes back into the mailbox entry, and the sender's delivery
// thread hands it to the waiting sender. A process that dies drops its
// presence on its slots (so its windows vanish) and its delivery thread's
// hold lock (so whoever waits for its answer wakes and fails).
//
// Lock order: the window system's lock, then the space's table lock. The
// delivery thread never takes the window system's lock while it holds the
// table lock.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "platform/base/fault.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/shared_object_space.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/window/window_internal.h"

namespace platform::window_internal {

namespace {

std::uint32_t SelfProcess() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

// How long a sender waits for room in a full mailbox. The receiver's
// delivery thread empties posts at once, so a mailbox stays full only while
// its window thread leaves the messages sent to it unanswered.
constexpr std::uint64_t kRoomWaitMs = 1000;

void Bump(std::uint32_t* word) {
  __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
  WakeFutexWord(word, true);
}

void Ring(SharedSlot& box) { Bump(&box.mailbox.arrivals); }

void FreeMail(SharedSlot& box, SharedMail& m) {
  m.state = MailState::kFree;
  Bump(&box.mailbox.room);
}

void CopyName(std::u16string_view text, char16_t* out, std::uint32_t* length) {
  std::size_t n = std::min(text.size(), kSharedNameMax);
  std::copy_n(text.data(), n, out);
  *length = static_cast<std::uint32_t>(n);
}

// Under the table lock.
int FindWindowSlot(SharedObjectSpace& space, HWND handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  for (int i = 0; i < space.slot_count(); ++i) {
    SharedSlot& s = space.slot(i);
    if (s.kind == SharedKind::kWindow && s.window.handle == value && space.Live(i)) return i;
  }
  return -1;
}

bool IsMailboxOf(SharedObjectSpace& space, int index, std::uint32_t process) {
  if (index < 0 || index >= space.slot_count()) return false;
  SharedSlot& s = space.slot(index);
  return s.kind == SharedKind::kMailbox && s.mailbox.process == process && space.Live(index) &&
         !RobustLockOwnerDied(&s.hold);
}

int FindMailbox(SharedObjectSpace& space, std::uint32_t process) {
  for (int i = 0; i < space.slot_count(); ++i) {
    if (IsMailboxOf(space, i, process)) return i;
  }
  return -1;
}

// Puts a new message into the mailbox of the window's process, waiting up
// to kRoomWaitMs of real time for room; `fill` completes the entry (under
// the table lock). The entry's mailbox and index, or -1 with *error.
struct MailPlace {
  int box = -1;
  std::size_t entry = 0;
  std::uint32_t receiver = 0;
};
MailPlace PutMail(SharedObjectSpace& space, MailState state, HWND window, UINT message, WPARAM w, LPARAM l,
                  const std::function<void(MailPlace, SharedMail&)>& fill, DWORD* error) {
  const FaultName caller = state == MailState::kPosted ? FaultName("PostMessageW") : FaultName("SendMessageW");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
  for (;;) {
    FutexWord room{};
    {
      SharedObjectSpace::Guard guard(space);
      int index = FindWindowSlot(space, window);
      MailPlace place;
      place.receiver = index < 0 ? 0 : space.slot(index).window.process;
      place.box = index < 0 ? -1 : FindMailbox(space, place.receiver);
      if (place.box < 0) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return MailPlace{};
      }
      SharedSlot& box = space.slot(place.box);
      for (std::size_t i = 0; i < kMailboxEntries; ++i) {
        SharedMail& m = box.mailbox.mail[i];
        if (m.state != MailState::kFree) continue;
        m = SharedMail{};
        m.state = state;
        m.message = message;
        m.serial = box.mailbox.next_serial++;
        m.sender = SelfProcess();
        m.window = reinterpret_cast<std::uintptr_t>(window);
        m.w = static_cast<std::uint64_t>(w);
        m.l = static_cast<std::uint64_t>(l);
        place.entry = i;
        if (fill) fill(place, m);
        Ring(box);
        return place;
      }
      room = FutexWord{&box.mailbox.room, __atomic_load_n(&box.mailbox.room, __ATOMIC_SEQ_CST), true};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      *error = ERROR_NOT_ENOUGH_QUOTA;
      return MailPlace{};
    }
    BlockedCall blocked(caller);
    WaitOnFutexWords({room}, static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
  }
}

// Messages whose parameters point into the sender's memory; they are not
// carried to another process here.
bool CarriesPointers(UINT message) {
  switch (message) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_WINDOWPOSCHANGED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One per system root that this process has windows under or waits for
// answers under.
class Delivery {
 public:
  struct Outstanding {
    std::shared_ptr<SentMessage> sent;
    int box = -1;
    std::size_t entry = 0;
    std::uint32_t serial = 0;
    std::uint32_t receiver = 0;
  };

  struct Incoming {
    bool sent = false;
    std::size_t entry = 0;
    std::uint32_t serial = 0;
    HWND window = nullptr;
    UINT message = 0;
    WPARAM w = 0;
    LPARAM l = 0;
  };

  struct Completion {
    std::shared_ptr<SentMessage> sent;
    LRESULT result = 0;
    bool failed = false;
  };

  explicit Delivery(std::shared_ptr<SharedObjectSpace> space) : space_(std::move(space)) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  SharedObjectSpace& space() { return *space_; }
  const std::shared_ptr<SharedObjectSpace>& shared_space() const { return space_; }
  int mailbox() const { return mailbox_; }

  // Claims the mailbox and starts the thread, which holds the mailbox's
  // hold lock before this returns; ERROR_NO_SYSTEM_RESOURCES when the table
  // is full.
  DWORD Start() {
    {
      SharedObjectSpace::Guard guard(*space_);
      mailbox_ = space_->Claim(SharedKind::kMailbox, 0, u"");
      if (mailbox_ < 0) return ERROR_NO_SYSTEM_RESOURCES;
      space_->slot(mailbox_).mailbox.process = SelfProcess();
      space_->Hold(mailbox_);
    }
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { Run(ready); });
    started.wait();
    return 0;
  }

  void Stop() {
    {
      SharedObjectSpace::Guard guard(*space_);
      stop_ = true;
      Ring(space_->slot(mailbox_));
    }
    thread_.join();
    std::vector<Outstanding> left;
    {
      SharedObjectSpace::Guard guard(*space_);
      left.swap(outstanding_);
      space_->slot(mailbox_).kind = SharedKind::kFree;
      space_->Drop(mailbox_);
      space_->Changed();
    }
    // Only at exit can a sender still wait; it goes on without an answer.
    for (auto& o : left) Complete(Completion{o.sent, 0, true});
  }

  // Under the table lock.
  void AddOutstanding(Outstanding o) { outstanding_.push_back(std::move(o)); }

  std::atomic<int> windows{0};
  std::atomic<int> sends{0};

 private:
  void Run(std::promise<void>& ready) {
    SharedSlot& box = space_->slot(mailbox_);
    if (pthread_mutex_lock(&box.hold) == EOWNERDEAD) pthread_mutex_consistent(&box.hold);
    ready.set_value();
    for (;;) {
      std::vector<Incoming> incoming;
      std::vector<Completion> completed;
      std::vector<FutexWord> words;
      {
        SharedObjectSpace::Guard guard(*space_);
        if (stop_) break;
        words.push_back(FutexWord{&box.mailbox.arrivals, __atomic_load_n(&box.mailbox.arrivals, __ATOMIC_SEQ_CST), true});
        Collect(box, &incoming);
        Settle(&completed, &words);
      }
      for (const Incoming& m : incoming) Deliver(m);
      for (const Completion& c : completed) Complete(c);
      WaitOnFutexWords(words, std::nullopt);
    }
    pthread_mutex_unlock(&box.hold);
  }

  // Takes the messages that arrived, in arrival order; frees answers whose
  // sender has gone.
  void Collect(SharedSlot& box, std::vector<Incoming>* incoming) {
    for (std::size_t i = 0; i < kMailboxEntries; ++i) {
      SharedMail& m = box.mailbox.mail[i];
      if (m.state == MailState::kPosted || m.state == MailState::kSent) {
        incoming->push_back(Incoming{m.state == MailState::kSent, i, m.serial, reinterpret_cast<HWND>(m.window),
                                     m.message, static_cast<WPARAM>(m.w), static_cast<LPARAM>(m.l)});
        if (m.state == MailState::kSent) {
          m.state = MailState::kTaken;
        } else {
          FreeMail(box, m);
        }
      } else if (m.state == MailState::kAnswered && !IsMailboxOf(*space_, static_cast<int>(m.reply_to), m.sender)) {
        FreeMail(box, m);
      }
    }
    std::sort(incoming->begin(), incoming->end(),
              [](const Incoming& a, const Incoming& b) { return static_cast<std::int32_t>(a.serial - b.serial) < 0; });
  }

  // This process's sends that were answered, or whose receiver died; the
  // others add their receiver's hold lock to the words to wake on.
  void Settle(std::vector<Completion>* completed, std::vector<FutexWord>* words) {
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
      SharedSlot& receiver = space_->slot(it->box);
      SharedMail& m = receiver.mailbox.mail[it->entry];
      const bool alive = IsMailboxOf(*space_, it->box, it->receiver);
      const bool ours = receiver.kind == SharedKind::kMailbox && m.serial == it->serial && m.sender == SelfProcess();
      std::optional<FutexWord> death;
      if (alive && ours && m.state != MailState::kAnswered) death = FlagRobustLockWaiter(&receiver.hold);
      if (death) {
        words->push_back(*death);
        ++it;
        continue;
      }
      if (alive && ours && m.state == MailState::kAnswered) {
        completed->push_back(Completion{it->sent, static_cast<LRESULT>(m.result), m.failed != 0});
      } else {
        completed->push_back(Completion{it->sent, 0, true});
        // Wake the other processes that wait on the same death.
        WakeFutexWord(RobustLockWord(&receiver.hold), true);
      }
      if (ours) FreeMail(receiver, m);
      it = outstanding_.erase(it);
      --sends;
    }
  }

  void Deliver(const Incoming& m) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto target = FindLocked(m.window);
    if (!target || target->destroying) {
      if (m.sent) AnswerMail(*space_, mailbox_, m.entry, m.serial, 0, true);
      return;
    }
    if (!m.sent) {
      PostToLocked(target->thread_id, m.window, m.message, m.w, m.l);
      return;
    }
    auto record = std::make_shared<SentMessage>();
    record->window = m.window;
    record->message = m.message;
    record->w = m.w;
    record->l = m.l;
    record->notify_only = true;  // nobody of this process waits for it
    record->answer_elsewhere = [space = space_, box = mailbox_, entry = m.entry, serial = m.serial](LRESULT result,
                                                                                                 bool answered) {
      AnswerMail(*space, box, entry, serial, result, !answered);
    };
    auto queue = QueueLocked(target->thread_id);
    queue->sent.push_back(record);
    queue->wake.notify_all();
  }

  static void Complete(const Completion& c) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    c.sent->result = c.result;
    c.sent->failed = c.failed;
    c.sent->done = true;
    WakeLocked(c.sent->sender);
  }

  static void AnswerMail(SharedObjectSpace& space, int box, std::size_t entry, std::uint32_t serial, LRESULT result,
                         bool failed) {
    SharedObjectSpace::Guard guard(space);
    SharedMail& m = space.slot(box).mailbox.mail[entry];
    if (m.state != MailState::kTaken || m.serial != serial) return;
    if (!IsMailboxOf(space, static_cast<int>(m.reply_to), m.sender)) {
      FreeMail(space.slot(box), m);
      return;
    }
    m.result = static_cast<std::int64_t>(result);
    m.failed = failed ? 1 : 0;
    m.state = MailState::kAnswered;
    Ring(space.slot(static_cast<int>(m.reply_to)));
  }

  const std::shared_ptr<SharedObjectSpace> space_;
  int mailbox_ = -1;
  std::thread thread_;
  bool stop_ = false;                     // guarded by the table lock
  std::vector<Outstanding> outstanding_;  // guarded by the table lock
};

namespace {

class Deliveries {
 public:
  ~Deliveries() {
    std::map<std::string, std::shared_ptr<Delivery>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(by_root_);
    }
    for (auto& [root, delivery] : all) delivery->Stop();
  }

  // The delivery of the current root, started on first use, with a window
  // or a send counted on it; null with *error when it cannot be had.
  std::shared_ptr<Delivery> Acquire(bool for_window, DWORD* error) {
    std::lock_guard lock(mutex_);
    std::string root = SystemRoot();
    auto& delivery = by_root_[root];
    if (!delivery) {
      auto space = SharedObjectSpace::ForCurrentRoot(error);
      if (!space) {
        by_root_.erase(root);
        return nullptr;
      }
      auto fresh = std::make_shared<Delivery>(space);
      if ((*error = fresh->Start()) != 0) {
        by_root_.erase(root);
        return nullptr;
      }
      delivery = fresh;
    }
    ++(for_window ? delivery->windows : delivery->sends);
    return delivery;
  }

  // Stops the deliveries that serve no window and no send any more.
  void ReleaseIdle() {
    std::vector<std::shared_ptr<Delivery>> idle;
    {
      std::lock_guard lock(mutex_);
      for (auto it = by_root_.begin(); it != by_root_.end();) {
        if (it->second->windows == 0 && it->second->sends == 0) {
          idle.push_back(it->second);
          it = by_root_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& d : idle) d->Stop();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Delivery>> by_root_;
};

Deliveries& TheDeliveries() {
  static Deliveries deliveries;
  return deliveries;
}

}  // namespace

RemoteLink PublishWindow(HWND handle, DWORD thread, const std::u16string& class_name, const std::u16string& title) {
  DWORD error = 0;
  std::shared_ptr<Delivery> delivery = TheDeliveries().Acquire(true, &error);
  if (!delivery) return {};
  SharedObjectSpace& space = delivery->space();
  SharedObjectSpace::Guard guard(space);
  int index = space.Claim(SharedKind::kWindow, CurrentSessionId(), class_name.substr(0, kSharedNameMax));
  if (index < 0) {
    --delivery->windows;
    return {};
  }
  SharedWindow& w = space.slot(index).window;
  w.handle = reinterpret_cast<std::uintptr_t>(handle);
  w.process = SelfProcess();
  w.thread = thread;
  CopyName(title, w.title, &w.title_length);
  space.Hold(index);
  space.Changed();
  return RemoteLink{delivery, index};
}

void RetitleWindow(const RemoteLink& link, const std::u16string& title) {
  if (!link.delivery) return;
  SharedObjectSpace& space = link.delivery->space();
  SharedObjectSpace::Guard guard(space);
  SharedWindow& w = space.slot(link.slot).window;
  CopyName(title, w.title, &w.title_length);
}

void UnpublishWindow(RemoteLink& link) {
  if (!link.delivery) return;
  {
    SharedObjectSpace& space = link.delivery->space();
    SharedObjectSpace::Guard guard(space);
    space.slot(link.slot).kind = SharedKind::kFree;
    space.Drop(link.slot);
    space.Changed();
  }
  --link.delivery->windows;
  link.delivery.reset();
  TheDeliveries().ReleaseIdle();
}

namespace {

bool SameTitle(const SharedWindow& w, const std::u16string* title) {
  return title == nullptr || SameNameIgnoringCase(std::u16string_view(w.title, w.title_length), *title);
}

}  // namespace

HWND FindRemoteWindowByName(const std::u16string* class_name, const std::u16string* title) {
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return nullptr;
  const DWORD session = CurrentSessionId();
  SharedObjectSpace::Guard guard(*space);
  for (int i = 0; i < space->slot_count(); ++i) {
    SharedSlot& s = space->slot(i);
    if (s.kind != SharedKind::kWindow || s.name_space != session || s.window.process == SelfProcess()) continue;
    if (class_name != nullptr && !SameNameIgnoringCase(std::u16string_view(s.name, s.name_length), *class_name)) continue;
    if (!SameTitle(s.window, title) || !space->Live(i)) continue;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(s.window.handle));
  }
  return nullptr;
}

std::optional<RemoteWindow> FindRemoteWindow(HWND handle) {
  if (handle == nullptr) return std::nullopt;
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return std::nullopt;
  SharedObjectSpace::Guard guard(*space);
  int index = FindWindowSlot(*space, handle);
  if (index < 0 || space->slot(index).window.process == SelfProcess()) return std::nullopt;
  const SharedWindow& w = space->slot(index).window;
  return RemoteWindow{w.process, w.thread};
}

BOOL PostToOtherProcess(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (CarriesPointers(message)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return Fail(error);
  if (PutMail(*space, MailState::kPosted, window, message, w, l, nullptr, &error).box < 0) return Fail(error);
  return TRUE;
}

bool SendToOtherProcess(HWND window, UINT message, WPARAM w, LPARAM l, UINT timeout_ms, LRESULT* result) {
  if (CarriesPointers(message)) {
    Fail(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  // No mailbox and delivery thread are set up for a handle that names no window.
  if (!FindRemoteWindow(window)) {
    Fail(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  DWORD error = 0;
  std::shared_ptr<Delivery> delivery = TheDeliveries().Acquire(false, &error);
  if (!delivery) {
    Fail(error);
    return false;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->w = w;
  sent->l = l;
  sent->sender = GetCurrentThreadId();
  PutMail(delivery->space(), MailState::kSent, window, message, w, l,
          [&](MailPlace place, SharedMail& m) {
            m.reply_to = static_cast<std::uint32_t>(delivery->mailbox());
            delivery->AddOutstanding(Delivery::Outstanding{sent, place.box, place.entry, m.serial, place.receiver});
            // Our delivery thread looks again, to wake on the receiver's death too.
            Ring(delivery->space().slot(delivery->mailbox()));
          },
          &error);
  if (error != 0) {
    --delivery->sends;
    delivery.reset();
    TheDeliveries().ReleaseIdle();
    Fail(error);
    return false;
  }
  bool timed_out = false;
  {
    std::unique_lock lock(TheState().mutex);
    auto me = CurrentQueueLocked();
    *result = WaitForAnswerLocked(lock, *me, sent, timeout_ms, &timed_out);
  }
  delivery.reset();
  TheDeliveries().ReleaseIdle();
  if (timed_out) {
    Fail(ERROR_TIMEOUT);
    return false;
  }
  if (sent->failed) {
    Fail(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

}  // namespace platform::window_internal

namespace platform {

HWND WaitForWindowForTesting(LPCWSTR class_name, LPCWSTR title, DWORD timeout_ms) {
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Read the change counter before looking, so a window published in
    // between ends the wait at once.
    FutexWord word = space->EnterWait();
    HWND found = FindWindowW(class_name, title);
    const auto now = std::chrono::steady_clock::now();
    if (found != nullptr || now >= deadline) {
      space->LeaveWait();
      return found;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    WaitOnFutexWords({word}, static_cast<std::uint64_t>(left));
    space->LeaveWait();
  }
}

int MessagesInFlightForTesting(DWORD process_id) {
  DWORD error = 0;
  auto space = SharedObjectSpace::ForCurrentRoot(&error);
  if (!space) return 0;
  SharedObjectSpace::Guard guard(*space);
  int box = window_internal::FindMailbox(*space, process_id);
  if (box < 0) return 0;
  const SharedMailbox& mailbox = space->slot(box).mailbox;
  return static_cast<int>(std::count_if(std::begin(mailbox.mail), std::end(mailbox.mail),
                                        [](const SharedMail& m) { return m.state != MailState::kFree; }));
}

}  // namespace platform
