// The scheduler-service client: the shared binding, the request blocks of
// each operation, the walk over tasks, and the privileges a call runs with.
#include "runtime/scheduled_tasks_api.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/token_security.h"
#include "platform/base/le.h"
#include "platform/win32/modules/win32.h"
#include "runtime/scheduler_status_error.h"

namespace {

using platform::GetLe32;
using platform::SetLe32;

// Block offsets.
constexpr std::size_t kFormat = 0;
constexpr std::size_t kOperation = 4;
constexpr std::size_t kSession = 8;
constexpr std::size_t kIdLow = 12;
// The body runs from 16 to 16 + 3356 = 3372, the end of the block, so the fields at 20, 1072,
// 1240, 2276, 2280 and 3312 all lie inside it. Copying a body in overwrites them, and a field set
// separately has to be written after that copy.
constexpr std::size_t kBody = 16;
constexpr std::size_t kOutput20 = 20;
constexpr std::size_t kParameter = 1072;
constexpr std::size_t kUserText = 1240;
constexpr std::size_t kOutput2276 = 2276;
constexpr std::size_t kGuidText = 2280;
// 512 bytes hold 256 UTF-16 units: 255 of text and the closing zero. The field ends at 2280 + 512
// = 2792.
constexpr std::size_t kGuidFieldBytes = 512;
constexpr std::size_t kIdHigh = 3312;
// The GUID text inside a task body.
constexpr std::size_t kBodyGuidText = kGuidText - kBody;
// Operation 73's block: the result id at 12 and 16, the task id at 20 and 24.
constexpr std::size_t kReadTaskSize = 28;
// The short block ends at 28 and has no offset 3312, so the high half of the result id sits at 16,
// where the long block has its body.
constexpr std::size_t kResultHigh = 16;
constexpr std::size_t kReadIdLow = 20;
constexpr std::size_t kReadIdHigh = 24;
constexpr std::size_t kSessionBlockSize = 16;

constexpr std::uint32_t kStatusOutOfMemory = 8;
constexpr std::uint32_t kStatusInvalidLength = 24;
constexpr std::uint32_t kStatusCannotSearch = 50;
constexpr std::uint32_t kStatusInvalidParameter = 87;
constexpr std::uint32_t kStatusNotFound = 15000;
constexpr std::uint32_t kStatusNotInitialized = 15002;

// These codes go into a Common::Error, while the kStatus values above are what the methods return.
// One failure can carry both: a client without a block returns 15002 and reports 0x000901F7.
constexpr std::uint32_t kErrorInvalidParameter = 0x000901F6;
constexpr std::uint32_t kErrorNotInitialized = 0x000901F7;
constexpr std::uint32_t kErrorUnexpectedTask = 0x000901F8;

// Shared by the errors built from a status the service or the RPC call gave. Checks made on this
// side use tags of their own, so the tag tells the two apart.
constexpr Common::LineTag kTagRequest = 0xE9B7E940C9F9C571;

RPC_CSTR Text(const char* text) { return reinterpret_cast<RPC_CSTR>(const_cast<char*>(text)); }

// The one binding of the process, used by every client's calls.
struct ProcessBinding {
  Common::CriticalSection section;
  // Counts every constructed client, including one whose binding attempt failed, because the
  // destructor takes one off without asking. Changed only under the section.
  long clients = 0;
  RPC_BINDING_HANDLE handle = nullptr;
};
// A function-local static is built on first use, so a client made during static initialisation
// still finds it ready.
ProcessBinding& TheBinding() {
  static ProcessBinding binding;
  return binding;
}

const RPC_CLIENT_INTERFACE& SchedulerInterface() {
  // The first identifier names the interface, version 1.0. The second is the standard NDR transfer
  // syntax, version 2.0, whose layout Transact writes by hand. The object is static because the
  // RPC message only points to it.
  static const RPC_CLIENT_INTERFACE iface{
      sizeof(RPC_CLIENT_INTERFACE),
      {{0xC4E7A912, 0x5B3D, 0x4F86, {0xA0, 0xC2, 0x7D, 0x19, 0xE6, 0xB4, 0xF3, 0x85}}, {1, 0}},
      {{0x8A885D04, 0x1CEB, 0x11C9, {0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60}}, {2, 0}},
      nullptr};
  return iface;
}

// Enables privileges in the process token for the length of a call and
// puts back the ones it changed. Calls on several threads share the
// enabling: the first caller of a privilege enables it, the last one puts it
// back, so one call's restore never pulls a privilege from under another's.
class CallPrivileges {
 public:
  // The choice is kept in the object so that the destructor walks the same names as the
  // constructor. If the two differed, the use counts would drift and a privilege would stay on or
  // go off too early.
  explicit CallPrivileges(bool with_shutdown) : with_shutdown_(with_shutdown) {
    Shared& shared = TheShared();
    Common::CriticalSectionGuard guard(&shared.section);
    for (std::size_t i = 0; i < Count(); ++i) {
      Held& held = shared.held[i];
      // Only the step from 0 to 1 touches the token. With two overlapping calls the count goes 0,
      // 1, 2, and `changed` keeps what the first one found.
      if (held.users++ == 0) held.changed = Enable(kNames[i]);
    }
  }
  ~CallPrivileges() {
    Shared& shared = TheShared();
    Common::CriticalSectionGuard guard(&shared.section);
    for (std::size_t i = 0; i < Count(); ++i) {
      Held& held = shared.held[i];
      // A privilege that was already on before the first call has `changed` false and is left on.
      // Otherwise it goes off when the count comes back to 0.
      if (--held.users == 0 && held.changed) {
        Disable(kNames[i]);
        held.changed = false;
      }
    }
  }
  CallPrivileges(const CallPrivileges&) = delete;
  CallPrivileges& operator=(const CallPrivileges&) = delete;

 private:
  // The order matters: Count() takes a prefix of this list, so the first three go with every
  // request and the last two only with the shutdown ones.
  static constexpr const char* kNames[] = {"SeTakeOwnershipPrivilege", "SeBackupPrivilege", "SeRestorePrivilege",
                                           "SeShutdownPrivilege", "SeRemoteShutdownPrivilege"};
  static constexpr std::size_t kAll = sizeof kNames / sizeof kNames[0];
  struct Held {
    int users = 0;
    bool changed = false;
  };
  struct Shared {
    Common::CriticalSection section;
    Held held[kAll];
  };
  // One table for the process, because the token being changed belongs to the process and not to a
  // thread or a client.
  static Shared& TheShared() {
    static Shared shared;
    return shared;
  }
  std::size_t Count() const { return with_shutdown_ ? kAll : 3; }

  static HANDLE OpenToken() {
    HANDLE token = nullptr;
    // TOKEN_QUERY is needed besides the adjust right because Enable asks for the previous state.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return nullptr;
    return token;
  }
  // True when the privilege was off and is on now. Failures are ignored: a
  // call without a privilege is the service's to refuse.
  static bool Enable(const char* name) {
    HANDLE token = OpenToken();
    if (token == nullptr) return false;
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    // AdjustTokenPrivileges reports success even when the token lacks the privilege, and only the
    // last error tells. The previous state lists just what was modified, so a count of 0 means the
    // privilege was already on and must not be switched off later.
    bool changed = ::LookupPrivilegeValueA(nullptr, name, &wanted.Privileges[0].Luid) &&
                   ::AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous, &previous, &length) &&
                   ::GetLastError() == ERROR_SUCCESS && previous.PrivilegeCount == 1;
    ::CloseHandle(token);
    return changed;
  }
  static void Disable(const char* name) {
    HANDLE token = OpenToken();
    if (token == nullptr) return;
    TOKEN_PRIVILEGES off{};
    off.PrivilegeCount = 1;
    // Attributes of 0 disable the privilege but leave it in the token, so a later call can enable
    // it again.
    off.Privileges[0].Attributes = 0;
    if (::LookupPrivilegeValueA(nullptr, name, &off.Privileges[0].Luid)) {
      ::AdjustTokenPrivileges(token, FALSE, &off, 0, nullptr, nullptr);
    }
    ::CloseHandle(token);
  }

  bool with_shutdown_;
};

// Run at the start of an operation, so an error object reused from an earlier call does not still
// show that failure after a success.
void ClearError(Common::Error* error) {
  if (error != nullptr) *error = Common::Error();
}

std::uint64_t IdAt(const std::uint8_t* block, std::size_t low, std::size_t high) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  return (static_cast<std::uint64_t>(GetLe32(block + high)) << 32) | GetLe32(block + low);
}

// The GUID text field: the text cut to 255 units and a zero, the rest of the
// field cleared, so nothing of an earlier request rides along.
void PutGuidText(std::uint8_t* field, const char16_t* text) {
  std::memset(field, 0, kGuidFieldBytes);
  // The index stops at 254, so unit 255 (bytes 510 and 511) keeps the zero from the memset even
  // for an overlong text.
  for (std::size_t i = 0; i < base_scheduled_tasks_api::kGuidTextUnits && text[i] != 0; ++i) {
    platform::SetLe16(field + 2 * i, static_cast<std::uint16_t>(text[i]));
  }
}

// Compares a wanted text with a body's GUID field for at most 256 units.
bool GuidTextEquals(const std::uint8_t* field, const char16_t* wanted) {
  for (std::size_t i = 0; i < base_scheduled_tasks_api::kUserTextUnits; ++i) {
    char16_t unit = platform::GetLe16(field + 2 * i);
    // Also the stop for a shorter wanted text: its zero differs from a non-zero unit in the field,
    // so nothing past its end is read. The match is exact, so letter case counts.
    if (unit != wanted[i]) return false;
    if (unit == 0) return true;
  }
  return true;
}

// Copies exactly `units` units and adds no zero, so the output must have room for all of them,
// however short the text is.
void CopyUnitsOut(char16_t* out, const std::uint8_t* field, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) out[i] = platform::GetLe16(field + 2 * i);
}

}  // namespace

// ---- base_scheduled_tasks_api ----

base_scheduled_tasks_api::base_scheduled_tasks_api() = default;

base_scheduled_tasks_api::~base_scheduled_tasks_api() {
  // The guard ends with this body, before the members are destroyed, so the section is still alive
  // when it is left.
  Common::CriticalSectionGuard guard(&section_);
  block_.reset();
}

void base_scheduled_tasks_api::Release() {
  // The count starts at 1 for the creator. Acquire-release ordering makes what other threads did
  // before their own release visible to the one that deletes.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Call with the section held, since it looks at the block. A block is adopted only after the
// binding succeeded, so its presence stands for a usable client. A missing block is reported ahead
// of a null pointer.
std::uint32_t base_scheduled_tasks_api::CheckArguments(bool pointers_given, Common::Error* error) {
  if (!block_) {
    if (error != nullptr) {
      *error = Common::Error(0xE9B7E940C9F9C572, kErrorNotInitialized, SchedulerStatusText(kStatusNotInitialized));
    }
    return kStatusNotInitialized;
  }
  if (!pointers_given) {
    if (error != nullptr) {
      *error = Common::Error(0xE9B7E940C9F9C573, kErrorInvalidParameter, SchedulerStatusText(kStatusInvalidParameter));
    }
    return kStatusInvalidParameter;
  }
  return 0;
}

// The caller fills in the other fields first and, when using the client's own block, holds the
// section. Callers that treat some statuses as success pass a null error and build the error
// themselves.
std::uint32_t base_scheduled_tasks_api::SendRequest(std::uint8_t* request, std::size_t size, std::uint32_t operation,
                                                    Common::Error* error) {
  SetLe32(request + kFormat, 4);
  SetLe32(request + kOperation, operation);
  std::uint32_t status;
  {
    // These three operations also get the two shutdown privileges. The scope closes right after
    // the call, so the privileges are given back before the status is looked at.
    CallPrivileges privileges(operation == 4 || operation == 17 || operation == 70);
    status = Transact(request, static_cast<std::uint16_t>(size));
  }
  // The answer puts its status where the operation number was. After a failed transport the block
  // is unchanged and still holds the operation number, so the field is read only when the call
  // itself succeeded.
  if (status == 0) status = GetLe32(request + kOperation);
  if (status != 0 && error != nullptr) *error = SchedulerStatusError::ErrorForStatus(kTagRequest, status);
  return status;
}

std::uint32_t base_scheduled_tasks_api::Transact(std::uint8_t* request, std::uint16_t size) {
  // [in] unsigned short size (two bytes of alignment after it), [in, out]
  // the conformant array: its count, then the bytes.
  RPC_MESSAGE message{};
  message.Handle = TheBinding().handle;
  message.ProcNum = 0;
  message.RpcInterfaceInformation = const_cast<RPC_CLIENT_INTERFACE*>(&SchedulerInterface());
  // 2 bytes of size, 2 of alignment, 4 of count, then the block: 3372 bytes make a message of
  // 3380.
  message.BufferLength = 8 + static_cast<unsigned int>(size);
  RPC_STATUS status = I_RpcGetBuffer(&message);
  if (status != RPC_S_OK) return static_cast<std::uint32_t>(status);
  auto* out = static_cast<std::uint8_t*>(message.Buffer);
  platform::SetLe16(out, size);
  // The buffer comes uninitialised, so the alignment bytes are cleared rather than sent as they
  // were.
  platform::SetLe16(out + 2, 0);
  SetLe32(out + 4, size);
  std::memcpy(out + 8, request, size);
  // On success message.Buffer points to the answer and no longer to the request, which is why it
  // is read again below.
  status = I_RpcSendReceive(&message);
  if (status == RPC_S_OK) {
    // The answer replaces the block only when it is the same array.
    const auto* in = static_cast<const std::uint8_t*>(message.Buffer);
    // The answer has no leading size, only the count and the bytes: 3376 for a block of 3372.
    // Checking both lengths keeps the copy inside the answer and the caller's block.
    if (message.BufferLength != 4 + std::size_t{size} || GetLe32(in) != size) {
      status = RPC_X_BAD_STUB_DATA;
    } else {
      std::memcpy(request, in + 4, size);
    }
  }
  I_RpcFreeBuffer(&message);
  return static_cast<std::uint32_t>(status);
}

std::uint32_t base_scheduled_tasks_api::SessionTaskRequest(std::uint32_t task_id, std::uint32_t parameter,
                                                           bool alternative, std::uint32_t* output20,
                                                           std::uint32_t* output2276) {
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(true, nullptr)) return status;
  std::uint8_t* b = block_.get();
  SetLe32(b + kSession, GetSessionId());
  SetLe32(b + kIdLow, task_id);
  SetLe32(b + kParameter, parameter);
  std::uint32_t status = SendRequest(b, kBlockSize, alternative ? 17 : 4, nullptr);
  // The outputs are filled in whatever the status, so they are meaningful only when the return is
  // 0. The early return above leaves them untouched.
  if (output20 != nullptr) *output20 = GetLe32(b + kOutput20);
  if (output2276 != nullptr) *output2276 = GetLe32(b + kOutput2276);
  return status;
}

std::uint32_t base_scheduled_tasks_api::TaskParameterRequest(std::uint32_t task_id, std::uint32_t parameter,
                                                             std::uint32_t value) {
  if (task_id == 0) return kStatusInvalidParameter;
  // A fresh zeroed block shares nothing with the client's own, so this needs no lock and can run
  // beside a task operation.
  std::vector<std::uint8_t> request(kBlockSize);
  SetLe32(&request[kIdLow], task_id);
  SetLe32(&request[kParameter], parameter);
  // This operation carries the value in the field that otherwise holds the high half of the id.
  SetLe32(&request[kIdHigh], value);
  return SendRequest(request.data(), request.size(), 8, nullptr);
}

std::uint32_t base_scheduled_tasks_api::GetOsKind() { return 0; }
std::uint32_t base_scheduled_tasks_api::GetWindowsVersion() { return 0; }

std::uint32_t base_scheduled_tasks_api::GetLocalTime(std::uint8_t* time) {
  if (time == nullptr) return kStatusInvalidParameter;
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // Writes seven bytes in all. 3 May 2024, 14:07:09 becomes 9, 7, 14, 3, 5, then 0xE8 0x07 for the
  // year.
  time[0] = static_cast<std::uint8_t>(now.wSecond);
  time[1] = static_cast<std::uint8_t>(now.wMinute);
  time[2] = static_cast<std::uint8_t>(now.wHour);
  time[3] = static_cast<std::uint8_t>(now.wDay);
  time[4] = static_cast<std::uint8_t>(now.wMonth);
  platform::SetLe16(time + 5, now.wYear);
  return 0;
}

std::uint32_t base_scheduled_tasks_api::GetUserName(char16_t* name, std::uint32_t value) {
  if (name == nullptr) return kStatusInvalidParameter;
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(true, nullptr)) return status;
  std::uint8_t* b = block_.get();
  SetLe32(b + kIdHigh, value);
  std::uint32_t status = SendRequest(b, kBlockSize, 12, nullptr);
  // `name` must have room for all 256 units, because the whole field is copied and not just the
  // text up to its zero.
  CopyUnitsOut(name, b + kUserText, kUserTextUnits);
  return status;
}

std::uint32_t base_scheduled_tasks_api::GetUserSid(char16_t* sid, std::uint32_t value) {
  if (sid == nullptr) return kStatusInvalidParameter;
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(true, nullptr)) return status;
  std::uint8_t* b = block_.get();
  SetLe32(b + kIdHigh, value);
  std::uint32_t status = SendRequest(b, kBlockSize, 13, nullptr);
  CopyUnitsOut(sid, b + kUserText, kUserTextUnits);
  return status;
}

std::uint32_t base_scheduled_tasks_api::Reserved() { return 0; }

std::uint32_t base_scheduled_tasks_api::TaskValueRequest(std::uint32_t value, std::uint32_t task_id,
                                                         std::uint32_t parameter, std::uint32_t* id_back,
                                                         std::uint32_t* value_back, std::uint32_t* output2276) {
  if (value == 0) return kStatusInvalidParameter;
  std::vector<std::uint8_t> request(kBlockSize);
  SetLe32(&request[kBody], value);
  SetLe32(&request[kIdLow], task_id);
  SetLe32(&request[kParameter], parameter);
  std::uint32_t status = SendRequest(request.data(), request.size(), 18, nullptr);
  if (id_back != nullptr) *id_back = GetLe32(&request[kIdLow]);
  if (value_back != nullptr) {
    // Values 0 to 9 are passed on as they are; 10 and above come out as 0.
    std::uint32_t answered = GetLe32(&request[kBody]);
    *value_back = answered > 9 ? 0 : answered;
  }
  if (output2276 != nullptr) *output2276 = GetLe32(&request[kOutput2276]);
  return status;
}

std::uint32_t base_scheduled_tasks_api::GetProcessId() { return 0; }
std::uint32_t base_scheduled_tasks_api::GetSessionId() { return 0xFFFFFFFFu; }

std::uint32_t base_scheduled_tasks_api::CreateTask(std::uint64_t* id, const std::uint8_t* body, std::uint32_t value,
                                                   Common::Error* error) {
  ClearError(error);
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(body != nullptr, error)) return status;
  std::uint8_t* b = block_.get();
  // A null `id` is treated like an id of 0, and the new id is then simply not handed back.
  std::uint64_t given = id == nullptr ? 0 : *id;
  SetLe32(b + kIdLow, static_cast<std::uint32_t>(given));
  std::memcpy(b + kBody, body, kBodySize);
  // Has to follow the body copy, which covers offset 3312 too. An id of 0x0000000500000007 sends 7
  // as the low half and 5 as the high half; without an id the low half is 0 and `value` goes here.
  SetLe32(b + kIdHigh, given == 0 ? value : static_cast<std::uint32_t>(given >> 32));
  std::uint32_t status = SendRequest(b, kBlockSize, 0, error);
  if (id != nullptr) *id = IdAt(b, kIdLow, kIdHigh);
  return status;
}

std::uint32_t base_scheduled_tasks_api::DeleteTask(std::uint32_t id_low, std::uint32_t id_high, Common::Error* error) {
  ClearError(error);
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(true, error)) return status;
  std::uint8_t* b = block_.get();
  SetLe32(b + kIdLow, id_low);
  SetLe32(b + kIdHigh, id_high);
  return SendRequest(b, kBlockSize, 1, error);
}

std::uint32_t base_scheduled_tasks_api::ReadTaskData(std::uint64_t id, std::uint8_t* body, bool* length_flag,
                                                     bool alternative, Common::Error* error) {
  ClearError(error);
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(body != nullptr, error)) return status;
  std::uint8_t* b = block_.get();
  SetLe32(b + kIdLow, static_cast<std::uint32_t>(id));
  SetLe32(b + kIdHigh, static_cast<std::uint32_t>(id >> 32));
  // The error is held back because a status of 24 counts as success here; any other failure is
  // turned into one below.
  std::uint32_t status = SendRequest(b, kBlockSize, alternative ? 28 : 3, nullptr);
  std::memcpy(body, b + kBody, kBodySize);
  if (status == kStatusInvalidLength) {
    // The flag is only ever set to true, so the caller has to clear it before the call.
    if (length_flag != nullptr) *length_flag = true;
    return 0;
  }
  if (status != 0 && error != nullptr) *error = SchedulerStatusError::ErrorForStatus(kTagRequest, status);
  return status;
}

std::uint32_t base_scheduled_tasks_api::ReadTask(std::uint32_t id_low, std::uint32_t id_high, std::uint64_t* result,
                                                 std::uint32_t value, Common::Error* error) {
  ClearError(error);
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(result != nullptr, error)) return status;
  std::uint8_t* b = block_.get();
  if (*result != 0) {
    SetLe32(b + kIdLow, static_cast<std::uint32_t>(*result));
    SetLe32(b + kResultHigh, static_cast<std::uint32_t>(*result >> 32));
  } else {
    SetLe32(b + kIdLow, 0);
    SetLe32(b + kResultHigh, value);
  }
  // The wanted task goes at 20 and 24, while the result id uses 12 and 16. The last field ends
  // exactly at 28, the size sent.
  SetLe32(b + kReadIdLow, id_low);
  SetLe32(b + kReadIdHigh, id_high);
  std::uint32_t status = SendRequest(b, kReadTaskSize, 73, error);
  *result = IdAt(b, kIdLow, kResultHigh);
  return status;
}

std::uint32_t base_scheduled_tasks_api::ReadTaskByGuid(std::uint64_t* id, std::uint8_t* body, const char16_t* guid,
                                                       bool* length_flag, bool alternative, Common::Error* error) {
  ClearError(error);
  Common::CriticalSectionGuard guard(&section_);
  if (std::uint32_t status = CheckArguments(id != nullptr && body != nullptr && guid != nullptr, error)) {
    return status;
  }
  // The lock and the argument checks are done here, so the implementation can use the block and
  // all three pointers without checking again.
  return ReadTaskByGuidImpl(id, body, guid, length_flag, alternative, error);
}

std::uint32_t base_scheduled_tasks_api::ReadTaskByGuidImpl(std::uint64_t* id, std::uint8_t* body,
                                                           const char16_t* guid, bool* length_flag, bool alternative,
                                                           Common::Error* error) {
  std::uint8_t* b = block_.get();
  // The id is an output of this search, so both halves start at 0 and are read back from the same
  // places.
  SetLe32(b + kIdLow, 0);
  SetLe32(b + kIdHigh, 0);
  PutGuidText(b + kGuidText, guid);
  std::uint32_t status = SendRequest(b, kBlockSize, alternative ? 20 : 19, nullptr);
  if (status == kStatusInvalidLength) {
    if (length_flag != nullptr) *length_flag = true;
    status = 0;
  }
  if (status == 0) {
    *id = IdAt(b, kIdLow, kIdHigh);
    std::memcpy(body, b + kBody, kBodySize);
    return 0;
  }
  // The fallback uses one request per task and stops at a match, a failed read, an id of 0 or a
  // repeated id. Each step overwrites `body`, so after a failed search it does not hold the wanted
  // task.
  if (status == kStatusCannotSearch) {
    // Task by task from the first. A service whose walk comes round again
    // would keep this going for good: an id seen before ends it as not
    // found.
    std::vector<std::uint64_t> seen;
    std::uint64_t at = 0;
    for (;;) {
      // `at` is both input and output: 0 asks for the first task, and each answer becomes the
      // starting point of the next request. The -1 turns off the check on the high half.
      status = ReadTaskChecked(&at, body, length_flag, 0xFFFFFFFFu, nullptr);
      if (status != 0) {
        *id = 0;
        break;
      }
      bool repeated = false;
      for (std::uint64_t earlier : seen) repeated = repeated || earlier == at;
      if (repeated || at == 0) {
        status = kStatusNotFound;
        *id = 0;
        break;
      }
      seen.push_back(at);
      // The GUID field is at 2280 in the block and the body starts at 16, so it is looked up at
      // 2264 in the body. On a match the status is already 0 from the read.
      if (GuidTextEquals(body + kBodyGuidText, guid)) {
        *id = at;
        break;
      }
    }
  } else {
    *id = 0;
  }
  if (status != 0 && error != nullptr) *error = SchedulerStatusError::ErrorForStatus(kTagRequest, status);
  return status;
}

// Call with the section held and the block present. `expected` takes precedence over the high half
// of *id: with 5 expected and 7 in the id, 5 is sent.
std::uint32_t base_scheduled_tasks_api::ReadTaskChecked(std::uint64_t* id, std::uint8_t* body, bool* length_flag,
                                                        std::uint32_t expected, Common::Error* error) {
  std::uint8_t* b = block_.get();
  SetLe32(b + kIdLow, static_cast<std::uint32_t>(*id));
  std::uint32_t high = static_cast<std::uint32_t>(*id >> 32);
  if (expected != 0xFFFFFFFFu) {
    SetLe32(b + kIdHigh, expected);
  } else if (high != 0) {
    SetLe32(b + kIdHigh, high);
  }
  std::uint32_t status = SendRequest(b, kBlockSize, 2, nullptr);
  std::memcpy(body, b + kBody, kBodySize);
  if (status == kStatusInvalidLength) {
    if (length_flag != nullptr) *length_flag = true;
    status = 0;
  }
  // Both 0 and -1 skip this comparison. With 5 expected, an answer whose high half is 6 becomes
  // 15000 and *id is not taken from it.
  if (status == 0 && expected != 0 && expected != 0xFFFFFFFFu && GetLe32(b + kIdHigh) != expected) {
    if (error != nullptr) {
      *error = Common::Error(0xE9B7E940C9F9C574, kErrorUnexpectedTask, SchedulerStatusText(kStatusNotFound));
    }
    status = kStatusNotFound;
  } else if (status == 0) {
    *id = IdAt(b, kIdLow, kIdHigh);
  } else if (error != nullptr) {
    *error = SchedulerStatusError::ErrorForStatus(kTagRequest, status);
  }
  // Covers both the mismatch above and a 15000 from the service, so a walk that ends leaves 0 in
  // the id. Other failures leave the id as it was passed in.
  if (status == kStatusNotFound) *id = 0;
  return status;
}

// ---- scheduled_tasks_api ----

scheduled_tasks_api* scheduled_tasks_api::Create() { return new scheduled_tasks_api(); }

scheduled_tasks_api::scheduled_tasks_api() {
  ProcessBinding& binding = TheBinding();
  {
    Common::CriticalSectionGuard guard(&binding.section);
    // Made by the first client; a client that comes after a failed attempt
    // tries again rather than inherit a binding that does not exist.
    if (binding.handle == nullptr) {
      // Starts as null so that the free below can tell whether composing the string got as far as
      // allocating it.
      RPC_CSTR text = nullptr;
      const char* endpoint = Common::CatalogueTextA(Common::TextId::SchedulerEndpoint);
      RPC_STATUS status = RpcStringBindingComposeA(nullptr, Text("ncalrpc"), nullptr,
                                                   Text(endpoint == nullptr ? "" : endpoint), nullptr, &text);
      if (status == RPC_S_OK) status = RpcBindingFromStringBindingA(text, &binding.handle);
      if (text != nullptr) RpcStringFreeA(&text);
      if (status != RPC_S_OK) binding.handle = nullptr;
      // Recorded only by a client that made an attempt. One that finds the handle ready keeps its
      // status of 0.
      set_construction_status(static_cast<std::uint32_t>(status));
    }
    // Counted after a failed attempt too, to balance the decrement in the destructor.
    ++binding.clients;
  }
  if (construction_status() == 0) {
    // Running out of memory becomes status 8 and not an exception. An exception thrown here would
    // skip the destructor and leave the client count one too high. The trailing parentheses zero
    // the block.
    auto* made = new (std::nothrow) std::uint8_t[kBlockSize]();
    if (made == nullptr) {
      set_construction_status(kStatusOutOfMemory);
      return;
    }
    // The binding's lock was released with the scope above, so the two locks are never held
    // together here.
    Common::CriticalSectionGuard guard(&section());
    AdoptBlock(made);
    std::uint8_t* b = block();
    // Virtual calls in this constructor reach this class's own overrides, so the real session and
    // process ids are sent. The 16-byte block ends right after these two fields.
    SetLe32(b + kSession, GetSessionId());
    SetLe32(b + kIdLow, GetProcessId());
    // The answer is of no use here: a service that missed the session
    // still answers the requests.
    SendRequest(b, kSessionBlockSize, 70, nullptr);
  }
}

scheduled_tasks_api::~scheduled_tasks_api() {
  ProcessBinding& binding = TheBinding();
  Common::CriticalSectionGuard guard(&binding.section);
  // RpcBindingFree also sets the handle to null, so a client created later makes a new binding.
  // The handle can be null here when no attempt succeeded.
  if (--binding.clients == 0 && binding.handle != nullptr) RpcBindingFree(&binding.handle);
}

std::uint32_t scheduled_tasks_api::ClientKind() { return 2; }

std::uint32_t scheduled_tasks_api::GetOsKind() {
  OSVERSIONINFOEXW version{};
  // The size has to be that of the extended structure, or the suite mask would not be filled in.
  version.dwOSVersionInfoSize = sizeof version;
  if (!::GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return 1;
  return (version.wSuiteMask & 0x10) != 0 ? 3 : 1;
}

// The packed value as Windows gives it: major version in the lowest byte, minor version in the
// next.
std::uint32_t scheduled_tasks_api::GetWindowsVersion() { return ::GetVersion(); }

std::uint32_t scheduled_tasks_api::GetProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t scheduled_tasks_api::GetSessionId() {
  using ProcessIdToSessionIdFn = BOOL(WINAPI*)(DWORD, DWORD*);
  // The function is looked up at run time; if it is missing or fails, the answer is the same
  // 0xFFFFFFFF as in the base class. GetModuleHandle takes no reference, so there is nothing to
  // free.
  HMODULE kernel32 = ::GetModuleHandleA("kernel32");
  auto to_session = kernel32 == nullptr ? nullptr
                                        : platform::ExportAs<ProcessIdToSessionIdFn>(
                                              ::GetProcAddress(kernel32, "ProcessIdToSessionId"));
  DWORD session = 0;
  if (to_session == nullptr || !to_session(::GetCurrentProcessId(), &session)) return 0xFFFFFFFFu;
  return session;
}

std::uint32_t scheduled_tasks_api::GetUserName(char16_t* name, std::uint32_t value) {
  if (name == nullptr) return kStatusInvalidParameter;
  // A non-zero value is a question for the service. Only 0 is answered locally, without the block
  // or the lock.
  if (value != 0) return base_scheduled_tasks_api::GetUserName(name, value);
  using GetUserNameExFn = BOOLEAN(WINAPI*)(EXTENDED_NAME_FORMAT, LPWSTR, ULONG*);
  if (HMODULE secur32 = ::LoadLibraryA("secur32.dll")) {
    auto get_name = platform::ExportAs<GetUserNameExFn>(::GetProcAddress(secur32, "GetUserNameExW"));
    // The size is a capacity in units on the way in and is changed by the call, so the second
    // attempt below starts with its own.
    ULONG size = kUserTextUnits;
    bool named = get_name != nullptr && get_name(NameSamCompatible, name, &size);
    ::FreeLibrary(secur32);
    if (named) return 0;
  }
  // Reached when the library, the function or the look-up failed. This call gives the bare user
  // name, without the domain in front.
  DWORD size = kUserTextUnits;
  if (::GetUserNameW(name, &size)) return 0;
  return LocalFailure(::GetLastError());
}

std::uint32_t scheduled_tasks_api::GetUserSid(char16_t* sid, std::uint32_t value) {
  if (sid == nullptr) return kStatusInvalidParameter;
  if (value != 0) return base_scheduled_tasks_api::GetUserSid(sid, value);
  if (Common::GetCurrentUserSidText(sid, kUserTextUnits, nullptr)) return 0;
  return LocalFailure(::GetLastError());
}

std::uint32_t scheduled_tasks_api::LocalFailure(std::uint32_t error) const {
  // A failed look-up is never answered as success: without a construction
  // failure to report, the call's own error is the answer.
  if (construction_status() != 0) return construction_status();
  // An error of 0 would read as success, so it becomes 15002. With a sound construction, an error
  // of 5 is returned as 5.
  return error != 0 ? error : kStatusNotInitialized;
}
