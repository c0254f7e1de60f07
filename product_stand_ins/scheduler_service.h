// Stand-in for the product's scheduler service: the server of its one local
// RPC procedure, run inside the test process on its own thread.
//
// The service keeps tasks by 64-bit id, each a body of 3356 bytes whose
// GUID text sits at body offset 2264 (the body area of a block also holds
// the id's high half, at body offset 3296, which a stored body carries); it
// answers the request blocks the
// client sends (create, change, delete, read, read by GUID, walk, session
// registration, user texts), records every call in a journal (in memory and,
// when a path is given, as one text line per call with the NDR bytes in
// hexadecimal, interface identity included), and can be scripted to answer an operation with a status.
//
//   platform::product::SchedulerService service(journal_path);
//   ASSERT_TRUE(service.listening());
//   std::uint64_t id = service.AddTask(u"{guid text}");
//   service.ScriptStatus(19, 50);        // cannot search by GUID
//   ... the client talks to ncalrpc:[Brenmark Tarnwick2] ...
//   auto calls = service.Journal();
//
// It listens under the test's PLATFORM_ROOT, so each test's machine has its
// own service; it stops (and joins its thread) when the object goes.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::product {

class SchedulerService {
 public:
  static constexpr std::size_t kBlockSize = 3372;
  static constexpr std::size_t kBodyOffset = 16;
  static constexpr std::size_t kBodySize = 3356;
  static constexpr std::size_t kBodyGuidOffset = 2264;
  static constexpr std::size_t kGuidUnits = 256;

  // One answered call. `request` and `reply` are the procedure's NDR bytes
  // (after the interface identity); `block` is the request block as it
  // arrived, `answer` as it went back (both empty for an unmarshalable call).
  struct Call {
    std::uint32_t procedure = 0;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t> answer;
    // The RPC fault the call was answered with instead of a reply, or 0.
    std::uint32_t fault = 0;
    // Which of the privileges a caller may need were enabled in the
    // process token while the call was served (the service runs in the
    // caller's process): take ownership, backup, restore, shutdown, remote
    // shutdown.
    std::vector<std::u16string> privileges;
  };

  // Listens on the local endpoint (default the product's).
  explicit SchedulerService(std::string journal_path = std::string(),
                            std::string endpoint = "Brenmark Tarnwick2");
  ~SchedulerService();
  SchedulerService(const SchedulerService&) = delete;
  SchedulerService& operator=(const SchedulerService&) = delete;

  bool listening() const { return listener_ >= 0; }

  // A task with this GUID text in its body (other bytes a pattern of the
  // id); with id 0 the service gives the next free id. Answers the id.
  std::uint64_t AddTask(const std::u16string& guid_text, std::uint64_t id = 0);
  std::optional<std::vector<std::uint8_t>> TaskBody(std::uint64_t id) const;
  std::vector<std::uint64_t> TaskIds() const;

  // The next `times` calls of the operation (all of them with -1) are
  // answered with `status` and change nothing.
  void ScriptStatus(std::uint32_t operation, std::uint32_t status, int times = -1);
  // Every answer to the operation carries this 32-bit value at the offset.
  void ScriptWord(std::uint32_t operation, std::size_t offset, std::uint32_t value);
  // The user text that operations 12 and 13 answer at offset 1240.
  void ScriptText(std::uint32_t operation, const std::u16string& text);
  // The walk (operation 2) starts again at the first task after the last,
  // as a faulty service would.
  void SetWalkWraps(bool wraps);

  std::vector<Call> Journal() const;
  // The operation codes of the journal's calls, in order.
  std::vector<std::uint32_t> Operations() const;

 private:
  struct Script {
    std::uint32_t status = 0;
    int times = 0;
  };

  void Run();
  void Serve(int fd);
  // Answers one request block in place; the call's status.
  std::uint32_t Answer(std::vector<std::uint8_t>& block);
  // `raw_request` is the whole request, interface identity first, as the
  // journal file keeps it.
  void Record(const Call& call, const std::vector<std::uint8_t>& raw_request);

  std::string journal_path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> tasks_;
  std::uint32_t next_low_ = 0x41;
  std::map<std::uint32_t, Script> scripts_;
  std::map<std::uint32_t, std::map<std::size_t, std::uint32_t>> words_;
  std::map<std::uint32_t, std::u16string> texts_;
  bool walk_wraps_ = false;
  std::vector<Call> journal_;
};

}  // namespace platform::product
