// The tracking id, the continuous-protection library test and the install
// operation's machine settings.
#include "installer/engine/product_constants.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/reg_key.h"
#include "foundation/registry.h"
#include "foundation/trace.h"
#include "fs/winnt_dir.h"
#include "installer/engine/package_info.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

namespace {

// The registry view that leaves the key where the process's own view puts it.
constexpr int kViewNone = 1;

// Keeps machine-wide registry settings, removes a shared library that nothing counts as used, and
// asks a library in the product's folder whether it reports any entries. Registry work runs as a
// chain in which each step is taken only while no error has come up, and failures are traced or
// dropped instead of being raised to the caller. BindLarkspan loads the library under a lock and
// keeps its function for the life of the process, and IsContinuousProtectionApiAvailable calls
// that function with a growing buffer. RemoveUnsharedFoxDll deletes only after
// IsSharedDllUnreferenced has agreed.
constexpr const char16_t* kSharedDllsKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr const char16_t* kPoliciesKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

using GetApiVersion = DWORD(WINAPI*)(LarkspanVersionRequest*);

// Loaded once for the process and never freed.
struct Larkspan {
  // Guards the two fields below, which are set together, so a non-null function means that its
  // module is loaded.
  std::mutex mutex;
  HMODULE module = nullptr;
  GetApiVersion function = nullptr;
};

Larkspan& LoadedLarkspan() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive at once.
  static Larkspan larkspan;
  return larkspan;
}

// The library in the product's folder: beside the main program the
// product's settings name. Never a bare name, which the search order would
// look for in places others control.
std::u16string LarkspanPath() {
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 0);
  const std::u16string main_exe = machine.QueryString(GetResourceStringOrEmpty("registry_settings"),
                                                      GetResourceStringOrEmpty("main_exe_path").c_str(), u"");
  // Either kind of slash ends the folder: "C:\Prod\Main.exe" gives position 7 and the folder
  // "C:\Prod". A missing setting or a bare file name has no separator and gives an empty path.
  std::size_t sep = main_exe.find_last_of(u"\\/");
  if (sep == std::u16string::npos) return {};
  return JoinPath(main_exe.substr(0, sep), u"Larkspan.dll");
}

GetApiVersion BindLarkspan() {
  Larkspan& l = LoadedLarkspan();
  std::lock_guard lock(l.mutex);
  // Only success is remembered; after a failure the next call looks up the path and tries to load
  // again.
  if (l.function != nullptr) return l.function;
  const std::u16string path = LarkspanPath();
  if (path.empty()) return nullptr;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return nullptr;
  auto function = platform::ExportAs<GetApiVersion>(GetProcAddress(module, "LarkspanGetApiVersion"));
  if (function == nullptr) {
    // Gives back the reference just taken, so a library without the function is not kept by this
    // attempt.
    FreeLibrary(module);
    return nullptr;
  }
  l.module = module;
  l.function = function;
  return function;
}

}  // namespace

bool TraceIfError(const Common::Error& error) {
  if (!error) return false;
  Common::TraceError(1, error);
  return true;
}

void StoreExternalTrackingId(const std::u16string& id) {
  // An empty id leaves an id stored earlier as it is; removing one is left to
  // DeleteExternalTrackingId.
  if (id.empty()) return;
  std::unique_ptr<Common::RegKey> root, settings;
  std::unique_ptr<Common::RegValue> value;
  Common::Error error = Common::OpenRegRootKey(root, HKEY_LOCAL_MACHINE, false, kViewNone);
  // The pointers are filled step by step, so each test of the error also keeps a null one from
  // being used.
  if (!error) error = root->CreateSubKey(kTrackingIdKey, settings);
  if (!error) error = settings->GetValue(kTrackingIdValue, value);
  if (!error) error = value->Write(Common::RegValue::Data(id), false);
  TraceIfError(error);
}

void DeleteExternalTrackingId() {
  std::unique_ptr<Common::RegKey> root, settings;
  Common::Error error = Common::OpenRegRootKey(root, HKEY_LOCAL_MACHINE, false, kViewNone);
  // Opens the key where StoreExternalTrackingId creates it, so a removal does not leave a new
  // empty key behind.
  if (!error) error = root->OpenSubKey(kTrackingIdKey, settings);
  if (!error) error = settings->DeleteValue(kTrackingIdValue);
  TraceIfError(error);
}

bool IsContinuousProtectionApiAvailable() {
  GetApiVersion get_api_version = BindLarkspan();
  if (get_api_version == nullptr) return false;
  // The first call offers room for one entry, which is enough if there is no more than one.
  std::vector<std::uint8_t> entries(kLarkspanEntrySize, 0);
  LarkspanVersionRequest request{};
  request.size = sizeof request;
  request.buffer = entries.data();
  request.buffer_size = static_cast<std::uint32_t>(entries.size());
  DWORD result = get_api_version(&request);
  // A loop and not a single retry, because the number of entries can grow between two calls.
  while (result == ERROR_INSUFFICIENT_BUFFER) {
    try {
      // The failed call leaves the needed count in the request: 3 entries make a buffer of three
      // times kLarkspanEntrySize.
      entries.assign(static_cast<std::size_t>(request.entry_count) * kLarkspanEntrySize, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // The assignment may have moved the storage, so the pointer and the size must be set again
    // before the next call.
    request.buffer = entries.data();
    request.buffer_size = static_cast<std::uint32_t>(entries.size());
    result = get_api_version(&request);
  }
  // A call that succeeds but reports no entries counts as not available.
  return result == ERROR_SUCCESS && request.entry_count != 0;
}

bool IsSharedDllUnreferenced(const std::u16string& file_path) {
  std::unique_ptr<Common::RegKey> key;
  // If the key cannot be had, the use of the file is unknown, and false keeps it from being
  // deleted.
  if (Common::CreateRegKeyByPath(HKEY_LOCAL_MACHINE, kSharedDllsKey, key, kViewNone)) return false;
  Common::RegValue::Data data;
  // No readable counter for the path means that nobody has registered a use of the file.
  if (Common::ReadRegValue(*key, file_path, data)) return true;
  // A count of 0 gives true and a count of 1 gives false. Data that is not a 32-bit number is
  // treated like a missing counter.
  if (const std::uint32_t* count = std::get_if<std::uint32_t>(&data)) return *count == 0;
  return true;
}

void RemoveUnsharedFoxDll(const std::u16string& folder) {
  // No folder would make "fox.dll" a path at the drive's root.
  if (folder.empty()) return;
  // Adds the backslash only if the folder lacks one, so that the path matches the SharedDLLs value
  // name, which is the file's full path.
  const std::u16string path = folder + (folder.back() == u'\\' ? u"" : u"\\") + u"fox.dll";
  if (!IsSharedDllUnreferenced(path)) return;
  std::unique_ptr<winnt_dir> root(create_root_dir());
  if (!root) return;
  const char16_t* name = path.c_str();
  // The call gets the address of the name and can move it on, so the deletion below uses the name
  // as it stands afterwards. It points into path, which must stay alive until then.
  std::unique_ptr<i_dir> parent(root->open_parent(&name));
  // The cast gives null both for a parent that could not be opened and for one that is not an
  // o_dir, and then nothing is deleted.
  if (auto* dir = dynamic_cast<o_dir*>(parent.get())) dir->delete_file(name);
}

void EnableLinkedConnections() {
  // With this policy set to 1, Windows shares mapped network drives between an administrator's
  // normal and elevated tokens. The result of the write is not passed on.
  Common::WriteRegValueByPath(HKEY_LOCAL_MACHINE, kPoliciesKey, u"EnableLinkedConnections",
                              Common::RegValue::Data(std::uint32_t{1}), kViewNone);
}

}  // namespace NorvaleInstaller
