// Class objects from the process's class table or from libraries named by
// the registry's InprocServer32 keys, and the libraries kept loaded for them.
#include "platform/com/activation.h"

#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/com/apartment.h"
#include "platform/com/com_fault.h"
#include "platform/com/com_runtime.h"
#include "platform/com/hresult.h"
#include "platform/com/registry_tree.h"
#include "platform/com/surrogate.h"
#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/registry/registry.h"

namespace platform::com {
namespace {

struct ClsidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct Server {
  std::u16string path;
  HMODULE module = nullptr;
  DllGetClassObjectFunction get_class_object = nullptr;
  DllCanUnloadNowFunction can_unload_now = nullptr;
};

struct Servers {
  std::mutex mutex;
  std::vector<Server> loaded;
  std::map<GUID, std::u16string, ClsidLess> models;
};

Servers& TheServers() {
  static auto* servers = new Servers;
  return *servers;
}

std::u16string ClsidKey(const GUID& g) { return u"CLSID\\" + BracedGuid(g); }

// Wraps a creator of the class table as a class object.
class TableClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit TableClassFactory(ClassFactory creator) : ComObject(IID_IClassFactory), creator_(creator) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return creator_(iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ClassFactory creator_;
};

HRESULT FromLibrary(REFCLSID clsid, REFIID iid, void** object) {
  const std::u16string key = ClsidKey(clsid) + u"\\InprocServer32";
  std::optional<std::u16string> path = ReadRegistryText(HKEY_CLASSES_ROOT, key, nullptr);
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  const std::u16string model = ReadRegistryText(HKEY_CLASSES_ROOT, key, u"ThreadingModel").value_or(u"");
  DllGetClassObjectFunction get = nullptr;
  Servers& s = TheServers();
  {
    std::lock_guard lock(s.mutex);
    s.models[clsid] = model;
    for (const Server& server : s.loaded) {
      if (EqualsNoCase(server.path, *path)) get = server.get_class_object;
    }
  }
  if (get == nullptr) {
    // Loaded outside the lock: the library's start-up may create objects.
    HMODULE module = LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    Server server;
    server.path = *path;
    server.module = module;
    server.get_class_object = ExportAs<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    server.can_unload_now = ExportAs<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    if (server.get_class_object == nullptr) {
      FreeLibrary(module);
      return CO_E_ERRORINDLL;
    }
    get = server.get_class_object;
    bool already = false;
    {
      std::lock_guard lock(s.mutex);
      for (const Server& other : s.loaded) already = already || other.module == module;
      if (!already) s.loaded.push_back(server);
    }
    // Another thread kept the same library meanwhile: one load is enough.
    if (already) FreeLibrary(module);
  }
  return get(clsid, iid, object);
}

}  // namespace

bool RegisteredThreadingModel(REFCLSID clsid, std::u16string* model) {
  Servers& s = TheServers();
  std::lock_guard lock(s.mutex);
  auto it = s.models.find(clsid);
  if (it == s.models.end()) return false;
  *model = it->second;
  return true;
}

int LoadedServerCountForTesting() {
  Servers& s = TheServers();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.loaded.size());
}

}  // namespace platform::com

using namespace platform::com;

namespace {

constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// The class object from this process's class table or library;
// REGDB_E_CLASSNOTREG when neither serves the class.
HRESULT InProcessClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (ClassFactory creator = InProcessClass(clsid)) {
    auto* factory = new TableClassFactory(creator);
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }
  return FromLibrary(clsid, iid, object);
}

}  // namespace

// Contexts are tried from the nearest: in process, then a local server (the
// AppID's surrogate); one the class is not registered for is passed over.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD class_context, COSERVERINFO* server, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (HRESULT hr = Faulted("CoGetClassObject"); FAILED(hr)) return hr;
  if (!IsThreadInitialized()) return CO_E_NOTINITIALIZED;
  // Another machine is not reached.
  if (server != nullptr) return REGDB_E_CLASSNOTREG;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if ((class_context & kInProcess) != 0) hr = InProcessClassObject(clsid, iid, object);
  if (hr == REGDB_E_CLASSNOTREG && (class_context & CLSCTX_LOCAL_SERVER) != 0) {
    hr = ClassObjectInSurrogate(clsid, iid, object);
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD class_context, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (HRESULT hr = Faulted("CoCreateInstance"); FAILED(hr)) return hr;
  // An aggregating caller may ask for nothing but the inner unknown.
  if (outer != nullptr && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  if (!IsThreadInitialized()) return CO_E_NOTINITIALIZED;
  ComPtr<IClassFactory> factory;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if ((class_context & kInProcess) != 0) hr = InProcessClassObject(clsid, IID_IClassFactory, factory.PutVoid());
  if (hr == REGDB_E_CLASSNOTREG && (class_context & CLSCTX_LOCAL_SERVER) != 0) {
    // An object of another process cannot be part of an aggregate here.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateInSurrogate(clsid, iid, object);
  }
  if (FAILED(hr)) return hr;
  // The object is made in the apartment its threading model asks for; a
  // caller elsewhere gets a proxy.
  std::u16string model = u"Both";
  RegisteredThreadingModel(clsid, &model);
  std::shared_ptr<Apartment> here = CurrentApartment();
  std::shared_ptr<Apartment> home = ApartmentForModel(here, model);
  if (home == here || (!here && home == MultithreadedApartment())) return factory->CreateInstance(outer, iid, object);
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  IUnknown* made = nullptr;
  HRESULT run = RunInApartment(home, [&] {
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made));
  });
  if (FAILED(run)) return run;
  if (FAILED(hr)) return hr;
  hr = InterfaceForCaller(home, made, iid, object);
  RunInApartment(home, [made] { made->Release(); });
  return hr;
}

void CoFreeUnusedLibraries() {
  Servers& s = TheServers();
  std::vector<HMODULE> unload;
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.loaded.begin(); it != s.loaded.end();) {
      if (it->can_unload_now != nullptr && it->can_unload_now() == S_OK) {
        unload.push_back(it->module);
        it = s.loaded.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HMODULE m : unload) FreeLibrary(m);
}
