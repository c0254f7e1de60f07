// Tests of the delay-load controller: the table filled from the component
// folders, PATH, the hooks that load registered libraries and turn failures
// into errors, and unloading, over a stand-in library built for them.
//
// The controller is one per process and reads its folder names once, from
// the shipped "resource.xml" of the command executor; each test therefore
// uses library names of its own.
#include "delayload/delay_load_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/system_utilities.h"
#include "fs/xml_file.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/modules/win32.h"
#include "startup/catalogue_loader.h"
#include "startup/resource_xml.h"

namespace Windows {
namespace {

constexpr char16_t kGlobal[] = u"Software\\Quillon\\GlobalComponents";
constexpr char16_t kCommon[] = u"Software\\Brenmark\\Vaultkeep\\CommonComponents";

i_file* OpenShippedResource(const char* name) {
  if (std::string(name) != "resource.xml") return nullptr;
  std::ifstream in(OSTREL_RESOURCE_XML, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  return new MemoryFile(std::vector<std::uint8_t>(text.begin(), text.end()));
}

void WriteValue(const char16_t* folder, const std::u16string& name, const std::u16string& value,
                DWORD type = REG_SZ) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, folder, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string HostPathVariable() {
  const char* value = std::getenv("PATH");
  return value != nullptr ? value : "";
}

class DelayLoadControllerTest : public platform::testing::PlatformTest {
 protected:
  static void SetUpTestSuite() {
    Common::SetResourceOpenHook(&OpenShippedResource);
    ResourceXml::ResetForTesting();
  }
  void SetUp() override {
    PlatformTest::SetUp();
    saved_path_ = HostPathVariable();
    had_path_ = std::getenv("PATH") != nullptr;
  }
  void TearDown() override {
    if (had_path_) {
      ::setenv("PATH", saved_path_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    PlatformTest::TearDown();
  }
  // The stand-in library installed at a drive path.
  std::u16string Install(const std::string& windows_folder_on_c, const std::string& file) {
    std::filesystem::create_directories(root() + "/drive_c/" + windows_folder_on_c);
    std::filesystem::copy_file(STAND_IN_LIBRARY_PATH, root() + "/drive_c/" + windows_folder_on_c + "/" + file);
    std::string windows = "C:\\" + windows_folder_on_c + "\\" + file;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return platform::ToUtf16(windows);
  }

  DelayLoadController* controller_ = GetDelayLoadController();
  std::string saved_path_;
  bool had_path_ = false;
};

std::u16string PathVariable() {
  std::u16string value;
  Common::GetEnvironmentVariable(value, u"PATH");
  return value;
}

TEST_F(DelayLoadControllerTest, FindModuleFillsTheTableFromBothFoldersAndPutsEachFolderOnPathOnce) {
  struct Case {
    const char* what;
    std::u16string name;
    std::u16string global, common;  // empty: no value
    std::u16string path_before;
    bool found;
    std::u16string registered;  // empty: nothing registered
    std::u16string path_after;
  } cases[] = {
      {"in both folders: the common one wins, both go on PATH", u"Both.dll", u"C:\\G\\Both.dll",
       u"C:\\C\\Both.dll", u"C:\\Bin", true, u"C:\\C\\Both.dll", u"C:\\Bin;C:\\G;C:\\C"},
      {"in the global folder only", u"Global.dll", u"C:\\G\\Global.dll", u"", u"C:\\Bin", true,
       u"C:\\G\\Global.dll", u"C:\\Bin;C:\\G"},
      {"in no folder", u"Nowhere.dll", u"", u"", u"C:\\Bin", false, u"", u"C:\\Bin"},
      {"an empty value", u"Empty.dll", u"", u"", u"C:\\Bin", false, u"", u"C:\\Bin"},
      {"a value without a folder leaves PATH", u"Bare.dll", u"", u"Bare.dll", u"C:\\Bin", true, u"Bare.dll",
       u"C:\\Bin"},
      {"a folder PATH holds already", u"Held.dll", u"", u"C:\\Bin\\Held.dll", u"C:\\X;C:\\Bin;C:\\Y", true,
       u"C:\\Bin\\Held.dll", u"C:\\X;C:\\Bin;C:\\Y"},
      {"a folder PATH holds only as part of another", u"Part.dll", u"", u"C:\\Bin\\Part.dll",
       u"C:\\Bin2;C:\\Binaries", true, u"C:\\Bin\\Part.dll", u"C:\\Bin2;C:\\Binaries;C:\\Bin"},
      {"an unset PATH", u"Unset.dll", u"", u"C:\\Lib\\Unset.dll", u"", true, u"C:\\Lib\\Unset.dll",
       u";C:\\Lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.global.empty()) WriteValue(kGlobal, c.name, c.global);
    if (!c.common.empty()) WriteValue(kCommon, c.name, c.common);
    if (c.name == u"Empty.dll") WriteValue(kCommon, c.name, u"");
    Common::SetEnvironmentVariable(u"PATH", c.path_before.c_str());
    EXPECT_EQ(controller_->FindModule(c.name), c.found);
    EXPECT_EQ(controller_->GetModulePath(c.name).value_or(u""), c.registered);
    EXPECT_EQ(PathVariable(), c.path_after);
    EXPECT_EQ(controller_->FindModule(c.name), c.found) << "again";
    EXPECT_EQ(PathVariable(), c.path_after) << "a second search adds nothing";
  }
}

TEST_F(DelayLoadControllerTest, ExpandableValuesAreExpandedAndAMissingFolderKeyFindsNothing) {
  ::setenv("VENDOR_HOME", "C:\\Vendor", 1);
  WriteValue(kCommon, u"Expand.dll", u"%VENDOR_HOME%\\Expand.dll", REG_EXPAND_SZ);
  EXPECT_TRUE(controller_->FindModule(u"Expand.dll"));
  EXPECT_EQ(controller_->GetModulePath(u"Expand.dll").value_or(u""), u"C:\\Vendor\\Expand.dll");
  ::unsetenv("VENDOR_HOME");

  // A fresh machine: neither folder key exists.
  EXPECT_FALSE(controller_->FindModule(u"NoKey.dll"));
}

TEST_F(DelayLoadControllerTest, TheTableKeepsOnePathPerNameWhateverItsCase) {
  bool inserted = false;
  controller_->SetModulePath(u"Table.dll", u"C:\\One\\Table.dll", &inserted);
  EXPECT_TRUE(inserted);
  controller_->SetModulePath(u"TABLE.DLL", u"C:\\Two\\Table.dll", &inserted);
  EXPECT_FALSE(inserted);
  controller_->SetModulePath(u"table.dll", u"C:\\Three\\Table.dll");
  EXPECT_EQ(controller_->GetModulePath(u"tAbLe.DlL").value_or(u""), u"C:\\Three\\Table.dll");
  EXPECT_FALSE(controller_->GetModulePath(u"Table.dl").has_value());
  EXPECT_FALSE(controller_->GetModulePath(u"Table.dll_").has_value());
}

// The stand-in bound as a program binds it: StandInAnswer, a function it
// lacks, and an ordinal.
struct Imports {
  explicit Imports(const char* dll, BOOL unload = TRUE) : descriptor{dll, &module, slots, names, 3, unload} {}
  std::atomic<HMODULE> module{nullptr};
  std::atomic<FARPROC> slots[3];
  DelayLoadProc names[3] = {{TRUE, {"StandInAnswer"}}, {TRUE, {"StandInMissing"}}, {FALSE, {}}};
  DelayLoadDescriptor descriptor;

  int Answer() { return DelayLoadImport<int (*)()>(descriptor, 0)(); }
  Common::Error ErrorOfSlot(DWORD slot) {
    try {
      DelayLoadImport<int (*)()>(descriptor, slot)();
    } catch (const Common::Error& e) {
      return e;
    }
    return {};
  }
};

std::u16string LoadedPath(HMODULE module) {
  WCHAR name[MAX_PATH] = {};
  GetModuleFileNameW(module, name, MAX_PATH);
  return name;
}

std::u16string PathOf(const Common::Error& error) {
  const char16_t* path = error.Node()->kind->GetWideText(error.Node(), "path");
  return path != nullptr ? path : u"<none>";
}

TEST_F(DelayLoadControllerTest, ARegisteredLibraryLoadsFromItsFullPathWhateverCaseTheImportWrites) {
  const std::u16string path = Install("Vendor/Lib", "Loaded.dll");
  WriteValue(kGlobal, u"loaded.dll", path);
  ASSERT_TRUE(controller_->FindModule(u"loaded.dll"));
  Imports imports("LOADED.dll");
  EXPECT_EQ(imports.Answer(), 42);
  EXPECT_EQ(LoadedPath(imports.module.load()), path);
  FUnloadDelayLoadedDLL2("LOADED.dll");
}

TEST_F(DelayLoadControllerTest, AMissingLibraryBecomesTheLibraryErrorWithThePathItWasLookedForAt) {
  struct Case {
    const char* what;
    const char* import;
    std::u16string registered;  // empty: not registered
    std::u16string path_property;
  } cases[] = {
      {"never registered: the name as requested", "Absent.dll", u"", u"Absent.dll"},
      {"registered, but no file there", "Gone.dll", u"C:\\Vendor\\Gone.dll", u"C:\\Vendor\\Gone.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.registered.empty()) controller_->SetModulePath(platform::ToUtf16(c.import), c.registered);
    Imports imports(c.import);
    Common::Error error = imports.ErrorOfSlot(0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), 0x00140FA1u);
    EXPECT_EQ(error.Node()->line_tag(), 0x665F1F51CFA70F24u);
    EXPECT_EQ(PathOf(error), c.path_property);
    EXPECT_STREQ(error.Node()->kind->PropertyNames(error.Node()), "path,$module");
    std::u16string text = u"x";
    error.GetText(text);
    EXPECT_EQ(text, u"") << "no message of its own";
    EXPECT_EQ(error.GetCause().GetCode(), Common::kErrorSystemCode);
    EXPECT_EQ(error.GetCause().Node()->size, 0x8007007Eu) << "ERROR_MOD_NOT_FOUND";
  }
}

TEST_F(DelayLoadControllerTest, ARegisteredTextThatIsNoFullPathIsLoadedByTheImportsNameNotByTheText) {
  // Both names would be found along the search order; only the import's own
  // name may be.
  Install("Windows/system32", "Decoy.dll");
  const std::u16string system_copy = Install("Windows/system32", "ByName.dll");
  controller_->SetModulePath(u"ByName.dll", u"Decoy.dll");
  Imports imports("ByName.dll");
  EXPECT_EQ(imports.Answer(), 42);
  EXPECT_EQ(LoadedPath(imports.module.load()), system_copy);
  FUnloadDelayLoadedDLL2("ByName.dll");
}

TEST_F(DelayLoadControllerTest, AMissingEntryPointBecomesTheErrorOfItsImportKind) {
  const std::u16string path = Install("Vendor/Entry", "Entry.dll");
  controller_->SetModulePath(u"Entry.dll", path);
  Imports imports("Entry.dll");
  imports.names[2].dwOrdinal = 17;

  Common::Error by_name = imports.ErrorOfSlot(1);
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name.GetCode(), 0x00140FA2u);
  EXPECT_EQ(by_name.Node()->line_tag(), 0x665F1F51CFA70F2Bu);
  EXPECT_EQ(PathOf(by_name), path);
  EXPECT_STREQ(by_name.Node()->kind->GetAnsiText(by_name.Node(), "function"), "StandInMissing");
  EXPECT_STREQ(by_name.Node()->kind->PropertyNames(by_name.Node()), "path,function,$module");
  EXPECT_EQ(by_name.GetCause().Node()->size, 0x8007007Fu) << "ERROR_PROC_NOT_FOUND";

  Common::Error by_ordinal = imports.ErrorOfSlot(2);
  ASSERT_TRUE(by_ordinal);
  EXPECT_EQ(by_ordinal.GetCode(), 0x00140FA3u);
  EXPECT_EQ(by_ordinal.Node()->line_tag(), 0x665F1F51CFA70F30u);
  EXPECT_EQ(by_ordinal.Node()->kind->GetNumber(by_ordinal.Node(), "function"), 17u);
  EXPECT_EQ(by_ordinal.Node()->kind->GetAnsiText(by_ordinal.Node(), "function"), nullptr) << "a number, no text";
  EXPECT_STREQ(by_ordinal.Node()->kind->PropertyNames(by_ordinal.Node()), "path,function,$module");

  EXPECT_EQ(imports.Answer(), 42) << "the library itself is bound";
  FUnloadDelayLoadedDLL2("Entry.dll");
}

TEST_F(DelayLoadControllerTest, UnloadModulesUnloadsWhatTheRoutineLoadedWithUnloadSupport) {
  controller_->SetModulePath(u"Unload.dll", Install("Vendor/Unload", "Unload.dll"));
  controller_->SetModulePath(u"Kept.dll", Install("Vendor/Kept", "Kept.dll"));
  Imports unloadable("Unload.dll");
  Imports kept("Kept.dll", FALSE);
  EXPECT_EQ(unloadable.Answer(), 42);
  EXPECT_EQ(kept.Answer(), 42);
  const HMODULE first = unloadable.module.load();
  controller_->UnloadModules();
  EXPECT_EQ(unloadable.module.load(), nullptr);
  EXPECT_EQ(LoadedPath(first), u"") << "freed";
  EXPECT_NE(kept.module.load(), nullptr);
  EXPECT_TRUE(controller_->GetModulePath(u"Unload.dll").has_value()) << "the table stays";
  EXPECT_EQ(unloadable.Answer(), 42) << "the next call loads it again";
  FUnloadDelayLoadedDLL2("Unload.dll");
  FreeLibrary(kept.module.load());
}

}  // namespace
}  // namespace Windows
