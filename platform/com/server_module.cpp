// The server module: class objects, registration through the registrar and
// the type library, and the type information of its dual interfaces.
#include "platform/com/server_module.h"

#include "platform/com/registry_tree.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/modules/module.h"
#include "platform/win32/modules/resource.h"

namespace platform::com {
namespace {

// The class object of one class: creation by the class's rules, server locks.
class ServerClassFactory final : public ComObject<IClassFactory> {
 public:
  ServerClassFactory(ServerModule& module, ServerCreator create)
      : ComObject(IID_IClassFactory), module_(module), create_(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return create_(module_, outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      module_.Lock();
    } else {
      module_.Unlock();
    }
    return S_OK;
  }

 private:
  ServerModule& module_;
  ServerCreator create_;
};

}  // namespace

ServerModule::ServerModule(const GUID& libid, const GUID& appid, WORD appid_script, std::span<const ServerClass> classes)
    : libid_(libid), appid_(appid), appid_script_(appid_script), classes_(classes), factories_(classes.size(), nullptr) {}

ServerModule::~ServerModule() {
  for (IClassFactory* f : factories_) {
    if (f != nullptr) f->Release();
  }
  for (auto& [iid, info] : type_infos_) info->Release();
  if (type_lib_ != nullptr) type_lib_->Release();
  if (git_ != nullptr) git_->Release();
}

HRESULT ServerModule::GetGITPtr(IGlobalInterfaceTable** git) {
  if (git == nullptr) return E_POINTER;
  *git = nullptr;
  std::lock_guard lock(mutex_);
  if (git_ == nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git_));
    if (FAILED(hr)) return hr;
  }
  git_->AddRef();
  *git = git_;
  return S_OK;
}

void ServerModule::AddCommonRGSReplacements(Registrar& registrar) { registrar.AddReplacement(u"APPID", BracedGuid(appid_)); }

std::u16string ServerModule::ModulePath() const {
  WCHAR path[1024] = {};
  DWORD n = GetModuleFileNameW(instance_, path, 1024);
  return n == 0 || n >= 1024 ? std::u16string() : std::u16string(path, n);
}

HRESULT ServerModule::DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (std::size_t i = 0; i < classes_.size(); ++i) {
    if (!(*classes_[i].clsid == clsid)) continue;
    std::lock_guard lock(mutex_);
    if (factories_[i] == nullptr) factories_[i] = new ServerClassFactory(*this, classes_[i].create);
    return factories_[i]->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerModule::RunScript(WORD id, bool registering) {
  HRSRC resource = FindResourceW(instance_, MAKEINTRESOURCEW(id), u"REGISTRY");
  if (resource == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  const void* data = LockResource(LoadResource(instance_, resource));
  Registrar registrar;
  AddCommonRGSReplacements(registrar);
  registrar.AddReplacement(u"MODULE", ModulePath());
  const std::u16string script = Registrar::ScriptFromResource(data, SizeofResource(instance_, resource));
  return registering ? registrar.Register(script) : registrar.Unregister(script);
}

HRESULT ServerModule::RegisterServer() {
  if (FAILED(RunScript(appid_script_, true))) return SELFREG_E_CLASS;
  for (const ServerClass& c : classes_) {
    if (FAILED(RunScript(c.script, true))) return SELFREG_E_CLASS;
  }
  const std::u16string path = ModulePath();
  ComPtr<ITypeLib> lib;
  if (FAILED(LoadTypeLib(path.c_str(), lib.Put()))) return SELFREG_E_TYPELIB;
  if (FAILED(RegisterTypeLib(lib.Get(), path.c_str(), nullptr))) return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT ServerModule::UnregisterServer() {
  for (const ServerClass& c : classes_) {
    if (FAILED(RunScript(c.script, false))) return SELFREG_E_CLASS;
  }
  ComPtr<ITypeLib> lib;
  const std::u16string path = ModulePath();
  if (FAILED(LoadTypeLib(path.c_str(), lib.Put()))) return SELFREG_E_TYPELIB;
  TLIBATTR* attr = nullptr;
  if (FAILED(lib->GetLibAttr(&attr))) return SELFREG_E_TYPELIB;
  const TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  if (FAILED(UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind))) return SELFREG_E_TYPELIB;
  if (FAILED(RunScript(appid_script_, false))) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT ServerModule::GetTypeInfo(REFIID iid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  std::lock_guard lock(mutex_);
  for (auto& [known, held] : type_infos_) {
    if (known == iid) {
      held->AddRef();
      *info = held;
      return S_OK;
    }
  }
  if (type_lib_ == nullptr) {
    HRESULT hr = LoadRegTypeLib(libid_, 1, 0, 0, &type_lib_);
    if (FAILED(hr)) return hr;
  }
  ITypeInfo* found = nullptr;
  HRESULT hr = type_lib_->GetTypeInfoOfGuid(iid, &found);
  if (FAILED(hr)) return hr;
  type_infos_.emplace_back(iid, found);
  found->AddRef();
  *info = found;
  return S_OK;
}

}  // namespace platform::com
