// The process's object exporter: the objects it has handed to other
// processes, the references each process holds on them, and the stubs that
// run those processes' calls in the objects' apartments.
#include <ffi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/com_runtime.h"
#include "platform/com/remote.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/network/rpc_server.h"
#include "platform/win32/network/rpc_transport.h"
#include "platform/win32/processes/process_table.h"

namespace platform::com::remote {
namespace {

// How often the references of ended processes are looked for.
constexpr auto kReapInterval = std::chrono::milliseconds(500);
// More references than any caller adds at once.
constexpr std::uint32_t kMaxReferenceStep = 1u << 20;
// Checked before the vectors for GetIDsOfNames are made, so a count read from a request cannot ask
// for more than this many entries.
constexpr std::uint32_t kMaxNames = 4096;

// One exported object. It is in the table exactly as long as `total` is above zero, and its
// pointers are released only in `home`, after it has left the table.
struct Exported {
  std::uint64_t oid = 0;
  IUnknown* identity = nullptr;  // one reference
  std::shared_ptr<Apartment> home;
  struct Interface {
    IID iid{};
    // What a caller names to reach this one interface; the oid names the whole object.
    GUID ipid{};
    IUnknown* pointer = nullptr;  // one reference
  };
  std::vector<Interface> interfaces;
  std::map<Holder, std::uint64_t> refs;
  // The sum of all counts in `refs`. Every change to one must change the other under the same
  // lock, since reaching zero here is what removes the object.
  std::uint64_t total = 0;
};

// What a call needs of its target, taken under the lock: the interface
// pointer with one more reference, released in its apartment after the call.
struct Target {
  std::uint64_t oid = 0;
  IID iid{};
  IUnknown* pointer = nullptr;
  std::shared_ptr<Apartment> home;
};

// Uses the first 64 bits of a fresh UUID: "OLE" and 16 hex digits, 19 characters and a terminator,
// which fit in `text`.
std::string NewEndpointName() {
  UUID id{};
  UuidCreate(&id);
  char text[40];
  std::snprintf(text, sizeof text, "OLE%08X%04X%04X", static_cast<unsigned>(id.Data1), id.Data2, id.Data3);
  return text;
}

class Exporter {
 public:
  Exporter() {
    // Made first, so that it is still there when this goes.
    MultithreadedApartment();
  }
  // The reaper must be joined before its std::thread is destroyed, because destroying a joinable
  // thread ends the process.
  ~Exporter() { Stop(); }
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Exports one interface and counts one reference for `holder`. Exporting the same object again
  // finds its entry by COM identity, so it keeps its oid and its first home. Both QueryInterface
  // calls come before the lock, because they run the object's code.
  HRESULT Add(IUnknown* object, REFIID iid, const Holder& holder, ObjectReference* ref) {
    ComPtr<IUnknown> identity;
    HRESULT hr = object->QueryInterface(IID_IUnknown, identity.PutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> pointer;
    hr = object->QueryInterface(iid, pointer.PutVoid());
    if (FAILED(hr)) return hr;
    // A thread in no apartment exports into the multithreaded one.
    std::shared_ptr<Apartment> home = CurrentApartment() ? CurrentApartment() : MultithreadedApartment();
    // Taken after `identity` and `pointer` are declared, so it is destroyed before them: whatever
    // they still hold is released with the mutex free.
    std::lock_guard lock(mutex_);
    hr = StartLocked();
    if (FAILED(hr)) return hr;
    std::shared_ptr<Exported> e;
    if (auto it = by_identity_.find(identity.Get()); it != by_identity_.end()) {
      e = by_oid_.at(it->second);
    } else {
      e = std::make_shared<Exported>();
      e->oid = next_oid_++;
      // The table takes over this reference. While it is held, the object's address cannot be
      // reused, which keeps the raw pointer a valid key in by_identity_.
      e->identity = identity.Detach();
      e->home = home;
      by_identity_[e->identity] = e->oid;
      by_oid_[e->oid] = e;
    }
    ref->ipid = InterfaceLocked(*e, iid, &pointer);
    e->refs[holder] += 1;
    e->total += 1;
    ref->iid = iid;
    ref->oid = e->oid;
    ref->refs = 1;
    ref->exporter = ThisProcess();
    ref->endpoint = endpoint_;
    // What is left in `identity` and `pointer` (references the table did
    // not need) is released here, in the caller's apartment.
    return S_OK;
  }

  // Returns false when the reference is not to this process's running exporter, and the caller
  // must then go through RPC. True means it was handled here, with the outcome in `hr`, which may
  // be a failure.
  bool ImportLocal(const ObjectReference& ref, REFIID iid, void** out, HRESULT* hr) {
    Target target;
    {
      std::lock_guard lock(mutex_);
      // The endpoint name outlives a Stop, so comparing names alone would not show that the server
      // is gone.
      if (server_ == nullptr || ref.endpoint != endpoint_) return false;
      if (!FindLocked(ref.ipid, &target)) {
        *hr = RPC_E_DISCONNECTED;
        return true;
      }
    }
    *hr = InterfaceForCaller(target.home, target.pointer, iid, out);
    // The target's own reference kept the object alive while the caller's interface was made. The
    // carried references are dropped after this whether or not that succeeded.
    Finish(target);
    // The references the reference carried are this process's own again.
    Drop(ref.oid, ThisProcess(), ref.refs);
    return true;
  }

  // Takes up to `count` references of `holder` (then unowned ones) from the
  // object; the object goes when none are left.
  void Drop(std::uint64_t oid, const Holder& holder, std::uint64_t count) {
    std::shared_ptr<Exported> gone;
    bool emptied = false;
    {
      std::lock_guard lock(mutex_);
      auto it = by_oid_.find(oid);
      if (it == by_oid_.end()) return;
      Exported& e = *it->second;
      // Example: the holder has 2, the unowned entry 3, and 4 are dropped. The first pass takes 2
      // and erases the holder's entry, the second takes 2 more, and 1 unowned reference keeps the
      // object. A count beyond both entries is ignored.
      for (const Holder& h : {holder, Holder{}}) {
        auto r = e.refs.find(h);
        if (r == e.refs.end() || count == 0) continue;
        const std::uint64_t taken = std::min(count, r->second);
        r->second -= taken;
        e.total -= taken;
        count -= taken;
        if (r->second == 0) e.refs.erase(r);
      }
      if (e.total == 0) {
        // The entry leaves the table under the lock, but its pointers are released below without
        // it: a final Release runs the object's code, which may call the exporter again, and the
        // mutex is not recursive.
        gone = RemoveLocked(oid);
        emptied = by_oid_.empty();
      }
    }
    Release(gone);
    if (emptied) Emptied();
  }

  // Adds only to an object still in the table. An oid whose last reference is gone cannot be
  // revived and gives RPC_E_DISCONNECTED.
  void AddReferences(std::uint64_t oid, const Holder& holder, std::uint32_t count, HRESULT* hr) {
    std::lock_guard lock(mutex_);
    auto it = by_oid_.find(oid);
    if (it == by_oid_.end()) {
      *hr = RPC_E_DISCONNECTED;
      return;
    }
    it->second->refs[holder] += count;
    it->second->total += count;
    *hr = S_OK;
  }

  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return by_oid_.size();
  }

  // The callback runs without the lock, on whichever thread dropped the last object, so the table
  // may have filled again by then. That thread can be the reaper, which Stop joins, so the
  // callback must not call Stop itself.
  void SetEmptied(std::function<void()> emptied) {
    std::lock_guard lock(mutex_);
    emptied_ = std::move(emptied);
  }

  // Can be called again: the second call finds no server and no joinable thread. `stopping_` is
  // never cleared, so no later export can start the server anew.
  void Stop() {
    std::unique_ptr<rpc::Server> server;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      server = std::move(server_);
    }
    wake_.notify_all();
    // Joined, and the server destroyed, without the mutex: the reaper needs it to see `stopping_`,
    // and calls still running need it to reach the table.
    if (reaper_.joinable()) reaper_.join();
    server.reset();
  }

 private:
  // Starts the server and the reaper at the first export. Like the other methods ending in Locked,
  // it expects the caller to hold `mutex_`.
  HRESULT StartLocked() {
    if (server_ != nullptr) return S_OK;
    if (stopping_) return CO_E_NOTINITIALIZED;
    RPC_STATUS status = RPC_S_OK;
    // Each attempt takes a new name, and after four failures the last status is returned.
    // `endpoint_` then holds a name nobody serves, so `server_` alone tells whether the exporter
    // runs.
    for (int attempt = 0; attempt < 4 && server_ == nullptr; ++attempt) {
      endpoint_ = NewEndpointName();
      server_ = rpc::Server::Start(
          rpc::LocalRpcEndpoint(endpoint_),
          [this](const rpc::Request& call, std::vector<std::uint8_t>* reply) { return Dispatch(call, reply); },
          &status);
    }
    if (server_ == nullptr) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
    reaper_ = std::thread([this] { Reap(); });
    return S_OK;
  }

  // An object has one entry per IID, so a repeated export returns the same ipid. Only a new entry
  // detaches `pointer`; otherwise the reference stays with the caller, who releases it.
  GUID InterfaceLocked(Exported& e, REFIID iid, ComPtr<IUnknown>* pointer) {
    for (const Exported::Interface& i : e.interfaces) {
      if (i.iid == iid) return i.ipid;
    }
    Exported::Interface added;
    added.iid = iid;
    UuidCreate(&added.ipid);
    added.pointer = pointer->Detach();
    e.interfaces.push_back(added);
    by_ipid_[added.ipid] = e.oid;
    return added.ipid;
  }

  // On success the target carries a reference that must be given back by exactly one Finish. On
  // failure the target is untouched and needs none.
  bool FindLocked(const GUID& ipid, Target* target) {
    auto it = by_ipid_.find(ipid);
    if (it == by_ipid_.end()) return false;
    Exported& e = *by_oid_.at(it->second);
    for (const Exported::Interface& i : e.interfaces) {
      if (!(i.ipid == ipid)) continue;
      target->oid = e.oid;
      target->iid = i.iid;
      target->pointer = i.pointer;
      // Taken while the lock is held, so that a Drop on another thread cannot release the last
      // reference between the lookup and the call.
      target->pointer->AddRef();
      target->home = e.home;
      return true;
    }
    return false;
  }

  // The oid must be in the table; the lookup is not checked. All three maps are cleaned together,
  // which is what lets FindLocked use at() on an oid it got from by_ipid_.
  std::shared_ptr<Exported> RemoveLocked(std::uint64_t oid) {
    auto it = by_oid_.find(oid);
    std::shared_ptr<Exported> e = it->second;
    by_oid_.erase(it);
    // Must go before the identity is released: a new object could then get the same address and be
    // taken for this one.
    by_identity_.erase(e->identity);
    for (const Exported::Interface& i : e->interfaces) by_ipid_.erase(i.ipid);
    return e;
  }

  // Gives an object's references back in its own apartment.
  static void Release(const std::shared_ptr<Exported>& e) {
    if (!e) return;
    // The lambda holds its own share of the entry, which is no longer in the table, so the
    // pointers stay valid until it has run.
    RunInApartment(e->home, [e] {
      for (Exported::Interface& i : e->interfaces) i.pointer->Release();
      e->identity->Release();
    });
  }

  static void Finish(const Target& target) {
    IUnknown* pointer = target.pointer;
    RunInApartment(target.home, [pointer] { pointer->Release(); });
  }

  void Emptied() {
    std::function<void()> emptied;
    {
      std::lock_guard lock(mutex_);
      // Copied, so that the callback runs unlocked and may export, drop or replace the callback.
      emptied = emptied_;
    }
    if (emptied) emptied();
  }

  // The references of a process that has ended are given back, as its own
  // releases would have given them.
  void Reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, kReapInterval);
      if (stopping_) break;
      // Holders are copied so that the process queries and the drops run unlocked. One holding
      // several objects is listed several times; the later DropHolder calls then find nothing.
      // Entries with pid 0 have no process to watch.
      std::vector<Holder> holders;
      for (const auto& [oid, e] : by_oid_) {
        for (const auto& [h, n] : e->refs) {
          if (h.pid != 0) holders.push_back(h);
        }
      }
      lock.unlock();
      std::vector<Holder> ended;
      for (const Holder& h : holders) {
        HostProcessStatus status = QueryHostProcess(h.pid);
        // A pid alone is not enough, since the system reuses them. If the holder was pid 40
        // started at 1000 and pid 40 now reports a start of 2000, the holder has ended although
        // the pid is alive.
        if (!status.alive || status.start_time != h.start) ended.push_back(h);
      }
      for (const Holder& h : ended) DropHolder(h);
      // A Stop that signalled while the lock was free is not lost: the loop condition reads
      // `stopping_` again under the lock.
      lock.lock();
    }
  }

  // Collects first and drops afterwards, because Drop takes the mutex itself and may erase from
  // the map being walked.
  void DropHolder(const Holder& holder) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [oid, e] : by_oid_) {
        auto r = e->refs.find(holder);
        if (r != e->refs.end()) held.emplace_back(oid, r->second);
      }
    }
    for (const auto& [oid, n] : held) Drop(oid, holder, n);
  }

  RPC_STATUS Dispatch(const rpc::Request& call, std::vector<std::uint8_t>* reply);
  HRESULT RemUnknown(unsigned procedure, std::uint64_t oid, const Holder& caller, Reader& in, Writer& out);

  // Guards the maps, the server, the endpoint name, the callback and `stopping_`. It is not held
  // across RunInApartment or the callback, as both may lead back into the exporter.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unique_ptr<rpc::Server> server_;
  std::string endpoint_;
  std::thread reaper_;
  // Oids are never reused in a process, so a late release for a removed object finds nothing
  // instead of hitting a newer one.
  std::uint64_t next_oid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Exported>> by_oid_;
  std::map<IUnknown*, std::uint64_t> by_identity_;
  std::map<GUID, std::uint64_t, GuidLess> by_ipid_;
  std::function<void()> emptied_;
};

Exporter& TheExporter() {
  static Exporter exporter;
  return exporter;
}

// Calls of a method the interface's type library describes: the values
// read into holders, the vtable slot called, the out values written back.
HRESULT StubMethod(IUnknown* object, int slot, const MethodSpec& m, Reader& in, Writer& out, const Holder& caller) {
  const std::size_t n = m.params.size();
  // One VARIANT per parameter serves as storage: whole for a VT_VARIANT, otherwise just its 8-byte
  // value field. Out-only parameters are not read from the request, so the method finds them empty
  // or zero.
  std::vector<VARIANT> holders(n);
  std::vector<void*> pointers(n, nullptr);
  // libffi takes the address of each argument's value. Entry 0 is the object pointer itself, so
  // parameter i sits at i + 1.
  std::vector<void*> values(n + 1, nullptr);
  std::vector<bool> held(n, false);
  for (VARIANT& h : holders) {
    VariantInit(&h);
    h.llVal = 0;
  }
  // The type a reference points at: VT_BYREF | VT_BSTR (0x4008) becomes VT_BSTR (8).
  auto base = [&](std::size_t i) { return static_cast<VARTYPE>(m.params[i].vt & ~VT_BYREF); };
  auto storage = [&](std::size_t i) -> void* {
    return base(i) == VT_VARIANT ? static_cast<void*>(&holders[i]) : &holders[i].llVal;
  };
  auto free_all = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      if (held[i]) FreeValue(base(i), storage(i));
    }
  };
  void* self = object;
  values[0] = &self;
  HRESULT hr = S_OK;
  for (std::size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
    const ParamSpec& p = m.params[i];
    // Set before the read, so a value that fails halfway is freed too.
    held[i] = true;
    if ((p.vt & VT_BYREF) == 0) {
      hr = ReadValue(in, p.vt, p.iid, storage(i));
      values[i + 1] = storage(i);
      continue;
    }
    // A reference is preceded by a byte telling whether the caller passed one. Zero leaves
    // `pointers[i]` null, and the method receives that null.
    std::uint8_t present = 0;
    if (!in.U8(&present)) {
      hr = kBadStubData;
      break;
    }
    if (present != 0) {
      pointers[i] = storage(i);
      if (p.in) hr = ReadValue(in, base(i), p.iid, storage(i));
    }
    // One level more than for plain values: the argument is itself an address, so libffi gets the
    // address of the variable holding it.
    values[i + 1] = &pointers[i];
  }
  if (FAILED(hr)) {
    free_all();
    // The failure travels as the method's result. S_OK from a stub means only that there is an
    // answer to send, not that the method succeeded.
    out.U32(static_cast<std::uint32_t>(hr));
    return S_OK;
  }
  ffi_arg result = 0;
  void** vtable = *reinterpret_cast<void***>(object);
  ffi_call(reinterpret_cast<ffi_cif*>(m.cif.get()), reinterpret_cast<void (*)()>(vtable[slot]), &result,
           values.data());
  // libffi widens small integer results to ffi_arg; the low 32 bits are the HRESULT, so 0x80004005
  // comes out as E_FAIL however the upper half was filled.
  hr = static_cast<HRESULT>(static_cast<std::int32_t>(result));
  out.U32(static_cast<std::uint32_t>(hr));
  if (SUCCEEDED(hr)) {
    for (std::size_t i = 0; i < n; ++i) {
      const ParamSpec& p = m.params[i];
      if (!p.out || pointers[i] == nullptr) continue;
      HRESULT written = WriteValue(out, base(i), p.iid, storage(i), caller);
      if (FAILED(written)) {
        // Drops the success code and the values already written, so the caller never reads a
        // success followed by half an answer.
        out.bytes().clear();
        out.U32(static_cast<std::uint32_t>(written));
        break;
      }
    }
  }
  free_all();
  return S_OK;
}

HRESULT StubInvoke(IDispatch* d, Reader& in, Writer& out, const Holder& caller) {
  std::uint32_t dispid = 0;
  IID iid{};
  std::uint32_t lcid = 0;
  std::uint16_t flags = 0;
  std::uint32_t count = 0;
  // The count is held against the bytes left before anything is allocated from it: with 10 bytes
  // remaining, at most 5 arguments are accepted.
  if (!in.U32(&dispid) || !in.Guid(&iid) || !in.U32(&lcid) || !in.U16(&flags) || !in.U32(&count) ||
      count > in.remaining() / 2) {
    return kBadStubData;
  }
  std::vector<VARIANT> args(count);
  // Backs the by-reference arguments. Both vectors get their full size here and must not grow,
  // since references into them would dangle.
  std::vector<VARIANT> stores(count);
  for (VARIANT& v : args) VariantInit(&v);
  for (VARIANT& v : stores) VariantInit(&v);
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  auto clean = [&] {
    for (VARIANT& v : args) {
      if ((v.vt & VT_BYREF) == 0) VariantClear(&v);
    }
    for (VARIANT& v : stores) VariantClear(&v);
    VariantClear(&result);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  };
  HRESULT hr = S_OK;
  for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = ReadArgument(in, &args[i], &stores[i]);
  std::uint32_t named = 0;
  std::vector<DISPID> names;
  std::uint8_t want[3] = {};
  // Named arguments are a part of all arguments, so there cannot be more of them than `count`.
  if (SUCCEEDED(hr) && (!in.U32(&named) || named > count)) hr = kBadStubData;
  for (std::uint32_t i = 0; i < named && SUCCEEDED(hr); ++i) {
    std::uint32_t id = 0;
    if (!in.U32(&id)) hr = kBadStubData;
    names.push_back(static_cast<DISPID>(id));
  }
  if (SUCCEEDED(hr) && (!in.U8(&want[0]) || !in.U8(&want[1]) || !in.U8(&want[2]))) hr = kBadStubData;
  if (FAILED(hr)) {
    clean();
    out.U32(static_cast<std::uint32_t>(hr));
    return S_OK;
  }
  DISPPARAMS params{count > 0 ? args.data() : nullptr, named > 0 ? names.data() : nullptr, count, named};
  UINT argument_error = 0;
  hr = d->Invoke(static_cast<DISPID>(dispid), iid, lcid, flags, &params, want[0] ? &result : nullptr,
                 want[1] ? &exception : nullptr, want[2] ? &argument_error : nullptr);
  // A method may put off filling in the exception texts; this has to run before they are written
  // below, and clean() frees what it adds.
  if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
  // Built apart from `out`, so that a value that cannot be written leaves only the failure code to
  // send. The order is fixed: result code, referenced values, result, exception, argument error.
  Writer answer;
  answer.U32(static_cast<std::uint32_t>(hr));
  HRESULT written = S_OK;
  if (SUCCEEDED(hr)) {
    // What the method left where the references point goes back to them.
    for (std::uint32_t i = 0; i < count && SUCCEEDED(written); ++i) {
      if ((args[i].vt & VT_BYREF) == 0 || args[i].byref == nullptr) continue;
      const auto base = static_cast<VARTYPE>(args[i].vt & ~VT_BYREF);
      written = WriteValue(answer, base, base == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, args[i].byref, caller);
    }
  }
  // From here on the caller's flags decide what is written, not the success of Invoke, so the
  // caller knows from its own request which parts follow.
  if (want[0] && SUCCEEDED(written)) written = WriteValue(answer, VT_VARIANT, IID_IUnknown, &result, caller);
  if (want[1] && SUCCEEDED(written)) {
    answer.U16(exception.wCode);
    for (BSTR* text : {&exception.bstrSource, &exception.bstrDescription, &exception.bstrHelpFile}) {
      WriteValue(answer, VT_BSTR, IID_IUnknown, text, caller);
    }
    answer.U32(exception.dwHelpContext);
    answer.U32(static_cast<std::uint32_t>(exception.scode));
  }
  if (want[2]) answer.U32(argument_error);
  clean();
  if (FAILED(written)) {
    out.U32(static_cast<std::uint32_t>(written));
  } else {
    out.Raw(answer.bytes().data(), answer.bytes().size());
  }
  return S_OK;
}

// Handles IDispatch's four methods, slots 3 to 6 after the three of IUnknown, in forms of their
// own rather than through StubMethod.
HRESULT StubDispatch(IDispatch* d, int slot, Reader& in, Writer& out, const Holder& caller) {
  switch (slot) {
    case 3: {
      UINT count = 0;
      HRESULT hr = d->GetTypeInfoCount(&count);
      out.U32(static_cast<std::uint32_t>(hr));
      out.U32(count);
      return S_OK;
    }
    case 4: {
      // The description travels as where to find it: the library's
      // registration and the type's identifier.
      std::uint32_t index = 0;
      std::uint32_t lcid = 0;
      if (!in.U32(&index) || !in.U32(&lcid)) return kBadStubData;
      ComPtr<ITypeInfo> info;
      HRESULT hr = d->GetTypeInfo(index, lcid, info.Put());
      ComPtr<ITypeLib> lib;
      TLIBATTR library{};
      TYPEATTR* type = nullptr;
      if (SUCCEEDED(hr)) hr = info->GetContainingTypeLib(lib.Put(), nullptr);
      if (SUCCEEDED(hr)) {
        TLIBATTR* attr = nullptr;
        hr = lib->GetLibAttr(&attr);
        if (SUCCEEDED(hr)) {
          // Copied because the attributes belong to the library and are invalid after
          // ReleaseTLibAttr.
          library = *attr;
          lib->ReleaseTLibAttr(attr);
        }
      }
      if (SUCCEEDED(hr)) hr = info->GetTypeAttr(&type);
      out.U32(static_cast<std::uint32_t>(hr));
      if (SUCCEEDED(hr)) {
        out.Guid(library.guid);
        out.U16(library.wMajorVerNum);
        out.U16(library.wMinorVerNum);
        out.U32(library.lcid);
        out.Guid(type->guid);
        info->ReleaseTypeAttr(type);
      }
      return S_OK;
    }
    case 5: {
      IID iid{};
      std::uint32_t lcid = 0;
      std::uint32_t count = 0;
      if (!in.Guid(&iid) || !in.U32(&lcid) || !in.U32(&count) || count > kMaxNames) return kBadStubData;
      std::vector<BSTR> names(count, nullptr);
      HRESULT hr = S_OK;
      for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = ReadValue(in, VT_BSTR, IID_IUnknown, &names[i]);
      // Names that GetIDsOfNames does not resolve stay DISPID_UNKNOWN. The ids are sent even with
      // a failure code, so the caller can see which names were not found.
      std::vector<DISPID> ids(count, DISPID_UNKNOWN);
      if (SUCCEEDED(hr)) hr = d->GetIDsOfNames(iid, names.data(), count, lcid, ids.data());
      // Runs over all entries, also after a failed read: those not reached are null, which
      // SysFreeString accepts.
      for (BSTR name : names) SysFreeString(name);
      if (hr == kBadStubData) return hr;
      out.U32(static_cast<std::uint32_t>(hr));
      for (DISPID id : ids) out.U32(static_cast<std::uint32_t>(id));
      return S_OK;
    }
    case 6:
      return StubInvoke(d, in, out, caller);
    default:
      return kBadStubData;
  }
}

}  // namespace

// S_FALSE, for a thread already initialised, counts as success and must be balanced by
// CoUninitialize. A thread already in another mode fails here and must not be uninitialised.
CallThread::CallThread() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

CallThread::~CallThread() {
  if (initialised_) CoUninitialize();
}

// The start time comes from the same query the reaper uses, so the two can be compared for
// equality. It is worked out once.
Holder ThisProcess() {
  static const Holder self = [] {
    Holder h;
    h.pid = GetCurrentProcessId();
    h.start = QueryHostProcess(h.pid).start_time;
    return h;
  }();
  return self;
}

// Packs an oid into the GUID field of a request, and Exporter::Dispatch unpacks it:
// 0x0004000300000002 gives Data1 = 2, Data2 = 3, Data3 = 4. Data4 stays zero.
GUID OidTarget(std::uint64_t oid) {
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(oid);
  g.Data2 = static_cast<std::uint16_t>(oid >> 32);
  g.Data3 = static_cast<std::uint16_t>(oid >> 48);
  return g;
}

// Each request starts with the target's GUID and the caller's pid and start time; the rest is left
// in `in` for the stub. The interface id decides whether the GUID is an oid (IRemUnknown) or an
// ipid. Failures returned here are the call's own; a method's failure is inside the reply.
RPC_STATUS Exporter::Dispatch(const rpc::Request& call, std::vector<std::uint8_t>* reply) {
  Reader in(call.data, call.size);
  GUID target_id{};
  Holder caller;
  if (!in.Guid(&target_id) || !in.U32(&caller.pid) || !in.U64(&caller.start)) return RPC_X_BAD_STUB_DATA;
  // Keeps this thread in COM until the call is done.
  CallThread thread;
  Writer out;
  const IID& iid = call.interface_id.SyntaxGUID;
  HRESULT hr = S_OK;
  if (iid == IID_IRemUnknown) {
    const std::uint64_t oid = static_cast<std::uint64_t>(target_id.Data1) |
                              (static_cast<std::uint64_t>(target_id.Data2) << 32) |
                              (static_cast<std::uint64_t>(target_id.Data3) << 48);
    hr = RemUnknown(call.procedure, oid, caller, in, out);
  } else {
    Target target;
    {
      std::lock_guard lock(mutex_);
      if (!FindLocked(target_id, &target)) return static_cast<RPC_STATUS>(RPC_E_DISCONNECTED);
    }
    std::shared_ptr<const InterfaceSpec> spec;
    hr = target.iid == iid ? GetInterfaceSpec(iid, &spec) : E_NOINTERFACE;
    const int slot = static_cast<int>(call.procedure);
    if (SUCCEEDED(hr) && (slot < 3 || slot >= spec->slots)) hr = RPC_S_PROCNUM_OUT_OF_RANGE;
    if (SUCCEEDED(hr)) {
      // The lambda works on this function's locals by reference, so it relies on RunInApartment
      // returning only after it has run.
      HRESULT run = RunInApartment(target.home, [&] {
        if (spec->class_factory) {
          auto* factory = reinterpret_cast<IClassFactory*>(target.pointer);
          if (slot == 3) {
            IID wanted{};
            if (!in.Guid(&wanted)) {
              hr = kBadStubData;
              return;
            }
            ComPtr<IUnknown> made;
            HRESULT created = factory->CreateInstance(nullptr, wanted, made.PutVoid());
            ObjectReference ref;
            // Exported from inside the factory's apartment, which thereby becomes the new object's
            // home. The caller starts with one reference, and `made` gives back its own at the end
            // of the block.
            if (SUCCEEDED(created)) created = Export(made.Get(), wanted, caller, &ref);
            out.U32(static_cast<std::uint32_t>(created));
            if (SUCCEEDED(created)) WriteReference(out, ref);
          } else {
            std::uint32_t lock = 0;
            if (!in.U32(&lock)) {
              hr = kBadStubData;
              return;
            }
            HRESULT locked = factory->LockServer(lock != 0);
            // A lock keeps the server running for the caller, as a
            // reference does.
            if (SUCCEEDED(locked) && lock != 0) AddReferences(target.oid, caller, 1, &locked);
            // This may remove the factory from the table, but the target's reference keeps it
            // alive until Finish.
            if (SUCCEEDED(locked) && lock == 0) Drop(target.oid, caller, 1);
            out.U32(static_cast<std::uint32_t>(locked));
          }
        } else if (spec->dispatch_based && slot <= 6) {
          hr = StubDispatch(reinterpret_cast<IDispatch*>(target.pointer), slot, in, out, caller);
        } else {
          const MethodSpec& m = spec->methods[static_cast<std::size_t>(slot)];
          hr = m.present ? StubMethod(target.pointer, slot, m, in, out, caller) : RPC_S_PROCNUM_OUT_OF_RANGE;
        }
      });
      // The call could not be run in the apartment, so this code replaces whatever `hr` held.
      if (FAILED(run)) hr = run;
    }
    Finish(target);
  }
  if (hr == kBadStubData) return RPC_X_BAD_STUB_DATA;
  if (hr == RPC_S_PROCNUM_OUT_OF_RANGE) return RPC_S_PROCNUM_OUT_OF_RANGE;
  if (FAILED(hr)) return static_cast<RPC_STATUS>(hr);
  *reply = std::move(out.bytes());
  return RPC_S_OK;
}

HRESULT Exporter::RemUnknown(unsigned procedure, std::uint64_t oid, const Holder& caller, Reader& in, Writer& out) {
  switch (procedure) {
    case kRemQueryInterface: {
      IID iid{};
      if (!in.Guid(&iid)) return kBadStubData;
      ComPtr<IUnknown> identity;
      std::shared_ptr<Apartment> home;
      {
        std::lock_guard lock(mutex_);
        auto it = by_oid_.find(oid);
        if (it == by_oid_.end()) return RPC_E_DISCONNECTED;
        // Referenced under the lock, so the object outlives a concurrent Drop until it has been
        // exported again in its home.
        it->second->identity->AddRef();
        identity = ComPtr<IUnknown>(it->second->identity);
        home = it->second->home;
      }
      ObjectReference ref;
      HRESULT hr = S_OK;
      HRESULT run = RunInApartment(home, [&] {
        hr = Export(identity.Get(), iid, caller, &ref);
        identity.Reset();
      });
      if (FAILED(run)) return run;
      out.U32(static_cast<std::uint32_t>(hr));
      // The ipid is enough: the interface belongs to the object whose oid the caller named.
      if (SUCCEEDED(hr)) out.Guid(ref.ipid);
      return S_OK;
    }
    case kRemAddRef: {
      std::uint32_t count = 0;
      // Read from the request rather than taken from the caller, so one process can add references
      // on behalf of another.
      Holder holder;
      if (!in.U32(&count) || !in.U32(&holder.pid) || !in.U64(&holder.start) || count > kMaxReferenceStep) {
        return kBadStubData;
      }
      HRESULT hr = S_OK;
      AddReferences(oid, holder, count, &hr);
      out.U32(static_cast<std::uint32_t>(hr));
      return S_OK;
    }
    case kRemRelease: {
      std::uint32_t count = 0;
      if (!in.U32(&count)) return kBadStubData;
      // An object already gone is no error, so the answer is S_OK either way.
      Drop(oid, caller, count);
      out.U32(static_cast<std::uint32_t>(S_OK));
      return S_OK;
    }
    default:
      return RPC_S_PROCNUM_OUT_OF_RANGE;
  }
}

HRESULT Export(IUnknown* object, REFIID iid, const Holder& holder, ObjectReference* ref) {
  if (object == nullptr) return E_INVALIDARG;
  // A proxy is passed on as a reference to the object behind it, so calls do not travel through
  // this process.
  if (IsRemoteProxy(object)) return ReferenceThroughProxy(object, iid, holder, ref);
  return TheExporter().Add(object, iid, holder, ref);
}

bool ImportLocal(const ObjectReference& ref, REFIID iid, void** out, HRESULT* hr) {
  return TheExporter().ImportLocal(ref, iid, out, hr);
}

void ReleaseReference(const ObjectReference& ref) {
  // References to this process's own objects are dropped directly, without a call to its own
  // server.
  if (ref.exporter == ThisProcess()) {
    TheExporter().Drop(ref.oid, ThisProcess(), ref.refs);
    return;
  }
  Writer args;
  args.U32(ref.refs);
  std::vector<std::uint8_t> reply;
  Transact(ref.endpoint, IID_IRemUnknown, OidTarget(ref.oid), kRemRelease, args.bytes(), &reply);
}

std::size_t ExportedObjectCount() { return TheExporter().Count(); }

void SetExportsEmptiedCallback(std::function<void()> emptied) { TheExporter().SetEmptied(std::move(emptied)); }

void StopExporter() { TheExporter().Stop(); }

}  // namespace platform::com::remote
