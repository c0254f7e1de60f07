// A receive call run on its own thread for tests of the service interface,
// recording what its callbacks were given.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/service_rpc.h"

namespace receive_recorder {

struct Block {
  std::uint32_t id;
  std::uint32_t size;
  std::optional<std::string> bytes;  // empty for a null block
  bool operator==(const Block&) const = default;
};

// One recorder at a time: the callbacks are plain functions.
struct Recorder {
  std::mutex mutex;
  std::vector<std::uint32_t> connected;
  std::vector<Block> blocks;
  RPC_STATUS data_answer = RPC_S_OK;
  std::atomic<int> events{0};
};
inline Recorder* g_recorder = nullptr;

inline void OnConnected(std::uint32_t value) {
  std::lock_guard lock(g_recorder->mutex);
  g_recorder->connected.push_back(value);
  ++g_recorder->events;
}

inline RPC_STATUS OnData(std::uint32_t id, std::uint32_t size, std::uint8_t* block) {
  std::lock_guard lock(g_recorder->mutex);
  Block seen{id, size, std::nullopt};
  if (block != nullptr) seen.bytes = std::string(reinterpret_cast<char*>(block), size);
  midl_user_free(block);
  g_recorder->blocks.push_back(seen);
  ++g_recorder->events;
  return g_recorder->data_answer;
}

// Runs ReceiveWithCallbacks on a thread of its own until the call ends.
class ReceiveThread {
 public:
  explicit ReceiveThread(RPC_BINDING_HANDLE binding) {
    g_recorder = &recorder;
    thread_ = std::thread([this, binding] {
      const Processor::Network::CallbackTable table{&OnConnected, &OnData};
      status_ = Processor::Network::ReceiveWithCallbacks(binding, &table);
      done_ = true;
    });
  }
  ~ReceiveThread() {
    if (thread_.joinable()) thread_.join();
    g_recorder = nullptr;
  }
  // Waits in real time until the callbacks have seen `count` events.
  bool WaitForEvents(int count, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (recorder.events.load() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  RPC_STATUS Join() {
    thread_.join();
    return status_;
  }

  Recorder recorder;

 private:
  std::thread thread_;
  std::atomic<RPC_STATUS> status_{-1};
  std::atomic<bool> done_{false};
};

}  // namespace receive_recorder
