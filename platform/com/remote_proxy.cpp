// Proxies of objects in other processes: one manager per object (its
// identity, its interfaces' proxies and the references it holds at the
// exporter), and the calls each proxy makes over the RPC run-time.
#include <ffi.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/remote.h"
#include "platform/win32/network/rpc.h"

namespace platform::com::remote {
namespace {

// Makes objects of other processes callable through local vtables. Import finds or creates the
// Manager for an endpoint and OID, credits it with the references that travelled, and hands out
// its Identity or one of its InterfaceProxy objects. A call on a proxy packs its arguments, goes
// through Call, Transact and SendReceive, and unpacks the reply into the caller's storage. The
// local pointers of one object share the manager's count; when it reaches zero, DestroyManager
// returns the remote references and frees the proxies with the manager. No mutex here is held
// across a remote call.
struct Manager;

struct InterfaceProxy;

// The user data of one libffi closure: it tells Forward which proxy and which vtable slot were
// called. It lives on the heap because the closure keeps its raw address.
struct ClosureSlot {
  InterfaceProxy* owner = nullptr;
  int slot = 0;
  // libffi gives two addresses for a closure: this one is for preparing and freeing it, while
  // `code` is the one to execute and goes into the vtable.
  ffi_closure* closure = nullptr;
  void* code = nullptr;
};

// The interface pointer handed out is the proxy's address: its first
// member is the vtable pointer, as an object's is.
struct InterfaceProxy {
  void** vtable = nullptr;
  // Storage behind `vtable`. It must not be resized once `vtable` points into it.
  std::vector<void*> entries;
  Manager* owner = nullptr;
  IID iid{};
  GUID ipid{};
  // Also keeps alive the prepared ffi_cif structures that the closures refer to, so it must last
  // as long as they do.
  std::shared_ptr<const InterfaceSpec> spec;
  std::vector<std::unique_ptr<ClosureSlot>> closures;

  ~InterfaceProxy() {
    for (auto& c : closures) {
      if (c->closure != nullptr) ffi_closure_free(c->closure);
    }
  }
};

// The object's IUnknown, the same whichever interface is asked for it.
struct Identity {
  // Must stay the first member, because callers receive the address of the Identity as an IUnknown
  // pointer.
  void** vtable = nullptr;
  Manager* owner = nullptr;
};

struct Manager {
  Identity identity;
  // Local references to the identity and to every proxy together; it starts at 1 for whoever
  // creates the manager.
  std::atomic<ULONG> refs{1};
  std::string endpoint;
  std::uint64_t oid = 0;
  Holder exporter;
  // Guards `proxies` and `remote_refs` while the manager is in use; the final release works
  // without it, as no local reference is left.
  std::mutex mutex;
  std::vector<std::unique_ptr<InterfaceProxy>> proxies;
  std::uint64_t remote_refs = 0;  // held at the exporter, given back at the end
};

using ManagerKey = std::pair<std::string, std::uint64_t>;

// The managers that can be found by endpoint and OID. The map does not own them: an entry goes
// when its manager is destroyed, or is overwritten when a dying manager is replaced.
struct Managers {
  std::mutex mutex;
  std::map<ManagerKey, Manager*> live;
};
Managers& TheManagers() {
  // Never deleted, so proxies released during static destruction still find the map and its mutex.
  static auto* managers = new Managers;
  return *managers;
}

InterfaceProxy* ProxyOf(void* self) { return static_cast<InterfaceProxy*>(self); }

HRESULT QueryManager(Manager* m, REFIID iid, void** out);
ULONG ReleaseManager(Manager* m);

HRESULT IdentityQueryInterface(void* self, REFIID iid, void** out) {
  return QueryManager(static_cast<Identity*>(self)->owner, iid, out);
}
ULONG IdentityAddRef(void* self) { return ++static_cast<Identity*>(self)->owner->refs; }
ULONG IdentityRelease(void* self) { return ReleaseManager(static_cast<Identity*>(self)->owner); }
void* kIdentityVtable[] = {reinterpret_cast<void*>(&IdentityQueryInterface), reinterpret_cast<void*>(&IdentityAddRef),
                           reinterpret_cast<void*>(&IdentityRelease)};

HRESULT ProxyQueryInterface(void* self, REFIID iid, void** out) { return QueryManager(ProxyOf(self)->owner, iid, out); }
ULONG ProxyAddRef(void* self) { return ++ProxyOf(self)->owner->refs; }
ULONG ProxyRelease(void* self) { return ReleaseManager(ProxyOf(self)->owner); }

// The object must be a proxy or an identity of this file, as IsRemoteProxy tells. Whatever does
// not have the identity's first vtable entry is taken for an InterfaceProxy without a further
// check.
Manager* ManagerOf(IUnknown* object) {
  void** vtable = *reinterpret_cast<void***>(object);
  if (vtable[0] == reinterpret_cast<void*>(&IdentityQueryInterface)) return reinterpret_cast<Identity*>(object)->owner;
  return reinterpret_cast<InterfaceProxy*>(object)->owner;
}

// The IID becomes the RPC interface, the slot the procedure number, and the IPID picks the
// interface at the exporter.
HRESULT Call(InterfaceProxy* p, unsigned slot, const Writer& args, std::vector<std::uint8_t>* reply) {
  return Transact(p->owner->endpoint, p->iid, p->ipid, slot, args.bytes(), reply);
}

// Runs once the local count is zero. The manager leaves the map first, under a lock that is
// dropped before the remote calls, so that other threads can go on importing meanwhile.
void DestroyManager(Manager* m) {
  {
    Managers& all = TheManagers();
    std::lock_guard lock(all.mutex);
    auto it = all.live.find({m->endpoint, m->oid});
    // FindManager may already have put a new manager under the same key; that entry must stay.
    if (it != all.live.end() && it->second == m) all.live.erase(it);
  }
  // Given back in steps the exporter takes at once.
  while (m->remote_refs > 0) {
    // At most 1,048,576 references go in one call: 2,500,000 are returned as 1,048,576 twice and
    // then 402,848.
    const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(m->remote_refs, 1u << 20));
    Writer args;
    args.U32(step);
    std::vector<std::uint8_t> reply;
    // With the exporter out of reach the rest is not retried, and the manager is still deleted.
    if (FAILED(Transact(m->endpoint, IID_IRemUnknown, OidTarget(m->oid), kRemRelease, args.bytes(), &reply))) break;
    m->remote_refs -= step;
  }
  delete m;
}

ULONG ReleaseManager(Manager* m) {
  ULONG left = --m->refs;
  if (left == 0) DestroyManager(m);
  return left;
}

// The manager of an object, with one local reference for the caller; a
// manager whose count has reached zero is on its way out and is replaced.
Manager* FindManager(const ObjectReference& ref) {
  Managers& all = TheManagers();
  std::lock_guard lock(all.mutex);
  auto it = all.live.find({ref.endpoint, ref.oid});
  if (it != all.live.end()) {
    // The entry can be read here because DestroyManager removes it under the same lock before
    // deleting. A plain increment could revive a manager whose count is already zero; the exchange
    // adds one only to a nonzero count and reloads `n` whenever it fails.
    ULONG n = it->second->refs.load();
    while (n != 0 && !it->second->refs.compare_exchange_weak(n, n + 1)) {
    }
    if (n != 0) return it->second;
  }
  auto* m = new Manager;
  m->identity.vtable = kIdentityVtable;
  m->identity.owner = m;
  m->endpoint = ref.endpoint;
  m->oid = ref.oid;
  m->exporter = ref.exporter;
  // Overwrites the entry of a manager that is being destroyed, if there is one.
  all.live[{ref.endpoint, ref.oid}] = m;
  return m;
}

// Runs one vtable slot's call as its type library describes it.
void Forward(ffi_cif*, void* ret, void** args, void* user) {
  // libffi passes the address of each argument, with `this` at args[0], so parameter i is found at
  // args[i + 1]. For a by-value parameter that address is the value's slot itself; for a VT_BYREF
  // one it holds the caller's pointer, which `pointer` fetches.
  auto* c = static_cast<ClosureSlot*>(user);
  InterfaceProxy* p = c->owner;
  const MethodSpec& m = p->spec->methods[static_cast<std::size_t>(c->slot)];
  const Holder peer = p->owner->exporter;
  const std::size_t n = m.params.size();
  auto base = [&](std::size_t i) { return static_cast<VARTYPE>(m.params[i].vt & ~VT_BYREF); };
  auto pointer = [&](std::size_t i) -> void* {
    return (m.params[i].vt & VT_BYREF) != 0 ? *static_cast<void**>(args[i + 1]) : nullptr;
  };
  Writer request;
  HRESULT hr = S_OK;
  for (std::size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
    const ParamSpec& param = m.params[i];
    if ((param.vt & VT_BYREF) == 0) {
      hr = WriteValue(request, param.vt, param.iid, args[i + 1], peer);
      continue;
    }
    void* at = pointer(i);
    // Each by-reference parameter sends a byte telling whether the caller gave a pointer, and the
    // value follows only for an input. A null pointer thus sends a single 0, and an out-only
    // parameter a single 1.
    request.U8(at != nullptr ? 1 : 0);
    if (at != nullptr && param.in) hr = WriteValue(request, base(i), param.iid, at, peer);
  }
  std::vector<std::uint8_t> reply;
  if (SUCCEEDED(hr)) hr = Call(p, static_cast<unsigned>(c->slot), request, &reply);
  // Marks the out values that were read from the reply, so that the cleanup below can tell them
  // from those never filled.
  std::vector<bool> read(n, false);
  if (SUCCEEDED(hr)) {
    Reader in(reply.data(), reply.size());
    for (std::size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
      void* at = pointer(i);
      // The reply is read in parameter order and holds values only for out parameters with a
      // non-null pointer; skipping others here keeps the reader in step.
      if (!m.params[i].out || at == nullptr) continue;
      // An in-out value is the callee's to replace: the caller's old one goes.
      if (m.params[i].in) FreeValue(base(i), at);
      hr = ReadValue(in, base(i), m.params[i].iid, at);
      read[i] = SUCCEEDED(hr);
    }
  }
  if (FAILED(hr)) {
    // Out values are left empty, as a failing callee leaves them.
    for (std::size_t i = 0; i < n; ++i) {
      void* at = pointer(i);
      // Suppose three out-only values and a failure on the second: the first is freed and emptied,
      // the other two are just emptied. An in-out value that was not read is passed over.
      if (!m.params[i].out || at == nullptr || (m.params[i].in && !read[i])) continue;
      if (read[i]) FreeValue(base(i), at);
      EmptyValue(base(i), at);
    }
  }
  *static_cast<ffi_arg*>(ret) = static_cast<ffi_arg>(static_cast<ffi_sarg>(hr));
}

// IDispatch's methods, carried by hand.

HRESULT RemoteGetTypeInfoCount(void* self, UINT* count) {
  if (count == nullptr) return E_POINTER;
  std::vector<std::uint8_t> reply;
  // The procedure number is the vtable slot; IDispatch's own methods start at 3, after the three
  // of IUnknown.
  HRESULT hr = Call(ProxyOf(self), 3, Writer(), &reply);
  if (FAILED(hr)) return hr;
  Reader in(reply.data(), reply.size());
  std::uint32_t n = 0;
  if (!in.U32(&n)) return kBadStubData;
  *count = n;
  return hr;
}

// The type description is this process's own, loaded from the library the
// object's description names, as registered on this machine.
HRESULT RemoteGetTypeInfo(void* self, UINT index, LCID lcid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  Writer request;
  request.U32(index);
  request.U32(lcid);
  std::vector<std::uint8_t> reply;
  HRESULT hr = Call(ProxyOf(self), 4, request, &reply);
  if (FAILED(hr)) return hr;
  Reader in(reply.data(), reply.size());
  // The reply names the type library by GUID, version and LCID, then the type by its GUID within
  // that library. The fields must be read in this order.
  GUID libid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t library_lcid = 0;
  GUID type{};
  if (!in.Guid(&libid) || !in.U16(&major) || !in.U16(&minor) || !in.U32(&library_lcid) || !in.Guid(&type)) {
    return kBadStubData;
  }
  ComPtr<ITypeLib> lib;
  hr = LoadRegTypeLib(libid, major, minor, library_lcid, lib.Put());
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(type, info);
}

HRESULT RemoteGetIDsOfNames(void* self, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (count > 0 && (names == nullptr || ids == nullptr)) return E_INVALIDARG;
  Writer request;
  request.Guid(iid);
  request.U32(lcid);
  request.U32(count);
  for (UINT i = 0; i < count; ++i) {
    if (names[i] == nullptr) return E_INVALIDARG;
    const std::u16string_view name(names[i]);
    // A name travels as its length and its UTF-16 units, without the terminating zero: "Add" is 3
    // followed by three units.
    request.U32(static_cast<std::uint32_t>(name.size()));
    for (char16_t unit : name) request.U16(unit);
  }
  std::vector<std::uint8_t> reply;
  HRESULT hr = Call(ProxyOf(self), 5, request, &reply);
  // The ids come back with an unknown name's failure too.
  Reader in(reply.data(), reply.size());
  for (UINT i = 0; i < count; ++i) {
    std::uint32_t id = static_cast<std::uint32_t>(DISPID_UNKNOWN);
    in.U32(&id);
    ids[i] = static_cast<DISPID>(id);
  }
  return hr;
}

HRESULT RemoteInvoke(void* self, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* exception, UINT* argument_error) {
  // Checked before anything is packed, since the loops below index both arrays by these counts;
  // named arguments are part of cArgs and cannot outnumber it.
  if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) || params->cNamedArgs > params->cArgs) {
    return E_INVALIDARG;
  }
  InterfaceProxy* p = ProxyOf(self);
  const Holder peer = p->owner->exporter;
  Writer request;
  request.U32(static_cast<std::uint32_t>(id));
  request.Guid(iid);
  request.U32(lcid);
  request.U16(flags);
  request.U32(params->cArgs);
  for (UINT i = 0; i < params->cArgs; ++i) {
    HRESULT hr = WriteArgument(request, params->rgvarg[i], peer);
    if (FAILED(hr)) {
      if (argument_error != nullptr) *argument_error = params->cArgs - 1 - i;
      return hr;
    }
  }
  request.U32(params->cNamedArgs);
  for (UINT i = 0; i < params->cNamedArgs; ++i) request.U32(static_cast<std::uint32_t>(params->rgdispidNamedArgs[i]));
  // Three flags tell the other side which of the optional outputs the caller wants; the same three
  // null checks decide below what is read from the reply.
  request.U8(result != nullptr ? 1 : 0);
  request.U8(exception != nullptr ? 1 : 0);
  request.U8(argument_error != nullptr ? 1 : 0);
  std::vector<std::uint8_t> reply;
  HRESULT hr = Call(p, 6, request, &reply);
  // A failed transport brings nothing back; a failed call its answers.
  if (reply.empty()) return hr;
  Reader in(reply.data(), reply.size());
  HRESULT read = S_OK;
  // By-reference arguments are read only after a successful call, in rgvarg order. Result,
  // exception and argument position follow in that order, and are read for a failed call too when
  // the reply has bytes.
  if (SUCCEEDED(hr)) {
    for (UINT i = 0; i < params->cArgs && SUCCEEDED(read); ++i) {
      VARIANT& arg = params->rgvarg[i];
      if ((arg.vt & VT_BYREF) == 0 || arg.byref == nullptr) continue;
      const auto base = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
      // The caller's old value is released first, because ReadValue stores a new one in the same
      // place.
      FreeValue(base, arg.byref);
      read = ReadValue(in, base, base == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, arg.byref);
    }
  }
  if (result != nullptr && SUCCEEDED(read)) read = ReadValue(in, VT_VARIANT, IID_IUnknown, result);
  if (exception != nullptr && SUCCEEDED(read)) {
    *exception = EXCEPINFO{};
    std::uint32_t context = 0;
    std::uint32_t scode = 0;
    bool ok = in.U16(&exception->wCode);
    for (BSTR* text : {&exception->bstrSource, &exception->bstrDescription, &exception->bstrHelpFile}) {
      // Once one read fails, `ok` stops the later ones, so nothing is read from a wrong position.
      ok = ok && SUCCEEDED(ReadValue(in, VT_BSTR, IID_IUnknown, text));
    }
    ok = ok && in.U32(&context) && in.U32(&scode);
    exception->dwHelpContext = context;
    exception->scode = static_cast<HRESULT>(scode);
    if (!ok) read = kBadStubData;
  }
  if (argument_error != nullptr && SUCCEEDED(read)) {
    std::uint32_t position = 0;
    if (!in.U32(&position)) read = kBadStubData;
    *argument_error = position;
  }
  // An unreadable reply outranks the call's own result; otherwise that result, success codes
  // included, is returned as it came.
  return FAILED(read) ? read : hr;
}

void* kDispatchEntries[] = {reinterpret_cast<void*>(&RemoteGetTypeInfoCount), reinterpret_cast<void*>(&RemoteGetTypeInfo),
                            reinterpret_cast<void*>(&RemoteGetIDsOfNames), reinterpret_cast<void*>(&RemoteInvoke)};

// IClassFactory's methods. An object in another process cannot be part of
// an aggregate here.

HRESULT RemoteCreateInstance(void* self, IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  Writer request;
  request.Guid(iid);
  std::vector<std::uint8_t> reply;
  HRESULT hr = Call(ProxyOf(self), 3, request, &reply);
  if (FAILED(hr)) return hr;
  Reader in(reply.data(), reply.size());
  ObjectReference ref;
  if (!ReadReference(in, &ref)) return kBadStubData;
  // The new object arrives as a reference whose counts Import adopts, so nothing has to be given
  // back here on success.
  return Import(ref, iid, out);
}

HRESULT RemoteLockServer(void* self, BOOL lock) {
  Writer request;
  request.U32(lock ? 1 : 0);
  std::vector<std::uint8_t> reply;
  return Call(ProxyOf(self), 4, request, &reply);
}

// Builds the vtable: IUnknown's three slots are local, the slots of IClassFactory or IDispatch go
// to the handwritten functions, and each remaining slot gets its own closure leading to Forward.
// Returns null when a closure cannot be made; the proxy's destructor then frees those already
// stored.
std::unique_ptr<InterfaceProxy> MakeInterfaceProxy(Manager* m, REFIID iid, const GUID& ipid,
                                                   std::shared_ptr<const InterfaceSpec> spec) {
  auto p = std::make_unique<InterfaceProxy>();
  p->owner = m;
  p->iid = iid;
  p->ipid = ipid;
  // Sized once for every slot, so the later assignments never move the table.
  p->entries.assign(static_cast<std::size_t>(spec->slots), nullptr);
  p->entries[0] = reinterpret_cast<void*>(&ProxyQueryInterface);
  p->entries[1] = reinterpret_cast<void*>(&ProxyAddRef);
  p->entries[2] = reinterpret_cast<void*>(&ProxyRelease);
  int first = 3;
  if (spec->class_factory) {
    p->entries[3] = reinterpret_cast<void*>(&RemoteCreateInstance);
    p->entries[4] = reinterpret_cast<void*>(&RemoteLockServer);
    first = 5;
  } else if (spec->dispatch_based) {
    for (int i = 0; i < 4; ++i) p->entries[static_cast<std::size_t>(3 + i)] = kDispatchEntries[i];
    first = 7;
  }
  for (int slot = first; slot < spec->slots; ++slot) {
    const MethodSpec& method = spec->methods[static_cast<std::size_t>(slot)];
    auto c = std::make_unique<ClosureSlot>();
    // A raw pointer is enough: the proxy owns the closure slots and stays at this heap address
    // when its unique_ptr is moved into the manager.
    c->owner = p.get();
    c->slot = slot;
    c->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &c->code));
    if (c->closure == nullptr) return nullptr;
    auto* cif = reinterpret_cast<ffi_cif*>(method.cif.get());
    if (ffi_prep_closure_loc(c->closure, cif, &Forward, c.get(), c->code) != FFI_OK) {
      // This closure is not yet in `closures`, so the destructor would miss it.
      ffi_closure_free(c->closure);
      return nullptr;
    }
    p->entries[static_cast<std::size_t>(slot)] = c->code;
    p->closures.push_back(std::move(c));
  }
  p->spec = std::move(spec);
  p->vtable = p->entries.data();
  return p;
}

// The manager's proxy for an interface whose IPID is known, made if need be;
// null when no proxy can be made.
InterfaceProxy* ProxyLocked(Manager* m, REFIID iid, const GUID& ipid, const std::shared_ptr<const InterfaceSpec>& spec) {
  // The caller must hold the manager's mutex. A proxy already there for the IID is reused, and the
  // IPID passed in is then left unused.
  for (auto& p : m->proxies) {
    if (p->iid == iid) return p.get();
  }
  std::unique_ptr<InterfaceProxy> made = MakeInterfaceProxy(m, iid, ipid, spec);
  if (!made) return nullptr;
  m->proxies.push_back(std::move(made));
  return m->proxies.back().get();
}

// The IPID of an interface of the object, asked of the exporter; one more
// reference comes with it.
HRESULT RemoteQueryInterface(Manager* m, REFIID iid, GUID* ipid) {
  Writer request;
  request.Guid(iid);
  std::vector<std::uint8_t> reply;
  HRESULT hr = Transact(m->endpoint, IID_IRemUnknown, OidTarget(m->oid), kRemQueryInterface, request.bytes(), &reply);
  if (FAILED(hr)) return hr;
  Reader in(reply.data(), reply.size());
  if (!in.Guid(ipid)) return kBadStubData;
  // Locked only after the call has returned. While it waits, the thread may take incoming calls
  // that use the same manager, and they need this mutex.
  std::lock_guard lock(m->mutex);
  m->remote_refs += 1;
  return S_OK;
}

HRESULT QueryManager(Manager* m, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Answered without asking the exporter and always with the same address, which is what COM
  // compares to tell whether two pointers mean the same object.
  if (iid == IID_IUnknown) {
    ++m->refs;
    *out = &m->identity;
    return S_OK;
  }
  {
    std::lock_guard lock(m->mutex);
    for (auto& p : m->proxies) {
      if (p->iid == iid) {
        ++m->refs;
        *out = p.get();
        return S_OK;
      }
    }
  }
  std::shared_ptr<const InterfaceSpec> spec;
  // Looked up before the remote call, so an interface that cannot be described costs no round trip
  // and no remote reference.
  if (FAILED(GetInterfaceSpec(iid, &spec))) return E_NOINTERFACE;
  GUID ipid{};
  HRESULT hr = RemoteQueryInterface(m, iid, &ipid);
  if (FAILED(hr)) return hr;
  // The lock was free during the remote call, so another thread may have added the same proxy;
  // ProxyLocked searches again and returns that one. The reference just gained is counted in
  // either case.
  std::lock_guard lock(m->mutex);
  InterfaceProxy* p = ProxyLocked(m, iid, ipid, spec);
  if (p == nullptr) return E_OUTOFMEMORY;
  ++m->refs;
  *out = p;
  return S_OK;
}

RPC_STATUS SendReceive(const std::string& endpoint, REFIID iid, unsigned procedure, const std::vector<std::uint8_t>& body,
                       std::vector<std::uint8_t>* answer) {
  // For an endpoint named "ep1" the binding string is "ncalrpc:[ep1]", the local RPC transport.
  std::string binding_text = "ncalrpc:[" + endpoint + "]";
  RPC_BINDING_HANDLE binding = nullptr;
  RPC_STATUS status = RpcBindingFromStringBindingA(reinterpret_cast<RPC_CSTR>(binding_text.data()), &binding);
  if (status != RPC_S_OK) return status;
  RPC_CLIENT_INTERFACE client{};
  client.Length = sizeof client;
  client.InterfaceId.SyntaxGUID = iid;
  RPC_MESSAGE message{};
  message.Handle = binding;
  message.DataRepresentation = NDR_LOCAL_DATA_REPRESENTATION;
  message.ProcNum = procedure;
  message.RpcInterfaceInformation = &client;
  message.BufferLength = static_cast<unsigned int>(body.size());
  // Provides a request buffer of BufferLength bytes. After a successful send, Buffer and
  // BufferLength describe the reply instead, so it is copied out before the buffer is freed.
  status = I_RpcGetBuffer(&message);
  if (status == RPC_S_OK) {
    if (!body.empty()) std::memcpy(message.Buffer, body.data(), body.size());
    status = I_RpcSendReceive(&message);
    if (status == RPC_S_OK) {
      const auto* bytes = static_cast<const std::uint8_t*>(message.Buffer);
      answer->assign(bytes, bytes + message.BufferLength);
    }
    I_RpcFreeBuffer(&message);
  }
  RpcBindingFree(&binding);
  return status;
}

}  // namespace

bool IsRemoteProxy(IUnknown* object) {
  if (object == nullptr) return false;
  // A COM pointer leads to its vtable, and slot 0 is QueryInterface. Proxies and identities each
  // have one function there, so its address marks them without a call on the object.
  void* first = (*reinterpret_cast<void***>(object))[0];
  return first == reinterpret_cast<void*>(&ProxyQueryInterface) ||
         first == reinterpret_cast<void*>(&IdentityQueryInterface);
}

HRESULT Transact(const std::string& endpoint, REFIID iid, const GUID& target, unsigned procedure,
                 const std::vector<std::uint8_t>& arguments, std::vector<std::uint8_t>* reply) {
  // Cleared first, so after a transport failure the reply is empty; RemoteInvoke relies on that.
  reply->clear();
  Writer body;
  body.Guid(target);
  const Holder self = ThisProcess();
  body.U32(self.pid);
  body.U64(self.start);
  body.Raw(arguments.data(), arguments.size());
  RPC_STATUS status = RPC_S_OK;
  std::vector<std::uint8_t> answer;
  // A caller in a single-threaded apartment goes on taking calls into it
  // meanwhile: those the other process makes back into it among them.
  RunOutsideApartment([&] { status = SendReceive(endpoint, iid, procedure, body.bytes(), &answer); });
  if (status != RPC_S_OK) {
    // A negative status is passed on as the HRESULT it already is, a positive one is converted:
    // 1722 (0x6BA) becomes 0x800706BA.
    return status < 0 ? static_cast<HRESULT>(status) : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
  }
  Reader in(answer.data(), answer.size());
  std::uint32_t hr = 0;
  if (!in.U32(&hr)) return kBadStubData;
  // The first four bytes are the HRESULT. The rest is handed over even if that is a failure,
  // because GetIDsOfNames and Invoke read answers from failed calls.
  reply->assign(answer.begin() + 4, answer.end());
  return static_cast<HRESULT>(hr);
}

HRESULT Import(const ObjectReference& ref, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  HRESULT hr = S_OK;
  if (ImportLocal(ref, iid, out, &hr)) return hr;
  Manager* m = FindManager(ref);
  std::shared_ptr<const InterfaceSpec> spec;
  // IUnknown needs no interface proxy, as the identity stands for it. Without a description the
  // IPID is not kept, but the references below are counted all the same.
  const bool described = !(ref.iid == IID_IUnknown) && SUCCEEDED(GetInterfaceSpec(ref.iid, &spec));
  {
    std::lock_guard lock(m->mutex);
    // Counted before the query: if that fails and no one else uses the manager, the ReleaseManager
    // below destroys it and so gives the references back.
    m->remote_refs += ref.refs;
    if (described) ProxyLocked(m, ref.iid, ref.ipid, spec);
  }
  hr = QueryManager(m, iid, out);
  // Drops the reference FindManager took for this function; a successful query has added one for
  // the caller.
  ReleaseManager(m);
  return hr;
}

HRESULT ReferenceThroughProxy(IUnknown* proxy, REFIID iid, const Holder& holder, ObjectReference* ref) {
  Manager* m = ManagerOf(proxy);
  GUID ipid{};
  bool known = false;
  {
    std::lock_guard lock(m->mutex);
    for (auto& p : m->proxies) {
      if (p->iid == iid) {
        ipid = p->ipid;
        known = true;
      }
    }
  }
  if (!known) {
    // Leaves one more reference with this process's manager, returned at its end; it is separate
    // from the one requested below for the new reader.
    HRESULT hr = RemoteQueryInterface(m, iid, &ipid);
    if (FAILED(hr)) return hr;
  }
  // The new reader's reference comes from the exporter itself, held for it.
  Writer request;
  // One reference, booked on `holder` and not on this process. It therefore stays out of this
  // manager's `remote_refs` and matches the `refs` of 1 written below.
  request.U32(1);
  request.U32(holder.pid);
  request.U64(holder.start);
  std::vector<std::uint8_t> reply;
  HRESULT hr = Transact(m->endpoint, IID_IRemUnknown, OidTarget(m->oid), kRemAddRef, request.bytes(), &reply);
  if (FAILED(hr)) return hr;
  ref->iid = iid;
  ref->oid = m->oid;
  ref->ipid = ipid;
  ref->refs = 1;
  ref->exporter = m->exporter;
  ref->endpoint = m->endpoint;
  return S_OK;
}

}  // namespace platform::com::remote
