// SurrogateProbe.dll: an in-process server on the server module, with the
// two classes of surrogate_probe.h, for the tests of the surrogate and of
// calls between processes.
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/com/server_module.h"
#include "platform/com/surrogate_probe.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/modules/system_modules.h"

// Builds a small COM server whose two class ids are both made from one implementation, Thing. The
// COM entry points hand their requests to a single ServerModule, which holds the class table, and
// DllMain gives that module its instance handle when the library is loaded. Thing's methods are
// short calls with predictable results, so that a caller can tell how values, arrays, interfaces
// and failures crossed a process boundary. A shared counter, changed by Thing's constructor and
// destructor, tells how many objects are alive.
__asm__(".section .rsrc,\"\",@progbits\n.incbin \"" SURROGATE_PROBE_RES "\"\n.previous\n");

namespace {

using namespace platform::com;
using namespace platform::com::probe;

// Atomic because objects can be made and released on several threads at once; objects of both
// class ids count together.
std::atomic<LONG> g_objects{0};

// Declared ahead because Thing's constructor needs the module, while the module's class table
// needs Thing.
ServerModule& TheModule();

class Thing final : public ServerObject<Thing>, public DualDispatch<IRemoteThing> {
 public:
  static constexpr bool kAggregatable = true;
  Thing() : DualDispatch(TheModule(), kIidRemoteThing) { ++g_objects; }
  ~Thing() override { --g_objects; }
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object) {
    // IRemoteThing derives from IDispatch, so one pointer answers for both ids.
    if (iid == kIidRemoteThing || iid == IID_IDispatch) {
      *object = static_cast<IRemoteThing*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT Echo(BSTR text, BSTR* copy) override {
    if (copy == nullptr) return E_POINTER;
    // Works by length, so embedded zeros survive: the three characters a, zero, b become five.
    // SysStringLen gives 0 for a null text, which becomes "[]".
    const std::u16string made = u"[" + std::u16string(text == nullptr ? u"" : text, SysStringLen(text)) + u"]";
    *copy = SysAllocStringLen(made.data(), static_cast<UINT>(made.size()));
    return S_OK;
  }
  HRESULT Where(ULONG* process, ULONGLONG* thread) override {
    *process = GetCurrentProcessId();
    *thread = GetCurrentThreadId();
    return S_OK;
  }
  HRESULT Answer(LONG code) override { return static_cast<HRESULT>(code); }
  HRESULT Names(LONG count, SAFEARRAY** names, SAFEARRAY** lengths) override {
    if (count < 0) return E_INVALIDARG;
    *names = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
    *lengths = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(count));
    for (LONG i = 0; i < count; ++i) {
      const std::u16string text = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
      BSTR name = SysAllocString(text.c_str());
      // The array stores its own copy of the text, so the local one is freed right after.
      SafeArrayPutElement(*names, &i, name);
      SysFreeString(name);
      LONG length = static_cast<LONG>(text.size());
      SafeArrayPutElement(*lengths, &i, &length);
    }
    return S_OK;
  }
  HRESULT Sum(SAFEARRAY* values, LONG* total) override {
    if (values == nullptr) return E_POINTER;
    LONG low = 0;
    // With an upper bound below the lower one the loop runs no rounds. For bounds 5 to 7 holding
    // 50, 60 and 70 the total is 5000 + 180 = 5180.
    LONG high = -1;
    SafeArrayGetLBound(values, 1, &low);
    SafeArrayGetUBound(values, 1, &high);
    *total = low * 1000;
    for (LONG i = low; i <= high; ++i) {
      LONG v = 0;
      SafeArrayGetElement(values, &i, &v);
      *total += v;
    }
    return S_OK;
  }
  HRESULT GetLevel(LONG* level) override {
    *level = kLevelHigh;
    return S_OK;
  }
  HRESULT Child(IRemoteThing** child) override {
    return CreateServerObject<Thing>(TheModule(), nullptr, kIidRemoteThing, reinterpret_cast<void**>(child));
  }
  HRESULT Twice(IRemoteThing* other, LONG a, LONG* result) override {
    if (other == nullptr) return E_POINTER;
    return other->Add(a, a, result);
  }
  HRESULT Swap(VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    if (value->vt == VT_BSTR) {
      // Taken before VariantClear, which frees the text.
      const LONG length = static_cast<LONG>(SysStringLen(value->bstrVal));
      VariantClear(value);
      value->vt = VT_I4;
      value->lVal = length;
      return S_OK;
    }
    if (value->vt == VT_I4) {
      const std::string digits = std::to_string(value->lVal);
      const std::u16string text(digits.begin(), digits.end());
      // A VT_I4 owns no memory, so it is overwritten without being cleared.
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(text.c_str());
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  HRESULT Objects(LONG* count) override {
    *count = g_objects;
    return S_OK;
  }
  // Ends the process at once, without destructors or exit handlers, so the call never returns an
  // answer.
  HRESULT Vanish() override { std::_Exit(3); }
};

// Both ids make the same Thing, so a difference in their threading comes from registration, not
// from the code here.
constexpr std::array<ServerClass, 2> kClasses = {{
    {&kClsidRemoteThing, 102, &CreateServerObject<Thing>},
    {&kClsidApartmentThing, 103, &CreateServerObject<Thing>},
}};

ServerModule& TheModule() {
  // Built on first use, whichever caller comes first.
  static ServerModule module(kLibId, kAppId, 101, kClasses);
  return module;
}

}  // namespace

#define PROBE_EXPORT __attribute__((visibility("default")))

extern "C" {

PROBE_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) TheModule().SetInstance(instance);
  return TRUE;
}
PROBE_EXPORT HRESULT DllCanUnloadNow() { return TheModule().DllCanUnloadNow(); }
PROBE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return TheModule().DllGetClassObject(clsid, iid, object);
}
PROBE_EXPORT HRESULT DllRegisterServer() { return TheModule().RegisterServer(); }
PROBE_EXPORT HRESULT DllUnregisterServer() { return TheModule().UnregisterServer(); }
PROBE_EXPORT LONG ProbeObjects() { return g_objects; }

}
