// Session functions of the Windows Installer stand-in: properties, target
// paths and record formatting of a running install.
#include "platform/msi/session.h"

#include <memory>

#include "platform/base/fault.h"
#include "platform/msi/internal/install_session.h"
#include "platform/msi/internal/libmsi_bridge.h"
#include "platform/msi/internal/msi_objects.h"
#include "platform/msi/msi_handle_table.h"
#include "platform/win32/kernel/error_codes.h"

namespace platform::msi {

std::u16string SessionObject::Format(std::u16string_view text) const {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'[') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t close = text.find(u']', i + 1);
    if (close == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::u16string_view inner = text.substr(i + 1, close - i - 1);
    bool digits = !inner.empty();
    for (char16_t c : inner) digits = digits && c >= u'0' && c <= u'9';
    if (digits) {
      // Fields are the record's to fill.
      out.append(text.substr(i, close - i + 1));
    } else if (inner.size() == 2 && inner[0] == u'\\') {
      out.push_back(inner[1]);
    } else if (inner == u"~") {
      out.push_back(u'\0');
    } else if (!inner.empty() && (inner[0] == u'#' || inner[0] == u'$')) {
      const auto& paths = inner[0] == u'#' ? file_paths : component_paths;
      if (auto it = paths.find(std::u16string(inner.substr(1))); it != paths.end()) out.append(it->second);
    } else if (!inner.empty() && inner[0] == u'!') {
      // Short names are not kept for installed files.
    } else {
      std::u16string name(inner);
      auto dir = target_paths.find(name);
      if (properties.count(name) != 0) {
        out.append(properties.at(name));
      } else if (dir != target_paths.end()) {
        out.append(dir->second);
      }
    }
    i = close + 1;
  }
  return out;
}

namespace {

std::shared_ptr<SessionObject> LiveSession(MSIHANDLE handle) {
  auto session = MsiHandleTable::Instance().LookupAs<SessionObject>(handle);
  if (session == nullptr || session->ended) return nullptr;
  return session;
}

}  // namespace
}  // namespace platform::msi

using namespace platform::msi;

UINT WINAPI MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, DWORD* length) {
  if (auto fault = platform::CheckFault("MsiGetPropertyW")) return *fault;
  std::lock_guard lock(ApiLock());
  auto session = LiveSession(install);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  return CopyOut(session->Property(std::u16string(WideArg(name))), value, length);
}

UINT WINAPI MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
  if (auto fault = platform::CheckFault("MsiSetPropertyW")) return *fault;
  std::lock_guard lock(ApiLock());
  auto session = LiveSession(install);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (name == nullptr || *name == 0) return ERROR_INVALID_PARAMETER;
  std::u16string key(WideArg(name));
  std::u16string_view text = WideArg(value);
  if (text.empty()) {
    session->properties.erase(key);
  } else {
    session->properties[key] = std::u16string(text);
  }
  return ERROR_SUCCESS;
}

UINT WINAPI MsiGetTargetPathW(MSIHANDLE install, LPCWSTR folder, LPWSTR path, DWORD* length) {
  if (auto fault = platform::CheckFault("MsiGetTargetPathW")) return *fault;
  std::lock_guard lock(ApiLock());
  auto session = LiveSession(install);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (folder == nullptr) return ERROR_INVALID_PARAMETER;
  auto it = session->target_paths.find(std::u16string(WideArg(folder)));
  if (it == session->target_paths.end()) return ERROR_DIRECTORY;
  return CopyOut(it->second, path, length);
}

namespace platform::msi {

// MsiFormatRecordW's text of a record within a session: the session's
// properties and paths in the template, then the fields as without one.
std::u16string FormatRecordInSession(MSIHANDLE install, const RecordObject& record, bool* known) {
  auto session = LiveSession(install);
  *known = session != nullptr;
  if (session == nullptr) return {};
  if (record.fields[0].kind == RecordField::Kind::Null) return FormatRecordText(record);
  RecordObject copy = record;
  copy.fields[0].kind = RecordField::Kind::String;
  copy.fields[0].text = session->Format(FieldText(record.fields[0]));
  return FormatRecordText(copy);
}

}  // namespace platform::msi
