// What an in-process server of ours is built on: the module that counts its
// locks and registers its classes, the class table it serves, class
// factories, objects that can be aggregated, and dual-interface dispatch
// from the module's registered type library.
//
//   class Thing : public platform::com::ServerObject<Thing>,
//                 public platform::com::DualDispatch<IThing> { ... };
//   const platform::com::ServerClass kClasses[] = {
//       {&CLSID_Thing, 102, &platform::com::CreateServerObject<Thing>}};
//   platform::com::ServerModule module(LIBID_Things, APPID_Things, 101, kClasses);
//
// The module's exports call its DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer; DllMain gives it the library's
// handle, from which the registration scripts (REGISTRY resources) and the
// type library (TYPELIB resource 1) are read.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/marshal.h"
#include "platform/com/oleauto.h"
#include "platform/com/registrar.h"

inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

namespace platform::com {

class ServerModule;

// Makes an object of a class: the creation rules of a class factory.
using ServerCreator = HRESULT (*)(ServerModule& module, IUnknown* outer, REFIID iid, void** object);

struct ServerClass {
  const CLSID* clsid;
  WORD script;  // its REGISTRY resource
  ServerCreator create;
};

class ServerModule {
 public:
  ServerModule(const GUID& libid, const GUID& appid, WORD appid_script, std::span<const ServerClass> classes);
  virtual ~ServerModule();
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  virtual LONG Lock() { return ++locks_; }
  virtual LONG Unlock() { return --locks_; }
  virtual LONG GetLockCount() const { return locks_; }
  // The process's global interface table, made on first use; an added
  // reference for the caller.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git);
  // The replacements every script gets: APPID here, MODULE from the registrar.
  virtual void AddCommonRGSReplacements(Registrar& registrar);

  void SetInstance(HINSTANCE instance) { instance_ = instance; }
  HINSTANCE instance() const { return instance_; }
  const GUID& libid() const { return libid_; }
  std::recursive_mutex& critical_section() { return mutex_; }
  // The full path of the library's file.
  std::u16string ModulePath() const;

  HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
  HRESULT DllCanUnloadNow() const { return locks_ == 0 ? S_OK : S_FALSE; }
  // The first failure ends the sequence and is answered: SELFREG_E_CLASS for
  // a script, SELFREG_E_TYPELIB for the type library.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  // The type information of a dual interface from the registered library
  // (version 1.0), loaded once under the module's lock.
  HRESULT GetTypeInfo(REFIID iid, ITypeInfo** info);

 private:
  HRESULT RunScript(WORD id, bool registering);

  GUID libid_;
  GUID appid_;
  WORD appid_script_;
  std::span<const ServerClass> classes_;
  std::atomic<LONG> locks_{0};
  std::recursive_mutex mutex_;
  HINSTANCE instance_ = nullptr;
  std::vector<IClassFactory*> factories_;  // one per class, made on first request
  IGlobalInterfaceTable* git_ = nullptr;
  ITypeLib* type_lib_ = nullptr;
  std::vector<std::pair<IID, ITypeInfo*>> type_infos_;
};

// The base of a class of a server: its IUnknown answers through the class's
// QueryOwn (the interfaces it implements), counted atomically; aggregated,
// IUnknown goes to the outer object and the inner unknown counts.
//
// The class provides `HRESULT QueryOwn(REFIID, void**)` (answering without
// adding a reference),
// optionally `HRESULT FinalConstruct()` and `void FinalRelease()`, and
// `static constexpr bool kAggregatable`.
class ServerObjectBase {
 public:
  virtual ~ServerObjectBase() = default;
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  // The controlling unknown: the outer object's when aggregated.
  IUnknown* ControllingUnknown() { return outer_ != nullptr ? outer_ : &inner_; }
  IUnknown* InnerUnknown() { return &inner_; }

 protected:
  virtual HRESULT QueryOwnInterface(REFIID iid, void** object) = 0;
  HRESULT OuterQueryInterface(REFIID iid, void** object) { return ControllingUnknown()->QueryInterface(iid, object); }
  ULONG OuterAddRef() { return ControllingUnknown()->AddRef(); }
  ULONG OuterRelease() { return ControllingUnknown()->Release(); }

 private:
  template <typename T>
  friend HRESULT CreateServerObject(ServerModule&, IUnknown*, REFIID, void**);

  struct Inner final : IUnknown {
    ServerObjectBase* self = nullptr;
    HRESULT QueryInterface(REFIID iid, void** object) override {
      if (object == nullptr) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = this;
        AddRef();
        return S_OK;
      }
      HRESULT hr = self->QueryOwnInterface(iid, object);
      if (SUCCEEDED(hr)) static_cast<IUnknown*>(*object)->AddRef();
      return hr;
    }
    ULONG AddRef() override { return ++self->count_; }
    ULONG Release() override {
      ULONG left = --self->count_;
      if (left == 0) self->Destroy();
      return left;
    }
  };

  void Destroy() {
    // Held at one while the class lets go, so a release inside FinalRelease
    // cannot destroy twice.
    count_ = 1;
    release_();
    ServerModule* module = module_;
    delete this;
    module->Unlock();
  }

  std::atomic<ULONG> count_{0};
  IUnknown* outer_ = nullptr;
  Inner inner_;
  ServerModule* module_ = nullptr;
  std::function<void()> release_;
};

// The IUnknown methods of a class of a server, which go to its controlling
// unknown; written once in the class, after its interfaces.
#define PLATFORM_COM_SERVER_UNKNOWN()                                                                   \
  HRESULT QueryInterface(REFIID iid, void** object) override { return OuterQueryInterface(iid, object); } \
  ULONG AddRef() override { return OuterAddRef(); }                                                      \
  ULONG Release() override { return OuterRelease(); }

// Gives a class of a server its own interfaces' lookup over ServerObjectBase.
template <typename T>
class ServerObject : public ServerObjectBase {
 protected:
  HRESULT QueryOwnInterface(REFIID iid, void** object) override { return static_cast<T*>(this)->QueryOwn(iid, object); }
};

// The class factory rules: a null out pointer E_POINTER; the out pointer
// cleared; an outer unknown for a class that refuses aggregation, or with
// any interface but IUnknown, CLASS_E_NOAGGREGATION; no memory
// E_OUTOFMEMORY; the construction step with the count held at one (its
// failure destroys the object and is answered); then the interface asked for.
// Every live object holds a module lock.
template <typename T>
HRESULT CreateServerObject(ServerModule& module, IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && (!T::kAggregatable || !(iid == IID_IUnknown))) return CLASS_E_NOAGGREGATION;
  T* p = new (std::nothrow) T();
  if (p == nullptr) return E_OUTOFMEMORY;
  ServerObjectBase* base = p;
  base->inner_.self = base;
  base->outer_ = outer;
  base->module_ = &module;
  base->release_ = [p] { p->FinalRelease(); };
  module.Lock();
  base->count_ = 1;
  HRESULT hr = p->FinalConstruct();
  if (SUCCEEDED(hr)) hr = base->inner_.QueryInterface(iid, object);
  base->inner_.Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// IDispatch of a dual interface served from the module's type library.
template <typename Interface>
class DualDispatch : public Interface {
 public:
  DualDispatch(ServerModule& module, const IID& iid) : module_(module), iid_(iid) {}
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return module_.GetTypeInfo(iid_, info);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ComPtr<ITypeInfo> info;
    HRESULT hr = module_.GetTypeInfo(iid_, info.Put());
    if (FAILED(hr)) return hr;
    return info->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argument_error) override {
    ComPtr<ITypeInfo> info;
    HRESULT hr = module_.GetTypeInfo(iid_, info.Put());
    if (FAILED(hr)) return hr;
    return info->Invoke(static_cast<Interface*>(this), id, flags, params, result, exception, argument_error);
  }

 private:
  ServerModule& module_;
  IID iid_;
};

}  // namespace platform::com
