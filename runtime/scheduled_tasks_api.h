// The client of the product's scheduler service: fixed-size request blocks
// sent through the service's one local RPC procedure and answered in place.
//
// Every client of the process shares one binding to "ncalrpc:[Brenmark
// Tarnwick2]", made by the first client and freed with the last. A client
// owns a request block that its task operations fill and read under its own
// lock; a few requests use a block of their own and take no lock.
//
//   scheduled_tasks_api* client = scheduled_tasks_api::Create();
//   std::uint64_t id = 0;
//   std::vector<std::uint8_t> body(base_scheduled_tasks_api::kBodySize);
//   Common::Error error;
//   if (client->ReadTaskByGuid(&id, body.data(), guid_text, nullptr, false, &error) != 0) { ... error ... }
//   client->Release();
//
// Statuses are the service's (0 success); with an error output a non-zero
// status also becomes a SchedulerStatusError. Block layout (little-endian):
// 0 format (4), 4 operation in / status out, 8 session id, 12 task id low,
// 16 the task body (3356 bytes), 1072 a parameter, 1240 a user text (256
// units), 2276 an output, 2280 a GUID text (at most 255 units and a zero),
// 3312 task id high.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/critical_section.h"
#include "foundation/error.h"

class base_scheduled_tasks_api {
 public:
  static constexpr std::size_t kBlockSize = 3372;
  static constexpr std::size_t kBodySize = 3356;
  static constexpr std::size_t kUserTextUnits = 256;
  // Units a GUID text keeps, its zero not counted.
  static constexpr std::size_t kGuidTextUnits = 255;

  base_scheduled_tasks_api(const base_scheduled_tasks_api&) = delete;
  base_scheduled_tasks_api& operator=(const base_scheduled_tasks_api&) = delete;

  void AddRef() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // The last release deletes the client.
  void Release();

  // 0, the code of the binding's failure, or 8 without a request block.
  std::uint32_t construction_status() const { return status_; }

  // Slot 0: operation 4 (17 with `alternative`) on the shared block: the
  // session id, the task id, the parameter. Returns the status and copies
  // out the fields at offsets 20 and 2276 (either output may be null).
  virtual std::uint32_t SessionTaskRequest(std::uint32_t task_id, std::uint32_t parameter, bool alternative,
                                           std::uint32_t* output20, std::uint32_t* output2276);
  // Slot 1: operation 8 on a block of its own; a task id of 0 is 87.
  virtual std::uint32_t TaskParameterRequest(std::uint32_t task_id, std::uint32_t parameter, std::uint32_t value);
  // Slot 2.
  virtual std::uint32_t ClientKind() = 0;
  // Slot 3: 0 here; the client: 3 with the terminal-services suite, else 1.
  virtual std::uint32_t GetOsKind();
  // Slot 4: 0 here.
  virtual std::uint32_t GetWindowsVersion();
  // Slot 5: local time as bytes: second, minute, hour, day, month (1-12),
  // then the year as 16 bits LE. Null `time` gives 87.
  virtual std::uint32_t GetLocalTime(std::uint8_t* time);
  // Slot 6: operation 12 with the value; the 256-unit text copied out.
  // The client answers a value of 0 itself: the current user's name,
  // "DOMAIN\user".
  virtual std::uint32_t GetUserName(char16_t* name, std::uint32_t value);
  // Slot 7: operation 13 likewise; for 0 the client answers the current
  // user's SID text.
  virtual std::uint32_t GetUserSid(char16_t* sid, std::uint32_t value);
  // Slot 8.
  virtual std::uint32_t Reserved();
  // Slot 9: operation 18 on a private block, with `value` at offset 16 (0
  // is refused with 87). Returns the status and copies out the returned id,
  // the field at 16 (reported as 0 if above 9) and the one at 2276; any
  // output may be null.
  virtual std::uint32_t TaskValueRequest(std::uint32_t value, std::uint32_t task_id, std::uint32_t parameter,
                                         std::uint32_t* id_back, std::uint32_t* value_back, std::uint32_t* output2276);
  // Slot 10.
  virtual ~base_scheduled_tasks_api();
  // Slot 11: 0 here.
  virtual std::uint32_t GetProcessId();
  // Slot 12: -1 here.
  virtual std::uint32_t GetSessionId();
  // Slot 13: procedure 0 with the block; 0 or the call's RPC status.
  virtual std::uint32_t Transact(std::uint8_t* block, std::uint16_t size);

  // Operation 0: creates the task, or changes the task of *id when it is
  // not 0; the id becomes the service's. `value` is sent in place of the
  // high half when there is no id.
  std::uint32_t CreateTask(std::uint64_t* id, const std::uint8_t* body, std::uint32_t value, Common::Error* error);
  // Operation 1.
  std::uint32_t DeleteTask(std::uint32_t id_low, std::uint32_t id_high, Common::Error* error);
  // Operation 3 (28 with `alternative`): the task's body (kBodySize bytes).
  // A status of 24 sets *length_flag and answers 0.
  std::uint32_t ReadTaskData(std::uint64_t id, std::uint8_t* body, bool* length_flag, bool alternative,
                             Common::Error* error);
  // Operation 73 (a 28-byte block): *result goes in (or 0 and `value` when
  // it is 0) and the service's result id comes back.
  std::uint32_t ReadTask(std::uint32_t id_low, std::uint32_t id_high, std::uint64_t* result, std::uint32_t value,
                         Common::Error* error);
  // Operation 19 (20 with `alternative`): the task whose body holds the
  // GUID text; a service that cannot search (50) is walked task by task.
  std::uint32_t ReadTaskByGuid(std::uint64_t* id, std::uint8_t* body, const char16_t* guid, bool* length_flag,
                               bool alternative, Common::Error* error);

 protected:
  base_scheduled_tasks_api();
  // The status for a client whose binding could not be made.
  void set_construction_status(std::uint32_t status) { status_ = status; }
  std::uint8_t* block() { return block_.get(); }
  void AdoptBlock(std::uint8_t* made) { block_.reset(made); }
  Common::CriticalSection& section() { return section_; }

  // Fills in the format and operation, enables the call's privileges for
  // the call only, transacts; the RPC status or the block's status.
  std::uint32_t SendRequest(std::uint8_t* block, std::size_t size, std::uint32_t operation, Common::Error* error);
  std::uint32_t ReadTaskByGuidImpl(std::uint64_t* id, std::uint8_t* body, const char16_t* guid, bool* length_flag,
                                   bool alternative, Common::Error* error);
  // Operation 2: the task after *id. `expected` (not -1) goes at 3312 and
  // must come back unless it is 0.
  std::uint32_t ReadTaskChecked(std::uint64_t* id, std::uint8_t* body, bool* length_flag, std::uint32_t expected,
                                Common::Error* error);

 private:
  // The checks every task operation makes first; 0 when it may go on.
  std::uint32_t CheckArguments(bool pointers_given, Common::Error* error);

  Common::CriticalSection section_;
  std::uint32_t status_ = 0;
  std::unique_ptr<std::uint8_t[]> block_;
  std::atomic<long> count_{1};
};

class scheduled_tasks_api : public base_scheduled_tasks_api {
 public:
  // A new client with one reference.
  static scheduled_tasks_api* Create();

  std::uint32_t ClientKind() override;
  std::uint32_t GetOsKind() override;
  std::uint32_t GetWindowsVersion() override;
  std::uint32_t GetUserName(char16_t* name, std::uint32_t value) override;
  std::uint32_t GetUserSid(char16_t* sid, std::uint32_t value) override;
  std::uint32_t GetProcessId() override;
  std::uint32_t GetSessionId() override;
  ~scheduled_tasks_api() override;

 private:
  scheduled_tasks_api();
  // The answer of a name or SID look-up that failed with `error`.
  std::uint32_t LocalFailure(std::uint32_t error) const;
};
