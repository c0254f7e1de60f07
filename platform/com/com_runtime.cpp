// Per-thread COM state, the recorded security calls and the class table.
#include "platform/com/com_fault.h"
#include "platform/com/com_runtime.h"

#include <map>
#include <mutex>

#include "platform/base/fault.h"
#include "platform/com/apartment.h"
#include "platform/com/marshal.h"
#include "platform/com/wbem.h"
#include "platform/win32/kernel/host_error.h"

namespace platform::com {
namespace {

struct ThreadState {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadState t_com;

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct Runtime {
  std::mutex mutex;
  bool security_set = false;
  SecurityRecord security;
  std::vector<ProxyBlanketRecord> blankets;
  std::map<GUID, ClassFactory, GuidLess> classes;
};

Runtime& TheRuntime() {
  static auto* runtime = [] {
    auto* r = new Runtime;
    r->classes[CLSID_WbemLocator] = &CreateWbemLocator;
    r->classes[CLSID_StdGlobalInterfaceTable] = &CreateGlobalInterfaceTable;
    return r;
  }();
  return *runtime;
}

}  // namespace

ClassFactory InProcessClass(REFCLSID clsid) {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(clsid);
  return it == r.classes.end() ? nullptr : it->second;
}

void RegisterInProcessClass(REFCLSID clsid, ClassFactory factory) {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  r.classes[clsid] = factory;
}

bool SecuritySetForTesting(SecurityRecord* record) {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  if (record != nullptr) *record = r.security;
  return r.security_set;
}

std::vector<ProxyBlanketRecord> ProxyBlanketsForTesting() {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  return r.blankets;
}

int ThreadInitCountForTesting() { return t_com.count; }

bool IsThreadInitialized() { return t_com.count > 0; }

void ResetComForTesting() {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  r.security_set = false;
  r.security = {};
  r.blankets.clear();
}

}  // namespace platform::com

using namespace platform::com;

HRESULT CoInitializeEx(LPVOID, DWORD co_init) {
  if (HRESULT hr = Faulted("CoInitializeEx"); FAILED(hr)) return hr;
  DWORD model = co_init & COINIT_APARTMENTTHREADED;
  if (t_com.count > 0 && t_com.model != model) return RPC_E_CHANGED_MODE;
  t_com.model = model;
  if (t_com.count++ > 0) return S_FALSE;
  EnterApartment(model == COINIT_APARTMENTTHREADED);
  return S_OK;
}

HRESULT OleInitialize(LPVOID reserved) {
  if (HRESULT hr = Faulted("OleInitialize"); FAILED(hr)) return hr;
  HRESULT hr = CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) platform::LayerLog("OleInitialize: COM apartment entered; OLE's own services are not served");
  return hr;
}

void OleUninitialize() { CoUninitialize(); }

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_com.count > 0 && --t_com.count == 0) LeaveApartment();
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD authn_level, DWORD imp_level, void*,
                             DWORD capabilities, void*) {
  if (HRESULT hr = Faulted("CoInitializeSecurity"); FAILED(hr)) return hr;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  if (r.security_set) return RPC_E_TOO_LATE;
  r.security_set = true;
  r.security = SecurityRecord{authn_level, imp_level, capabilities};
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD authz_service, WCHAR*, DWORD authn_level,
                          DWORD imp_level, void* auth_info, DWORD capabilities) {
  if (HRESULT hr = Faulted("CoSetProxyBlanket"); FAILED(hr)) return hr;
  if (proxy == nullptr) return E_INVALIDARG;
  ProxyBlanketRecord record;
  record.proxy = proxy;
  record.authn_service = authn_service;
  record.authz_service = authz_service;
  record.authn_level = authn_level;
  record.imp_level = imp_level;
  record.capabilities = capabilities;
  if (auth_info != nullptr) {
    const auto* identity = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(auth_info);
    record.has_identity = true;
    if (identity->User != nullptr) record.user.assign(identity->User, identity->UserLength);
    record.had_password = identity->Password != nullptr;
  }
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  r.blankets.push_back(std::move(record));
  return S_OK;
}
