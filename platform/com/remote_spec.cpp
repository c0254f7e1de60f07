// Interfaces as calls between processes see them: IUnknown, IDispatch and
// IClassFactory known here, the others read from their registered type
// library once and kept.
#include <ffi.h>

#include <map>
#include <mutex>

#include "platform/com/activation.h"
#include "platform/com/remote.h"
#include "platform/com/type_library_internal.h"

namespace platform::com::remote {
namespace {

// A parameter's interface when its type names one (a pointer to a pointer to
// a user-defined interface, or a pointer to one), else the plain one its
// VARIANT type says.
IID InterfaceOfParameter(ITypeInfo* info, const TYPEDESC& type, VARTYPE vt) {
  IID iid = (vt & VT_TYPEMASK) == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
  const TYPEDESC* t = &type;
  for (int depth = 0; depth < 3 && t->vt == VT_PTR; ++depth) t = t->lptdesc;
  if (t->vt != VT_USERDEFINED) return iid;
  ComPtr<ITypeInfo> ref;
  TYPEATTR* attr = nullptr;
  if (SUCCEEDED(info->GetRefTypeInfo(t->hreftype, ref.Put())) && SUCCEEDED(ref->GetTypeAttr(&attr))) {
    if (attr->typekind == TKIND_INTERFACE || attr->typekind == TKIND_DISPATCH) iid = attr->guid;
    ref->ReleaseTypeAttr(attr);
  }
  return iid;
}

bool Prepare(MethodSpec* m) {
  m->types.push_back(&ffi_type_pointer);
  for (const ParamSpec& p : m->params) m->types.push_back(typelib_internal::FfiTypeOf(p.vt));
  m->cif.reset(new unsigned char[sizeof(ffi_cif)]);
  auto* cif = reinterpret_cast<ffi_cif*>(m->cif.get());
  m->present = ffi_prep_cif(cif, FFI_DEFAULT_ABI, static_cast<unsigned>(m->types.size()), &ffi_type_sint32,
                            m->types.data()) == FFI_OK;
  return m->present;
}

HRESULT FromTypeLibrary(REFIID iid, InterfaceSpec* spec) {
  ComPtr<ITypeInfo> info;
  HRESULT hr = typelib_internal::RegisteredInterfaceInfo(iid, info.Put());
  if (FAILED(hr)) return hr;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return E_NOINTERFACE;
  spec->slots = attr->cbSizeVft / static_cast<int>(sizeof(void*));
  const WORD functions = attr->cFuncs;
  const bool interface_kind = attr->typekind == TKIND_INTERFACE;
  spec->dispatch_based = (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  info->ReleaseTypeAttr(attr);
  if (!interface_kind || spec->slots < 3) return E_NOINTERFACE;
  if (spec->dispatch_based && spec->slots < 7) return E_NOINTERFACE;
  spec->methods.resize(static_cast<std::size_t>(spec->slots));
  std::vector<bool> filled(spec->methods.size(), false);
  for (UINT f = 0; f < functions; ++f) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(f, &fd))) return E_NOINTERFACE;
    const int slot = fd->oVft / static_cast<int>(sizeof(void*));
    bool ok = slot >= (spec->dispatch_based ? 7 : 3) && slot < spec->slots &&
              fd->elemdescFunc.tdesc.vt == VT_HRESULT && (fd->callconv == CC_STDCALL || fd->callconv == CC_CDECL);
    MethodSpec m;
    for (SHORT a = 0; ok && a < fd->cParams; ++a) {
      const ELEMDESC& e = fd->lprgelemdescParam[a];
      ParamSpec p;
      p.vt = typelib_internal::FlattenType(info.Get(), e.tdesc);
      const USHORT flags = e.paramdesc.wParamFlags;
      p.out = (flags & PARAMFLAG_FOUT) != 0;
      p.in = (flags & PARAMFLAG_FIN) != 0 || !p.out;
      const bool by_reference = (p.vt & VT_BYREF) != 0;
      const VARTYPE base = static_cast<VARTYPE>(p.vt & ~VT_BYREF);
      // What crosses: plain values, texts, interfaces and arrays by value;
      // any of them and VARIANTs through a pointer; out values only so.
      ok = IsTransportable(base) && (by_reference || base != VT_VARIANT) && (by_reference || !p.out);
      if ((base & VT_TYPEMASK) == VT_UNKNOWN || (base & VT_TYPEMASK) == VT_DISPATCH) {
        p.iid = InterfaceOfParameter(info.Get(), e.tdesc, base);
      }
      m.params.push_back(p);
    }
    info->ReleaseFuncDesc(fd);
    if (!ok) return E_NOINTERFACE;
    spec->methods[static_cast<std::size_t>(slot)] = std::move(m);
    filled[static_cast<std::size_t>(slot)] = true;
  }
  // Every slot past the base interface's is a method the library describes.
  for (int slot = spec->dispatch_based ? 7 : 3; slot < spec->slots; ++slot) {
    const auto k = static_cast<std::size_t>(slot);
    if (!filled[k] || !Prepare(&spec->methods[k])) return E_NOINTERFACE;
  }
  return S_OK;
}

struct Specs {
  std::mutex mutex;
  std::map<IID, std::shared_ptr<const InterfaceSpec>, GuidLess> known;
};
Specs& TheSpecs() {
  static auto* specs = new Specs;
  return *specs;
}

}  // namespace

HRESULT GetInterfaceSpec(REFIID iid, std::shared_ptr<const InterfaceSpec>* spec) {
  Specs& s = TheSpecs();
  {
    std::lock_guard lock(s.mutex);
    auto it = s.known.find(iid);
    if (it != s.known.end()) {
      *spec = it->second;
      return S_OK;
    }
  }
  auto made = std::make_shared<InterfaceSpec>();
  made->iid = iid;
  if (iid == IID_IDispatch) {
    made->slots = 7;
    made->dispatch_based = true;
  } else if (iid == IID_IClassFactory) {
    made->slots = 5;
    made->class_factory = true;
  } else if (!(iid == IID_IUnknown)) {
    // An interface registered later may be described then: failures are
    // not kept.
    HRESULT hr = FromTypeLibrary(iid, made.get());
    if (FAILED(hr)) return hr;
  }
  std::lock_guard lock(s.mutex);
  auto [it, added] = s.known.emplace(iid, std::move(made));
  *spec = it->second;
  return S_OK;
}

}  // namespace platform::com::remote
