// A thin WMI client: open a namespace, query a class with "SELECT * FROM" and
// an optional WHERE condition, walk the resulting objects and fetch one
// property as text. Errors are Common::Error values of module 0x14 whose
// cause carries the HRESULT.
//
//   WmiServices services;
//   if (Common::Error e = WmiConnect(nullptr, nullptr, nullptr, u"root\\cimv2", services)) ...
//   WmiConnection processes(services.Get(), u"Win32_Process");
//   std::unique_ptr<WmiEnumerator> results = processes.ExecQuery(u"ProcessId=42");  // raises
//   platform::com::ComPtr<IWbemClassObject> object;
//   platform::com::Bstr text;
//   if (results->Next(object)) WmiGetPropertyText(object.Get(), u"CommandLine", text);
//
// A WmiServices holder keeps COM initialised on its thread for as long as it
// holds the services when WmiConnect had to initialise it, and ends that
// initialisation when it lets them go: every CoInitialize has its
// CoUninitialize. Use it, and what is made from it, on that one thread.
#pragma once

#include <memory>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "platform/com/com.h"

// The services interface of a connected namespace, with the COM
// initialisation that WmiConnect made for it (if any).
class WmiServices : Common::NonCopyable {
 public:
  WmiServices() = default;
  ~WmiServices() { Reset(); }
  IWbemServices* Get() const { return services_.Get(); }
  void Reset();

 private:
  friend Common::Error WmiConnect(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                  WmiServices&);
  platform::com::ComPtr<IWbemServices> services_;
  bool initialized_com_ = false;
};

// A null or empty server means the local machine; empty credentials are
// passed on as null.
Common::Error WmiConnect(const char16_t* server, const char16_t* user, const char16_t* password,
                         const char16_t* name_space, WmiServices& services);

class WmiEnumerator : Common::NonCopyable {
 public:
  WmiEnumerator(platform::com::ComPtr<IEnumWbemClassObject> enumerator, std::u16string query);
  // The next result object: true with it, false at the end (and for an
  // enumerator without interface). Raises Common::Error on failure. A
  // result that does not come within kNextTimeoutMs is a failure.
  bool Next(platform::com::ComPtr<IWbemClassObject>& object);

  static constexpr LONG kNextTimeoutMs = 60000;

 private:
  platform::com::ComPtr<IEnumWbemClassObject> enumerator_;
  platform::com::Bstr query_;
};

class WmiConnection : Common::NonCopyable {
 public:
  // Holds a counted `services` and its own copy of `class_name`. The proxy
  // credentials used for enumerators are initially empty.
  WmiConnection(IWbemServices* services, const char16_t* class_name);
  // "SELECT * FROM <class>", with " WHERE <condition>" for a condition that
  // is not empty. Raises Common::Error on failure.
  std::unique_ptr<WmiEnumerator> ExecQuery(const char16_t* condition);

 private:
  platform::com::ComPtr<IWbemServices> services_;
  platform::com::Bstr class_name_;
  platform::com::Bstr user_;
  platform::com::Bstr password_;
};

// The property as text: a copy of a string value; left null (and success)
// for an empty or null value.
Common::Error WmiGetPropertyText(IWbemClassObject* object, const char16_t* name, platform::com::Bstr& text);
