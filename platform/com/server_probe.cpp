// An in-process server of ours for the class-creation tests, built as
// "ServerProbe.dll": one class whose objects count themselves and note the
// thread that made them, a class
// factory that takes an outer unknown only for IUnknown, and the two exports
// COM looks for.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/com/activation.h"

namespace {

constexpr CLSID kProbeClass = {0x9E2C41B7, 0x5A08, 0x4D63, {0x8F, 0x14, 0x6B, 0x3A, 0xC9, 0x02, 0xE7, 0x5D}};
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};
// The thread that made the last object, as the host's thread ids hash.
std::atomic<std::size_t> g_creator{0};

class ProbeObject final : public platform::com::ComObject<IUnknown> {
 public:
  ProbeObject() : ComObject(IID_IUnknown) {
    ++g_objects;
    g_creator = std::hash<std::thread::id>()(std::this_thread::get_id());
  }
  ~ProbeObject() override { --g_objects; }
};

class ProbeFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives as long as the library.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* o = new ProbeObject;
    HRESULT hr = o->QueryInterface(iid, object);
    o->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

ProbeFactory g_factory;

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == kProbeClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

int ProbeObjects() { return g_objects; }

std::size_t ProbeCreatorThread() { return g_creator; }

}
