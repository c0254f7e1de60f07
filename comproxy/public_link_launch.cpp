// The command executor's start for a public link.
#include "comproxy/public_link_launch.h"

#include <algorithm>
#include <memory>

#include "foundation/registry.h"
#include "foundation/unicode_layer.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/command_line_rules.h"
#include "platform/win32/modules/shell.h"
#include "platform/win32/registry/registry.h"
#include "platform/win32/window/window.h"
#include "startup/resource_xml.h"

namespace Harborline {
namespace {

// A resource that is not there reads as an empty text, so callers can test with empty() and no
// string is built from a null pointer.
std::u16string Resource(const char* key) {
  const char16_t* text = GetResourceString(key);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

std::u16string FeedBoxName(const GUID& feed_id) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const auto* bytes = reinterpret_cast<const unsigned char*>(&feed_id);
  std::u16string box;
  for (std::size_t i = 0; i < sizeof(GUID); ++i) {
    // The high half of a byte comes first, so 0x3F gives "3F". Because the bytes are taken as they
    // lie in memory, the GUID's little-endian first field comes out reversed: 0x12345678 starts
    // the name as "78563412", unlike the usual GUID text.
    box += kDigits[bytes[i] >> 4];
    box += kDigits[bytes[i] & 0xF];
  }
  return box;
}

std::u16string SyncPathKey(const std::u16string& relative_path) {
  std::u16string path = relative_path;
  std::replace(path.begin(), path.end(), u'/', u'\\');
  // Done after the separators are turned, so a leading '/' is not doubled. "Docs/a.txt" becomes
  // "SYNC:\Docs\a.txt", and an empty path, the feed's own root, becomes "SYNC:\".
  if (path.empty() || path.front() != u'\\') path.insert(path.begin(), u'\\');
  return u"SYNC:" + path;
}

std::u16string GetProductMainExePath() {
  const std::u16string key = Resource("registry_settings");
  const std::u16string name = Resource("main_exe_path");
  Windows::Registry registry(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
  return registry.QueryString(key, name.c_str(), u"");
}

std::u16string GetExecutorPath() {
  std::u16string path = GetProductMainExePath();
  if (path.empty()) return path;
  const std::u16string main_name = Resource("main_exe_name");
  if (!main_name.empty()) {
    // Windows compares file names without regard to case.
    const std::size_t at = platform::UpcaseWide(path).rfind(platform::UpcaseWide(main_name));
    // The last occurrence is cut, so a folder higher up that bears the program's name stays in the
    // path. The position comes from the upper-case copy and is used on the path itself, which
    // relies on upper-casing keeping the length.
    if (at != std::u16string::npos) path.erase(at);
  }
  return path + Resource("Ostrel_exe_name");
}

std::u16string BuildExecutorCommandLine(const std::u16string& box, const std::u16string& path, bool folder) {
  // The box goes in unquoted because FeedBoxName yields nothing but hexadecimal digits.
  return u" /command:get_public_link /box:" + box + u" /path:" + platform::QuoteCommandLineArgument(path, true) + u" /type:" +
         (folder ? u"folder" : u"file");
}

bool InvokeExecutorCommand(const std::u16string& program, const std::u16string& parameters) {
  if (program.empty()) return false;
  SHELLEXECUTEINFOW info{};
  info.cbSize = 60;
  info.fMask = SEE_MASK_NO_CONSOLE;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  return Windows::GetLayer()->ShellExecuteExW(&info) != FALSE;
}

bool LaunchPublicLinkCommand(const std::u16string& box, const std::u16string& path, bool folder) {
  return InvokeExecutorCommand(GetExecutorPath(), BuildExecutorCommandLine(box, path, folder));
}

}  // namespace Harborline
