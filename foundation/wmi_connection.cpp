// The WMI client over the COM runtime.
#include "foundation/wmi_connection.h"

#include "foundation/message_catalogue.h"
#include "foundation/trace.h"
#include "foundation/wmi_error.h"

using platform::com::Bstr;
using platform::com::ComPtr;

namespace {

// Opens a WMI namespace, runs a WQL query on one class and reads string properties from the
// objects it yields. WmiConnect fills a WmiServices holder, WmiConnection::ExecQuery turns its
// interface into a WmiEnumerator, and the objects from Next go to WmiGetPropertyText. The holder
// also carries the duty to end COM on the thread, so it has to outlive whatever was made from it.
// WmiConnect and WmiGetPropertyText return their errors, while ExecQuery and Next throw them.
const char16_t* Text(Common::TextId id) { return Common::CatalogueText(id); }

Common::Error Failure(Common::LineTag tag, std::uint32_t code, const char16_t* text, HRESULT hr) {
  Common::Error error(tag, code, text);
  error.AddHResultCause(hr);
  return error;
}

// "%ls" in a catalogue text filled with a property name.
std::u16string Fill(const char16_t* pattern, const char16_t* name) {
  std::u16string text = pattern != nullptr ? pattern : u"";
  std::size_t at = text.find(u"%ls");
  if (at != std::u16string::npos) text.replace(at, 3, name != nullptr ? name : u"");
  return text;
}

// The proxy security every interface of a connection gets, with an
// identity when a user name is given.
HRESULT SetBlanket(IUnknown* proxy, BSTR user, BSTR password) {
  SEC_WINNT_AUTH_IDENTITY_W identity = {};
  bool with_identity = user != nullptr && SysStringLen(user) > 0;
  if (with_identity) {
    identity.User = user;
    identity.UserLength = SysStringLen(user);
    identity.Password = password;
    identity.PasswordLength = SysStringLen(password);
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  }
  // COM keeps the blanket per proxy, so the services and each enumerator need a call of their own.
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, with_identity ? &identity : nullptr, EOAC_DYNAMIC_CLOAKING);
}

BSTR OrNull(const Bstr& text) { return SysStringLen(text.get()) > 0 ? text.get() : nullptr; }

}  // namespace

void WmiServices::Reset() {
  // The interface goes before CoUninitialize, since releasing it needs COM still running. Clearing
  // the flag below keeps a second Reset from uninitialising twice.
  services_.Reset();
  if (initialized_com_) CoUninitialize();
  initialized_com_ = false;
}

Common::Error WmiConnect(const char16_t* server, const char16_t* user, const char16_t* password,
                         const char16_t* name_space, WmiServices& services) {
  // An earlier connection ends first. The holder is filled again only after the last step has
  // succeeded, so a failure leaves it empty.
  services.Reset();
  bool initialized = false;
  // Doubles as a probe: CO_E_NOTINITIALIZED says that the thread has no COM yet, and only then is
  // it initialised here. A caller's own initialisation is thus left alone.
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING, nullptr);
  if (hr == CO_E_NOTINITIALIZED) {
    initialized = SUCCEEDED(CoInitialize(nullptr));
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                              nullptr, EOAC_DYNAMIC_CLOAKING, nullptr);
  }
  // Whatever fails from here ends the initialisation made above.
  struct ComScope {
    bool active;
    ~ComScope() {
      if (active) CoUninitialize();
    }
  } scope{initialized};
  // RPC_E_TOO_LATE means that the process security was set earlier, for instance by a previous
  // connection, and that setting stays in force.
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
    return Failure(0x14A3E900'00000001, Common::kWmiSecurityFailed, Text(Common::TextId::WmiInitializeSecurityFailed),
                   hr);
  }

  // Declared after `scope`, as is `connected`, so an early return releases both before the scope's
  // CoUninitialize.
  ComPtr<IWbemLocator> locator;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid());
  if (FAILED(hr)) {
    return Failure(0x14A3E900'00000002, Common::kWmiLocatorFailed, Text(Common::TextId::WmiLocatorFailed), hr);
  }

  std::u16string path;
  // Server elsewhere with name space root\cimv2 gives \\elsewhere\root\cimv2.
  if (server != nullptr && server[0] != 0) path = u"\\\\" + std::u16string(server) + u"\\";
  path += name_space != nullptr ? name_space : u"";
  Bstr resource(path);
  Bstr user_text(user != nullptr ? user : u"");
  Bstr password_text(password != nullptr ? password : u"");
  Bstr locale(u"MS_409");
  ComPtr<IWbemServices> connected;
  hr = locator->ConnectServer(resource.get(), OrNull(user_text), OrNull(password_text), locale.get(), 0, nullptr,
                              nullptr, connected.Put());
  bool identity = OrNull(user_text) != nullptr;
  if (hr == WBEM_E_LOCAL_CREDENTIALS) {
    // Credentials are refused for this machine: connect as the caller.
    identity = false;
    hr = locator->ConnectServer(resource.get(), nullptr, nullptr, locale.get(), 0, nullptr, nullptr, connected.Put());
  }
  if (FAILED(hr)) {
    return Failure(0x14A3E900'00000003, Common::kWmiConnectFailed, Text(Common::TextId::WmiConnectServerFailed), hr);
  }
  hr = SetBlanket(connected.Get(), identity ? user_text.get() : nullptr, identity ? password_text.get() : nullptr);
  if (FAILED(hr)) {
    return Failure(0x14A3E900'00000004, Common::kWmiSecurityFailed, Text(Common::TextId::WmiSetProxyBlanketFailed),
                   hr);
  }
  services.services_ = std::move(connected);
  // Hands the CoUninitialize duty to the holder. It must be copied before the scope's flag is
  // cleared, or the initialisation would never be ended.
  services.initialized_com_ = scope.active;
  scope.active = false;
  return {};
}

WmiConnection::WmiConnection(IWbemServices* services, const char16_t* class_name)
    : class_name_(class_name != nullptr ? class_name : u"") {
  if (services != nullptr) services->AddRef();
  services_ = ComPtr<IWbemServices>(services);
}

std::unique_ptr<WmiEnumerator> WmiConnection::ExecQuery(const char16_t* condition) {
  std::u16string query = u"SELECT * FROM " + class_name_.text();
  if (condition != nullptr && condition[0] != 0) query += u" WHERE " + std::u16string(condition);
  Bstr language(u"WQL");
  Bstr text(query);
  ComPtr<IEnumWbemClassObject> enumerator;
  // The call may return before the query has run, so some failures appear only in
  // WmiEnumerator::Next. Missing services take the same error path, as E_POINTER.
  HRESULT hr = services_ ? services_->ExecQuery(language.get(), text.get(),
                                                WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY |
                                                    WBEM_FLAG_ENSURE_LOCATABLE,
                                                nullptr, enumerator.Put())
                         : E_POINTER;
  if (FAILED(hr)) {
    throw Failure(0x14A3E900'00000005, Common::kWmiQueryFailed, Text(Common::TextId::WmiExecQueryFailed), hr);
  }
  // A failure here has the same code as a failed query; the text tells them apart.
  hr = SetBlanket(enumerator.Get(), user_.get(), password_.get());
  if (FAILED(hr)) {
    throw Failure(0x14A3E900'00000006, Common::kWmiQueryFailed, Text(Common::TextId::WmiInvalidCredentials), hr);
  }
  return std::make_unique<WmiEnumerator>(std::move(enumerator), query);
}

WmiEnumerator::WmiEnumerator(ComPtr<IEnumWbemClassObject> enumerator, std::u16string query)
    : enumerator_(std::move(enumerator)), query_(query) {}

bool WmiEnumerator::Next(ComPtr<IWbemClassObject>& object) {
  // Cleared first, so the caller's object is null after false or a throw.
  object.Reset();
  if (!enumerator_) return false;
  IWbemClassObject* next = nullptr;
  ULONG returned = 0;
  // Asks for one object and waits up to 60000 ms. WBEM_S_TIMEDOUT is a success code, so SUCCEEDED
  // alone would take a timeout for the end of the results.
  HRESULT hr = enumerator_->Next(kNextTimeoutMs, 1, &next, &returned);
  // A result that does not come in time is a failure: the wait is bounded.
  if (SUCCEEDED(hr) && hr != WBEM_S_TIMEDOUT) {
    if (returned == 0) return false;
    object = ComPtr<IWbemClassObject>(next);
    return true;
  }
  if (returned > 0 && next != nullptr) next->Release();
  const char16_t* text = Text(Common::TextId::WmiEnumerateFailed);
  // One failure makes two records: the traced one has the HRESULT as its code, the thrown one has
  // kWmiEnumerateFailed and the query text.
  Common::Error traced(0x14A3E900'00000007, hr != 0 ? static_cast<std::uint32_t>(hr) : static_cast<std::uint32_t>(E_FAIL),
                       text);
  traced.AddHResultCause(hr);
  Common::TraceError(1, traced);
  Common::Error error(Common::CreateQueryErrorNode(0x14A3E900'00000008, Common::kWmiEnumerateFailed, text,
                                                   query_.get()));
  error.AddHResultCause(hr);
  throw error;
}

Common::Error WmiGetPropertyText(IWbemClassObject* object, const char16_t* name, Bstr& text) {
  VARIANT value;
  // VariantClear runs on every way out, so the variant must be valid even when Get is not called.
  VariantInit(&value);
  struct Cleared {
    VARIANT* v;
    ~Cleared() { VariantClear(v); }
  } cleared{&value};
  HRESULT hr = object != nullptr ? object->Get(name, 0, &value, nullptr, nullptr) : E_POINTER;
  if (FAILED(hr)) {
    std::u16string message = Fill(Text(Common::TextId::WmiPropertyFailed), name);
    return Failure(0x14A3E900'00000009, Common::kWmiPropertyFailed, message.c_str(), hr);
  }
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    text.Reset();
    return {};
  }
  if (value.vt == VT_BSTR) {
    // A copy is needed because `cleared` frees the variant's own string on return. Passing the
    // length keeps embedded null characters.
    text.Reset(SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal)));
    return {};
  }
  // Other types are refused, not converted: a VT_I4 of 7 ends here. Get succeeded, so there is no
  // HRESULT cause, and `text` keeps its earlier value.
  std::u16string message = Fill(Text(Common::TextId::WmiPropertyTypeMismatch), name);
  return Common::Error(0x14A3E900'0000000A, Common::kWmiPropertyFailed, message.c_str());
}
