// The shell extension's registration: removed, and written back.
#include "installer/engine/operation_unregister_shell.h"

#include <cstdint>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/reg_key.h"
#include "foundation/registry_error.h"
#include "foundation/token_security.h"
#include "installer/engine/operation_composite.h"
#include "installer/engine/operation_manage_processes.h"
#include "installer/engine/package_info.h"
#include "platform/win32/registry/registry.h"

namespace NorvaleInstaller {

namespace {

// Deletes the shell extension's COM registration and can write it back.
// OperationUnregisterShell::Run removes the keys in both registry views and ignores failures; its
// GetRollback supplies a composite that calls RegisterShellExtension and then ends the surrogates.
// The write-back takes the library paths from the main program's path in the settings, so it
// depends on the installed product's settings still being there. Both directions use the ids
// below, and the helpers that write turn returned errors into throws, while those that delete drop
// them.
constexpr Common::LineTag kTagNotAText = 0xEF50EDA800000001;

// Registration and removal each list these ids separately: an id added to one must be added to the
// other, or a key is left behind or not restored.
constexpr const char16_t* kClassA = u"{8E06D43A-71C2-4b5e-A39D-16F0E2B84C7D}";
// RemoveCairnfold uses the same id for the My Computer entry, which is a separate key that this
// code neither deletes nor writes.
constexpr const char16_t* kClassB = u"{8E06D43B-71C2-4b5e-A39D-16F0E2B84C7D}";  // the namespace folder
constexpr const char16_t* kClassC = u"{8E06D43C-71C2-4b5e-A39D-16F0E2B84C7D}";
constexpr const char16_t* kClassD = u"{8E06D43D-71C2-4b5e-A39D-16F0E2B84C7D}";
constexpr const char16_t* kClassE = u"{0D9C3B75-A64E-4f12-8B97-2E5A8C06F3D1}";
constexpr const char16_t* kClassF = u"{F7E2A063-19BC-4d8a-95E1-B4C07D36A29F}";
constexpr const char16_t* kClassG = u"{4C68E1F9-D702-4A3B-B1C5-6E98F2A04D17}";
constexpr const char16_t* kAppId = u"{5A2F7C18-B94D-46e3-8C01-D7E3B59A2F64}";
constexpr const char16_t* kOverlays[] = {u"{E49B1D06-3C7A-42fb-9D58-A60C2F71E8B3}",
                                         u"{3B7E0C92-F5A1-4D6C-8E40-9C25D7A13F68}",
                                         u"{C81A4E57-20D9-4be3-B76F-E3A05C92D14B}"};
// Ends with a backslash because the overlay's id is appended directly.
constexpr const char16_t* kOverlayIdentifiersKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
constexpr const char16_t* kShellFolderCategory = u"{00021490-0000-0000-C000-000000000046}";
// SFGAO_FOLDER | SFGAO_HASSUBFOLDER.
constexpr std::uint32_t kFolderAttributes = 0xA0000000;

constexpr int kDefaultView = 1;
constexpr int kView64 = 2;
constexpr int kView32 = 3;

std::u16string ClassKey(const char16_t* id) { return std::u16string(u"CLSID\\") + id; }

// Deletes the key in the 32-bit view, then in the 64-bit one; failures are
// of no interest.
void DeleteInBothViews(HKEY root, const std::u16string& path) {
  Common::DeleteRegKeyByPath(root, path, kView32);
  Common::DeleteRegKeyByPath(root, path, kView64);
}

// The folder of the product's main program, its last backslash kept.
Common::Error ShellProductFolder(std::u16string& folder) {
  Common::RegValue::Data data;
  Common::Error error = Common::ReadRegValueByPath(HKEY_LOCAL_MACHINE, GetResourceStringOrEmpty("registry_settings"),
                                                   u"MainExePath", data, kView32);
  if (error) return error;
  // A value of another type gives null and is reported below under the value-not-found code.
  const auto* text = std::get_if<std::u16string>(&data);
  if (text == nullptr) {
    return Common::Error(kTagNotAText, Common::kRegValueNotFound,
                         Common::CatalogueText(Common::TextId::RegistryValueTypeMismatch));
  }
  // For C:\Apps\main.exe the last backslash is at 7, so the first 8 characters, C:\Apps\, are
  // kept. A text without a backslash gives an empty folder and no error, and the callers then
  // return the bare library name.
  std::size_t slash = text->rfind(u'\\');
  folder = slash == std::u16string::npos ? std::u16string() : text->substr(0, slash + 1);
  return {};
}

// Joins the registry helpers, which return errors, to the callers that report by throwing; this is
// what makes the first failure end a registration.
void ThrowIfFailed(const Common::Error& error) {
  if (error) throw error;
}

void CreateClassesKey(const std::u16string& path) {
  std::unique_ptr<Common::RegKey> key;
  // Only the key's existence matters; the opened key is released on return.
  ThrowIfFailed(Common::CreateRegKeyByPath(HKEY_CLASSES_ROOT, path, key, kDefaultView));
}

void WriteClassesValue(const std::u16string& path, const std::u16string& name, const Common::RegValue::Data& data) {
  ThrowIfFailed(Common::WriteRegValueByPath(HKEY_CLASSES_ROOT, path, name, data, kDefaultView));
}

// "<path>\InProcServer32": the library as default value, apartment threaded.
void RegisterServer(const std::u16string& path, const std::u16string& library) {
  const std::u16string server = path + u"\\InProcServer32";
  // The empty name addresses the key's default value.
  WriteClassesValue(server, u"", library);
  WriteClassesValue(server, u"ThreadingModel", std::u16string(u"Apartment"));
}

}  // namespace

Common::Error GetShellLibraryPath(std::u16string& path) {
  std::u16string folder;
  if (Common::Error error = ShellProductFolder(folder)) return error;
  // A 32-bit process on 64-bit Windows names the 64-bit library, as the shell that loads it there
  // is 64-bit.
  path = folder + (Common::IsWow64Process() ? u"zevrashell64.dll" : u"zevrashell.dll");
  return {};
}

Common::Error GetShell32LibraryPath(std::u16string& path) {
  std::u16string folder;
  if (Common::Error error = ShellProductFolder(folder)) return error;
  path = folder + u"zevrashell32.dll";
  return {};
}

// A throw part of the way through leaves the keys already written in place; nothing here takes
// them back.
void RegisterShellExtension() {
  std::u16string library;
  // Looked up before the first write, so an unknown product folder throws with the registry still
  // unchanged.
  ThrowIfFailed(GetShellLibraryPath(library));
  RegisterServer(ClassKey(kClassA), library);
  std::u16string library32;
  GetShell32LibraryPath(library32);  // empty when it cannot be found
  // This class alone gets the 32-bit library; the others share the one found first.
  RegisterServer(ClassKey(kClassC), library32);
  WriteClassesValue(std::u16string(u"AppID\\") + kAppId, u"DllSurrogate", std::u16string());
  for (const char16_t* id : {kClassE, kClassF, kClassG, kClassD}) RegisterServer(ClassKey(id), library);
  // The namespace folder needs more than a server: a display name, an icon, the shell folder
  // category and its attributes are written with it.
  const std::u16string folder = ClassKey(kClassB);
  WriteClassesValue(folder, u"", std::u16string(Common::CatalogueText(Common::TextId::CairnfoldFolderName)));
  RegisterServer(folder, library);
  WriteClassesValue(folder + u"\\DefaultIcon", u"", library);
  CreateClassesKey(folder + u"\\Implemented Categories\\" + kShellFolderCategory);
  WriteClassesValue(folder + u"\\ShellFolder", u"Attributes", kFolderAttributes);
  CreateClassesKey(std::u16string(u"AppID\\") + kAppId);
  // The overlay identifiers under HKEY_LOCAL_MACHINE stay removed.
  for (const char16_t* overlay : kOverlays) RegisterServer(ClassKey(overlay), library);
}

OperationUnregisterShell::OperationUnregisterShell(OperationObserverPtr observer) : observer_(std::move(observer)) {}

// The stop state is ignored, so the removal runs in full even after a stop. Running it twice does
// no harm, since missing keys are passed over.
void OperationUnregisterShell::Run(const StopedStatePtr&) {
  if (observer_) {
    observer_->OnMessage(Common::CatalogueText(Common::TextId::OperationPreparingToInstall));
    observer_->SetProgressRange(0, 1);
    observer_->SetProgressPosition(0);
  }
  DeleteInBothViews(HKEY_CLASSES_ROOT, ClassKey(kClassA));
  DeleteInBothViews(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId);
  for (const char16_t* id : {kClassC, kClassE, kClassF, kClassG, kClassD, kClassB}) {
    DeleteInBothViews(HKEY_CLASSES_ROOT, ClassKey(id));
  }
  for (const char16_t* overlay : kOverlays) {
    DeleteInBothViews(HKEY_CLASSES_ROOT, ClassKey(overlay));
    DeleteInBothViews(HKEY_CLASSES_ROOT, ClassKey(overlay) + u"\\InProcServer32");
    // The overlays have a second key under HKEY_LOCAL_MACHINE, which RegisterShellExtension does
    // not write back.
    DeleteInBothViews(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey + std::u16string(overlay));
  }
  if (observer_) observer_->SetProgressPosition(1);
}

OperationPtr OperationUnregisterShell::GetRollback() {
  // The composite is built once and kept, so later calls return the same object.
  if (!rollback_) {
    auto composite = std::make_shared<OperationComposite>(observer_, false);
    // The wrapper lets the surrogates be ended even when writing the registration back throws.
    composite->Add(Detail::MakeProceedIfFailed(std::make_shared<OperationUnregisterShellRollback>(observer_)));
    composite->Add(Detail::MakeProceedIfFailed(std::make_shared<OperationManageProcesses>(observer_, true)));
    rollback_ = composite;
  }
  return rollback_;
}

OperationUnregisterShellRollback::OperationUnregisterShellRollback(OperationObserverPtr observer)
    : observer_(std::move(observer)) {}

void OperationUnregisterShellRollback::Run(const StopedStatePtr&) {
  if (observer_) {
    observer_->SetProgressRange(0, 1);
    observer_->SetProgressPosition(0);
  }
  // A throw leaves the progress at 0, because the last step is then not reached.
  RegisterShellExtension();
  if (observer_) observer_->SetProgressPosition(1);
}

}  // namespace NorvaleInstaller
