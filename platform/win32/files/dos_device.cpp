// MS-DOS device names over the layer's drive table.
#include "platform/win32/files/dos_device.h"

#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/paths.h"

namespace platform {
namespace {

// Answers which NT device a drive name such as "C:" stands for. The wide query checks its
// arguments, walks the drive table to build the device name and writes it as a list of one string.
// The narrow query widens the name, runs the wide one into a temporary buffer and narrows what
// comes back, so last errors past its null check come from the wide call. Device numbers are
// worked out afresh on each call.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The NT device of a drive; empty when the letter is no drive.
std::u16string DeviceOf(char16_t letter) {
  std::vector<Drive> drives = Drives();
  // Both count the drives passed on the way to the letter, so earlier drives must be walked too.
  // With C: fixed, D: CD-ROM and E: fixed, E: is HarddiskVolume2 and D: is CdRom0.
  int volume = 0, cdrom = 0;
  for (const Drive& d : drives) {
    std::u16string name;
    switch (d.kind) {
      case DriveKind::Removable:
        if (d.letter == u'A' || d.letter == u'B') {
          name = d.letter == u'A' ? u"\\Device\\Floppy0" : u"\\Device\\Floppy1";
          break;
        }
        [[fallthrough]];
      case DriveKind::Fixed:
      case DriveKind::RamDisk:
        name = u"\\Device\\HarddiskVolume" + ToUtf16(std::to_string(++volume));
        break;
      case DriveKind::CdRom:
        name = u"\\Device\\CdRom" + ToUtf16(std::to_string(cdrom++));
        break;
      case DriveKind::Remote:
        name = u"\\Device\\LanmanRedirector";
        break;
    }
    if (d.letter == letter) return name;
  }
  return {};
}

}  // namespace
}  // namespace platform

DWORD WINAPI QueryDosDeviceW(LPCWSTR device_name, LPWSTR target_path, DWORD max) {
  using namespace platform;
  if (auto fault = CheckFault("QueryDosDeviceW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  if (device_name == nullptr || target_path == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view name(device_name, WideLength(device_name));
  std::u16string device;
  // Only a letter and a colon can match; "C" or "C:\\" leaves the device empty and ends as
  // ERROR_FILE_NOT_FOUND.
  if (name.size() == 2 && name[1] == u':') device = DeviceOf(Upper(name[0]));
  if (device.empty()) {
    SetLastErrorInternal(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Room for the string's zero and the list's: the 23 characters of \\Device\\HarddiskVolume1 need
  // a max of 25.
  if (max < device.size() + 2) {
    SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  device.copy(target_path, device.size());
  target_path[device.size()] = 0;
  target_path[device.size() + 1] = 0;
  SetLastErrorInternal(ERROR_SUCCESS);
  return static_cast<DWORD>(device.size() + 2);
}

DWORD WINAPI QueryDosDeviceA(LPCSTR device_name, LPSTR target_path, DWORD max) {
  using namespace platform;
  if (device_name == nullptr || target_path == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Device names and their targets are ASCII.
  std::u16string wide;
  for (const char* p = device_name; *p != 0; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  // One element at least, so that a max of 0 still passes a non-null buffer and fails as too
  // small, not as an invalid parameter.
  std::vector<char16_t> targets(max == 0 ? 1 : max);
  DWORD written = QueryDosDeviceW(wide.c_str(), targets.data(), max);
  for (DWORD i = 0; i < written; ++i) target_path[i] = static_cast<char>(targets[i]);
  return written;
}
