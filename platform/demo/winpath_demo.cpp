// A small tour of the stand-in layer: maps a few Windows paths of the
// simulated machine onto host paths, writes nothing, and reads a file of the
// machine back through CreateFileW and ReadFile.
#include <cstdio>
#include <string>

#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

int main(int argc, char** argv) {
  std::printf("system root: %s\n", platform::SystemRoot().c_str());
  const char16_t* samples[] = {
      u"C:\\Program Files (x86)",
      u"c:\\users\\user\\appdata\\local\\temp",
      u"\\\\?\\C:\\ProgramData\\..\\Windows",
      u"Z:\\etc\\os-release",
      u"C:\\bad|name",
  };
  for (const char16_t* s : samples) {
    platform::MappedPath m = platform::MapPath(s);
    if (m.error != 0) {
      std::printf("%-45s -> error %u\n", platform::ToUtf8(s).c_str(), m.error);
    } else {
      std::printf("%-45s -> %s%s\n", platform::ToUtf8(s).c_str(), m.host.c_str(), m.exists ? "" : " (absent)");
    }
  }

  WCHAR self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::printf("this program: %s\n", platform::ToUtf8(std::u16string(self, n)).c_str());

  std::u16string target = argc > 1 ? platform::ToUtf16(argv[1]) : u"Z:\\etc\\os-release";
  HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    LPWSTR text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::printf("CreateFileW(%s) failed with %u: %s", platform::ToUtf8(target).c_str(), error,
                text ? platform::ToUtf8(text).c_str() : "\n");
    LocalFree(text);
    return 1;
  }
  LARGE_INTEGER size;
  GetFileSizeEx(h, &size);
  std::printf("%s: %lld bytes; first line: ", platform::ToUtf8(target).c_str(), static_cast<long long>(size.QuadPart));
  char buf[256];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  std::string text(buf, got);
  std::printf("%s\n", text.substr(0, text.find('\n')).c_str());
  CloseHandle(h);
  return 0;
}
