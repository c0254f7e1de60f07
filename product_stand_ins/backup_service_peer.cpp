// Stand-in for the product's backup service: the server side of its packet
// interface on a named-pipe endpoint, run as a process of its own by tests.
//
// It records every call and callback in a log, gives each receive call a
// connection id (callback 0), sends the blocks it was told to (callback 1),
// and behaves as told:
//
//   --endpoint E        the endpoint (default \pipe\VaultkeepDemon)
//   --log FILE          one line per event (see Log below)
//   --first-id N        the first connection id (default 7)
//   --close-on CODE     end the sender's receive call when a packet of this
//                       code arrives ("any": every packet); repeatable
//   --never-close       keep every receive call open until the client goes
//   --refuse            answer every call with RPC_S_ACCESS_DENIED
//   --drop-mid-call     drop the receive call's stream after callback 0
//   --stall-receive     take receive calls and never answer them: no
//                       connection id, until the client goes away
//   --stall-send        take send calls (logged as usual) and never answer
//                       them, until the client goes away
//   --send HEX          a block for callback 1 after callback 0 (empty: a
//                       null pointer of size 0); repeatable, in order
//   --raw-callback N:HEX  a callback message sent verbatim; repeatable
//   --big-endian        marshal callbacks with big-endian integers
//   --status-event      says it is up through the manual-reset event
//                       "QUILLON_SERVER_STATUS_EVENT_<server>" (the server
//                       being the endpoint's name after "\pipe\"), set once
//                       it listens and reset when it is told to stop
//
// It prints "ready" on standard output once it listens, and runs until it
// is killed or, as a service, told to stop (SIGTERM): then it logs
// "stopped" and ends with exit code 0.
//
// Run as a service it is in session 0, where a bare object name is a global
// one: the clients of other sessions open the event as "Global\...".
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/network/rpc_transport.h"

namespace {

using platform::rpc::Frame;

// The service's own copy of its interface identity, in the binary form a
// request starts with.
const std::uint8_t kInterfaceId[20] = {0xC7, 0xB1, 0x83, 0x5E, 0xA4, 0x2F, 0x96, 0x4D, 0xB0, 0xE8,
                                       0x91, 0xC3, 0xA7, 0xD5, 0x4F, 0x20, 0x01, 0x00, 0x00, 0x00};
constexpr std::uint32_t kReferentId = 0x00020000;

struct Options {
  std::string endpoint = "\\pipe\\VaultkeepDemon";
  std::string log_path;
  std::uint32_t first_id = 7;
  std::set<std::uint32_t> close_on;
  bool close_on_any = false;
  bool never_close = false;
  bool refuse = false;
  bool drop_mid_call = false;
  bool stall_receive = false;
  bool stall_send = false;
  bool big_endian = false;
  bool status_event = false;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> raw_callbacks;
};

Options g_options;
std::mutex g_log_mutex;

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
  return from >= bytes.size() ? std::string() : platform::HexBytes(bytes.data() + from, bytes.size() - from);
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void Log(const std::string& line) {
  std::lock_guard lock(g_log_mutex);
  if (g_options.log_path.empty()) return;
  if (std::FILE* f = std::fopen(g_options.log_path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLong(std::vector<std::uint8_t>* out, std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  if (g_options.big_endian) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
  out->insert(out->end(), b, b + 4);
}

// Holds a call without answering it until the client closes its end.
void StallUntilGone(int fd, const std::string& what) {
  Log("stalled " + what);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) break;
  }
  Log("gone " + what);
}

// One open receive call.
struct Connection {
  std::uint32_t id = 0;
  bool close_requested = false;
  bool closed = false;
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::map<std::uint32_t, std::shared_ptr<Connection>> g_connections;
std::uint32_t g_next_id = 0;

bool SendCallback(int fd, std::uint32_t number, const std::vector<std::uint8_t>& body) {
  Frame frame;
  frame.kind = platform::rpc::kCallback;
  frame.number = number;
  frame.data_representation = g_options.big_endian ? 0x00000000 : 0x00000010;
  frame.body = body;
  Log("callback num=" + std::to_string(number) + " drep=" + std::to_string(frame.data_representation) +
      " body=" + Hex(body));
  if (!platform::rpc::WriteFrame(fd, frame)) return false;
  Frame reply;
  if (platform::rpc::ReadFrame(fd, &reply) != platform::rpc::ReadResult::kFrame) return false;
  std::uint32_t status = reply.kind == platform::rpc::kCallbackReply ? 0 : reply.number;
  Log("reply num=" + std::to_string(number) + " status=" + std::to_string(status));
  return true;
}

void Receive(int fd) {
  if (g_options.stall_receive) return StallUntilGone(fd, "receive");
  auto connection = std::make_shared<Connection>();
  {
    std::lock_guard lock(g_mutex);
    connection->id = g_next_id++;
    g_connections[connection->id] = connection;
  }
  const std::uint32_t id = connection->id;
  auto forget = [&] {
    std::lock_guard lock(g_mutex);
    connection->closed = true;
    g_connections.erase(id);
    g_changed.notify_all();
  };
  std::vector<std::uint8_t> body;
  PutLong(&body, id);
  if (!SendCallback(fd, 0, body)) return forget();
  for (const auto& block : g_options.blocks) {
    body.clear();
    PutLong(&body, id);
    PutLong(&body, static_cast<std::uint32_t>(block.size()));
    if (block.empty()) {
      PutLong(&body, 0);
    } else {
      PutLong(&body, kReferentId);
      PutLong(&body, static_cast<std::uint32_t>(block.size()));
      body.insert(body.end(), block.begin(), block.end());
    }
    if (!SendCallback(fd, 1, body)) return forget();
  }
  for (const auto& [number, raw] : g_options.raw_callbacks) {
    if (!SendCallback(fd, number, raw)) return forget();
  }
  if (g_options.drop_mid_call) {
    Log("dropped id=" + std::to_string(id));
    return forget();
  }
  // Open until asked to close or the client goes away (a cancelled call).
  for (;;) {
    {
      std::unique_lock lock(g_mutex);
      if (g_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return connection->close_requested; })) {
        break;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      Log("gone id=" + std::to_string(id));
      return forget();
    }
  }
  Frame response;
  response.kind = platform::rpc::kResponse;
  platform::rpc::WriteFrame(fd, response);
  Log("closed id=" + std::to_string(id));
  forget();
}

void Send(int fd, const Frame& request) {
  const std::vector<std::uint8_t>& b = request.body;
  const std::size_t base = platform::rpc::kInterfaceIdSize;
  Frame answer;
  if (b.size() < base + 12) {
    answer.kind = platform::rpc::kFault;
    answer.number = 1783;
    platform::rpc::WriteFrame(fd, answer);
    return;
  }
  std::uint32_t id = Le32(&b[base]), size = Le32(&b[base + 4]), count = Le32(&b[base + 8]);
  if (count != size || b.size() - base - 12 != count) {
    Log("send malformed");
    answer.kind = platform::rpc::kFault;
    answer.number = 1783;
    platform::rpc::WriteFrame(fd, answer);
    return;
  }
  std::uint32_t code = count >= 4 ? Le32(&b[base + 12]) : 0;
  Log("send id=" + std::to_string(id) + " size=" + std::to_string(size) + " code=" + std::to_string(code) +
      " image=" + Hex(b, base + 12));
  if (g_options.stall_send) return StallUntilGone(fd, "send id=" + std::to_string(id));
  bool close = !g_options.never_close && (g_options.close_on_any || g_options.close_on.count(code) != 0);
  if (close) {
    // The receive call ends before the send is answered.
    std::unique_lock lock(g_mutex);
    auto it = g_connections.find(id);
    if (it != g_connections.end()) {
      auto connection = it->second;
      connection->close_requested = true;
      g_changed.notify_all();
      g_changed.wait_for(lock, std::chrono::seconds(10), [&] { return connection->closed; });
    }
  }
  answer.kind = platform::rpc::kResponse;
  platform::rpc::WriteFrame(fd, answer);
}

void Serve(int fd) {
  Frame request;
  if (platform::rpc::ReadFrame(fd, &request) != platform::rpc::ReadResult::kFrame ||
      request.kind != platform::rpc::kRequest) {
    ::close(fd);
    return;
  }
  Log("request proc=" + std::to_string(request.number) + " body=" + Hex(request.body));
  Frame fault;
  fault.kind = platform::rpc::kFault;
  if (g_options.refuse) {
    Log("refused proc=" + std::to_string(request.number));
    fault.number = 5;
    platform::rpc::WriteFrame(fd, fault);
  } else if (request.body.size() < platform::rpc::kInterfaceIdSize ||
             std::memcmp(request.body.data(), kInterfaceId, sizeof kInterfaceId) != 0) {
    fault.number = 1717;
    platform::rpc::WriteFrame(fd, fault);
  } else if (request.number == 0) {
    Receive(fd);
  } else if (request.number == 1) {
    Send(fd, request);
  } else {
    fault.number = 1745;
    platform::rpc::WriteFrame(fd, fault);
  }
  ::close(fd);
}

bool ParseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--endpoint") {
      g_options.endpoint = value();
    } else if (arg == "--log") {
      g_options.log_path = value();
    } else if (arg == "--first-id") {
      g_options.first_id = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (arg == "--close-on") {
      std::string code = value();
      if (code == "any") {
        g_options.close_on_any = true;
      } else {
        g_options.close_on.insert(static_cast<std::uint32_t>(std::stoul(code)));
      }
    } else if (arg == "--never-close") {
      g_options.never_close = true;
    } else if (arg == "--refuse") {
      g_options.refuse = true;
    } else if (arg == "--drop-mid-call") {
      g_options.drop_mid_call = true;
    } else if (arg == "--stall-receive") {
      g_options.stall_receive = true;
    } else if (arg == "--stall-send") {
      g_options.stall_send = true;
    } else if (arg == "--big-endian") {
      g_options.big_endian = true;
    } else if (arg == "--status-event") {
      g_options.status_event = true;
    } else if (arg == "--send") {
      g_options.blocks.push_back(FromHex(value()));
    } else if (arg == "--raw-callback") {
      std::string spec = value();
      std::size_t colon = spec.find(':');
      if (colon == std::string::npos) return false;
      g_options.raw_callbacks.emplace_back(static_cast<std::uint32_t>(std::stoul(spec.substr(0, colon))),
                                           FromHex(spec.substr(colon + 1)));
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// The status event of the endpoint's server, made (not signalled) when
// asked for; null otherwise.
HANDLE MakeStatusEvent() {
  if (!g_options.status_event) return nullptr;
  const std::string prefix = "\\pipe\\";
  std::string server = g_options.endpoint.compare(0, prefix.size(), prefix) == 0 ? g_options.endpoint.substr(prefix.size())
                                                                              : g_options.endpoint;
  std::u16string name = u"QUILLON_SERVER_STATUS_EVENT_" + platform::ToUtf16(server);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  Log(event != nullptr ? "status event " + server : "status event failed " + std::to_string(GetLastError()));
  return event;
}

// Waits for the stop request of the service manager on a thread of its own,
// then says it is down and ends.
void StopOnRequest(HANDLE status_event) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  if (status_event != nullptr) ResetEvent(status_event);
  Log("stopped");
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) return 2;
  g_next_id = g_options.first_id;
  // Blocked before any thread starts, so that only the stop thread takes it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  HANDLE status_event = MakeStatusEvent();
  std::thread(StopOnRequest, status_event).detach();
  int listener = platform::rpc::ListenEndpoint(g_options.endpoint);
  if (listener < 0) {
    std::printf("busy\n");
    return 3;
  }
  if (status_event != nullptr) SetEvent(status_event);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(Serve, fd).detach();
  }
}
