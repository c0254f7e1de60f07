// The bytes of calls between processes: GUIDs, interface references and the
// values of each VARIANT type, little-endian.
#include <cstring>

#include "platform/com/remote.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace platform::com::remote {
namespace {

// "MEOW", the signature of a marshalled interface reference.
constexpr std::uint32_t kReferenceSignature = 0x574F454D;
constexpr std::uint32_t kStandardReference = 1;
constexpr std::uint32_t kNullText = 0xFFFFFFFFu;
constexpr std::size_t kMaxEndpoint = 64;
constexpr UINT kMaxDimensions = 64;

// Bytes a value of a plain type takes, 0 for none.
std::size_t ScalarSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_HRESULT: case VT_R4: return 4;
    case VT_I8: case VT_UI8: case VT_CY: case VT_R8: case VT_DATE: return 8;
    default: return 0;
  }
}

bool IsInterface(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

const IID& InterfaceOf(VARTYPE vt) { return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown; }

// What an array element or a VARIANT holds may travel: plain values, texts,
// interfaces, VARIANTs (as array elements) and arrays of them.
bool IsElementType(VARTYPE vt) { return ScalarSize(vt) != 0 || vt == VT_BSTR || IsInterface(vt) || vt == VT_VARIANT; }

HRESULT WriteArray(Writer& w, SAFEARRAY* array, const Holder& peer) {
  if (array == nullptr) {
    w.U8(0);
    return S_OK;
  }
  VARTYPE element = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &element)) || !IsElementType(element)) return DISP_E_BADVARTYPE;
  w.U8(1);
  w.U16(element);
  w.U16(array->cDims);
  std::size_t count = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    w.U32(array->rgsabound[d].cElements);
    w.U32(static_cast<std::uint32_t>(array->rgsabound[d].lLbound));
    count *= array->rgsabound[d].cElements;
  }
  const auto* data = static_cast<const unsigned char*>(array->pvData);
  for (std::size_t i = 0; i < count; ++i) {
    HRESULT hr = WriteValue(w, element, InterfaceOf(element), data + i * array->cbElements, peer);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadArray(Reader& r, SAFEARRAY** out) {
  *out = nullptr;
  std::uint8_t present = 0;
  if (!r.U8(&present)) return kBadStubData;
  if (present == 0) return S_OK;
  std::uint16_t element = 0;
  std::uint16_t dims = 0;
  if (!r.U16(&element) || !r.U16(&dims) || !IsElementType(element) || dims == 0 || dims > kMaxDimensions) {
    return kBadStubData;
  }
  // Stored last dimension first; SafeArrayCreate takes the first first.
  std::vector<SAFEARRAYBOUND> bounds(dims);
  std::size_t count = 1;
  for (std::uint16_t d = 0; d < dims; ++d) {
    std::uint32_t elements = 0;
    std::uint32_t lower = 0;
    if (!r.U32(&elements) || !r.U32(&lower)) return kBadStubData;
    bounds[dims - 1 - d] = {elements, static_cast<LONG>(lower)};
    // Every element takes at least one byte, so a count beyond what is left
    // is a lie, not an allocation to make.
    if (elements != 0 && count > r.remaining() / elements) return kBadStubData;
    count *= elements;
  }
  if (count > r.remaining()) return kBadStubData;
  SAFEARRAY* array = SafeArrayCreate(element, dims, bounds.data());
  if (array == nullptr) return E_OUTOFMEMORY;
  auto* data = static_cast<unsigned char*>(array->pvData);
  for (std::size_t i = 0; i < count; ++i) {
    HRESULT hr = ReadValue(r, element, InterfaceOf(element), data + i * array->cbElements);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  *out = array;
  return S_OK;
}

HRESULT WriteVariant(Writer& w, const VARIANT* v, const Holder& peer) {
  VARTYPE vt = v->vt;
  const void* slot = &v->llVal;
  // A reference travels as the value it refers to.
  if ((vt & VT_BYREF) != 0) {
    vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
    slot = v->byref;
    if (slot == nullptr) {
      w.U16(VT_EMPTY);
      return S_OK;
    }
    if (vt == VT_VARIANT) return WriteVariant(w, static_cast<const VARIANT*>(slot), peer);
  }
  if (vt != VT_EMPTY && vt != VT_NULL && !IsTransportable(vt)) return DISP_E_BADVARTYPE;
  if (vt == VT_VARIANT) return DISP_E_BADVARTYPE;
  w.U16(vt);
  if (vt == VT_EMPTY || vt == VT_NULL) return S_OK;
  return WriteValue(w, vt, InterfaceOf(vt), slot, peer);
}

// The contents of a VARIANT of type `vt` (read already).
HRESULT ReadVariantAs(Reader& r, std::uint16_t vt, VARIANT* v) {
  VariantInit(v);
  if (vt == VT_EMPTY || vt == VT_NULL) {
    v->vt = vt;
    return S_OK;
  }
  if ((vt & VT_BYREF) != 0 || vt == VT_VARIANT || !IsTransportable(vt)) return kBadStubData;
  v->llVal = 0;
  HRESULT hr = ReadValue(r, vt, InterfaceOf(vt), &v->llVal);
  if (SUCCEEDED(hr)) v->vt = vt;
  return hr;
}

HRESULT ReadVariant(Reader& r, VARIANT* v) {
  VariantInit(v);
  std::uint16_t vt = 0;
  if (!r.U16(&vt)) return kBadStubData;
  return ReadVariantAs(r, vt, v);
}

}  // namespace

void Writer::Guid(const GUID& g) {
  U32(g.Data1);
  U16(g.Data2);
  U16(g.Data3);
  Raw(g.Data4, 8);
}

void Writer::Raw(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

bool Reader::U8(std::uint8_t* v) {
  const std::uint8_t* p = nullptr;
  if (!in_.ReadBytes(1, &p)) return false;
  *v = *p;
  return true;
}

bool Reader::Guid(GUID* g) {
  std::uint32_t d1 = 0;
  std::uint16_t d2 = 0;
  std::uint16_t d3 = 0;
  if (!U32(&d1) || !U16(&d2) || !U16(&d3) || !Raw(g->Data4, 8)) return false;
  g->Data1 = d1;
  g->Data2 = d2;
  g->Data3 = d3;
  return true;
}

bool Reader::Raw(void* data, std::size_t size) {
  const std::uint8_t* p = nullptr;
  if (!in_.ReadBytes(size, &p)) return false;
  if (size > 0) std::memcpy(data, p, size);
  return true;
}

void WriteReference(Writer& w, const ObjectReference& ref) {
  w.U32(kReferenceSignature);
  w.U32(kStandardReference);
  w.Guid(ref.iid);
  w.U64(ref.oid);
  w.Guid(ref.ipid);
  w.U32(ref.refs);
  w.U32(ref.exporter.pid);
  w.U64(ref.exporter.start);
  w.U16(static_cast<std::uint16_t>(ref.endpoint.size()));
  w.Raw(ref.endpoint.data(), ref.endpoint.size());
}

bool ReadReference(Reader& r, ObjectReference* ref) {
  std::uint32_t signature = 0;
  std::uint32_t kind = 0;
  std::uint32_t pid = 0;
  std::uint16_t length = 0;
  if (!r.U32(&signature) || !r.U32(&kind) || signature != kReferenceSignature || kind != kStandardReference) {
    return false;
  }
  if (!r.Guid(&ref->iid) || !r.U64(&ref->oid) || !r.Guid(&ref->ipid) || !r.U32(&ref->refs) || !r.U32(&pid) ||
      !r.U64(&ref->exporter.start) || !r.U16(&length) || length == 0 || length > kMaxEndpoint) {
    return false;
  }
  ref->exporter.pid = pid;
  ref->endpoint.assign(length, '\0');
  if (!r.Raw(ref->endpoint.data(), length)) return false;
  // The endpoint is a plain name: the run-time refuses others anyway.
  for (char c : ref->endpoint) {
    if (c == '\\' || c == '[' || c == ']' || c == ',' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool IsTransportable(VARTYPE vt) {
  if ((vt & VT_ARRAY) != 0) return (vt & VT_BYREF) == 0 && IsElementType(static_cast<VARTYPE>(vt & VT_TYPEMASK));
  return ScalarSize(vt) != 0 || vt == VT_BSTR || IsInterface(vt) || vt == VT_VARIANT;
}

HRESULT WriteValue(Writer& w, VARTYPE vt, REFIID iid, const void* slot, const Holder& peer) {
  if ((vt & VT_ARRAY) != 0) return WriteArray(w, *static_cast<SAFEARRAY* const*>(slot), peer);
  if (std::size_t size = ScalarSize(vt)) {
    w.Raw(slot, size);
    return S_OK;
  }
  switch (vt) {
    case VT_BSTR: {
      BSTR text = *static_cast<const BSTR*>(slot);
      if (text == nullptr) {
        w.U32(kNullText);
        return S_OK;
      }
      const UINT units = SysStringLen(text);
      w.U32(units);
      for (UINT i = 0; i < units; ++i) w.U16(text[i]);
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = *static_cast<IUnknown* const*>(slot);
      if (object == nullptr) {
        w.U8(0);
        return S_OK;
      }
      ObjectReference ref;
      HRESULT hr = Export(object, iid, peer, &ref);
      if (FAILED(hr)) return hr;
      w.U8(1);
      WriteReference(w, ref);
      return S_OK;
    }
    case VT_VARIANT:
      return WriteVariant(w, static_cast<const VARIANT*>(slot), peer);
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT ReadValue(Reader& r, VARTYPE vt, REFIID iid, void* slot) {
  if ((vt & VT_ARRAY) != 0) return ReadArray(r, static_cast<SAFEARRAY**>(slot));
  if (std::size_t size = ScalarSize(vt)) return r.Raw(slot, size) ? S_OK : kBadStubData;
  switch (vt) {
    case VT_BSTR: {
      auto* text = static_cast<BSTR*>(slot);
      *text = nullptr;
      std::uint32_t units = 0;
      if (!r.U32(&units)) return kBadStubData;
      if (units == kNullText) return S_OK;
      if (units > r.remaining() / 2) return kBadStubData;
      BSTR made = SysAllocStringLen(nullptr, units);
      if (made == nullptr) return E_OUTOFMEMORY;
      for (std::uint32_t i = 0; i < units; ++i) {
        std::uint16_t unit = 0;
        r.U16(&unit);
        made[i] = unit;
      }
      *text = made;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* object = static_cast<IUnknown**>(slot);
      *object = nullptr;
      std::uint8_t present = 0;
      if (!r.U8(&present)) return kBadStubData;
      if (present == 0) return S_OK;
      ObjectReference ref;
      if (!ReadReference(r, &ref)) return kBadStubData;
      return Import(ref, iid, reinterpret_cast<void**>(object));
    }
    case VT_VARIANT:
      return ReadVariant(r, static_cast<VARIANT*>(slot));
    default:
      return kBadStubData;
  }
}

HRESULT WriteArgument(Writer& w, const VARIANT& arg, const Holder& peer) {
  if ((arg.vt & VT_BYREF) == 0) return WriteVariant(w, &arg, peer);
  const auto base = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
  if (!IsTransportable(base)) return DISP_E_BADVARTYPE;
  w.U16(arg.vt);
  w.U8(arg.byref != nullptr ? 1 : 0);
  if (arg.byref == nullptr) return S_OK;
  return WriteValue(w, base, InterfaceOf(base), arg.byref, peer);
}

HRESULT ReadArgument(Reader& r, VARIANT* arg, VARIANT* store) {
  VariantInit(arg);
  VariantInit(store);
  std::uint16_t vt = 0;
  if (!r.U16(&vt)) return kBadStubData;
  if ((vt & VT_BYREF) == 0) return ReadVariantAs(r, vt, arg);
  const auto base = static_cast<VARTYPE>(vt & ~VT_BYREF);
  std::uint8_t present = 0;
  if (!IsTransportable(base) || !r.U8(&present)) return kBadStubData;
  arg->vt = vt;
  arg->byref = nullptr;
  if (present == 0) return S_OK;
  HRESULT hr = S_OK;
  if (base == VT_VARIANT) {
    hr = ReadVariant(r, store);
    arg->pvarVal = store;
  } else {
    store->llVal = 0;
    hr = ReadValue(r, base, InterfaceOf(base), &store->llVal);
    if (SUCCEEDED(hr)) store->vt = base;
    arg->byref = &store->llVal;
  }
  return hr;
}

void FreeValue(VARTYPE vt, void* slot) {
  if ((vt & VT_ARRAY) != 0) {
    auto* array = static_cast<SAFEARRAY**>(slot);
    SafeArrayDestroy(*array);
    *array = nullptr;
    return;
  }
  switch (vt) {
    case VT_BSTR: {
      auto* text = static_cast<BSTR*>(slot);
      SysFreeString(*text);
      *text = nullptr;
      return;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* object = static_cast<IUnknown**>(slot);
      if (*object != nullptr) (*object)->Release();
      *object = nullptr;
      return;
    }
    case VT_VARIANT:
      VariantClear(static_cast<VARIANT*>(slot));
      return;
    default:
      return;
  }
}

void EmptyValue(VARTYPE vt, void* slot) {
  if (vt == VT_VARIANT) {
    VariantInit(static_cast<VARIANT*>(slot));
  } else if ((vt & VT_ARRAY) != 0 || vt == VT_BSTR || IsInterface(vt)) {
    *static_cast<void**>(slot) = nullptr;
  } else if (std::size_t size = ScalarSize(vt)) {
    std::memset(slot, 0, size);
  }
}

}  // namespace platform::com::remote
