// Threads starting and stopping services at once keep the database whole.
#include "platform/win32/services/service.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_test.h"
#include "platform/win32/services/service_store.h"

namespace platform {
namespace {

// Runs several threads that each start and stop a service of their own, all through the one shared
// services file. Each thread opens its own handles, so the handle table is shared as well. After
// the join, the stored states and the open handle count show whether an update was lost.
class ServiceConcurrencyTest : public testing::PlatformTest {};

TEST_F(ServiceConcurrencyTest, ConcurrentControlsLoseNoChange) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  for (int i = 0; i < kThreads; ++i) {
    ServiceRecord s;
    // One digit per thread, which holds for up to ten threads.
    s.name = u"Svc" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    SetServiceForTesting(s);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i] {
      SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
      std::u16string name = u"Svc" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_STOP);
      SERVICE_STATUS status = {};
      for (int round = 0; round < kRounds; ++round) {
        // Start and stop must each settle at once, or the next control would be refused.
        EXPECT_TRUE(StartServiceW(service, 0, nullptr));
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
      }
      // An odd last change leaves each service running, so a lost write shows up below.
      EXPECT_TRUE(StartServiceW(service, 0, nullptr));
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    auto s = ServiceForTesting(u"Svc" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->state, static_cast<DWORD>(SERVICE_RUNNING));
  }
  EXPECT_EQ(OpenServiceHandleCountForTesting(), 0u);
}

}  // namespace
}  // namespace platform
