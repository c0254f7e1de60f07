// The shell extension's registration: removed from both registry views,
// written back from the product's folder by the rollback, and the rollback
// composite that also ends the managers proxy's surrogates.
#include "installer/engine/operation_unregister_shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/engine/operation_manage_processes.h"
#include "installer/engine/operations_test_support.h"
#include "installer/engine/process_utilities.h"
#include "platform/base/clock.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/waitable.h"
#include "platform/win32/processes/process.h"
#include "product_stand_ins/product_tool_process.h"

namespace NorvaleInstaller {
namespace {

using testing::RecordingObserver;

constexpr const char16_t* kRegisteredClasses[] = {
    u"CLSID\\{8E06D43A-71C2-4b5e-A39D-16F0E2B84C7D}", u"CLSID\\{8E06D43B-71C2-4b5e-A39D-16F0E2B84C7D}",
    u"CLSID\\{8E06D43C-71C2-4b5e-A39D-16F0E2B84C7D}", u"CLSID\\{8E06D43D-71C2-4b5e-A39D-16F0E2B84C7D}",
    u"CLSID\\{0D9C3B75-A64E-4f12-8B97-2E5A8C06F3D1}", u"CLSID\\{F7E2A063-19BC-4d8a-95E1-B4C07D36A29F}",
    u"CLSID\\{4C68E1F9-D702-4A3B-B1C5-6E98F2A04D17}", u"CLSID\\{E49B1D06-3C7A-42fb-9D58-A60C2F71E8B3}",
    u"CLSID\\{3B7E0C92-F5A1-4D6C-8E40-9C25D7A13F68}", u"CLSID\\{C81A4E57-20D9-4be3-B76F-E3A05C92D14B}",
    u"AppID\\{5A2F7C18-B94D-46e3-8C01-D7E3B59A2F64}"};
constexpr const char16_t* kOverlayIdentifiers[] = {
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\"
    u"{E49B1D06-3C7A-42fb-9D58-A60C2F71E8B3}",
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\"
    u"{C81A4E57-20D9-4be3-B76F-E3A05C92D14B}"};
constexpr const char16_t* kClassA = u"CLSID\\{8E06D43A-71C2-4b5e-A39D-16F0E2B84C7D}";
constexpr const char16_t* kClassB = u"CLSID\\{8E06D43B-71C2-4b5e-A39D-16F0E2B84C7D}";
constexpr const char16_t* kClassC = u"CLSID\\{8E06D43C-71C2-4b5e-A39D-16F0E2B84C7D}";
constexpr const char16_t* kAppId = u"AppID\\{5A2F7C18-B94D-46e3-8C01-D7E3B59A2F64}";
constexpr const char16_t* kFolder = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep\\";

class UnregisterShellTest : public testing::OperationsTest {
 protected:
  void TearDown() override {
    platform::ResetSystemInfoForTesting();
    platform::SetVirtualTimeForTesting(false);
    OperationsTest::TearDown();
  }
  // The product's main program, in the 32-bit view the installer reads.
  static void ProductInstalled() {
    SetString(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"MainExePath", std::u16string(kFolder) + u"Vaultkeep.exe",
              KEY_WOW64_32KEY);
  }
  static std::string Server(const std::u16string& key, const char16_t* name = u"") {
    return ValueText(HKEY_CLASSES_ROOT, key + u"\\InProcServer32", name);
  }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(UnregisterShellTest, TheRegistrationGoesFromBothViewsAndASecondRunFindsNothing) {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    for (const char16_t* key : kRegisteredClasses) {
      SetString(HKEY_CLASSES_ROOT, key + std::u16string(u"\\InProcServer32"), u"", u"zevrashell.dll", view);
    }
    for (const char16_t* key : kOverlayIdentifiers) SetString(HKEY_LOCAL_MACHINE, key, u"", u"x", view);
  }
  SetString(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}\\InProcServer32", u"", u"other.dll");

  OperationUnregisterShell unregister(observer_);
  unregister.Run(nullptr);
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    for (const char16_t* key : kRegisteredClasses) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key, view)) << platform::ToUtf8(key);
    for (const char16_t* key : kOverlayIdentifiers) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key, view));
  }
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}"));
  EXPECT_EQ(observer_->Calls(),
            (std::vector<std::string>{"Message:Preparing to install...", "Range:0,1", "Position:0", "Position:1"}));
  unregister.Run(nullptr);
  OperationUnregisterShell(nullptr).Run(nullptr);
}

TEST_F(UnregisterShellTest, TheRollbackWritesTheRegistrationBackFromTheProductsFolder) {
  struct Case {
    const char* name;
    bool native_64bit;
    const char* main_library;
  } cases[] = {{"64-bit Windows", true, "zevrashell64.dll"}, {"32-bit Windows", false, "zevrashell.dll"}};
  ProductInstalled();
  const std::string folder = platform::ToUtf8(kFolder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::VersionRecord version;
    version.native_64bit = c.native_64bit;
    platform::SetVersionRecordForTesting(version);
    auto observer = std::make_shared<RecordingObserver>();
    OperationUnregisterShellRollback(observer).Run(nullptr);

    const std::string main = folder + c.main_library;
    EXPECT_EQ(Server(kClassA), main);
    EXPECT_EQ(Server(kClassA, u"ThreadingModel"), "Apartment");
    EXPECT_EQ(Server(kClassC), folder + "zevrashell32.dll");
    for (const char16_t* key : {u"CLSID\\{8E06D43D-71C2-4b5e-A39D-16F0E2B84C7D}",
                                u"CLSID\\{0D9C3B75-A64E-4f12-8B97-2E5A8C06F3D1}",
                                u"CLSID\\{F7E2A063-19BC-4d8a-95E1-B4C07D36A29F}",
                                u"CLSID\\{4C68E1F9-D702-4A3B-B1C5-6E98F2A04D17}",
                                u"CLSID\\{E49B1D06-3C7A-42fb-9D58-A60C2F71E8B3}",
                                u"CLSID\\{3B7E0C92-F5A1-4D6C-8E40-9C25D7A13F68}",
                                u"CLSID\\{C81A4E57-20D9-4be3-B76F-E3A05C92D14B}", kClassB}) {
      EXPECT_EQ(Server(key), main) << platform::ToUtf8(key);
      EXPECT_EQ(Server(key, u"ThreadingModel"), "Apartment");
    }
    EXPECT_EQ(ValueText(HKEY_CLASSES_ROOT, kAppId, u"DllSurrogate"), "");
    EXPECT_EQ(ValueText(HKEY_CLASSES_ROOT, kClassB, u""), "Quillon Cairnfold");
    EXPECT_EQ(ValueText(HKEY_CLASSES_ROOT, std::u16string(kClassB) + u"\\DefaultIcon", u""), main);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(kClassB) +
                                                 u"\\Implemented Categories\\{00021490-0000-0000-C000-000000000046}"));
    EXPECT_EQ(ValueText(HKEY_CLASSES_ROOT, std::u16string(kClassB) + u"\\ShellFolder", u"Attributes"),
              "#2684354560");
    for (const char16_t* key : kOverlayIdentifiers) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0", "Position:1"}));
  }
}

TEST_F(UnregisterShellTest, WithoutTheProductsSettingsTheRollbackFailsAtOnceAndWritesNothing) {
  // Settings in the 64-bit view only are not the product's.
  SetString(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"MainExePath", std::u16string(kFolder) + u"Vaultkeep.exe",
            KEY_WOW64_64KEY);
  auto observer = std::make_shared<RecordingObserver>();
  EXPECT_THROW(OperationUnregisterShellRollback(observer).Run(nullptr), Common::Error);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassA));
  EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"Range:0,1", "Position:0"}));
  // A value that is no text is no folder either.
  SetDword(HKEY_LOCAL_MACHINE, testing::kSettingsKey, u"MainExePath", 7, KEY_WOW64_32KEY);
  EXPECT_THROW(RegisterShellExtension(), Common::Error);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassA));
}

TEST_F(UnregisterShellTest, TheRollbackIsOneCompositeThatAlsoEndsTheSurrogates) {
  testing::RunningProgram host(testing::InstallStayingProgram(u"C:\\Windows\\SysWOW64\\dllhost.exe"),
                              std::u16string(u"/Processid:") + kManagersProxyAppId);
  ASSERT_NE(host.pid(), 0u);

  OperationUnregisterShell unregister(observer_);
  OperationPtr rollback = unregister.GetRollback();
  ASSERT_NE(rollback, nullptr);
  EXPECT_EQ(unregister.GetRollback(), rollback);
  // No product settings: the registration fails, which the composite
  // swallows, and the surrogates are ended all the same.
  platform::SetVirtualTimeForTesting(true);
  rollback->Run(CreateStopedState());
  EXPECT_TRUE(host.Ended());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassA));
  EXPECT_EQ(rollback->GetRollback(), nullptr);
}

}  // namespace
}  // namespace NorvaleInstaller
