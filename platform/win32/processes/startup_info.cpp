// The start-up record: written by the creator into the child's environment,
// read once by the child.
#include "platform/win32/processes/startup_info.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/hex.h"
#include "platform/base/utf.h"
#include "platform/win32/files/console.h"
#include "platform/win32/kernel/code_page.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/program_file.h"
#include "platform/win32/processes/process.h"

namespace platform {
namespace {

// The numbers in the order they are written, then the desktop and the title
// as UTF-8 in hexadecimal ("-" for none).
constexpr std::size_t kNumbers = 9;

// The "-" for a null pointer lies outside the hexadecimal digits, so the reader can tell it from
// any encoded text. Hexadecimal also keeps commas and non-ASCII characters of a title out of the
// setting, whose fields are split at commas.
std::string HexText(LPCWSTR text) {
  if (text == nullptr) return "-";
  std::string bytes = ToUtf8(text);
  return HexBytes(bytes.data(), bytes.size());
}

// "-" and malformed digits both give none, so in either case the caller keeps the default it has
// already put in place.
std::optional<std::u16string> FromHex(std::string_view hex) {
  if (hex == "-") return std::nullopt;
  std::optional<std::string> bytes = BytesFromHex(hex);
  if (!bytes) return std::nullopt;
  return ToUtf16(*bytes);
}

// The two structures hold only pointers for desktop and title; the four strings beside them own
// the text.
struct Record {
  STARTUPINFOW wide{};
  STARTUPINFOA narrow{};
  std::u16string desktop;
  std::u16string title;
  std::string narrow_desktop;
  std::string narrow_title;
};

// A length of -1 makes both calls count the terminator: "Run" needs 4 bytes, and the last one is
// dropped to leave 3. When the conversion fails, n is 0, the buffer is 1 byte and the result is
// empty.
std::string Narrow(const std::u16string& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Built on the first call and kept: later changes to the environment or to the standard handles do
// not show. Defaults go in first and the creator's fields replace them.
const Record& TheRecord() {
  static const Record record = [] {
    Record r;
    r.desktop = u"WinSta0\\Default";
    // The program's path, as GetModuleFileNameW gives it into MAX_PATH
    // characters: none when it does not fit.
    const std::string host = ProgramHostPath();
    if (!host.empty()) {
      std::u16string program = HostToWindowsPath(host);
      // The comparison is strict because the terminator needs a place too: 259 characters fit into
      // 260.
      if (program.size() < MAX_PATH) r.title = program;
    }
    STARTUPINFOW& w = r.wide;
    const char* setting = std::getenv("PLATFORM_STARTUP");
    if (setting != nullptr) {
      std::vector<std::string_view> fields;
      std::string_view text(setting);
      // Empty fields are kept, so "1,,2" gives three; the count check below depends on that.
      for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      // Nine numbers and two texts make 11 fields. With any other count the whole setting is
      // ignored and the defaults stand.
      if (fields.size() == kNumbers + 2) {
        DWORD n[kNumbers] = {};
        for (std::size_t i = 0; i < kNumbers; ++i) n[i] = static_cast<DWORD>(std::strtoul(std::string(fields[i]).c_str(), nullptr, 10));
        w.dwFlags = n[0];
        w.wShowWindow = static_cast<WORD>(n[1]);
        w.dwX = n[2];
        w.dwY = n[3];
        w.dwXSize = n[4];
        w.dwYSize = n[5];
        w.dwXCountChars = n[6];
        w.dwYCountChars = n[7];
        w.dwFillAttribute = n[8];
        if (auto desktop = FromHex(fields[kNumbers])) r.desktop = *desktop;
        if (auto title = FromHex(fields[kNumbers + 1])) r.title = *title;
      }
    }
    // Handle values are not part of the setting, so only the flag travels and the child looks up
    // its own handles.
    if ((w.dwFlags & STARTF_USESTDHANDLES) != 0) {
      w.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      w.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      w.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    w.cb = sizeof(STARTUPINFOW);
    w.lpDesktop = r.desktop.data();
    w.lpTitle = r.title.data();
    // The narrow texts are made only now, when desktop and title have their final values.
    r.narrow_desktop = Narrow(r.desktop);
    r.narrow_title = Narrow(r.title);
    STARTUPINFOA& a = r.narrow;
    a.cb = sizeof(STARTUPINFOA);
    a.lpDesktop = r.narrow_desktop.data();
    a.lpTitle = r.narrow_title.data();
    a.dwX = w.dwX;
    a.dwY = w.dwY;
    a.dwXSize = w.dwXSize;
    a.dwYSize = w.dwYSize;
    a.dwXCountChars = w.dwXCountChars;
    a.dwYCountChars = w.dwYCountChars;
    a.dwFillAttribute = w.dwFillAttribute;
    a.dwFlags = w.dwFlags;
    a.wShowWindow = w.wShowWindow;
    a.hStdInput = w.hStdInput;
    a.hStdOutput = w.hStdOutput;
    a.hStdError = w.hStdError;
    return r;
  }();
  return record;
}

}  // namespace

// The order of the numbers must match the indexes n[0] to n[8] in TheRecord. With dwFlags 1,
// wShowWindow 5, zeros elsewhere and no texts, the value is "1,5,0,0,0,0,0,0,0,-,-".
std::string StartupRecordSetting(const STARTUPINFOW& s) {
  std::string out = kStartupSettingPrefix;
  for (DWORD n : {s.dwFlags, static_cast<DWORD>(s.wShowWindow), s.dwX, s.dwY, s.dwXSize, s.dwYSize, s.dwXCountChars,
                  s.dwYCountChars, s.dwFillAttribute}) {
    out += std::to_string(n) + ",";
  }
  return out + HexText(s.lpDesktop) + "," + HexText(s.lpTitle);
}

}  // namespace platform

// The caller gets a copy of the structure, but its text pointers still lead to the shared record,
// so they are not the caller's to free.
void WINAPI GetStartupInfoW(LPSTARTUPINFOW startup_info) {
  if (startup_info != nullptr) *startup_info = platform::TheRecord().wide;
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA startup_info) {
  if (startup_info != nullptr) *startup_info = platform::TheRecord().narrow;
}
