// The accepting thread of an endpoint's server and one thread per call.
#include "platform/win32/network/rpc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>

#include "platform/base/le.h"
#include "platform/win32/network/rpc_transport.h"

namespace platform::rpc {

struct Server::State {
  int listener = -1;
  // Accept polls the read end without reading from it, so the byte stays there for the calls that
  // wait on it too.
  int wake[2] = {-1, -1};  // readable once the server stops
  Dispatcher dispatcher;
  std::thread acceptor;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex;
  // A list because each thread keeps a reference to its element, which must not move when others
  // are added or removed.
  std::list<Connection> connections;

  ~State() {
    for (int fd : {listener, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Handles one request per connection: one frame in, at most one answer out. Accept's thread
  // function closes the descriptor afterwards.
  void Serve(int fd) {
    Frame request;
    if (ReadFrame(fd, &request, wake[0]) != ReadResult::kFrame) return;
    Frame answer;
    if (request.kind != kRequest || request.body.size() < kInterfaceIdSize) {
      answer.kind = kFault;
      answer.number = static_cast<std::uint32_t>(RPC_S_PROTOCOL_ERROR);
      WriteFrame(fd, answer);
      return;
    }
    const std::uint8_t* id = request.body.data();
    Request call;
    call.interface_id.SyntaxGUID.Data1 = GetLe32(id);
    call.interface_id.SyntaxGUID.Data2 = GetLe16(id + 4);
    call.interface_id.SyntaxGUID.Data3 = GetLe16(id + 6);
    for (int i = 0; i < 8; ++i) call.interface_id.SyntaxGUID.Data4[i] = id[8 + i];
    call.interface_id.SyntaxVersion.MajorVersion = GetLe16(id + 16);
    call.interface_id.SyntaxVersion.MinorVersion = GetLe16(id + 18);
    call.procedure = request.number;
    call.data_representation = request.data_representation;
    // Points into the request frame, so the dispatcher may use the data only until it returns.
    call.data = request.body.data() + kInterfaceIdSize;
    call.size = request.body.size() - kInterfaceIdSize;
    std::vector<std::uint8_t> reply;
    RPC_STATUS status = dispatcher(call, &reply);
    if (status == RPC_S_OK) {
      answer.kind = kResponse;
      answer.body = std::move(reply);
    } else {
      answer.kind = kFault;
      answer.number = static_cast<std::uint32_t>(status);
    }
    WriteFrame(fd, answer);
  }

  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stopping goes first: a connection that arrives together with the wake byte is not
      // accepted.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Calls that have ended give their threads back.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          // The flag is the thread's last action, so this join hardly waits.
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      Connection& c = connections.emplace_back();
      // Started under the lock, so the element is complete before anyone else can look at the
      // list.
      c.thread = std::thread([this, fd, &c] {
        Serve(fd);
        ::close(fd);
        // Set after the close, as the element may be erased once it is seen.
        c.done = true;
      });
    }
  }
};

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Server> Server::Start(const std::string& endpoint, Dispatcher dispatcher, RPC_STATUS* status) {
  auto state = std::make_shared<State>();
  state->dispatcher = std::move(dispatcher);
  // On either failure below, the last reference to the state goes away and its destructor closes
  // what was opened.
  if (::pipe2(state->wake, O_CLOEXEC) != 0) {
    *status = RPC_S_OUT_OF_RESOURCES;
    return nullptr;
  }
  state->listener = ListenEndpoint(endpoint);
  if (state->listener < 0) {
    *status = errno == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_OUT_OF_RESOURCES;
    return nullptr;
  }
  // Started last, when the listener, pipe and dispatcher are set. The plain pointer stays valid
  // because the destructor joins this thread before it lets go of the state.
  state->acceptor = std::thread([s = state.get()] { s->Accept(); });
  *status = RPC_S_OK;
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wake[1], &byte, 1);
  // After this join no connection can be added, so the list taken below is complete.
  state_->acceptor.join();
  // Nobody reaches the endpoint from here on.
  ::close(state_->listener);
  // Keeps the state's destructor from closing the same number a second time.
  state_->listener = -1;
  std::list<State::Connection> left;
  {
    std::lock_guard lock(state_->mutex);
    // Splicing moves the elements without copying them, so the references held by running threads
    // stay valid, and the joins happen without the lock.
    left.splice(left.end(), state_->connections);
  }
  // Waits for each call, including a dispatcher still at work, before the state with its wake pipe
  // is released.
  for (State::Connection& c : left) c.thread.join();
}

}  // namespace platform::rpc
