// The WMI client interfaces and the in-process stand-in behind
// CLSID_WbemLocator: namespace "root\cimv2" of the local machine, with the
// class Win32_Process answered from the layer's process table.
//
//   IWbemLocator -> ConnectServer("root\\cimv2") -> IWbemServices
//   IWbemServices -> ExecQuery("WQL", "SELECT * FROM Win32_Process WHERE ProcessId=42")
//   IEnumWbemClassObject -> Next -> IWbemClassObject -> Get("CommandLine")
//
// Queries take the form SELECT * (or a list of properties) FROM a class,
// with an optional WHERE of equality tests joined by AND (numbers, or texts
// in quotes compared without regard to case). Other classes answer
// WBEM_E_INVALID_CLASS; other namespaces WBEM_E_INVALID_NAMESPACE; another
// machine is unreachable. A process the layer started reports the exact
// command line it was given; others their host arguments joined by the
// Windows quoting rules, or null when they cannot be read.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

using CIMTYPE = LONG;
inline constexpr CIMTYPE CIM_SINT32 = 3;
inline constexpr CIMTYPE CIM_UINT32 = 19;
inline constexpr CIMTYPE CIM_STRING = 8;

inline constexpr LONG WBEM_INFINITE = -1;
inline constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr LONG WBEM_FLAG_ENSURE_LOCATABLE = 0x100;

inline constexpr HRESULT WBEM_S_NO_ERROR = 0;
inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
inline constexpr HRESULT WBEM_E_FAILED = MakeHResult(0x80041001);
inline constexpr HRESULT WBEM_E_NOT_FOUND = MakeHResult(0x80041002);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = MakeHResult(0x80041008);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = MakeHResult(0x80041010);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = MakeHResult(0x8004100E);
inline constexpr HRESULT WBEM_E_INVALID_QUERY = MakeHResult(0x80041017);
inline constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = MakeHResult(0x80041018);
inline constexpr HRESULT WBEM_E_LOCAL_CREDENTIALS = MakeHResult(0x80041064);
inline constexpr HRESULT WBEM_E_TRANSPORT_FAILURE = MakeHResult(0x80041015);

inline constexpr CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemServices = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr IID IID_IEnumWbemClassObject = {0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IWbemClassObject = {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

struct IWbemContext;

struct IWbemClassObject : IUnknown {
  // The property's value into a VARIANT the caller clears; the type and
  // flavour outputs may be null.
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
};

struct IEnumWbemClassObject : IUnknown {
  // Up to `count` objects; WBEM_S_FALSE when fewer came back (the end).
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

struct IWbemServices : IUnknown {
  virtual HRESULT ExecQuery(BSTR language, BSTR query, LONG flags, IWbemContext* context,
                            IEnumWbemClassObject** enumerator) = 0;
};

struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(BSTR network_resource, BSTR user, BSTR password, BSTR locale, LONG security_flags,
                                BSTR authority, IWbemContext* context, IWbemServices** services) = 0;
};

namespace platform::com {
// The class factory of the locator stand-in (in the class table from the start).
HRESULT CreateWbemLocator(REFIID iid, void** object);
}  // namespace platform::com
