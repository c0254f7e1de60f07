// The session object of a running install, behind its MSIHANDLE (not for use
// outside the layer).
#pragma once

#include <map>
#include <string>

#include "platform/msi/msi_handle_table.h"

namespace platform::msi {

class SessionObject : public MsiObject {
 public:
  const char* KindName() const override { return "Session"; }

  // Property values by name (names compare exactly, as the installer's do).
  std::map<std::u16string, std::u16string> properties;
  // Resolved target paths by directory key, each ending in a backslash.
  std::map<std::u16string, std::u16string> target_paths;
  // Of the components installed locally: each file's full path by file key,
  // and each component's folder (ending in a backslash) by component key.
  std::map<std::u16string, std::u16string> file_paths;
  std::map<std::u16string, std::u16string> component_paths;
  // Set when the install has ended: the handle then answers nothing.
  bool ended = false;

  std::u16string Property(const std::u16string& name) const {
    auto it = properties.find(name);
    return it != properties.end() ? it->second : std::u16string();
  }
  // [NAME] properties and directory paths, [#file] a file's path and
  // [$component] its component's folder (empty for one not installed
  // locally), [\c] escapes, [~] a NUL; the short-name form [!file] empty.
  std::u16string Format(std::u16string_view text) const;
};

class RecordObject;
// MsiFormatRecordW's text within the session of `install`; *known false
// when the handle is no live session.
std::u16string FormatRecordInSession(MSIHANDLE install, const RecordObject& record, bool* known);

}  // namespace platform::msi
