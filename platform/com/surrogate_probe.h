// The surrogate tests' server, SurrogateProbe.dll: the interface of its two
// classes (surrogate_probe.idl), registered Free and Apartment under one
// AppID whose DllSurrogate value lets the surrogate host them.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/com/safearray.h"

namespace platform::com::probe {

inline constexpr GUID kLibId = {0x3733AE22, 0x3710, 0x49EE, {0xA9, 0x17, 0x51, 0x56, 0x25, 0x55, 0x67, 0x71}};
inline constexpr GUID kAppId = {0xAEBA2C75, 0xF4A0, 0x4791, {0x83, 0x10, 0xC6, 0x8F, 0xF9, 0x9E, 0x6D, 0x8E}};
inline constexpr IID kIidRemoteThing = {0x05E38809, 0x6DB1, 0x45C7, {0xA4, 0x41, 0xAA, 0x40, 0xD6, 0x9B, 0xFB, 0x71}};
inline constexpr CLSID kClsidRemoteThing = {0x103A5EFE, 0xCEDB, 0x49B3, {0xA1, 0x87, 0x43, 0xFA, 0xBF, 0x66, 0x7B, 0x54}};
inline constexpr CLSID kClsidApartmentThing = {0x60D781D2, 0xB2C9, 0x4C0F, {0x8D, 0x2A, 0xF5, 0xF6, 0x9A, 0x92, 0xF2, 0x5D}};

inline constexpr LONG kLevelHigh = 2;

struct IRemoteThing : IDispatch {
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Echo(BSTR text, BSTR* copy) = 0;
  // The process and thread the call runs on.
  virtual HRESULT Where(ULONG* process, ULONGLONG* thread) = 0;
  // Answers `code` as the call's result.
  virtual HRESULT Answer(LONG code) = 0;
  // "n0", "n1", ... and their lengths.
  virtual HRESULT Names(LONG count, SAFEARRAY** names, SAFEARRAY** lengths) = 0;
  // The elements' sum, plus 1000 times the lower bound.
  virtual HRESULT Sum(SAFEARRAY* values, LONG* total) = 0;
  virtual HRESULT GetLevel(LONG* level) = 0;
  // A new object of the class.
  virtual HRESULT Child(IRemoteThing** child) = 0;
  // other->Add(a, a): a call back into the caller's object.
  virtual HRESULT Twice(IRemoteThing* other, LONG a, LONG* result) = 0;
  // A text becomes its length, a number its decimal text.
  virtual HRESULT Swap(VARIANT* value) = 0;
  // The objects of the class alive in the server's process.
  virtual HRESULT Objects(LONG* count) = 0;
  // Ends the server's process in the middle of the call.
  virtual HRESULT Vanish() = 0;
};

}  // namespace platform::com::probe
