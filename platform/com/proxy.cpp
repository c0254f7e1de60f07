// Proxies for interfaces of objects in another apartment, built from the
// interface's registered type information: each vtable slot is a libffi
// closure that runs the same call on the object in its own apartment.
#include <ffi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/oleauto.h"
#include "platform/com/registry_tree.h"
#include "platform/com/type_library_internal.h"
#include "platform/win32/kernel/guid.h"

namespace platform::com {

namespace typelib_internal {

// The interface's description from the registry's Interface key and the type
// library it names; the vtable view of a dual interface.
HRESULT RegisteredInterfaceInfo(REFIID iid, ITypeInfo** info) {
  const std::u16string key = u"Interface\\" + BracedGuid(iid) + u"\\TypeLib";
  std::optional<std::u16string> libid_text = ReadRegistryText(HKEY_CLASSES_ROOT, key, nullptr);
  std::optional<GUID> read = libid_text ? ReadBracedGuid(*libid_text) : std::nullopt;
  if (!read) return E_NOINTERFACE;
  const GUID libid = *read;
  // Version 1.0 stands when the key has no Version value. The registry writes both numbers in
  // hexadecimal, hence %x: "1.a" gives major 1 and minor 10.
  unsigned major = 1;
  unsigned minor = 0;
  if (auto version = ReadRegistryText(HKEY_CLASSES_ROOT, key, u"Version")) {
    std::string v;
    for (char16_t c : *version) v.push_back(static_cast<char>(c));
    std::sscanf(v.c_str(), "%x.%x", &major, &minor);
  }
  ComPtr<ITypeLib> lib;
  if (FAILED(LoadRegTypeLib(libid, static_cast<WORD>(major), static_cast<WORD>(minor), 0, lib.Put()))) {
    return E_NOINTERFACE;
  }
  ComPtr<ITypeInfo> found;
  if (FAILED(lib->GetTypeInfoOfGuid(iid, found.Put()))) return E_NOINTERFACE;
  HREFTYPE vtable = 0;
  // Index -1 asks a dual interface's dispatch view for its vtable view, whose functions carry the
  // slot offsets MakeProxy needs. When there is no such view, the description already found is
  // returned.
  if (SUCCEEDED(found->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable))) {
    return found->GetRefTypeInfo(vtable, info);
  }
  *info = found.Detach();
  return S_OK;
}

}  // namespace typelib_internal

namespace {

struct Proxy;

// What one closure needs when it is called. libffi keeps the addresses of the Slot, of its cif and
// of the storage of types, so a Slot lives on the heap and must not be copied or moved once
// AddSlot has prepared it.
struct Slot {
  Proxy* owner = nullptr;
  int index = 0;
  ffi_cif cif{};
  std::vector<ffi_type*> types;
  ffi_closure* closure = nullptr;
  void* code = nullptr;
  // Out parameters that receive an interface pointer of the object's
  // apartment (by argument position after `this`), and their interfaces.
  std::vector<std::pair<int, IID>> interface_outs;
};

// The interface pointer handed out is the proxy's address: its first member
// is the vtable pointer, as an object's is.
struct Proxy {
  void** vtable = nullptr;
  // vtable points into this array, so it gets its full size once in MakeProxy and is then filled
  // in place; growing it later would leave vtable dangling.
  std::vector<void*> entries;
  std::vector<std::unique_ptr<Slot>> slots;
  std::atomic<ULONG> refs{1};
  // One reference, taken by QueryInterface in the home apartment and released there by Destroy.
  IUnknown* real = nullptr;
  std::shared_ptr<Apartment> home;
  IID iid{};
};

Proxy* ProxyOf(void* self) { return static_cast<Proxy*>(self); }

// Serves both the last Release and a proxy MakeProxy could not finish. Closures are freed by hand
// because Slot has no destructor that does it.
void Destroy(Proxy* p) {
  IUnknown* real = p->real;
  RunInApartment(p->home, [real] { real->Release(); });
  for (auto& s : p->slots) {
    if (s->closure != nullptr) ffi_closure_free(s->closure);
  }
  delete p;
}

HRESULT MakeProxy(const std::shared_ptr<Apartment>& home, IUnknown* object, REFIID iid, void** out);

HRESULT ProxyQueryInterface(void* self, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  Proxy* p = ProxyOf(self);
  if (iid == IID_IUnknown || iid == p->iid) {
    ++p->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  IUnknown* other = nullptr;
  HRESULT hr = S_OK;
  // Two results are kept apart: run says whether the call reached the apartment, hr what the
  // object answered.
  HRESULT run = RunInApartment(p->home, [&] { hr = p->real->QueryInterface(iid, reinterpret_cast<void**>(&other)); });
  if (FAILED(run)) return run;
  if (FAILED(hr)) return hr;
  hr = InterfaceForCaller(p->home, other, iid, out);
  // The reference QueryInterface gave is dropped in the home apartment, whether or not the
  // conversion for the caller succeeded.
  RunInApartment(p->home, [other] { other->Release(); });
  return hr;
}

ULONG ProxyAddRef(void* self) { return ++ProxyOf(self)->refs; }

ULONG ProxyRelease(void* self) {
  Proxy* p = ProxyOf(self);
  // The count is taken from the atomic decrement itself, so just one thread sees zero, and p is
  // not read again after Destroy.
  ULONG left = --p->refs;
  if (left == 0) Destroy(p);
  return left;
}

// Runs a call of slot `s` on the object in its apartment.
void Forward(ffi_cif* cif, void* ret, void** args, void* user) {
  Slot* s = static_cast<Slot*>(user);
  Proxy* p = s->owner;
  void* target = p->real;
  // libffi passes the address of each argument. Only the first, `this`, is exchanged for the real
  // object; the others still point at the caller's values.
  std::vector<void*> real_args(args, args + cif->nargs);
  real_args[0] = &target;
  // libffi widens small integer results to a full ffi_arg, so a four-byte HRESULT variable here
  // could be overrun.
  ffi_arg result = 0;
  HRESULT run = RunInApartment(p->home, [&] {
    void** vtable = *static_cast<void***>(target);
    // The closure's own cif describes the outgoing call too, since both sides have the same
    // signature and the same slot index.
    ffi_call(cif, reinterpret_cast<void (*)()>(vtable[s->index]), &result, real_args.data());
  });
  // The apartment's failure becomes the method's result. It goes through the signed type so that a
  // negative HRESULT stays negative when widened.
  if (FAILED(run)) {
    *static_cast<ffi_arg*>(ret) = static_cast<ffi_arg>(static_cast<ffi_sarg>(run));
    return;
  }
  // Interface pointers coming back belong to the object's apartment.
  if (static_cast<HRESULT>(result) >= 0) {
    for (const auto& [position, iid] : s->interface_outs) {
      // args[position] is the address of the argument, and the argument is the address of the
      // caller's variable, so one dereference yields the place to rewrite. A null address or a
      // null result has nothing to convert.
      auto** slot = *static_cast<IUnknown***>(args[position]);
      if (slot == nullptr || *slot == nullptr) continue;
      IUnknown* theirs = *slot;
      void* ours = nullptr;
      InterfaceForCaller(p->home, theirs, iid, &ours);
      RunInApartment(p->home, [theirs] { theirs->Release(); });
      *slot = static_cast<IUnknown*>(ours);
    }
  }
  *static_cast<ffi_arg*>(ret) = result;
}

bool AddSlot(Proxy* p, int index, std::vector<ffi_type*> types, std::vector<std::pair<int, IID>> interface_outs = {}) {
  auto s = std::make_unique<Slot>();
  s->owner = p;
  s->index = index;
  s->types = std::move(types);
  s->interface_outs = std::move(interface_outs);
  // The types must already be in the Slot here, because the cif keeps a pointer to them. Each slot
  // is described as returning a 32-bit integer, the size of an HRESULT.
  if (ffi_prep_cif(&s->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(s->types.size()), &ffi_type_sint32,
                   s->types.data()) != FFI_OK) {
    return false;
  }
  // The allocation has two addresses: closure is the one to write to and to free, code the one to
  // call, and so the one stored in the vtable.
  s->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &s->code));
  if (s->closure == nullptr || ffi_prep_closure_loc(s->closure, &s->cif, &Forward, s.get(), s->code) != FFI_OK) {
    // The Slot is not yet in p->slots, so Destroy would not find this closure.
    if (s->closure != nullptr) ffi_closure_free(s->closure);
    return false;
  }
  p->entries[static_cast<std::size_t>(index)] = s->code;
  p->slots.push_back(std::move(s));
  return true;
}

// IDispatch's four methods, whose parameters are all integers and pointers.
bool AddDispatchSlots(Proxy* p) {
  // The leading pointer in each list is `this`; slots 3 to 6 follow IUnknown's three.
  ffi_type* ptr = &ffi_type_pointer;
  ffi_type* u32 = &ffi_type_uint32;
  return AddSlot(p, 3, {ptr, ptr}) && AddSlot(p, 4, {ptr, u32, u32, ptr}) &&
         AddSlot(p, 5, {ptr, ptr, ptr, u32, u32, ptr}) &&
         AddSlot(p, 6, {ptr, &ffi_type_sint32, ptr, u32, &ffi_type_uint16, ptr, ptr, ptr, ptr});
}

// Builds the vtable in steps: find the slot count, get the real interface in its apartment, fill
// slots 0 to 2 with plain functions and the rest with closures, then refuse the proxy if a slot is
// still empty.
HRESULT MakeProxy(const std::shared_ptr<Apartment>& home, IUnknown* object, REFIID iid, void** out) {
  ComPtr<ITypeInfo> info;
  int slot_count = 3;
  if (iid == IID_IDispatch) {
    slot_count = 7;
  } else if (!(iid == IID_IUnknown)) {
    HRESULT hr = typelib_internal::RegisteredInterfaceInfo(iid, info.Put());
    if (FAILED(hr)) return hr;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return E_NOINTERFACE;
    // The size is in bytes: 72 with 8-byte pointers means 9 slots, so 3 to 8 need closures.
    slot_count = attr->cbSizeVft / static_cast<int>(sizeof(void*));
    info->ReleaseTypeAttr(attr);
  }
  IUnknown* real = nullptr;
  HRESULT hr = S_OK;
  HRESULT run = RunInApartment(home, [&] { hr = object->QueryInterface(iid, reinterpret_cast<void**>(&real)); });
  if (FAILED(run)) return run;
  if (FAILED(hr)) return hr;
  auto* p = new Proxy;
  p->real = real;
  p->home = home;
  p->iid = iid;
  p->entries.assign(static_cast<std::size_t>(slot_count), nullptr);
  p->entries[0] = reinterpret_cast<void*>(&ProxyQueryInterface);
  p->entries[1] = reinterpret_cast<void*>(&ProxyAddRef);
  p->entries[2] = reinterpret_cast<void*>(&ProxyRelease);
  p->vtable = p->entries.data();
  bool ok = true;
  if (slot_count >= 7 && (iid == IID_IDispatch || info)) {
    // Every dual interface starts with IDispatch's methods.
    TYPEATTR* attr = nullptr;
    bool dispatch_based = iid == IID_IDispatch;
    if (info && SUCCEEDED(info->GetTypeAttr(&attr))) {
      dispatch_based = dispatch_based || (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
      info->ReleaseTypeAttr(attr);
    }
    if (dispatch_based) ok = AddDispatchSlots(p);
  }
  if (ok && info) {
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT f = 0; ok && f < functions; ++f) {
      FUNCDESC* fd = nullptr;
      if (FAILED(info->GetFuncDesc(f, &fd))) {
        ok = false;
        break;
      }
      // The description's parameters leave out `this`, so it is added in front.
      std::vector<ffi_type*> types = {&ffi_type_pointer};
      std::vector<std::pair<int, IID>> outs;
      for (SHORT a = 0; ok && a < fd->cParams; ++a) {
        const TYPEDESC& t = fd->lprgelemdescParam[a].tdesc;
        VARTYPE vt = typelib_internal::FlattenType(info.Get(), t);
        ffi_type* ft = typelib_internal::FfiTypeOf(vt);
        // A parameter without a usable libffi type rules out the whole interface. The null pushed
        // below never reaches AddSlot, which runs only while ok holds.
        if (ft == nullptr || ft == &ffi_type_void) ok = false;
        types.push_back(ft);
        // A pointer to an interface pointer: the interface of its type.
        if (vt == (VT_BYREF | VT_DISPATCH) || vt == (VT_BYREF | VT_UNKNOWN)) {
          IID out_iid = vt == (VT_BYREF | VT_DISPATCH) ? IID_IDispatch : IID_IUnknown;
          // For an IThing** parameter the description is pointer, pointer, user-defined type, and
          // the last leads to the interface's own IID. Other shapes keep the general IID chosen
          // above.
          const TYPEDESC* inner = t.vt == VT_PTR ? t.lptdesc : nullptr;
          if (inner != nullptr && inner->vt == VT_PTR && inner->lptdesc->vt == VT_USERDEFINED) {
            ComPtr<ITypeInfo> ref;
            TYPEATTR* ra = nullptr;
            if (SUCCEEDED(info->GetRefTypeInfo(inner->lptdesc->hreftype, ref.Put())) && SUCCEEDED(ref->GetTypeAttr(&ra))) {
              out_iid = ra->guid;
              ref->ReleaseTypeAttr(ra);
            }
          }
          // Position 0 of the closure's arguments is `this`, so parameter 0 is found at 1.
          outs.emplace_back(static_cast<int>(a) + 1, out_iid);
        }
      }
      const int index = fd->oVft / static_cast<int>(sizeof(void*));
      info->ReleaseFuncDesc(fd);
      // Slots 0 to 2 keep the proxy's own functions, and the upper bound keeps AddSlot from
      // writing past entries.
      if (ok && index > 2 && index < slot_count) ok = AddSlot(p, index, std::move(types), std::move(outs));
    }
  }
  // A method that the description does not list leaves its entry null; refusing the interface now
  // avoids a jump to null later.
  for (void* e : p->entries) ok = ok && e != nullptr;
  if (!ok) {
    Destroy(p);
    return E_NOINTERFACE;
  }
  *out = p;
  return S_OK;
}

}  // namespace

// The object is called only inside home, and the proxy takes its own reference to it. The pointer
// returned carries one reference, which the caller gives up through Release.
HRESULT CreateProxy(const std::shared_ptr<Apartment>& home, IUnknown* object, REFIID iid, void** out) {
  return MakeProxy(home, object, iid, out);
}

}  // namespace platform::com
