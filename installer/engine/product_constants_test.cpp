// The tracking id, the continuous-protection library test with the
// product's stand-in library, and the install operation's machine settings.
#include "installer/engine/product_constants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/engine/packaged_rules_test_support.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/files/program_table.h"
#include "platform/win32/processes/process_settings.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {
namespace {

void SetValue(const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(k);
}

void SetCount(const std::u16string& path, DWORD count) {
  SetValue(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", path.c_str(), REG_DWORD, &count, 4);
}

class ProductConstantsTest : public testing::PackagedRulesTest {};

TEST_F(ProductConstantsTest, TrackingIdIsStoredAndDeleted) {
  StoreExternalTrackingId(u"");
  EXPECT_EQ(RegText(kTrackingIdKey, kTrackingIdValue), "<none>");
  StoreExternalTrackingId(u"partner-42");
  EXPECT_EQ(RegText(kTrackingIdKey, kTrackingIdValue), "partner-42");
  StoreExternalTrackingId(u"partner-43");
  EXPECT_EQ(RegText(kTrackingIdKey, kTrackingIdValue), "partner-43");
  DeleteExternalTrackingId();
  EXPECT_EQ(RegText(kTrackingIdKey, kTrackingIdValue), "<none>");
  DeleteExternalTrackingId();  // nothing left: only traced
  EXPECT_FALSE(TraceIfError(Common::Error()));
  EXPECT_TRUE(TraceIfError(Common::Error(0x1234000000000001, Common::MakeErrorCode(0xBE, 0x81))));
}

TEST_F(ProductConstantsTest, ContinuousProtectionLibraryOfTheProductFolder) {
  PackResources({});
  const std::u16string folder = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";
  // No product folder yet, then no library in it: not available.
  EXPECT_FALSE(IsContinuousProtectionApiAvailable());
  const std::u16string main_exe = folder + u"\\Vaultkeep.exe";
  SetValue(u"Software\\Brenmark\\Vaultkeep\\Settings", u"MainExePath", REG_SZ, main_exe.c_str(),
           static_cast<DWORD>((main_exe.size() + 1) * 2));
  EXPECT_FALSE(IsContinuousProtectionApiAvailable());

  std::filesystem::create_directories(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep");
  WriteHostFile(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/Larkspan.dll", "installed library");
  ASSERT_EQ(platform::RecordInstalledProgram(folder + u"\\Larkspan.dll", LARKSPAN_PATH), 0u);
  struct Case {
    const char* setting;
    bool available;
  };
  const Case cases[] = {
      {"", true},                 // one entry
      {"entries 3\n", true},      // more than the first buffer holds
      {"entries 0\n", false},
      {"result 5\n", false},
  };
  const std::uint64_t loads = platform::FaultCallCountForTesting("LoadLibraryW");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    WriteHostFile(root() + "/product/larkspan", c.setting);
    EXPECT_EQ(IsContinuousProtectionApiAvailable(), c.available);
  }
  // Loaded by the first of them only, and kept.
  EXPECT_EQ(platform::FaultCallCountForTesting("LoadLibraryW") - loads, 1u);
}

TEST_F(ProductConstantsTest, FoxDllGoesUnlessASharedCountKeepsIt) {
  const std::u16string folder = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";
  const std::u16string fox = folder + u"\\fox.dll";
  const std::string host = root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/fox.dll";
  const std::u16string text = u"a text";
  struct Case {
    const char* name;
    int count;  // -1: no value, -2: a text value
    bool kept;
  };
  const Case cases[] = {
      {"no count", -1, false}, {"count 1", 1, true}, {"count 0", 0, false}, {"a text", -2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(host, "library");
    HKEY shared = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 0, nullptr, 0,
                    KEY_WRITE, nullptr, &shared, nullptr);
    RegDeleteValueW(shared, fox.c_str());
    RegCloseKey(shared);
    if (c.count >= 0) SetCount(fox, static_cast<DWORD>(c.count));
    if (c.count == -2) {
      SetValue(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", fox.c_str(), REG_SZ, text.c_str(),
               static_cast<DWORD>((text.size() + 1) * 2));
    }
    EXPECT_EQ(IsSharedDllUnreferenced(fox), !c.kept);
    RemoveUnsharedFoxDll(folder);
    EXPECT_EQ(std::filesystem::exists(host), c.kept);
    RemoveUnsharedFoxDll(folder + u"\\");  // a folder ending in its separator names the same file
  }
  // No folder would name the current drive's root ("\fox.dll"): nothing is touched.
  WriteHostFile(root() + "/drive_c/fox.dll", "library");
  std::filesystem::create_directories(root() + "/drive_c/Work");
  WCHAR previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  RemoveUnsharedFoxDll(u"");
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(std::filesystem::exists(root() + "/drive_c/fox.dll"));
}

TEST_F(ProductConstantsTest, LinkedConnectionsAreEnabled) {
  EnableLinkedConnections();
  EXPECT_EQ(RegText(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", u"EnableLinkedConnections"),
            "#1");
}

}  // namespace
}  // namespace NorvaleInstaller
