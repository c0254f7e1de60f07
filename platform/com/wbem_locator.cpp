// The WMI stand-in: a locator, the services of root\cimv2 and a WQL subset
// over the Win32_Process class.
#include "platform/com/com_fault.h"
#include "platform/com/wbem.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/network/rpc.h"
#include "platform/win32/processes/process_table.h"

namespace platform::com {
namespace {

struct Property {
  std::u16string name;
  CIMTYPE type;
  VARIANT value;
};

class ClassObject : public ComObject<IWbemClassObject> {
 public:
  ClassObject() : ComObject(IID_IWbemClassObject) {}
  ~ClassObject() override {
    for (auto& p : properties_) VariantClear(&p.value);
  }

  void AddNumber(const char16_t* name, LONG number) {
    Property p{name, CIM_UINT32, {}};
    VariantInit(&p.value);
    p.value.vt = VT_I4;
    p.value.lVal = number;
    properties_.push_back(p);
  }
  void AddText(const char16_t* name, const std::optional<std::u16string>& text) {
    Property p{name, CIM_STRING, {}};
    VariantInit(&p.value);
    if (text) {
      p.value.vt = VT_BSTR;
      p.value.bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    } else {
      p.value.vt = VT_NULL;
    }
    properties_.push_back(p);
  }
  const Property* Find(std::u16string_view name) const {
    for (const auto& p : properties_) {
      if (EqualsNoCase(p.name, name)) return &p;
    }
    return nullptr;
  }

  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (HRESULT hr = Faulted("IWbemClassObject::Get"); FAILED(hr)) return hr;
    if (name == nullptr) return WBEM_E_INVALID_PARAMETER;
    const Property* p = Find(name);
    if (p == nullptr) return WBEM_E_NOT_FOUND;
    if (value != nullptr) {
      VariantInit(value);
      if (HRESULT hr = VariantCopy(value, &p->value); FAILED(hr)) return hr;
    }
    if (type != nullptr) *type = p->type;
    if (flavor != nullptr) *flavor = 0;
    return WBEM_S_NO_ERROR;
  }

 private:
  std::vector<Property> properties_;
};

const char16_t* const kProcessProperties[] = {u"Caption",     u"CommandLine", u"Description",    u"ExecutablePath",
                                              u"Handle",      u"Name",        u"ParentProcessId", u"ProcessId",
                                              u"SessionId"};

bool IsProcessProperty(std::u16string_view name) {
  for (const char16_t* p : kProcessProperties) {
    if (EqualsNoCase(p, name)) return true;
  }
  return false;
}

ClassObject* ProcessObject(const ProcessRecord& r) {
  auto* o = new ClassObject;
  std::u16string pid = ToUtf16(std::to_string(r.pid));
  o->AddText(u"Caption", r.image_name);
  o->AddText(u"CommandLine", r.command_line);
  o->AddText(u"Description", r.image_name);
  o->AddText(u"ExecutablePath",
             r.image_path.empty() ? std::nullopt : std::optional<std::u16string>(r.image_path));
  o->AddText(u"Handle", pid);
  o->AddText(u"Name", r.image_name);
  o->AddNumber(u"ParentProcessId", static_cast<LONG>(r.parent));
  o->AddNumber(u"ProcessId", static_cast<LONG>(r.pid));
  o->AddNumber(u"SessionId", static_cast<LONG>(r.session));
  return o;
}

class Enumerator : public ComObject<IEnumWbemClassObject> {
 public:
  explicit Enumerator(std::vector<ClassObject*> objects) : ComObject(IID_IEnumWbemClassObject), objects_(std::move(objects)) {}
  ~Enumerator() override {
    for (; next_ < objects_.size(); ++next_) objects_[next_]->Release();
  }

  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (objects == nullptr || returned == nullptr || count == 0) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    if (HRESULT hr = Faulted("IEnumWbemClassObject::Next"); FAILED(hr)) return hr;
    // Results are gathered when the query runs, so no wait is ever needed.
    while (*returned < count && next_ < objects_.size()) objects[(*returned)++] = objects_[next_++];
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<ClassObject*> objects_;  // one reference each until handed out
  std::size_t next_ = 0;
};

// ------------------------------------------------------------- the query

struct Token {
  enum Kind { Word, Number, Text, Symbol, End } kind;
  std::u16string text;
};

std::vector<Token> Tokenize(std::u16string_view q, bool* ok) {
  std::vector<Token> out;
  std::size_t i = 0;
  *ok = true;
  auto word_char = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
  };
  while (i < q.size()) {
    char16_t c = q[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (c == u'\'' || c == u'"') {
      std::size_t end = q.find(c, i + 1);
      if (end == std::u16string_view::npos) {
        *ok = false;
        return out;
      }
      out.push_back({Token::Text, std::u16string(q.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if (c == u'*' || c == u',' || c == u'=') {
      out.push_back({Token::Symbol, std::u16string(1, c)});
      ++i;
    } else if (word_char(c)) {
      std::size_t start = i;
      while (i < q.size() && word_char(q[i])) ++i;
      std::u16string w(q.substr(start, i - start));
      bool digits = true;
      for (char16_t d : w) digits = digits && d >= u'0' && d <= u'9';
      out.push_back({digits ? Token::Number : Token::Word, w});
    } else {
      *ok = false;
      return out;
    }
  }
  out.push_back({Token::End, u""});
  return out;
}

struct Condition {
  std::u16string property;
  Token value;
};

struct Query {
  std::u16string class_name;
  std::vector<Condition> conditions;
};

bool IsKeyword(const Token& t, std::u16string_view word) { return t.kind == Token::Word && EqualsNoCase(t.text, word); }

HRESULT Parse(std::u16string_view text, Query* query) {
  bool ok = false;
  std::vector<Token> t = Tokenize(text, &ok);
  if (!ok) return WBEM_E_INVALID_QUERY;
  std::size_t i = 0;
  if (!IsKeyword(t[i++], u"SELECT")) return WBEM_E_INVALID_QUERY;
  std::vector<std::u16string> selected;
  if (t[i].kind == Token::Symbol && t[i].text == u"*") {
    ++i;
  } else {
    for (;;) {
      if (t[i].kind != Token::Word) return WBEM_E_INVALID_QUERY;
      selected.push_back(t[i++].text);
      if (!(t[i].kind == Token::Symbol && t[i].text == u",")) break;
      ++i;
    }
  }
  if (!IsKeyword(t[i++], u"FROM") || t[i].kind != Token::Word) return WBEM_E_INVALID_QUERY;
  query->class_name = t[i++].text;
  if (IsKeyword(t[i], u"WHERE")) {
    ++i;
    for (;;) {
      if (t[i].kind != Token::Word || !(t[i + 1].kind == Token::Symbol && t[i + 1].text == u"=")) {
        return WBEM_E_INVALID_QUERY;
      }
      Token value = t[i + 2];
      if (value.kind != Token::Number && value.kind != Token::Text) return WBEM_E_INVALID_QUERY;
      query->conditions.push_back({t[i].text, value});
      i += 3;
      if (!IsKeyword(t[i], u"AND")) break;
      ++i;
    }
  }
  if (t[i].kind != Token::End) return WBEM_E_INVALID_QUERY;
  if (!EqualsNoCase(query->class_name, u"Win32_Process")) return WBEM_E_INVALID_CLASS;
  for (const auto& s : selected) {
    if (!IsProcessProperty(s)) return WBEM_E_INVALID_QUERY;
  }
  for (const auto& c : query->conditions) {
    if (!IsProcessProperty(c.property)) return WBEM_E_INVALID_QUERY;
  }
  return S_OK;
}

bool Matches(const ClassObject& o, const Condition& c) {
  const Property* p = o.Find(c.property);
  if (p == nullptr) return false;
  if (p->value.vt == VT_I4) {
    std::string digits = ToUtf8(c.value.text);
    char* end = nullptr;
    long long n = std::strtoll(digits.c_str(), &end, 10);
    return !digits.empty() && *end == '\0' && n == p->value.lVal;
  }
  if (p->value.vt == VT_BSTR) return EqualsNoCase(std::u16string_view(p->value.bstrVal, SysStringLen(p->value.bstrVal)), c.value.text);
  return false;
}

class Services : public ComObject<IWbemServices> {
 public:
  Services() : ComObject(IID_IWbemServices) {}

  HRESULT ExecQuery(BSTR language, BSTR query_text, LONG, IWbemContext*, IEnumWbemClassObject** out) override {
    if (out == nullptr || query_text == nullptr || language == nullptr) return WBEM_E_INVALID_PARAMETER;
    *out = nullptr;
    if (HRESULT hr = Faulted("ExecQuery"); FAILED(hr)) return hr;
    if (!EqualsNoCase(std::u16string_view(language, SysStringLen(language)), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    Query query;
    if (HRESULT hr = Parse(std::u16string_view(query_text, SysStringLen(query_text)), &query); FAILED(hr)) return hr;
    std::vector<ClassObject*> objects;
    for (const auto& record : ListProcesses()) {
      ClassObject* o = ProcessObject(record);
      bool all = true;
      for (const auto& c : query.conditions) all = all && Matches(*o, c);
      if (all) {
        objects.push_back(o);
      } else {
        o->Release();
      }
    }
    *out = new Enumerator(std::move(objects));
    return WBEM_S_NO_ERROR;
  }
};

class Locator : public ComObject<IWbemLocator> {
 public:
  Locator() : ComObject(IID_IWbemLocator) {}

  HRESULT ConnectServer(BSTR resource, BSTR user, BSTR, BSTR, LONG, BSTR, IWbemContext*,
                        IWbemServices** services) override {
    if (services == nullptr || resource == nullptr) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    if (HRESULT hr = Faulted("ConnectServer"); FAILED(hr)) return hr;
    std::u16string_view path(resource, SysStringLen(resource));
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
      std::size_t end = path.find(u'\\', 2);
      std::u16string_view server = path.substr(2, end == std::u16string_view::npos ? end : end - 2);
      if (server != u"." && !EqualsNoCase(server, u"localhost")) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
      path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
    }
    if (!EqualsNoCase(path, u"root\\cimv2")) return WBEM_E_INVALID_NAMESPACE;
    // Windows refuses credentials for a connection to this machine.
    if (user != nullptr && SysStringLen(user) > 0) return WBEM_E_LOCAL_CREDENTIALS;
    *services = new Services;
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

HRESULT CreateWbemLocator(REFIID iid, void** object) {
  auto* locator = new Locator;
  HRESULT hr = locator->QueryInterface(iid, object);
  locator->Release();
  return hr;
}

}  // namespace platform::com
