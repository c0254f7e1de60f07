// Sockets over POSIX for the layer's Winsock, with the I/O thread that
// completes overlapped operations.
#include "platform/win32/network/host_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/sync_objects.h"
#include "platform/win32/kernel/thread.h"

namespace platform {

namespace {

// Windows numbers the IPv6 family differently from the host, so a family must pass through
// HostFamily or the address converters before it crosses over.
constexpr int kWinInet6 = 23;
// Stored in OVERLAPPED::Internal when an operation is queued, until Complete puts 0 or an error
// there. Windows programs compare against this value through HasOverlappedIoCompleted.
constexpr ULONG_PTR kStatusPending = 0x103;

// The WSA code of a host socket failure (Winsock's numbers are its own, not
// the Win32 file codes).
DWORD WsaErrorFromErrno(int err, std::string_view call) {
  // Several errnos share one code and unlisted ones become 10022, just like EINVAL, so the log
  // line below is where the original number can still be found.
  DWORD code;
  switch (err) {
    case 0: code = 0; break;
    case EINTR: code = 10004; break;
    case EBADF: code = 10038; break;
    case EACCES: case EPERM: code = 10013; break;
    case EFAULT: code = 10014; break;
    case EINVAL: code = 10022; break;
    case EMFILE: case ENFILE: code = 10024; break;
    case EAGAIN: case EINPROGRESS: code = 10035; break;
    case EALREADY: code = 10037; break;
    case ENOTSOCK: code = 10038; break;
    case EMSGSIZE: code = 10040; break;
    case EPROTOTYPE: code = 10041; break;
    case EPROTONOSUPPORT: code = 10043; break;
    case ESOCKTNOSUPPORT: code = 10044; break;
    case EOPNOTSUPP: code = 10045; break;
    case EAFNOSUPPORT: code = 10047; break;
    case EADDRINUSE: code = 10048; break;
    case EADDRNOTAVAIL: code = 10049; break;
    case ENETDOWN: code = 10050; break;
    case ENETUNREACH: code = 10051; break;
    case ECONNABORTED: code = 10053; break;
    // A send to a peer that has closed: Windows reports a reset connection.
    case ECONNRESET: case EPIPE: code = 10054; break;
    case ENOBUFS: case ENOMEM: code = 10055; break;
    case EISCONN: code = 10056; break;
    case ENOTCONN: code = 10057; break;
    case ESHUTDOWN: code = 10058; break;
    case ETIMEDOUT: code = 10060; break;
    case ECONNREFUSED: code = 10061; break;
    case EHOSTUNREACH: case EHOSTDOWN: code = 10065; break;
    default: code = 10022; break;
  }
  LayerLog(std::string(call) + ": errno " + std::to_string(err) + " -> WSA " + std::to_string(code));
  return code;
}

// Family 0 becomes AF_UNSPEC, which is 0 itself, and an unknown one becomes -1. Create refuses
// both, since a socket needs a definite family; Resolve refuses just the negative one, because
// there 0 means any family.
int HostFamily(int family) {
  if (family == 2) return AF_INET;
  if (family == kWinInet6) return AF_INET6;
  return family == 0 ? AF_UNSPEC : -1;
}

// Windows' SOCKADDR_IN / SOCKADDR_IN6 bytes to the host's form.
bool ToHostAddress(const void* address, int length, sockaddr_storage* out, socklen_t* out_length) {
  // The family takes the first two bytes, so anything shorter cannot even be classified.
  if (address == nullptr || length < 2) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  std::uint16_t family;
  std::memcpy(&family, bytes, 2);
  std::memset(out, 0, sizeof *out);
  // 16 and 28 are the sizes of the two Windows records. A longer buffer is accepted and its tail
  // ignored; a shorter one falls through to the final false.
  if (family == 2 && length >= 16) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    // Port and address are in network byte order on both sides, so they are copied without
    // swapping: port 80 stays the bytes 00 50. memcpy also spares the caller any alignment duty.
    std::memcpy(&in->sin_port, bytes + 2, 2);
    std::memcpy(&in->sin_addr, bytes + 4, 4);
    *out_length = sizeof *in;
    return true;
  }
  if (family == kWinInet6 && length >= 28) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_port, bytes + 2, 2);
    std::memcpy(&in6->sin6_flowinfo, bytes + 4, 4);
    std::memcpy(&in6->sin6_addr, bytes + 8, 16);
    std::memcpy(&in6->sin6_scope_id, bytes + 24, 4);
    *out_length = sizeof *in6;
    return true;
  }
  return false;
}

// The inverse of ToHostAddress. Whatever is not AF_INET is read as IPv6, so callers must pass one
// of the two families; Resolve skips other results for this reason.
host_socket::ResolvedAddress FromHostAddress(const sockaddr* address) {
  host_socket::ResolvedAddress out{};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    out.family = 2;
    // The last 8 of the 16 bytes are padding in SOCKADDR_IN and stay zero.
    out.address.assign(16, 0);
    std::uint16_t family = 2;
    std::memcpy(out.address.data(), &family, 2);
    std::memcpy(out.address.data() + 2, &in->sin_port, 2);
    std::memcpy(out.address.data() + 4, &in->sin_addr, 4);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    out.family = kWinInet6;
    out.address.assign(28, 0);
    std::uint16_t family = kWinInet6;
    std::memcpy(out.address.data(), &family, 2);
    std::memcpy(out.address.data() + 2, &in6->sin6_port, 2);
    std::memcpy(out.address.data() + 4, &in6->sin6_flowinfo, 4);
    std::memcpy(out.address.data() + 8, &in6->sin6_addr, 16);
    std::memcpy(out.address.data() + 24, &in6->sin6_scope_id, 4);
  }
  return out;
}

// Translates level and name together, as the numbers differ between the systems. An option missing
// here makes SetOption and GetOption answer 10042 without reaching the host; on false the output
// values must not be used.
bool HostOption(int level, int name, int* host_level, int* host_name) {
  if (level == 0xFFFF) {
    *host_level = SOL_SOCKET;
    switch (name) {
      case 0x0008: *host_name = SO_KEEPALIVE; return true;
      case 0x1001: *host_name = SO_SNDBUF; return true;
      case 0x1002: *host_name = SO_RCVBUF; return true;
      case 0x1007: *host_name = SO_ERROR; return true;
      default: return false;
    }
  }
  if (level == 6 && name == 0x0001) {
    *host_level = IPPROTO_TCP;
    *host_name = TCP_NODELAY;
    return true;
  }
  return false;
}

// The pending overlapped operations and the thread that completes them. It
// polls every pending socket and a wake-up descriptor; starting, cancelling
// and completing an operation happen under one lock, so an operation ends
// exactly once, and its OVERLAPPED is written only under that lock.
class IoService {
 public:
  static IoService& Instance() {
    // Never destroyed: its thread may be polling while the process ends.
    static IoService* service = new IoService;
    return *service;
  }

  // Tries the operation at once and queues what is left of it. The lock is held from the try to
  // the queueing, so neither Cancel nor the I/O thread can see an operation that is half started.
  DWORD Start(const std::shared_ptr<SocketObject>& socket, bool send, const host_socket::Buffer* buffers,
              std::size_t count, OVERLAPPED* overlapped, DWORD* transferred, bool* completed) {
    Operation op;
    op.socket = socket;
    op.send = send;
    // The buffer descriptors are copied but not the memory they point to: the caller may drop the
    // array after the call, yet must keep the data and the OVERLAPPED alive until the operation
    // ends.
    op.buffers.assign(buffers, buffers + count);
    for (const auto& b : op.buffers) op.total += b.length;
    op.overlapped = overlapped;
    op.thread = GetCurrentThreadId();
    std::unique_lock lock(mutex_);
    DWORD error = 0;
    bool done = Attempt(&op, &error);
    // The OVERLAPPED has not been touched at this point, and nothing was queued.
    if (done && error != 0) return error;
    if (done) {
      *completed = true;
      *transferred = static_cast<DWORD>(op.done);
      // The outcome is stored before the event is set, so a thread woken by the event reads final
      // values.
      overlapped->Internal = 0;
      overlapped->InternalHigh = op.done;
      if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
      return 0;
    }
    *completed = false;
    // Written before the lock is released; later it could overwrite the result of an I/O thread
    // that had already completed the operation.
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    // Ids begin at 1, which leaves 0 for the wake-up descriptor's slot in Run.
    op.id = ++next_id_;
    operations_.push_back(std::move(op));
    // Must precede Wake, which does nothing until the thread has been started.
    EnsureThread();
    Wake();
    return 0;
  }

  // An operation that is no longer in the list has ended, and its outcome is then read from the
  // OVERLAPPED itself. The structure must therefore have been through Start, or its fields mean
  // nothing here.
  DWORD Result(OVERLAPPED* overlapped, bool wait, DWORD* transferred) {
    std::unique_lock lock(mutex_);
    while (Find(overlapped) != operations_.end()) {
      if (!wait) return ERROR_IO_INCOMPLETE;
      // All operations share this condition variable, so a wake-up may concern another one; the
      // loop looks the operation up again each time.
      finished_.wait(lock);
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    return static_cast<DWORD>(overlapped->Internal);
  }

  void Cancel(const SocketObject* socket, DWORD thread) {
    std::unique_lock lock(mutex_);
    for (auto it = operations_.begin(); it != operations_.end();) {
      if (it->socket.get() == socket && (thread == 0 || it->thread == thread)) {
        // Complete erases the entry, so the walk goes on from the iterator it returns.
        it = Complete(it, ERROR_OPERATION_ABORTED);
      } else {
        ++it;
      }
    }
    // The I/O thread may be blocked in poll with the cancelled operations' descriptors in its
    // list; waking it makes it build a new list.
    Wake();
  }

 private:
  struct Operation {
    std::uint64_t id = 0;
    // Holds a reference, so the descriptor is not closed while the operation is queued, even if
    // the program has closed its handle.
    std::shared_ptr<SocketObject> socket;
    bool send = false;
    std::vector<host_socket::Buffer> buffers;
    std::size_t total = 0;
    // Bytes moved so far, across tries. Attempt resumes a partly sent operation from this count.
    std::size_t done = 0;
    OVERLAPPED* overlapped = nullptr;
    DWORD thread = 0;
  };
  using Iterator = std::list<Operation>::iterator;

  IoService() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  Iterator Find(OVERLAPPED* overlapped) {
    for (auto it = operations_.begin(); it != operations_.end(); ++it) {
      if (it->overlapped == overlapped) return it;
    }
    return operations_.end();
  }

  // One non-blocking try; true when the operation has ended (*error set on
  // failure).
  static bool Attempt(Operation* op, DWORD* error) {
    // Builds the list of what is still to be moved. With buffers of 10 and 20 bytes and 14 done,
    // the first is skipped whole, leaving skip = 4, and the second is entered at offset 4 with 16
    // bytes.
    iovec vectors[16];
    std::size_t count = 0;
    std::size_t skip = op->done;
    for (const auto& b : op->buffers) {
      // One call takes at most 16 buffers. A send with more of them goes on in later tries, as the
      // growing byte count moves past the earlier ones.
      if (count == 16) break;
      if (skip >= b.length) {
        skip -= b.length;
        continue;
      }
      vectors[count].iov_base = b.data + skip;
      vectors[count].iov_len = b.length - skip;
      skip = 0;
      ++count;
    }
    // No bytes to move, as with empty buffers: the operation succeeds with 0 bytes and without a
    // system call.
    if (count == 0) return true;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
      // MSG_DONTWAIT keeps a blocking-mode socket from stalling here while the service's lock is
      // held. MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of a SIGPIPE that
      // would end the process.
      ssize_t n = op->send ? sendmsg(op->socket->fd(), &message, MSG_DONTWAIT | MSG_NOSIGNAL)
                           : recvmsg(op->socket->fd(), &message, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // Not a failure: the operation stays pending until poll reports the socket ready.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) {
        *error = WsaErrorFromErrno(errno, op->send ? "sendmsg" : "recvmsg");
        return true;
      }
      // A 30-byte send of which 14 were taken returns false below and continues at byte 14 on the
      // next try.
      op->done += static_cast<std::size_t>(n);
      // A receive ends with what arrived first (0 bytes: the peer closed);
      // a send ends when every byte has gone.
      return !op->send || op->done == op->total;
    }
  }

  // Ends a queued operation; the caller holds the lock. The event handle is read first and
  // signalled last, because a thread waiting on the event may reuse or free the OVERLAPPED as soon
  // as it is set.
  Iterator Complete(Iterator it, DWORD error) {
    OVERLAPPED* overlapped = it->overlapped;
    overlapped->Internal = error;
    // A failed or cancelled operation reports 0 bytes, even when part of a send had already gone
    // out.
    overlapped->InternalHigh = error == 0 ? it->done : 0;
    HANDLE event = overlapped->hEvent;
    Iterator next = operations_.erase(it);
    finished_.notify_all();
    if (event != nullptr) SetEvent(event);
    return next;
  }

  // Called under the lock, which protects started_ and so keeps a second thread from being made.
  // The new thread waits for that lock before it reads the list.
  void EnsureThread() {
    if (started_) return;
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }

  // Adds 1 to the eventfd's counter. The descriptor stays readable until Run reads it, so a
  // wake-up sent before the thread reaches poll is not lost. The write's result can be ignored: if
  // the counter is full, the descriptor is readable anyway.
  void Wake() {
    if (!started_) return;
    std::uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  void Run() {
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> ids;
    for (;;) {
      polled.clear();
      ids.clear();
      // Slot 0 is the wake-up descriptor; from slot 1 on, polled[i] belongs to the operation with
      // ids[i].
      polled.push_back({wake_fd_, POLLIN, 0});
      ids.push_back(0);
      {
        // The lock covers just the copying. Holding it during poll would block Start, Cancel and
        // Result until some socket became ready.
        std::unique_lock lock(mutex_);
        for (const Operation& op : operations_) {
          polled.push_back({op.socket->fd(), static_cast<short>(op.send ? POLLOUT : POLLIN), 0});
          ids.push_back(op.id);
        }
      }
      // An interrupted poll simply starts over with a fresh list.
      if (poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents != 0) {
        std::uint64_t count;
        // One read resets the counter to zero, so several wake-ups lead to a single extra pass.
        ssize_t ignored = read(wake_fd_, &count, sizeof count);
        (void)ignored;
      }
      std::unique_lock lock(mutex_);
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        for (auto it = operations_.begin(); it != operations_.end(); ++it) {
          // The operation may have ended while the lock was free, so it is looked up again. Ids
          // grow with each queued operation, whereas an OVERLAPPED's address can be used again and
          // could point to the wrong one.
          if (it->id != ids[i]) continue;
          DWORD error = 0;
          // Readiness is a hint: if Attempt returns false, the operation stays queued and is
          // polled again. After Complete the iterator is invalid, hence the break.
          if (Attempt(&*it, &error)) Complete(it, error);
          break;
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  std::list<Operation> operations_;
  std::uint64_t next_id_ = 0;
  int wake_fd_ = -1;
  bool started_ = false;
};

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folds A to Z alone, whatever the locale; bytes outside ASCII must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A numeric IPv4 or IPv6 text as an address with the port.
bool NumericAddress(const std::string& text, std::uint16_t port, host_socket::ResolvedAddress* out) {
  sockaddr_in in{};
  // inet_pton wants all four decimal parts, so a short form such as "127.1" is not numeric here
  // and goes on to name lookup. On failure the output is left as it was.
  if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    *out = FromHostAddress(reinterpret_cast<const sockaddr*>(&in));
    return true;
  }
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    *out = FromHostAddress(reinterpret_cast<const sockaddr*>(&in6));
    return true;
  }
  return false;
}

// The simulated machine's hosts file: the addresses listed for the name, in
// the file's order.
std::vector<host_socket::ResolvedAddress> HostsFileAddresses(const std::string& node, std::uint16_t port) {
  std::vector<host_socket::ResolvedAddress> found;
  MappedPath path = MapPath(u"C:\\Windows\\System32\\drivers\\etc\\hosts");
  // A missing file is no error: the empty list makes Resolve go on to the host's resolver.
  if (path.error != 0 || !path.exists) return found;
  std::ifstream file(path.host);
  std::string line;
  while (std::getline(file, line)) {
    std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string address, name;
    // Skips blank lines and lines that were all comment. Extraction stops at white space, so the
    // carriage return of a Windows line ending does not stick to the last name.
    if (!(fields >> address)) continue;
    while (fields >> name) {
      if (!SameNameIgnoringCase(name, node)) continue;
      host_socket::ResolvedAddress entry;
      // An unreadable address drops the line without an error. The break then limits a line to one
      // entry, even if it lists the name twice.
      if (NumericAddress(address, port, &entry)) found.push_back(entry);
      break;
    }
  }
  return found;
}

// Resolver codes are a separate number space from errno, hence a second table. Unlisted codes,
// EAI_NONAME among them, become 11001, host not found.
DWORD WsaErrorFromResolver(int code) {
  switch (code) {
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 8;
    case EAI_NODATA: return 11004;
    case EAI_SERVICE: return 10109;
    case EAI_SOCKTYPE: return 10044;
    case EAI_BADFLAGS: return 10022;
    default: return 11001;
  }
}

}  // namespace

// Runs when the last reference goes, which may be that of a pending operation rather than the
// program's handle.
SocketObject::~SocketObject() {
  if (fd_ >= 0) close(fd_);
}

namespace host_socket {

DWORD Create(int family, int type, int protocol, int* fd) {
  int host_family = HostFamily(family);
  if (host_family <= 0) return 10047;
  if (type != 1 && type != 2) return 10044;
  // Types 1 and 2 have the same numbers on the host and pass unchanged. SOCK_CLOEXEC keeps the
  // descriptor from leaking into programs started by exec.
  int made = ::socket(host_family, type | SOCK_CLOEXEC, protocol);
  if (made < 0) return WsaErrorFromErrno(errno, "socket");
  *fd = made;
  return 0;
}

DWORD Connect(int fd, const void* address, int length) {
  sockaddr_storage host{};
  socklen_t host_length = 0;
  if (!ToHostAddress(address, length, &host, &host_length)) return 10014;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&host), host_length) == 0) return 0;
  // On a non-blocking socket a connection under way gives EINPROGRESS, which becomes 10035, the
  // code Winsock programs expect before they poll for the outcome.
  return WsaErrorFromErrno(errno, "connect");
}

DWORD SetOption(int fd, int level, int name, const void* value, int length) {
  int host_level = 0, host_name = 0;
  if (!HostOption(level, name, &host_level, &host_name)) return 10042;
  // The options served are all handled as 4-byte integers; further bytes of a longer value are
  // ignored.
  if (value == nullptr || length < 4) return 10014;
  int number;
  std::memcpy(&number, value, sizeof number);
  if (::setsockopt(fd, host_level, host_name, &number, sizeof number) == 0) return 0;
  return WsaErrorFromErrno(errno, "setsockopt");
}

DWORD GetOption(int fd, int level, int name, void* value, int* length) {
  int host_level = 0, host_name = 0;
  if (!HostOption(level, name, &host_level, &host_name)) return 10042;
  if (value == nullptr || length == nullptr || *length < 4) return 10014;
  int number = 0;
  socklen_t size = sizeof number;
  if (::getsockopt(fd, host_level, host_name, &number, &size) != 0) return WsaErrorFromErrno(errno, "getsockopt");
  // SO_ERROR's value is itself an errno, so it needs translating too: a refused connection is read
  // as ECONNREFUSED and handed out as 10061. Zero, no error, stays zero.
  if (host_level == SOL_SOCKET && host_name == SO_ERROR && number != 0) {
    number = static_cast<int>(WsaErrorFromErrno(number, "SO_ERROR"));
  }
  std::memcpy(value, &number, sizeof number);
  *length = sizeof number;
  return 0;
}

DWORD SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return WsaErrorFromErrno(errno, "fcntl");
  // Changes the one bit and writes the other status flags back as they were.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) != 0) return WsaErrorFromErrno(errno, "fcntl");
  return 0;
}

DWORD Shutdown(int fd, int how) {
  int host_how = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(fd, host_how) == 0) return 0;
  return WsaErrorFromErrno(errno, "shutdown");
}

DWORD Poll(PollEntry* entries, std::size_t count, int timeout, int* ready) {
  std::vector<pollfd> polled(count);
  for (std::size_t i = 0; i < count; ++i) {
    polled[i].fd = entries[i].fd;
    // Request bits other than these two are dropped before the host sees them.
    polled[i].events = static_cast<short>(((entries[i].events & 0x0100) ? POLLIN : 0) |
                                          ((entries[i].events & 0x0010) ? POLLOUT : 0));
  }
  int n;
  do {
    // Any negative timeout means waiting without limit.
    n = ::poll(polled.data(), polled.size(), timeout < 0 ? -1 : timeout);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return WsaErrorFromErrno(errno, "poll");
  for (std::size_t i = 0; i < count; ++i) {
    short r = polled[i].revents;
    // Error, hang-up and invalid-descriptor bits are reported even when not asked for, as poll
    // does. After a timeout the ready count and all result bits are 0.
    entries[i].revents = static_cast<SHORT>(((r & POLLIN) ? 0x0100 : 0) | ((r & POLLOUT) ? 0x0010 : 0) |
                                            ((r & POLLERR) ? 0x0001 : 0) | ((r & POLLHUP) ? 0x0002 : 0) |
                                            ((r & POLLNVAL) ? 0x0004 : 0));
  }
  *ready = n;
  return 0;
}

DWORD StartIo(const std::shared_ptr<SocketObject>& socket, bool send, const Buffer* buffers, std::size_t count,
              OVERLAPPED* overlapped, DWORD* transferred, bool* completed) {
  return IoService::Instance().Start(socket, send, buffers, count, overlapped, transferred, completed);
}

DWORD OverlappedResult(OVERLAPPED* overlapped, bool wait, DWORD* transferred) {
  return IoService::Instance().Result(overlapped, wait, transferred);
}

void Cancel(const SocketObject* socket, DWORD thread) { IoService::Instance().Cancel(socket, thread); }

DWORD Resolve(const std::string& node, std::uint16_t port, int family, bool numeric_only,
              std::vector<ResolvedAddress>* out) {
  out->clear();
  auto keep = [&](const ResolvedAddress& a) { return family == 0 || a.family == family; };
  ResolvedAddress numeric;
  if (NumericAddress(node, port, &numeric)) {
    if (keep(numeric)) out->push_back(numeric);
    return out->empty() ? 11001 : 0;
  }
  if (numeric_only) return 11001;
  for (const ResolvedAddress& a : HostsFileAddresses(node, port)) {
    if (keep(a)) out->push_back(a);
  }
  // Entries of the hosts file replace the resolver's answer rather than add to it. If they were
  // all of another family, the resolver is still asked.
  if (!out->empty()) return 0;
  addrinfo hints{};
  hints.ai_family = HostFamily(family);
  if (hints.ai_family < 0) return 10047;
  // Without a socket type, getaddrinfo would repeat each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int code = ::getaddrinfo(node.c_str(), nullptr, &hints, &results);
  if (code != 0) return WsaErrorFromResolver(code);
  for (addrinfo* r = results; r != nullptr; r = r->ai_next) {
    if (r->ai_family != AF_INET && r->ai_family != AF_INET6) continue;
    ResolvedAddress a = FromHostAddress(r->ai_addr);
    // No service was passed to getaddrinfo, so the port is filled in here. It lies at byte 2 in
    // both Windows records, so one copy serves both families.
    std::uint16_t network_port = htons(port);
    std::memcpy(a.address.data() + 2, &network_port, 2);
    out->push_back(a);
  }
  ::freeaddrinfo(results);
  return out->empty() ? 11001 : 0;
}

DWORD AddressText(const void* address, int length, bool names, std::string* host, std::string* service) {
  sockaddr_storage host_address{};
  socklen_t host_length = 0;
  if (!ToHostAddress(address, length, &host_address, &host_length)) return 10047;
  char host_text[NI_MAXHOST];
  char service_text[NI_MAXSERV];
  // The port comes out as digits in either case. With names set, an address that has no name still
  // yields its numeric text, since NI_NAMEREQD is not given.
  int flags = NI_NUMERICSERV | (names ? 0 : NI_NUMERICHOST);
  int code = ::getnameinfo(reinterpret_cast<sockaddr*>(&host_address), host_length, host_text, sizeof host_text,
                           service_text, sizeof service_text, flags);
  if (code != 0) return WsaErrorFromResolver(code);
  *host = host_text;
  *service = service_text;
  return 0;
}

}  // namespace host_socket
}  // namespace platform
