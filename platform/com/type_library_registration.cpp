// RegisterTypeLib, UnRegisterTypeLib and LoadRegTypeLib over the registry's
// TypeLib and Interface keys under HKEY_CLASSES_ROOT.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/utf.h"
#include "platform/com/com_fault.h"
#include "platform/com/oleauto.h"
#include "platform/com/registry_tree.h"
#include "platform/com/type_library_internal.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/guid.h"
#include "platform/win32/registry/registry.h"

namespace {

// The universal marshaler, which marshals Automation interfaces by their
// type information.
constexpr const char16_t* kAutomationProxy = u"{00020424-0000-0000-C000-000000000046}";

std::u16string GuidKey(const GUID& g) { return platform::com::BracedGuid(g); }

// Gives lowercase digits with no prefix or padding, the form that version and locale keys use:
// 0x409 becomes "409" and 10 becomes "a".
std::u16string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return platform::ToUtf16(text);
}

// Both halves are hexadecimal, so version 1.10 is stored as "1.a"; LoadRegTypeLib parses the names
// with %x to match.
std::u16string VersionKey(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

// A kind without a case of its own goes under win32. LoadRegTypeLib looks for win32 and win64 keys
// alone, so a path stored under another name is not found there.
const char16_t* SysName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN64: return u"win64";
    case SYS_MAC: return u"mac";
    default: return u"win32";
  }
}

// Creates the key when it is missing and opens it otherwise, so registering again overwrites the
// old values. A null `name` sets the key's default value.
bool SetText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and counts the terminator: "1.2" is stored as 8 bytes.
  LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// `found` tells a missing value from an empty text, since both return an empty string. A value of
// a type other than REG_SZ counts as missing.
std::u16string GetText(HKEY root, const std::u16string& path, const char16_t* name, bool* found) {
  *found = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  std::u16string text;
  // The first query has no buffer and fetches the type and size; the second reads the text into a
  // string of that size.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    text.resize(size / sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS) {
      *found = true;
      while (!text.empty() && text.back() == 0) text.pop_back();
    }
  }
  RegCloseKey(key);
  return text;
}

// A missing key and a key without subkeys both give an empty list, so a caller that must tell them
// apart asks KeyExists first.
std::vector<std::u16string> SubKeys(HKEY root, const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Set anew for each name, because the call replaces it with the length of the name it
    // returned.
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace


using namespace platform::com;

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir) {
  if (lib == nullptr || full_path == nullptr) return E_INVALIDARG;
  if (HRESULT hr = Faulted("RegisterTypeLib"); FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  HRESULT hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied so that the library's own block can be released at once; the fields used below are
  // plain values.
  const TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  BSTR doc = nullptr;
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  // The library's description is preferred as title, its name stands in when there is none.
  std::u16string title = doc != nullptr ? std::u16string(doc, SysStringLen(doc)) : std::u16string(name, SysStringLen(name));
  SysFreeString(name);
  SysFreeString(doc);

  const std::u16string base = u"TypeLib\\" + GuidKey(a.guid) + u"\\" + VersionKey(a.wMajorVerNum, a.wMinorVerNum);
  std::u16string dir;
  if (help_dir != nullptr) {
    dir = help_dir;
  } else {
    // Without a help directory the library's own folder is used: "C:\libs\thing.tlb" gives
    // "C:\libs", and a path with no backslash gives an empty text.
    std::u16string path(full_path);
    std::size_t sep = path.rfind(u'\\');
    dir = sep == std::u16string::npos ? std::u16string() : path.substr(0, sep);
  }
  // The file path ends up at TypeLib\{libid}\1.2\409\win32, for example. The first failed write
  // skips the rest and also keeps the interface loop from starting. FLAGS is written in decimal,
  // unlike the version and locale.
  bool ok = SetText(HKEY_CLASSES_ROOT, base, nullptr, title) &&
            SetText(HKEY_CLASSES_ROOT, base + u"\\" + Hex(a.lcid) + u"\\" + SysName(a.syskind), nullptr, full_path) &&
            SetText(HKEY_CLASSES_ROOT, base + u"\\FLAGS", nullptr, platform::ToUtf16(std::to_string(a.wLibFlags))) &&
            SetText(HKEY_CLASSES_ROOT, base + u"\\HELPDIR", nullptr, dir);
  // Each Automation interface is marshalled by its type information.
  for (UINT i = 0; ok && i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    // A type whose description can't be read is passed over without failing the registration.
    if (FAILED(lib->GetTypeInfo(i, info.Put()))) continue;
    TYPEATTR* ta = nullptr;
    if (FAILED(info->GetTypeAttr(&ta))) continue;
    // A dual interface is listed as TKIND_DISPATCH and passes by its kind; a TKIND_INTERFACE needs
    // one of the two flags. Coclasses and enumerations get no Interface key.
    const bool automation = ta->typekind == TKIND_DISPATCH ||
                            (ta->typekind == TKIND_INTERFACE && (ta->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0);
    // Taken before the release below, after which `ta` must not be read.
    const GUID iid = ta->guid;
    info->ReleaseTypeAttr(ta);
    if (!automation) continue;
    BSTR type_name = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &type_name, nullptr, nullptr, nullptr);
    const std::u16string key = u"Interface\\" + GuidKey(iid);
    // The default value of the TypeLib subkey is what UnRegisterTypeLib later compares to decide
    // whether the interface belongs to the library.
    ok = SetText(HKEY_CLASSES_ROOT, key, nullptr, std::u16string(type_name, SysStringLen(type_name))) &&
         SetText(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid", nullptr, kAutomationProxy) &&
         SetText(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", nullptr, kAutomationProxy) &&
         SetText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr, GuidKey(a.guid)) &&
         SetText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", u"Version", VersionKey(a.wMajorVerNum, a.wMinorVerNum));
    SysFreeString(type_name);
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Works from the inside out: interfaces, then the system key, the locale, the version and the
// library, each outer key going when nothing else needs it. The locale has to match exactly, with
// no fallback as in LoadRegTypeLib.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, SYSKIND syskind) {
  if (HRESULT hr = Faulted("UnRegisterTypeLib"); FAILED(hr)) return hr;
  const std::u16string lib_key = u"TypeLib\\" + GuidKey(libid);
  const std::u16string base = lib_key + u"\\" + VersionKey(major, minor);
  const std::u16string file_key = base + u"\\" + Hex(locale) + u"\\" + SysName(syskind);
  bool found = false;
  const std::u16string path = GetText(HKEY_CLASSES_ROOT, file_key, nullptr, &found);
  if (!found) return TYPE_E_REGISTRYACCESS;
  // The interfaces that name this library, read from the registered file.
  ComPtr<ITypeLib> lib;
  // When the file no longer loads, the Interface keys stay, but the library's own keys are still
  // removed.
  if (SUCCEEDED(LoadTypeLib(path.c_str(), lib.Put()))) {
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
      ComPtr<ITypeInfo> info;
      if (FAILED(lib->GetTypeInfo(i, info.Put()))) continue;
      TYPEATTR* ta = nullptr;
      if (FAILED(info->GetTypeAttr(&ta))) continue;
      const std::u16string key = u"Interface\\" + GuidKey(ta->guid);
      info->ReleaseTypeAttr(ta);
      bool named = false;
      // `named` is set by the call on the left of && and read after it. A type without an
      // Interface entry, such as an enumeration, or one that names another library is left alone.
      if (GetText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr, &named) == GuidKey(libid) && named) {
        if (!DeleteKeyTree(HKEY_CLASSES_ROOT, key)) return TYPE_E_REGISTRYACCESS;
      }
    }
  }
  bool ok = DeleteKeyTree(HKEY_CLASSES_ROOT, file_key);
  const std::u16string locale_key = base + u"\\" + Hex(locale);
  if (ok && SubKeys(HKEY_CLASSES_ROOT, locale_key).empty()) ok = DeleteKeyTree(HKEY_CLASSES_ROOT, locale_key);
  // The version goes when no locale of it is left; the library when no version is.
  bool other_locale = false;
  for (const std::u16string& child : SubKeys(HKEY_CLASSES_ROOT, base)) {
    if (child != u"FLAGS" && child != u"HELPDIR") other_locale = true;
  }
  if (ok && !other_locale) ok = DeleteKeyTree(HKEY_CLASSES_ROOT, base);
  // SubKeys is also empty for a missing key, so the key's existence is checked before deleting it.
  if (ok && KeyExists(HKEY_CLASSES_ROOT, lib_key) && SubKeys(HKEY_CLASSES_ROOT, lib_key).empty()) {
    ok = DeleteKeyTree(HKEY_CLASSES_ROOT, lib_key);
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, ITypeLib** lib) {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = nullptr;
  // The built-in library needs no registry entry; version and locale are ignored for it.
  if (libid == LIBID_STDOLE) return typelib_internal::LoadStdoleTypeLib(lib);
  const std::u16string lib_key = u"TypeLib\\" + GuidKey(libid);
  // The highest minor version of that major one that is at least `minor`.
  int best = -1;
  std::u16string best_key;
  for (const std::u16string& version : SubKeys(HKEY_CLASSES_ROOT, lib_key)) {
    unsigned got_major = 0;
    unsigned got_minor = 0;
    if (std::sscanf(platform::ToUtf8(version).c_str(), "%x.%x", &got_major, &got_minor) != 2) continue;
    // With 1.2 and 1.a registered, a request for 1.0 raises `best` to 2 and then to 10, and "1.a"
    // is loaded. Starting from -1 lets minor version 0 qualify.
    if (got_major != major || got_minor < minor || static_cast<int>(got_minor) <= best) continue;
    best = static_cast<int>(got_minor);
    best_key = lib_key + u"\\" + version;
  }
  if (best < 0) return TYPE_E_LIBNOTREGISTERED;
  // The exact locale, then its primary language, then neutral.
  for (LCID l : {locale, static_cast<LCID>(locale & 0x3FF), static_cast<LCID>(0)}) {
    // Both systems are tried for one locale before the next: 0x409 looks under 409, then 9, then
    // 0, with win32 first each time.
    for (const char16_t* sys : {u"win32", u"win64"}) {
      bool found = false;
      std::u16string path = GetText(HKEY_CLASSES_ROOT, best_key + u"\\" + Hex(l) + u"\\" + sys, nullptr, &found);
      // The first path found decides the outcome: if loading it fails, that error is returned and
      // no further key is tried.
      if (found) return LoadTypeLib(path.c_str(), lib);
    }
  }
  // Else whichever locale the library was registered for.
  for (const std::u16string& l : SubKeys(HKEY_CLASSES_ROOT, best_key)) {
    if (l == u"FLAGS" || l == u"HELPDIR") continue;
    for (const char16_t* sys : {u"win32", u"win64"}) {
      bool found = false;
      std::u16string path = GetText(HKEY_CLASSES_ROOT, best_key + u"\\" + l + u"\\" + sys, nullptr, &found);
      if (found) return LoadTypeLib(path.c_str(), lib);
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}
