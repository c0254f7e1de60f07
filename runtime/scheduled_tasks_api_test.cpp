// Tests of the scheduler-service client against the stand-in service: the
// request blocks of each operation, statuses and their errors, the walk over
// tasks, the shared binding and the privileges of a call.
#include "runtime/scheduled_tasks_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/token_security.h"
#include "platform/base/clock.h"
#include "platform/base/fault.h"
#include "platform/base/le.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "product_stand_ins/scheduler_service.h"
#include "runtime/scheduler_status_error.h"

namespace {

using platform::GetLe16;
using platform::GetLe32;
using platform::TokenSpec;
using platform::product::SchedulerService;

// A task block is a 16-byte head followed by this body, so the tests turn a block offset into a
// body offset by taking 16 away: the word at block offset 3312 is at body offset 3296.
constexpr std::size_t kBodySize = base_scheduled_tasks_api::kBodySize;

// Releases a client at the end of a scope.
struct ClientRef {
  scheduled_tasks_api* client;
  // Takes over the reference that Create returned and adds none, so the caller must not release
  // the client as well.
  explicit ClientRef(scheduled_tasks_api* c) : client(c) {}
  ~ClientRef() {
    if (client != nullptr) client->Release();
  }
  scheduled_tasks_api* operator->() const { return client; }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would release it twice.
  ClientRef(const ClientRef&) = delete;
  ClientRef& operator=(const ClientRef&) = delete;
};

std::u16string Text(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  return text;
}

// A task body with the GUID text at body offset 2264 and a pattern before.
std::vector<std::uint8_t> BodyWithGuid(const std::u16string& guid, std::uint8_t seed) {
  // Starts zeroed, so the GUID text ends at a zero as long as it is shorter than its field.
  std::vector<std::uint8_t> body(kBodySize);
  // The pattern wraps at 256: seed 1 gives 1, 8, 15 and so on. Two bodies with seeds 1 and 9
  // differ in each of these 2264 bytes, so a stale body cannot pass for a changed one.
  for (std::size_t i = 0; i < 2264; ++i) body[i] = static_cast<std::uint8_t>(seed + i * 7);
  for (std::size_t i = 0; i < guid.size(); ++i) platform::SetLe16(&body[2264 + 2 * i], guid[i]);
  return body;
}

// The body area holds the task id's high half (block offset 3312).
std::vector<std::uint8_t> WithIdHigh(std::vector<std::uint8_t> body, std::uint64_t high) {
  // The high half comes in already shifted down, as id >> 32. The body was taken by value, so the
  // caller's own copy keeps its old word.
  platform::SetLe32(&body[3312 - 16], static_cast<std::uint32_t>(high));
  return body;
}

// Stops at the first zero unit or after the given number of units, so a field without a terminator
// comes back at full length and fails a comparison with a shorter text.
std::u16string FieldText(const std::uint8_t* field, std::size_t units) {
  std::u16string text;
  for (std::size_t i = 0; i < units && GetLe16(field + 2 * i) != 0; ++i) text.push_back(GetLe16(field + 2 * i));
  return text;
}

// Gives each test a service of its own, started before the test makes a client. Clients held in a
// ClientRef inside a test body are released before TearDown stops the service.
class ScheduledTasksTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    service_ = std::make_unique<SchedulerService>();
    ASSERT_TRUE(service_->listening());
  }
  void TearDown() override {
    service_.reset();
    // Tests here enable a privilege or replace the process token; both outlast the test body and
    // would change what later tests see.
    platform::ResetTokensForTesting();
    PlatformTest::TearDown();
  }

  // The last call's request block.
  std::vector<std::uint8_t> LastBlock() const {
    // An empty journal gives an empty block, since back() must not be called on an empty vector.
    auto journal = service_->Journal();
    return journal.empty() ? std::vector<std::uint8_t>() : journal.back().block;
  }

  std::unique_ptr<SchedulerService> service_;
};

TEST_F(ScheduledTasksTest, ConstructionRegistersTheSessionWithShutdownPrivilegesForTheCallOnly) {
  ClientRef client(scheduled_tasks_api::Create());
  EXPECT_EQ(0u, client->construction_status());
  auto journal = service_->Journal();
  // Create alone makes one call, the session registration. Tests that count calls or index the
  // journal have to allow for this entry.
  ASSERT_EQ(1u, journal.size());
  const auto& block = journal[0].block;
  ASSERT_EQ(16u, block.size());
  EXPECT_EQ(4u, GetLe32(&block[0]));
  EXPECT_EQ(70u, GetLe32(&block[4]));
  EXPECT_EQ(platform::kInteractiveSession, GetLe32(&block[8]));
  EXPECT_EQ(static_cast<std::uint32_t>(::getpid()), GetLe32(&block[12]));
  // The administrator's token has all but remote shutdown, none enabled.
  EXPECT_EQ((std::vector<std::u16string>{u"SeTakeOwnershipPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
                                         u"SeShutdownPrivilege"}),
            journal[0].privileges);
  // The journal shows the privileges as they were during the call; this loop looks at the token
  // after it, when they must be off again.
  for (const char16_t* name : {u"SeTakeOwnershipPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
                               u"SeShutdownPrivilege"}) {
    EXPECT_FALSE(platform::CurrentTokenHasPrivilegeEnabled(name)) << "left enabled";
  }
}

TEST_F(ScheduledTasksTest, APrivilegeEnabledBeforeTheCallStaysEnabled) {
  // Turned on before the client exists, so the call finds it already enabled. Afterwards the
  // earlier state has to come back: this one stays on, while SeRestorePrivilege, which was off,
  // goes off again.
  ASSERT_TRUE(Common::EnablePrivilege("SeBackupPrivilege", nullptr, true));
  ClientRef client(scheduled_tasks_api::Create());
  std::vector<std::uint8_t> body(kBodySize);
  std::uint64_t id = 0;
  ASSERT_EQ(0u, client->CreateTask(&id, body.data(), 0, nullptr));
  // Task operations take no shutdown privileges.
  EXPECT_EQ((std::vector<std::u16string>{u"SeTakeOwnershipPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege"}),
            service_->Journal().back().privileges);
  EXPECT_TRUE(platform::CurrentTokenHasPrivilegeEnabled(u"SeBackupPrivilege"));
  EXPECT_FALSE(platform::CurrentTokenHasPrivilegeEnabled(u"SeRestorePrivilege"));
}

TEST_F(ScheduledTasksTest, CreateChangeReadAndDeleteATask) {
  ClientRef client(scheduled_tasks_api::Create());
  const std::u16string guid = u"{5A1F0C2E-9B7D-4E3A-8C61-2D4F7B9E0A13}";
  auto body = BodyWithGuid(guid, 1);
  std::uint64_t id = 0;
  Common::Error error;
  // An id of 0 asks for a new task, and the call writes the new id back through the pointer.
  ASSERT_EQ(0u, client->CreateTask(&id, body.data(), 0x77, &error));
  EXPECT_FALSE(error);
  auto sent = LastBlock();
  EXPECT_EQ(0u, GetLe32(&sent[4]));
  EXPECT_EQ(0u, GetLe32(&sent[12]));
  EXPECT_EQ(0x77u, GetLe32(&sent[3312]));  // the value stands in for the id's high half
  EXPECT_EQ(WithIdHigh(body, 0x77), std::vector<std::uint8_t>(sent.begin() + 16, sent.end()));
  ASSERT_EQ(std::vector<std::uint64_t>{id}, service_->TaskIds());
  // The service stores the body with the real high half, so the 0x77 that was sent is no longer in
  // it.
  EXPECT_EQ(WithIdHigh(body, id >> 32), *service_->TaskBody(id));

  // With an id the same operation changes that task.
  auto changed = BodyWithGuid(guid, 9);
  // A copy goes in, so that the check below can tell whether the call altered the id it was given.
  std::uint64_t same = id;
  ASSERT_EQ(0u, client->CreateTask(&same, changed.data(), 0x77, &error));
  EXPECT_EQ(id, same);
  sent = LastBlock();
  EXPECT_EQ(static_cast<std::uint32_t>(id), GetLe32(&sent[12]));
  // With a nonzero id the third argument, 0x77, is not sent; the word at 3312 carries the id's own
  // high half instead.
  EXPECT_EQ(static_cast<std::uint32_t>(id >> 32), GetLe32(&sent[3312]));
  changed = WithIdHigh(changed, id >> 32);
  EXPECT_EQ(changed, *service_->TaskBody(id));

  // The boolean picks the operation, 3 or 28; both must return the same body and leave the flag
  // false.
  struct Read {
    bool alternative;
    std::uint32_t operation;
  } reads[] = {{false, 3}, {true, 28}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.operation);
    std::vector<std::uint8_t> out(kBodySize);
    bool flag = false;
    ASSERT_EQ(0u, client->ReadTaskData(id, out.data(), &flag, r.alternative, &error));
    EXPECT_FALSE(flag);
    EXPECT_EQ(changed, out);
    EXPECT_EQ(r.operation, service_->Operations().back());
  }

  std::uint64_t result = 0;
  // This request uses a short block of 28 bytes: the fourth argument at offset 16, then the id's
  // low half at 20 and its high half at 24.
  ASSERT_EQ(0u, client->ReadTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), &result, 5,
                                 &error));
  EXPECT_EQ(id, result);
  sent = LastBlock();
  ASSERT_EQ(28u, sent.size());
  EXPECT_EQ(73u, GetLe32(&sent[4]));
  EXPECT_EQ(5u, GetLe32(&sent[16]));
  EXPECT_EQ(static_cast<std::uint32_t>(id), GetLe32(&sent[20]));
  EXPECT_EQ(static_cast<std::uint32_t>(id >> 32), GetLe32(&sent[24]));

  ASSERT_EQ(0u, client->DeleteTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), &error));
  EXPECT_TRUE(service_->TaskIds().empty());
  EXPECT_EQ(15000u,
            client->DeleteTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), &error));
  // The low 16 bits of the code are the status plus 2000: 15000 becomes 17000, or 0x4268, which
  // makes the whole code 0x00094268.
  EXPECT_EQ(0x00090000u | 17000u, error.GetCode());
  EXPECT_EQ(u"The task or wait item cannot be found.", Text(error));
  EXPECT_EQ(0xE9B7E940C9F9C571u, error.Node()->line_tag());
}

TEST_F(ScheduledTasksTest, ReadByGuidSendsTheTextAndAnswersTheTask) {
  ClientRef client(scheduled_tasks_api::Create());
  const std::u16string guid = u"{0D3C6B1A-7E24-4F58-9A0B-C1D2E3F40516}";
  // Another task is added first, so an answer that simply took the first task would be wrong.
  service_->AddTask(u"{other}");
  std::uint64_t wanted = service_->AddTask(guid);
  std::vector<std::uint8_t> body(kBodySize);
  // Starts at 99 to show that the old value is not sent: the block's id word is checked to be 0
  // below.
  std::uint64_t id = 99;
  Common::Error error;
  ASSERT_EQ(0u, client->ReadTaskByGuid(&id, body.data(), guid.c_str(), nullptr, false, &error));
  EXPECT_EQ(wanted, id);
  EXPECT_EQ(*service_->TaskBody(wanted), body);
  auto sent = LastBlock();
  EXPECT_EQ(19u, GetLe32(&sent[4]));
  EXPECT_EQ(0u, GetLe32(&sent[12]));
  EXPECT_EQ(guid, FieldText(&sent[2280], 256));

  EXPECT_EQ(15000u, client->ReadTaskByGuid(&id, body.data(), u"{missing}", nullptr, true, &error));
  // The id still held the task found before; a failed search must set it to 0 so that the caller
  // does not go on with an old task.
  EXPECT_EQ(0u, id);
  EXPECT_EQ(20u, service_->Operations().back());
  EXPECT_EQ(0x00090000u | 17000u, error.GetCode());
}

TEST_F(ScheduledTasksTest, GuidTextIsCutToItsFieldAndKeepsEveryUnit) {
  ClientRef client(scheduled_tasks_api::Create());
  // 300 units, non-Latin ones among them: 255 go, then the zero, and the
  // rest of the field is clear of what an earlier request left there.
  std::u16string long_text;
  // Each third unit is the Cyrillic letter and the rest run through the alphabet, so a lost high
  // byte or a shifted text shows up in the comparison.
  for (int i = 0; i < 300; ++i) long_text.push_back(i % 3 == 0 ? u'\u0416' : static_cast<char16_t>(u'a' + i % 26));
  std::vector<std::uint8_t> filler(kBodySize, 0xEE);
  std::uint64_t id = 0;
  // Puts 0xEE through the client's text field first. If the next request did not write its
  // terminator, these bytes would still be there and would lengthen the text read back.
  ASSERT_EQ(0u, client->CreateTask(&id, filler.data(), 0, nullptr));
  std::vector<std::uint8_t> body(kBodySize);
  // The status is left unchecked because only the block that was sent matters here.
  client->ReadTaskByGuid(&id, body.data(), long_text.c_str(), nullptr, false, nullptr);
  auto sent = LastBlock();
  EXPECT_EQ(long_text.substr(0, 255), FieldText(&sent[2280], 256));
  // The field has 256 units, 512 bytes. Units 0 to 254 hold text, so the last unit, at block
  // offsets 2790 and 2791, has to be zero.
  for (std::size_t i = 2280 + 510; i < 2280 + 512; ++i) EXPECT_EQ(0u, sent[i]) << i;
}

TEST_F(ScheduledTasksTest, AServiceThatCannotSearchIsWalkedTaskByTask) {
  ClientRef client(scheduled_tasks_api::Create());
  const std::u16string guid = u"{guid-of-the-second}";
  service_->AddTask(u"{first}");
  std::uint64_t wanted = service_->AddTask(guid);
  service_->AddTask(u"{third}");
  // Status 50 from the search makes the client fall back to operation 2, reading tasks one after
  // another and comparing their GUID text.
  service_->ScriptStatus(19, 50);
  std::vector<std::uint8_t> body(kBodySize);
  std::uint64_t id = 0;
  Common::Error error;
  ASSERT_EQ(0u, client->ReadTaskByGuid(&id, body.data(), guid.c_str(), nullptr, false, &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(wanted, id);
  EXPECT_EQ(*service_->TaskBody(wanted), body);
  // The second step finds the GUID, so the walk stops there and the third task is not asked for.
  EXPECT_EQ((std::vector<std::uint32_t>{70, 19, 2, 2}), service_->Operations());
  // The walk asks for the task after the previous answer.
  auto journal = service_->Journal();
  // Entries 0 and 1 are the registration and the refused search, so the walk starts at entry 2,
  // with an id of 0.
  EXPECT_EQ(0u, GetLe32(&journal[2].block[12]));
  EXPECT_EQ(GetLe32(&journal[2].answer[12]), GetLe32(&journal[3].block[12]));
}

TEST_F(ScheduledTasksTest, TheWalkEndsAtTheLastTaskOrARepeatedOne) {
  struct Case {
    const char* name;
    bool wraps;
    // At the end of the list the service's own 259 is passed on. When the walk meets a task again,
    // the client ends it with 15000, as otherwise it would go round without end.
    std::uint32_t status;
  } cases[] = {{"end of the list", false, 259}, {"a walk that comes round again", true, 15000}};
  ClientRef client(scheduled_tasks_api::Create());
  service_->AddTask(u"{a}");
  service_->AddTask(u"{b}");
  service_->ScriptStatus(19, 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->SetWalkWraps(c.wraps);
    std::vector<std::uint8_t> body(kBodySize);
    // A nonzero start shows that a walk without a match sets the id to 0.
    std::uint64_t id = 5;
    Common::Error error;
    EXPECT_EQ(c.status, client->ReadTaskByGuid(&id, body.data(), u"{absent}", nullptr, false, &error));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(0x00090000u | (c.status + 2000), error.GetCode());
  }
}

TEST_F(ScheduledTasksTest, ALengthStatusOnAReadIsReportedThroughTheFlag) {
  ClientRef client(scheduled_tasks_api::Create());
  std::uint64_t id = service_->AddTask(u"{x}");
  std::vector<std::uint8_t> body(kBodySize);
  struct Case {
    const char* name;
    std::uint32_t operation;
  } cases[] = {{"read", 3}, {"read by GUID", 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->ScriptStatus(c.operation, 24, 1);
    bool flag = false;
    Common::Error error;
    std::uint32_t status = c.operation == 3 ? client->ReadTaskData(id, body.data(), &flag, false, &error)
                                            : client->ReadTaskByGuid(&id, body.data(), u"{x}", &flag, false, &error);
    // Status 24 becomes a success with the flag set and no error, so a caller that looks only at
    // the returned status cannot tell it from a plain read.
    EXPECT_EQ(0u, status);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(error);
  }
}

TEST_F(ScheduledTasksTest, StatusesBecomeTheirErrors) {
  ClientRef client(scheduled_tasks_api::Create());
  // A status with a text of its own gets 0x00090000 plus the status and 2000, so 5 gives 2005. One
  // without, such as 4242, gets the general code 0x0009FFFF, and its number survives only in the
  // cause.
  struct Case {
    std::uint32_t status;
    std::uint32_t code;
    const char16_t* text;
  } cases[] = {
      {1314, 0x00090000u | 3314u,
       u"Scheduler has received a request from a user who does not have enough privileges."},
      {5, 0x00090000u | 2005u, u"Access is denied."},
      {15018, 0x00090000u | 17018u, u"Failed to run the application."},
      {4242, 0x0009FFFFu, u"Scheduling error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    service_->ScriptStatus(1, c.status, 1);
    Common::Error error;
    EXPECT_EQ(c.status, client->DeleteTask(1, 0, &error));
    EXPECT_EQ(c.code, error.GetCode());
    EXPECT_EQ(std::u16string(c.text), Text(error));
    Common::Error cause = error.GetCause();
    if (c.code == 0x0009FFFFu) {
      ASSERT_TRUE(cause);
      // For 4242, which is 0x1092, the cause holds 0x80071092.
      EXPECT_EQ(0x80070000u | c.status, cause.Node()->size);  // the system value
    } else {
      EXPECT_FALSE(cause);
    }
  }
  EXPECT_FALSE(SchedulerStatusError(0));
  SchedulerStatusError named(87);
  EXPECT_EQ(0x00090000u | 2087u, named.GetCode());
  EXPECT_EQ(0x09E5D09F7DA87D19u, named.Node()->line_tag());
  EXPECT_EQ(nullptr, SchedulerStatusText(4242));
}

TEST_F(ScheduledTasksTest, AnErrorOutputIsClearedFirst) {
  ClientRef client(scheduled_tasks_api::Create());
  std::uint64_t id = service_->AddTask(u"{x}");
  // Starts out as a set error, so it can test false below only if the successful call cleared it.
  Common::Error error(0x1111111100000001, 0x00010010);
  std::vector<std::uint8_t> body(kBodySize);
  EXPECT_EQ(0u, client->ReadTaskData(id, body.data(), nullptr, false, &error));
  EXPECT_FALSE(error);
}

TEST_F(ScheduledTasksTest, MissingPointersAnswer87BeforeAnyRequest) {
  ClientRef client(scheduled_tasks_api::Create());
  std::vector<std::uint8_t> body(kBodySize);
  std::uint64_t id = 0;
  // Counted after the client is made, because its registration is already in the journal.
  std::size_t calls = service_->Journal().size();
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one uses just
    // the arguments its call needs.
    std::uint32_t (*call)(scheduled_tasks_api*, std::uint8_t*, std::uint64_t*, Common::Error*);
  } cases[] = {
      {"create without a body",
       [](scheduled_tasks_api* c, std::uint8_t*, std::uint64_t* i, Common::Error* e) {
         return c->CreateTask(i, nullptr, 0, e);
       }},
      {"read without a body",
       [](scheduled_tasks_api* c, std::uint8_t*, std::uint64_t*, Common::Error* e) {
         return c->ReadTaskData(1, nullptr, nullptr, false, e);
       }},
      {"read task without a result",
       [](scheduled_tasks_api* c, std::uint8_t*, std::uint64_t*, Common::Error* e) {
         return c->ReadTask(1, 0, nullptr, 0, e);
       }},
      {"read by GUID without a text",
       [](scheduled_tasks_api* c, std::uint8_t* b, std::uint64_t* i, Common::Error* e) {
         return c->ReadTaskByGuid(i, b, nullptr, nullptr, false, e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Common::Error error;
    EXPECT_EQ(87u, c.call(client.client, body.data(), &id, &error));
    // The client's own check has a separate code: 0x1F6 is 502, whereas SchedulerStatusError(87)
    // would give 2087.
    EXPECT_EQ(0x000901F6u, error.GetCode());
  }
  // For these two calls a first argument of 0 is refused in the same way as a missing pointer.
  EXPECT_EQ(87u, client->TaskParameterRequest(0, 1, 2));
  EXPECT_EQ(87u, client->TaskValueRequest(0, 1, 2, nullptr, nullptr, nullptr));
  EXPECT_EQ(87u, client->GetLocalTime(nullptr));
  EXPECT_EQ(calls, service_->Journal().size());
}

TEST_F(ScheduledTasksTest, AClientWithoutABindingAnswers15002ToEveryTaskOperation) {
  scheduled_tasks_api* made;
  {
    // The fault covers Create only. Create still returns an object, which keeps the failure in
    // construction_status, so callers have to look there and not for a null pointer.
    platform::ScopedFault fault("RpcBindingFromStringBindingA", RPC_S_OUT_OF_MEMORY);
    made = scheduled_tasks_api::Create();
  }
  ClientRef client(made);
  EXPECT_EQ(static_cast<std::uint32_t>(RPC_S_OUT_OF_MEMORY), client->construction_status());
  std::vector<std::uint8_t> body(kBodySize);
  std::uint64_t id = 0;
  Common::Error error;
  EXPECT_EQ(15002u, client->CreateTask(&id, body.data(), 0, &error));
  EXPECT_EQ(0x000901F7u, error.GetCode());
  EXPECT_EQ(u"There is an attempt to call an interface whose initialization had failed.", Text(error));
  EXPECT_EQ(15002u, client->DeleteTask(1, 0, &error));
  EXPECT_EQ(15002u, client->ReadTaskData(1, body.data(), nullptr, false, nullptr));
  EXPECT_EQ(15002u, client->ReadTaskByGuid(&id, body.data(), u"{x}", nullptr, false, nullptr));
  EXPECT_EQ(15002u, client->ReadTask(1, 0, &id, 0, nullptr));
  // Even a missing pointer: the block is checked first.
  EXPECT_EQ(15002u, client->ReadTaskData(1, nullptr, nullptr, false, nullptr));
  // Not even the session registration was sent, since that too needs the binding.
  EXPECT_TRUE(service_->Journal().empty());
}

TEST_F(ScheduledTasksTest, ClientsShareOneBindingFreedWithTheLast) {
  // Plain pointers are used here because the moment of each release is what the test is about.
  scheduled_tasks_api* first = scheduled_tasks_api::Create();
  scheduled_tasks_api* second;
  {
    // A second binding could not be made now: the second client uses the
    // first one's.
    platform::ScopedFault fault("RpcBindingFromStringBindingA", RPC_S_OUT_OF_MEMORY);
    second = scheduled_tasks_api::Create();
  }
  EXPECT_EQ(0u, second->construction_status());
  // The second client still needs the binding, so this release may only lower the count of its
  // users.
  first->Release();
  std::vector<std::uint8_t> body(kBodySize);
  std::uint64_t id = 0;
  EXPECT_EQ(0u, second->CreateTask(&id, body.data(), 0, nullptr)) << "binding freed with the first client";
  second->Release();
  // With both gone the next client makes a binding of its own.
  platform::ScopedFault fault("RpcBindingFromStringBindingA", RPC_S_OUT_OF_MEMORY);
  ClientRef third(scheduled_tasks_api::Create());
  // The fault can show only if a new binding is being made. Had the old one been kept, the third
  // client would have started with status 0.
  EXPECT_EQ(static_cast<std::uint32_t>(RPC_S_OUT_OF_MEMORY), third->construction_status());
}

TEST_F(ScheduledTasksTest, AnAbsentServiceIsTheCallsStatus) {
  service_.reset();
  ClientRef client(scheduled_tasks_api::Create());
  // Making an RPC binding does not contact the server, so construction succeeds and the absence
  // first shows in the status of a task call.
  EXPECT_EQ(0u, client->construction_status());
  std::vector<std::uint8_t> body(kBodySize);
  Common::Error error;
  EXPECT_EQ(static_cast<std::uint32_t>(RPC_S_SERVER_UNAVAILABLE), client->ReadTaskData(1, body.data(), nullptr,
                                                                                      false, &error));
  EXPECT_EQ(0x0009FFFFu, error.GetCode());
}

TEST_F(ScheduledTasksTest, TaskRequestsFillAndReadTheirFields) {
  ClientRef client(scheduled_tasks_api::Create());
  // Each scripted word repeats its own offset, so two swapped outputs would be noticed.
  service_->ScriptWord(4, 20, 0x20202020);
  service_->ScriptWord(4, 2276, 0x22762276);
  std::uint32_t out20 = 0, out2276 = 0;
  ASSERT_EQ(0u, client->SessionTaskRequest(0x1234, 0xABCD, false, &out20, &out2276));
  EXPECT_EQ(0x20202020u, out20);
  EXPECT_EQ(0x22762276u, out2276);
  auto journal = service_->Journal();
  auto sent = journal.back().block;
  EXPECT_EQ(4u, GetLe32(&sent[4]));
  EXPECT_EQ(platform::kInteractiveSession, GetLe32(&sent[8]));
  EXPECT_EQ(0x1234u, GetLe32(&sent[12]));
  EXPECT_EQ(0xABCDu, GetLe32(&sent[1072]));
  EXPECT_EQ(4u, journal.back().privileges.size());  // with shutdown

  // Both outputs may be null, and true picks operation 17 in place of 4.
  ASSERT_EQ(0u, client->SessionTaskRequest(1, 2, true, nullptr, nullptr));
  EXPECT_EQ(17u, service_->Operations().back());

  ASSERT_EQ(0u, client->TaskParameterRequest(7, 8, 9));
  sent = LastBlock();
  EXPECT_EQ(8u, GetLe32(&sent[4]));
  EXPECT_EQ(7u, GetLe32(&sent[12]));
  EXPECT_EQ(8u, GetLe32(&sent[1072]));
  EXPECT_EQ(9u, GetLe32(&sent[3312]));

  // The word answered at offset 16 is passed on when it is 9, but 10 reaches the caller as 0.
  struct Case {
    std::uint32_t answered, expected;
  } values[] = {{9, 9}, {10, 0}};
  for (const Case& v : values) {
    SCOPED_TRACE(v.answered);
    service_->ScriptWord(18, 16, v.answered);
    service_->ScriptWord(18, 2276, 0x18);
    // Starts at 99, so the expected 0 has to be written by the call and cannot be a value left
    // untouched.
    std::uint32_t id_back = 0, value_back = 99, output = 0;
    ASSERT_EQ(0u, client->TaskValueRequest(3, 0x55, 0x66, &id_back, &value_back, &output));
    EXPECT_EQ(0x55u, id_back);
    EXPECT_EQ(v.expected, value_back);
    EXPECT_EQ(0x18u, output);
    sent = LastBlock();
    // Offset 16 serves both ways: it takes the first argument out and brings back the word
    // scripted above.
    EXPECT_EQ(3u, GetLe32(&sent[16]));
    EXPECT_EQ(0x66u, GetLe32(&sent[1072]));
  }
  EXPECT_EQ(2u, client->ClientKind());
  EXPECT_EQ(0u, client->Reserved());
  EXPECT_EQ(static_cast<std::uint32_t>(::getpid()), client->GetProcessId());
  EXPECT_EQ(GetVersion(), client->GetWindowsVersion());
}

TEST_F(ScheduledTasksTest, UserNamesAndSidsComeFromTheServiceOrTheProcess) {
  ClientRef client(scheduled_tasks_api::Create());
  struct Case {
    const char* name;
    std::uint32_t operation;
    std::uint32_t (scheduled_tasks_api::*call)(char16_t*, std::uint32_t);
    const char16_t* own;
  } cases[] = {
      {"name", 12, &scheduled_tasks_api::GetUserName, u"WORKSTATION\\Operator"},
      {"SID", 13, &scheduled_tasks_api::GetUserSid, u"S-1-5-21-1357902468-2468013579-3692581470-1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string answered = u"\u0418\u0432\u0430\u043D at the service";
    service_->ScriptText(c.operation, answered);
    // Filled with question marks, so the terminating zero has to come from the call.
    std::vector<char16_t> text(256, u'?');
    ASSERT_EQ(0u, (client.client->*c.call)(text.data(), 0x42));
    EXPECT_EQ(answered, std::u16string(text.data()));
    auto sent = LastBlock();
    EXPECT_EQ(c.operation, GetLe32(&sent[4]));
    EXPECT_EQ(0x42u, GetLe32(&sent[3312]));
    std::size_t calls = service_->Journal().size();
    // With a second argument of 0 the client answers from the process's own token and sends
    // nothing; a nonzero one, 0x42 above, goes to the service at offset 3312.
    ASSERT_EQ(0u, (client.client->*c.call)(text.data(), 0));
    EXPECT_EQ(std::u16string(c.own), std::u16string(text.data()));
    EXPECT_EQ(calls, service_->Journal().size());
    EXPECT_EQ(87u, (client.client->*c.call)(nullptr, 0));
  }
  // A user the machine cannot name is a failure, not an empty success.
  TokenSpec stranger = TokenSpec::StandardUser();
  // This is S-1-5-21-1-2-3-4242, a well-formed SID with no account behind it, so the name lookup
  // fails and its status must reach the caller.
  stranger.user = platform::MakeSid(5, {21, 1, 2, 3, 4242});
  platform::SetProcessTokenForTesting(stranger);
  std::vector<char16_t> text(256);
  EXPECT_EQ(static_cast<std::uint32_t>(ERROR_NONE_MAPPED), client->GetUserName(text.data(), 0));
}

TEST_F(ScheduledTasksTest, TheProcessFactsOfTheClient) {
  ClientRef client(scheduled_tasks_api::Create());
  EXPECT_EQ(platform::kInteractiveSession, client->GetSessionId());
  {
    platform::ScopedHiddenExport gone("kernel32", "ProcessIdToSessionId");
    // The client answered with the real session just before, so the export is looked up again on
    // each call and the first answer is not kept.
    EXPECT_EQ(0xFFFFFFFFu, client->GetSessionId());
  }
  struct Case {
    WORD suite_mask;
    std::uint32_t kind;
  } kinds[] = {{VER_SUITE_SINGLEUSERTS, 1}, {0x0010 | VER_SUITE_SINGLEUSERTS, 3}};
  for (const Case& k : kinds) {
    SCOPED_TRACE(k.suite_mask);
    platform::VersionRecord record;
    record.suite_mask = k.suite_mask;
    platform::SetVersionRecordForTesting(record);
    EXPECT_EQ(k.kind, client->GetOsKind());
  }
  platform::ResetSystemInfoForTesting();

  // Two clock readings are compared down to the second; on a running clock a second could pass
  // between them.
  platform::SetVirtualTimeForTesting(true);
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // Seven packed bytes: second, minute, hour, day and month take one each, then the year takes
  // two, low byte first, so 2024 is E8 07.
  std::uint8_t time[7] = {};
  ASSERT_EQ(0u, client->GetLocalTime(time));
  EXPECT_EQ(now.wSecond, time[0]);
  EXPECT_EQ(now.wMinute, time[1]);
  EXPECT_EQ(now.wHour, time[2]);
  EXPECT_EQ(now.wDay, time[3]);
  EXPECT_EQ(now.wMonth, time[4]);
  EXPECT_EQ(now.wYear, GetLe16(time + 5));
  platform::SetVirtualTimeForTesting(false);
}

}  // namespace
