// Scheduler clients on several threads: one shared binding made and freed
// under its lock, each client's block under its own, and the privileges of
// overlapping calls put back only when the last call ends.
#include "runtime/scheduled_tasks_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/le.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "product_stand_ins/scheduler_service.h"

namespace {

class ScheduledTasksConcurrencyTest : public platform::testing::PlatformTest {};

TEST_F(ScheduledTasksConcurrencyTest, ClientsOnManyThreadsKeepTheirTasksApart) {
  platform::product::SchedulerService service;
  ASSERT_TRUE(service.listening());
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  scheduled_tasks_api* shared = scheduled_tasks_api::Create();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads share one client, the others make their own.
      scheduled_tasks_api* client = t % 2 == 0 ? shared : scheduled_tasks_api::Create();
      if (client == shared) client->AddRef();
      for (int r = 0; r < kRounds; ++r) {
        std::vector<std::uint8_t> body(base_scheduled_tasks_api::kBodySize, static_cast<std::uint8_t>(t * 16 + r));
        std::uint64_t id = 0;
        std::vector<std::uint8_t> back(body.size());
        if (client->CreateTask(&id, body.data(), 0, nullptr) != 0) {
          ++failures;
          continue;
        }
        // The body area holds the id's high half.
        platform::SetLe32(&body[3312 - 16], static_cast<std::uint32_t>(id >> 32));
        if (client->ReadTaskData(id, back.data(), nullptr, false, nullptr) != 0 || back != body ||
            client->DeleteTask(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), nullptr) != 0 ||
            client->TaskParameterRequest(1, 2, 3) != 0) {
          ++failures;
        }
      }
      client->Release();
    });
  }
  for (auto& thread : threads) thread.join();
  shared->Release();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(service.TaskIds().empty());
  for (const char16_t* name : {u"SeTakeOwnershipPrivilege", u"SeBackupPrivilege", u"SeRestorePrivilege",
                               u"SeShutdownPrivilege"}) {
    EXPECT_FALSE(platform::CurrentTokenHasPrivilegeEnabled(name)) << "left enabled";
  }
  // Every call ran with the three task privileges, overlapping or not.
  for (const auto& call : service.Journal()) EXPECT_GE(call.privileges.size(), 3u);
}

}  // namespace
