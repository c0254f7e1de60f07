// What every class of Corvane.dll is built on: the library's module object
// and what each class does alike: answering for its own interfaces, keeping
// every exception inside its methods, and texts as new BSTRs.
#pragma once

#include <new>
#include <string>

#include "comproxy/corvane_interfaces.h"
#include "platform/com/server_module.h"

namespace Corvane {

platform::com::ServerModule& TheModule();

// A class's own dual interface and IDispatch, without an added reference
// (the server base adds it); nothing else.
template <typename I, typename Self>
HRESULT AnswerOwn(Self* self, REFIID iid, REFIID own, void** object) {
  if (iid == own || iid == IID_IDispatch) {
    *object = static_cast<I*>(self);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Runs a COM method's body so that nothing thrown leaves the method: no
// memory is E_OUTOFMEMORY, anything else (an error of an outside library, a
// missing library or entry point) E_FAIL.
template <typename F>
HRESULT Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// A new BSTR of the whole text, embedded zeros included.
inline HRESULT NewText(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace Corvane
