// The unhandled-exception filter that leaves a minidump behind.
#include "comproxy/crash_dump.h"

#include <memory>

#include "comproxy/time_format.h"
#include "foundation/reg_key.h"
#include "foundation/system_utilities.h"

namespace Common {
namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Brenmark\\Mivo\\Settings";
constexpr int kNoRegistryView = 1;

// The value, or false when the key, the value or its type is not there.
template <typename T>
bool ReadSetting(const char16_t* name, T* value) {
  std::unique_ptr<RegKey> key;
  if (OpenRegKeyByPath(HKEY_LOCAL_MACHINE, kSettingsKey, key, true, kNoRegistryView)) return false;
  RegValue::Data data;
  if (ReadRegValue(*key, name, data)) return false;
  const T* typed = std::get_if<T>(&data);
  if (typed == nullptr) return false;
  *value = *typed;
  return true;
}

}  // namespace

bool WriteMiniDump(const char16_t* path, EXCEPTION_POINTERS* pointers) {
  HANDLE file = CreateFileW(path != nullptr ? path : u"dump.dmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), pointers, FALSE};
  BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                   pointers != nullptr ? &exception : nullptr, nullptr, nullptr);
  CloseHandle(file);
  return written != FALSE;
}

std::u16string MakeDumpTimeStamp() {
  std::unique_ptr<TimeFormat> format = CreateTimeFormat(0, 2);
  std::u16string stamp;
  format->Format(DateTime::NowLocal(), stamp);
  for (char16_t& c : stamp) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
  }
  return stamp;
}

std::u16string GetDumpFilePath() {
  std::u16string module = GetModulePath();
  std::u16string path = module;
  std::u16string prefix;
  if (ReadSetting(u"DumpFilePath", &prefix)) {
    std::size_t slash = module.find_last_of(u"\\/");
    path = prefix + (slash == std::u16string::npos ? module : module.substr(slash + 1));
  }
  std::uint32_t enable = 0;
  if (ReadSetting(u"EnableDump", &enable) && enable == 2) path += MakeDumpTimeStamp();
  return path + u".dmp";
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers) {
  std::u16string path = GetDumpFilePath();
  WriteMiniDump(path.c_str(), pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallCrashDumpFilter() {
  // The module's path is read now, while the library loads: at the crash a
  // thread may hold the loader's locks that finding a module takes.
  GetModulePath();
  SetUnhandledExceptionFilter(CrashDumpFilter);
}

void RemoveCrashDumpFilter() {
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  // Someone else's filter goes back in place.
  if (current != CrashDumpFilter) SetUnhandledExceptionFilter(current);
}

}  // namespace Common
