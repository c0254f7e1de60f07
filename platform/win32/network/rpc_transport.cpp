// Endpoint sockets in the abstract namespace and the frames of a call.
#include "platform/win32/network/rpc_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/le.h"
#include "platform/win32/kernel/paths.h"

namespace platform::rpc {

namespace {

std::uint64_t Fnv1a64(const std::string& text) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

socklen_t FillAddress(const std::string& endpoint, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string name = EndpointSocketName(endpoint);
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Wakes a read with a deadline whenever the layer's clock is moved or
// switched, so that it looks at the deadline again. The pipe belongs to the
// state, which the registered wake-up shares: a wake-up that runs after the
// read has unregistered it still writes into a live pipe.
class ClockWake {
 public:
  ClockWake() {
    auto pipe = std::make_shared<Pipe>();
    if (::pipe2(pipe->fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pipe_ = pipe;
    id_ = RegisterClockWaiter([pipe] {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(pipe->fds[1], &byte, 1);
    });
  }
  ~ClockWake() {
    if (pipe_) UnregisterClockWaiter(id_);
  }
  ClockWake(const ClockWake&) = delete;
  ClockWake& operator=(const ClockWake&) = delete;

  // -1 when the pipe could not be made: the read then looks at the clock
  // only when its real-time poll ends.
  int fd() const { return pipe_ ? pipe_->fds[0] : -1; }
  void Drain() const {
    char bytes[64];
    while (::read(fd(), bytes, sizeof bytes) > 0) {
    }
  }

 private:
  struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
      if (fds[0] >= 0) ::close(fds[0]);
      if (fds[1] >= 0) ::close(fds[1]);
    }
  };
  std::shared_ptr<Pipe> pipe_;
  std::uint64_t id_ = 0;
};

// How long a poll may block before the deadline must be looked at again;
// -1 without a deadline, and in virtual time, where only a wake-up moves it.
int PollTimeout(std::uint64_t deadline_ms, const ClockWake* wake) {
  if (deadline_ms == kNoDeadline) return -1;
  if (IsVirtualTime() && wake != nullptr && wake->fd() >= 0) return -1;
  std::uint64_t now = MonotonicMs();
  if (now >= deadline_ms) return 0;
  // In virtual time without a wake-up pipe the clock is looked at again
  // every few milliseconds of real time.
  std::uint64_t left = IsVirtualTime() ? 5 : deadline_ms - now;
  return static_cast<int>(std::min<std::uint64_t>(left, 1u << 30));
}

ReadResult ReadAll(int fd, std::uint8_t* data, std::size_t size, int cancel_fd, std::uint64_t deadline_ms,
                   const ClockWake* wake) {
  while (size > 0) {
    if (deadline_ms != kNoDeadline && MonotonicMs() >= deadline_ms) return ReadResult::kTimedOut;
    // poll() passes over negative descriptors.
    pollfd fds[3] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}, {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
    int r = ::poll(fds, 3, PollTimeout(deadline_ms, wake));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ReadResult::kClosed;
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN) != 0) return ReadResult::kCancelled;
    if ((fds[2].revents & POLLIN) != 0) wake->Drain();
    if (fds[0].revents == 0) continue;
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadResult::kClosed;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ReadResult::kFrame;
}

}  // namespace

std::string LocalRpcEndpoint(const std::string& name) { return "ncalrpc:" + name; }

std::string EndpointSocketName(const std::string& endpoint) {
  std::string folded = endpoint;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  char text[64];
  std::snprintf(text, sizeof text, "platform-rpc-%016llx-%016llx",
                static_cast<unsigned long long>(Fnv1a64(SystemRoot())),
                static_cast<unsigned long long>(Fnv1a64(folded)));
  return text;
}

int ConnectEndpoint(const std::string& endpoint, RPC_STATUS* error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = RPC_S_OUT_OF_MEMORY;
    return -1;
  }
  sockaddr_un address;
  socklen_t length = FillAddress(endpoint, &address);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    ::close(fd);
    *error = RPC_S_SERVER_UNAVAILABLE;
    return -1;
  }
  return fd;
}

int ListenEndpoint(const std::string& endpoint) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  socklen_t length = FillAddress(endpoint, &address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0 || ::listen(fd, 16) < 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool WriteFrame(int fd, const Frame& frame) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kFrameHeaderSize + frame.body.size());
  PutLe32(&bytes, frame.kind);
  PutLe32(&bytes, frame.number);
  PutLe32(&bytes, frame.data_representation);
  PutLe32(&bytes, static_cast<std::uint32_t>(frame.body.size()));
  bytes.insert(bytes.end(), frame.body.begin(), frame.body.end());
  return WriteAll(fd, bytes.data(), bytes.size());
}

ReadResult ReadFrame(int fd, Frame* frame, int cancel_fd, std::uint64_t deadline_ms) {
  std::optional<ClockWake> wake;
  if (deadline_ms != kNoDeadline) wake.emplace();
  const ClockWake* waker = wake ? &*wake : nullptr;
  std::uint8_t header[kFrameHeaderSize];
  ReadResult r = ReadAll(fd, header, sizeof header, cancel_fd, deadline_ms, waker);
  if (r != ReadResult::kFrame) return r;
  frame->kind = GetLe32(header);
  frame->number = GetLe32(header + 4);
  frame->data_representation = GetLe32(header + 8);
  std::uint32_t length = GetLe32(header + 12);
  if (length > kMaxFrameBody) return ReadResult::kBad;
  frame->body.assign(length, 0);
  if (length == 0) return ReadResult::kFrame;
  return ReadAll(fd, frame->body.data(), length, cancel_fd, deadline_ms, waker);
}

}  // namespace platform::rpc
