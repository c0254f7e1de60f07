// The stand-in scheduler service: its task store, the answers to each
// request block, the journal, and the server thread on the local endpoint.
#include "product_stand_ins/scheduler_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/base/hex.h"
#include "platform/base/le.h"
#include "platform/win32/kernel/token.h"
#include "platform/win32/network/rpc_transport.h"

namespace platform::product {

namespace {

// The service's own copy of its interface identity (c4e7a912-5b3d-4f86-
// a0c2-7d19e6b4f385 1.0) in the binary form a request starts with.
const std::uint8_t kInterfaceId[20] = {0x12, 0xA9, 0xE7, 0xC4, 0x3D, 0x5B, 0x86, 0x4F, 0xA0, 0xC2,
                                       0x7D, 0x19, 0xE6, 0xB4, 0xF3, 0x85, 0x01, 0x00, 0x00, 0x00};

// The kStatus values go back inside the answered block, at offset 4; the kFault values replace the
// whole reply with a fault frame.
constexpr std::uint32_t kStatusInvalidLength = 24;
constexpr std::uint32_t kStatusUnsupported = 50;
constexpr std::uint32_t kStatusNoMoreItems = 259;
constexpr std::uint32_t kStatusNotFound = 15000;
constexpr std::uint32_t kFaultBadStubData = 1783;
constexpr std::uint32_t kFaultUnknownInterface = 1717;
constexpr std::uint32_t kFaultProcedureOutOfRange = 1745;
// The high half of the ids the service gives.
constexpr std::uint32_t kStoreNumber = 1;

std::string Hex(const std::vector<std::uint8_t>& bytes) { return HexBytes(bytes.data(), bytes.size()); }

// Operations the service does not know fall under the default too, so one of those with a block of
// another size is answered 24, and only with a full-size block 50.
std::size_t BlockSizeOf(std::uint32_t operation) {
  switch (operation) {
    case 70:
      return 16;
    case 73:
      return 28;
    default:
      return SchedulerService::kBlockSize;
  }
}

// The halves of an id need not be adjacent: full blocks keep them at 12 and 3312. A high half of 1
// and a low half of 0x41 give 0x100000041. The cast has to precede the shift, as shifting a 32-bit
// value by 32 is undefined.
std::uint64_t IdAt(const std::uint8_t* block, std::size_t low, std::size_t high) {
  return (static_cast<std::uint64_t>(GetLe32(block + high)) << 32) | GetLe32(block + low);
}

void PutId(std::uint8_t* block, std::size_t low, std::size_t high, std::uint64_t id) {
  SetLe32(block + low, static_cast<std::uint32_t>(id));
  SetLe32(block + high, static_cast<std::uint32_t>(id >> 32));
}

// The GUID text of a request or body: up to 256 units, ended by a zero.
std::u16string GuidText(const std::uint8_t* field) {
  std::u16string text;
  for (std::size_t i = 0; i < SchedulerService::kGuidUnits; ++i) {
    char16_t unit = GetLe16(field + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace

SchedulerService::SchedulerService(std::string journal_path, std::string endpoint)
    : journal_path_(std::move(journal_path)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  listener_ = rpc::ListenEndpoint(rpc::LocalRpcEndpoint(endpoint));
  if (listener_ < 0) return;
  // Started last, when the pipe and listener exist and all members are constructed. After either
  // early return there is no thread, and listening() is false.
  thread_ = std::thread([this] { Run(); });
}

SchedulerService::~SchedulerService() {
  if (thread_.joinable()) {
    // Run polls the other end of this pipe without a timeout, so the byte is what wakes it. The
    // join comes before the closes because the thread still uses these descriptors.
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

std::uint64_t SchedulerService::AddTask(const std::u16string& guid_text, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // The first id given is 0x100000041: store number 1 above, next_low_ 0x41 below.
  if (id == 0) id = (static_cast<std::uint64_t>(kStoreNumber) << 32) | next_low_++;
  std::vector<std::uint8_t> body(kBodySize);
  // The pattern is the low byte of id + i, so task 0x100000041 starts 0x41, 0x42, 0x43. The bytes
  // from the GUID text on start as zeros, which ends a text shorter than 256 units.
  for (std::size_t i = 0; i < kBodyGuidOffset; ++i) body[i] = static_cast<std::uint8_t>(id + i);
  for (std::size_t i = 0; i < guid_text.size() && i < kGuidUnits; ++i) {
    SetLe16(&body[kBodyGuidOffset + 2 * i], guid_text[i]);
  }
  // Block offset 3312 is body offset 3296. Copying a body into an answer therefore also writes the
  // id's high half there, so the stored value has to match the key.
  SetLe32(&body[3312 - kBodyOffset], static_cast<std::uint32_t>(id >> 32));
  tasks_[id] = std::move(body);
  return id;
}

std::optional<std::vector<std::uint8_t>> SchedulerService::TaskBody(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint64_t> SchedulerService::TaskIds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, body] : tasks_) ids.push_back(id);
  return ids;
}

void SchedulerService::ScriptStatus(std::uint32_t operation, std::uint32_t status, int times) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier script of the operation, its remaining count included.
  scripts_[operation] = {status, times};
}

void SchedulerService::ScriptWord(std::uint32_t operation, std::size_t offset, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  words_[operation][offset] = value;
}

void SchedulerService::ScriptText(std::uint32_t operation, const std::u16string& text) {
  std::lock_guard lock(mutex_);
  texts_[operation] = text;
}

void SchedulerService::SetWalkWraps(bool wraps) {
  std::lock_guard lock(mutex_);
  walk_wraps_ = wraps;
}

std::vector<SchedulerService::Call> SchedulerService::Journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<std::uint32_t> SchedulerService::Operations() const {
  std::vector<std::uint32_t> operations;
  // Journal() takes the lock and returns a copy; locking here as well would deadlock, since the
  // mutex is not recursive. The code is read from the block as it arrived, because the answer has
  // the status in its place. A faulted call has no block and counts as 0xFFFFFFFF, which keeps
  // positions in step with the journal.
  for (const Call& call : Journal()) {
    operations.push_back(call.block.size() >= 8 ? GetLe32(call.block.data() + 4) : 0xFFFFFFFFu);
  }
  return operations;
}

void SchedulerService::Run() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Tested before the listener, so a stop wins over callers still queued.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // One call at a time, as a single-threaded service would; callers
    // queue on the listener.
    Serve(fd);
    ::close(fd);
  }
}

void SchedulerService::Serve(int fd) {
  rpc::Frame request;
  // A connection carries one request. Anything but a complete request frame is dropped with
  // neither an answer nor a journal entry.
  if (rpc::ReadFrame(fd, &request, wake_[0]) != rpc::ReadResult::kFrame || request.kind != rpc::kRequest) return;
  Call call;
  call.procedure = request.number;
  // Sampled before the answer is sent, while the caller is still waiting for it; afterwards the
  // caller may change its token again.
  for (const char16_t* name : {u"SeTakeOwnershipPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
                               u"SeShutdownPrivilege", u"SeRemoteShutdownPrivilege"}) {
    if (CurrentTokenHasPrivilegeEnabled(name)) call.privileges.push_back(name);
  }
  const std::vector<std::uint8_t>& body = request.body;
  rpc::Frame answer;
  if (body.size() < rpc::kInterfaceIdSize || std::memcmp(body.data(), kInterfaceId, sizeof kInterfaceId) != 0) {
    // The request field stays empty in this case, but the journal file still gets the raw bytes
    // through Record.
    call.fault = kFaultUnknownInterface;
  } else {
    call.request.assign(body.begin() + rpc::kInterfaceIdSize, body.end());
    if (request.number != 0) call.fault = kFaultProcedureOutOfRange;
  }
  // [in] unsigned short size, two bytes of alignment, then the conformant
  // array: its count and the bytes.
  const std::vector<std::uint8_t>& ndr = call.request;
  if (call.fault == 0) {
    if (ndr.size() < 8) {
      call.fault = kFaultBadStubData;
    } else {
      std::uint16_t size = GetLe16(ndr.data());
      std::uint32_t count = GetLe32(ndr.data() + 4);
      // Both lengths must agree with the bytes present: a 16-byte block arrives as size 16, count
      // 16 and 24 bytes in all. The minimum of 8 is what Answer relies on when it reads the format
      // and operation words unchecked.
      if (count != size || ndr.size() - 8 != count || count < 8) {
        call.fault = kFaultBadStubData;
      } else {
        call.block.assign(ndr.begin() + 8, ndr.end());
      }
    }
  }
  if (call.fault != 0) {
    answer.kind = rpc::kFault;
    answer.number = call.fault;
  } else {
    // Answer works in place, so it gets a copy and call.block keeps the request as it arrived.
    call.answer = call.block;
    Answer(call.answer);
    // The reply holds only the count and the bytes, without the leading size of the request: a
    // 16-byte block makes a 20-byte reply.
    PutLe32(&call.reply, static_cast<std::uint32_t>(call.answer.size()));
    call.reply.insert(call.reply.end(), call.answer.begin(), call.answer.end());
    answer.kind = rpc::kResponse;
    answer.body = call.reply;
  }
  // Recorded before the answer is written, so a client that has its answer can already find the
  // call in the journal.
  Record(call, body);
  rpc::WriteFrame(fd, answer);
}

std::uint32_t SchedulerService::Answer(std::vector<std::uint8_t>& bytes) {
  std::uint8_t* block = bytes.data();
  const std::uint32_t format = GetLe32(block);
  // Read up front because the status later overwrites this same word.
  const std::uint32_t operation = GetLe32(block + 4);
  auto answer = [&](std::uint32_t status) {
    SetLe32(block + 4, status);
    return status;
  };
  if (format != 4) return answer(kStatusUnsupported);
  if (bytes.size() != BlockSizeOf(operation)) return answer(kStatusInvalidLength);

  // Held until the return, so a test thread sees the tasks before or after an operation, not in
  // between. Record locks the same mutex and so can run only once this method has returned.
  std::lock_guard lock(mutex_);
  auto words = words_.find(operation);
  // Applied ahead of the scripted status, so an answer with such a status carries the words too. A
  // word must fit whole: in a 16-byte block offset 12 is written and 13 is skipped.
  if (words != words_.end()) {
    for (const auto& [offset, value] : words->second) {
      if (offset + 4 <= bytes.size()) SetLe32(block + offset, value);
    }
  }
  auto script = scripts_.find(operation);
  if (script != scripts_.end() && script->second.times != 0) {
    // A count of 2 answers two calls and then stays at 0, which lets later calls through to the
    // real operation. A negative count is not decremented and so does not run out.
    if (script->second.times > 0) --script->second.times;
    return answer(script->second.status);
  }

  auto copy_body_out = [&](const std::vector<std::uint8_t>& body) {
    std::memcpy(block + kBodyOffset, body.data(), kBodySize);
  };
  switch (operation) {
    case 70:  // session registration: recorded in the journal only
      return answer(0);
    case 0: {  // create, or change the task of a given id
      // A low half of zero means create, whatever the high half holds. A given id that is not
      // stored yet is added under that id.
      std::uint64_t id = GetLe32(block + 12) == 0 ? 0 : IdAt(block, 12, 3312);
      if (id == 0) id = (static_cast<std::uint64_t>(kStoreNumber) << 32) | next_low_++;
      PutId(block, 12, 3312, id);
      // The id's high half lies inside the body area, so the stored body
      // carries it.
      tasks_[id].assign(block + kBodyOffset, block + kBodyOffset + kBodySize);
      return answer(0);
    }
    case 1: {
      if (tasks_.erase(IdAt(block, 12, 3312)) == 0) return answer(kStatusNotFound);
      return answer(0);
    }
    case 3:
    case 28: {
      // The caller's id is already in the block, so only the body has to be filled in.
      auto it = tasks_.find(IdAt(block, 12, 3312));
      if (it == tasks_.end()) return answer(kStatusNotFound);
      copy_body_out(it->second);
      return answer(0);
    }
    case 2: {  // the task after the given id (by low half), or the first
      std::uint32_t after = GetLe32(block + 12);
      // The id passed in need not exist any more: after 0x41 the walk goes on at the first task
      // with a larger low half. The map is ordered by the whole id, which matches the order of low
      // halves as long as the tasks share a high half.
      auto it = tasks_.begin();
      if (after != 0) {
        while (it != tasks_.end() && static_cast<std::uint32_t>(it->first) <= after) ++it;
        // With no tasks at all, begin() is still end(), so a wrapping walk of an empty store ends
        // with 259 as well.
        if (it == tasks_.end() && walk_wraps_) it = tasks_.begin();
      }
      if (it == tasks_.end()) return answer(kStatusNoMoreItems);
      copy_body_out(it->second);
      PutId(block, 12, 3312, it->first);
      return answer(0);
    }
    case 73: {
      // This block is only 28 bytes long, so both halves of the id lie near its start: read at 20
      // and 24, answered at 12 and 16.
      auto it = tasks_.find(IdAt(block, 20, 24));
      if (it == tasks_.end()) return answer(kStatusNotFound);
      PutId(block, 12, 16, it->first);
      return answer(0);
    }
    case 19:
    case 20: {
      // Offset 2280 is the body's start at 16 plus the GUID offset 2264. The comparison is exact,
      // case included, and among tasks with equal text the lowest id is answered.
      std::u16string wanted = GuidText(block + 2280);
      for (const auto& [id, body] : tasks_) {
        if (GuidText(body.data() + kBodyGuidOffset) == wanted) {
          copy_body_out(body);
          PutId(block, 12, 3312, id);
          return answer(0);
        }
      }
      return answer(kStatusNotFound);
    }
    case 12:
    case 13: {
      // Clears all 256 units first, so without a scripted text the answer is an empty one, and a
      // shorter text ends in a zero. A text of 256 units or more fills the field and leaves no
      // zero.
      std::memset(block + 1240, 0, 512);
      auto text = texts_.find(operation);
      if (text != texts_.end()) {
        for (std::size_t i = 0; i < text->second.size() && i < 256; ++i) {
          SetLe16(block + 1240 + 2 * i, text->second[i]);
        }
      }
      return answer(0);
    }
    // These succeed without looking up a task or changing one; apart from the status and any
    // scripted words, the block goes back as it came.
    case 4:
    case 8:
    case 17:
    case 18:
      return answer(0);
    default:
      return answer(kStatusUnsupported);
  }
}

void SchedulerService::Record(const Call& call, const std::vector<std::uint8_t>& raw_request) {
  std::lock_guard lock(mutex_);
  journal_.push_back(call);
  // Without a path the journal is kept in memory only. With one, the file is opened and closed for
  // each call, so a finished call's line can be read while the service is still running.
  if (journal_path_.empty()) return;
  if (std::FILE* f = std::fopen(journal_path_.c_str(), "a")) {
    std::fprintf(f, "call proc=%u fault=%u request=%s reply=%s\n", call.procedure, call.fault, Hex(raw_request).c_str(),
                 Hex(call.reply).c_str());
    std::fclose(f);
  }
}

}  // namespace platform::product
