// The controller's table while threads register libraries and the hooks
// read it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "delayload/delay_load_controller.h"
#include "platform/testing/platform_test.h"

namespace Windows {
namespace {

class DelayLoadControllerConcurrencyTest : public platform::testing::PlatformTest {};

TEST_F(DelayLoadControllerConcurrencyTest, RegistrationsAndLookUpsFromManyThreadsKeepTheTableWhole) {
  DelayLoadController* controller = GetDelayLoadController();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([controller, t] {
      for (int i = 0; i < 200; ++i) {
        const std::u16string name = u"Lib" + std::u16string(1, static_cast<char16_t>(u'A' + t)) + u".dll";
        controller->SetModulePath(name, u"C:\\Path\\" + name);
        controller->FindModule(u"NotInAnyFolder.dll");
        // The notification hook reads the table meanwhile; a library no one
        // registered gets no answer from it.
        DelayLoadInfo info{};
        info.szDll = "LibZ.dll";
        EXPECT_EQ(DelayLoadNotifyHook(dliNotePreLoadLibrary, &info), nullptr);
        EXPECT_EQ(controller->GetModulePath(name).value_or(u""), u"C:\\Path\\" + name);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (char16_t c : {u'A', u'B', u'C', u'D'}) EXPECT_TRUE(controller->GetModulePath(u"lib" + std::u16string(1, c) + u".DLL"));
}

}  // namespace
}  // namespace Windows
