// Programmatic identifiers of classes: the CLSID a ProgID names under
// HKEY_CLASSES_ROOT\<ProgID>\CLSID (its default value, in braces).
//
//   CLSID clsid;
//   if (SUCCEEDED(CLSIDFromProgID(u"Msm.Merge2.1", &clsid))) CoCreateInstance(clsid, ...);
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);

// CO_E_CLASSSTRING for a ProgID without a key or a CLSID value, or whose
// value is no CLSID in braces; REGDB_E_READREGDB when the key cannot be
// read; E_INVALIDARG for a null argument.
HRESULT CLSIDFromProgID(LPCOLESTR prog_id, CLSID* clsid);
