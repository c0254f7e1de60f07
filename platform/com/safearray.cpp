// SAFEARRAY over the C heap: one block for the descriptor and its bounds,
// one for the data.
#include "platform/com/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/com/com_fault.h"
#include "platform/com/variant.h"

namespace {

// The element size of each type an array can hold, or 0.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
  }
}

// The element type is kept just before the descriptor, where Windows keeps it.
struct ArrayBlock {
  VARTYPE vt;
  SAFEARRAY array;
};

ArrayBlock* ArrayBlockOf(SAFEARRAY* a) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<unsigned char*>(a) - offsetof(ArrayBlock, array));
}

std::size_t ElementCount(const SAFEARRAY* a) {
  std::size_t n = 1;
  for (USHORT d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
  return n;
}

// Frees or releases what each element owns.
void ClearElements(SAFEARRAY* a) {
  std::size_t n = ElementCount(a);
  for (std::size_t i = 0; i < n; ++i) {
    void* e = static_cast<unsigned char*>(a->pvData) + i * a->cbElements;
    if ((a->fFeatures & FADF_BSTR) != 0) SysFreeString(*static_cast<BSTR*>(e));
    if ((a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
      if (auto* p = *static_cast<IUnknown**>(e)) p->Release();
    }
    if ((a->fFeatures & FADF_VARIANT) != 0) VariantClear(static_cast<VARIANT*>(e));
  }
}

// The offset of an element, or false outside the bounds. Indices come first
// dimension first; the bounds are stored last dimension first, and the first
// dimension's elements lie next to each other.
bool Offset(SAFEARRAY* a, const LONG* indices, std::size_t* offset) {
  std::size_t flat = 0;
  std::size_t stride = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - 1 - d];
    const std::int64_t i = static_cast<std::int64_t>(indices[d]) - b.lLbound;
    if (i < 0 || i >= static_cast<std::int64_t>(b.cElements)) return false;
    flat += static_cast<std::size_t>(i) * stride;
    stride *= b.cElements;
  }
  *offset = flat * a->cbElements;
  return true;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (FAILED(platform::com::Faulted("SafeArrayCreate"))) return nullptr;
  ULONG size = ElementSize(vt);
  if (size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  std::size_t bytes = offsetof(ArrayBlock, array) + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, bytes));
  if (block == nullptr) return nullptr;
  block->vt = vt;
  SAFEARRAY* a = &block->array;
  a->cDims = static_cast<USHORT>(dims);
  a->fFeatures = static_cast<USHORT>(FeaturesOf(vt) | FADF_HAVEVARTYPE);
  a->cbElements = size;
  // The caller lists the bounds first dimension first; they are kept reversed.
  for (UINT d = 0; d < dims; ++d) a->rgsabound[dims - 1 - d] = bounds[d];
  std::size_t count = ElementCount(a);
  if (count > 0) {
    a->pvData = std::calloc(count, size);
    if (a->pvData == nullptr) {
      std::free(block);
      return nullptr;
    }
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (a == nullptr) return S_OK;
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  if (a->pvData != nullptr) ClearElements(a);
  std::free(a->pvData);
  std::free(ArrayBlockOf(a));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a == nullptr ? 0 : a->cDims; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a == nullptr ? 0 : a->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (a == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = ArrayBlockOf(a)->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (a == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *bound = a->rgsabound[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (a == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
  *bound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
  if (a == nullptr || indices == nullptr) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!Offset(a, indices, &offset)) return DISP_E_BADINDEX;
  void* e = static_cast<unsigned char*>(a->pvData) + offset;
  if ((a->fFeatures & FADF_BSTR) != 0) {
    BSTR text = static_cast<BSTR>(value);
    BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(e));
    *static_cast<BSTR*>(e) = copy;
  } else if ((a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* p = static_cast<IUnknown*>(value);
    if (p != nullptr) p->AddRef();
    if (auto* old = *static_cast<IUnknown**>(e)) old->Release();
    *static_cast<IUnknown**>(e) = p;
  } else if ((a->fFeatures & FADF_VARIANT) != 0) {
    if (value == nullptr) return E_INVALIDARG;
    return VariantCopy(static_cast<VARIANT*>(e), static_cast<VARIANT*>(value));
  } else {
    if (value == nullptr) return E_INVALIDARG;
    std::memcpy(e, value, a->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
  if (a == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!Offset(a, indices, &offset)) return DISP_E_BADINDEX;
  void* e = static_cast<unsigned char*>(a->pvData) + offset;
  if ((a->fFeatures & FADF_BSTR) != 0) {
    BSTR text = *static_cast<BSTR*>(e);
    BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(value) = copy;
  } else if ((a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* p = *static_cast<IUnknown**>(e);
    if (p != nullptr) p->AddRef();
    *static_cast<IUnknown**>(value) = p;
  } else if ((a->fFeatures & FADF_VARIANT) != 0) {
    VariantInit(static_cast<VARIANT*>(value));
    return VariantCopy(static_cast<VARIANT*>(value), static_cast<VARIANT*>(e));
  } else {
    std::memcpy(value, e, a->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  std::vector<SAFEARRAYBOUND> bounds(source->cDims);
  for (USHORT d = 0; d < source->cDims; ++d) bounds[d] = source->rgsabound[source->cDims - 1 - d];
  SAFEARRAY* a = SafeArrayCreate(ArrayBlockOf(source)->vt, source->cDims, bounds.data());
  if (a == nullptr) return E_OUTOFMEMORY;
  std::size_t n = ElementCount(source);
  for (std::size_t i = 0; i < n; ++i) {
    void* from = static_cast<unsigned char*>(source->pvData) + i * source->cbElements;
    void* to = static_cast<unsigned char*>(a->pvData) + i * a->cbElements;
    if ((a->fFeatures & FADF_BSTR) != 0) {
      BSTR text = *static_cast<BSTR*>(from);
      *static_cast<BSTR*>(to) = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    } else if ((a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
      auto* p = *static_cast<IUnknown**>(from);
      if (p != nullptr) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
    } else if ((a->fFeatures & FADF_VARIANT) != 0) {
      VariantCopy(static_cast<VARIANT*>(to), static_cast<VARIANT*>(from));
    } else {
      std::memcpy(to, from, a->cbElements);
    }
  }
  *copy = a;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (a == nullptr) return E_INVALIDARG;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (a == nullptr) return E_INVALIDARG;
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (a == nullptr || data == nullptr) return E_INVALIDARG;
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }
