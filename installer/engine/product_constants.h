// The fixed texts the engine compares against or writes to, the external
// tracking id a distributor gives on the command line, the presence test of
// the continuous-protection library, and three machine settings of the
// install operation.
//
//   NorvaleInstaller::StoreExternalTrackingId(options.GetExtTrackingId());
//   if (NorvaleInstaller::IsContinuousProtectionApiAvailable()) ...
//   NorvaleInstaller::RemoveUnsharedFoxDll(target_dir);
//
// None of these raises: registry failures are traced or ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error.h"

namespace NorvaleInstaller {

// The maker's other product: its two upgrade codes, and the setting that
// tells the second code's product apart.
inline constexpr const char16_t* kTollanUpgradeCode = u"{E0A75C39-2B64-4F1D-9A83-5D17C6E92B40}";
inline constexpr const char16_t* kTollanSecondUpgradeCode = u"{97C3F2D8-4A0E-4B59-B612-E8D40F7A3C65}";
inline constexpr const char16_t* kTollanSettingsKey = u"SOFTWARE\\QUILLON\\TOLLAN";
inline constexpr const char16_t* kTollanModeValue = u"Mode";
inline constexpr const char16_t* kTollanModeText = u"Tollan";
inline constexpr const char16_t* kAutorunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
// Compared by the stop-backup operation.
inline constexpr const char* kStopBackupVersionText = "18.0.0.5018";
inline constexpr const char16_t* kUninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Where the tracking id is kept: HKLM, this key, this string value.
inline constexpr const char16_t* kTrackingIdKey = u"SOFTWARE\\Quillon\\HarborlineMivo\\Settings";
inline constexpr const char16_t* kTrackingIdValue = u"ExternalTrackingId";

// Writes the id (an empty one writes nothing); a failure is traced.
void StoreExternalTrackingId(const std::u16string& id);
// Deletes the stored id; a failure (a missing key or value among them) is traced.
void DeleteExternalTrackingId();
// Writes a non-empty error to the trace at debug level; whether there was one.
bool TraceIfError(const Common::Error& error);

// The request LarkspanGetApiVersion fills: the count of API versions it
// reports, written into the caller's buffer of 16-byte entries when they
// fit, else ERROR_INSUFFICIENT_BUFFER with the count set. It travels in
// memory, so the buffer's address is pointer-sized (the product's 32-bit
// build has 28 bytes with a 32-bit address).
struct LarkspanVersionRequest {
  std::uint32_t size;         // sizeof(LarkspanVersionRequest)
  std::uint32_t reserved[3];  // 0
  std::uint32_t entry_count;  // set by the library
  void* buffer;
  std::uint32_t buffer_size;  // bytes
};
inline constexpr std::size_t kLarkspanEntrySize = 16;

// Whether the product's continuous-protection library ("Larkspan.dll" in
// the product's folder, the folder of the main program the product's
// settings name) loads and reports at least one API version. A library
// that loads stays loaded for the process; a missing one is looked for
// again at the next call.
bool IsContinuousProtectionApiAvailable();

// True when the SharedDLLs count of the file is missing, zero or no number.
bool IsSharedDllUnreferenced(const std::u16string& file_path);
// Deletes fox.dll from the folder when no SharedDLLs count holds it; an
// empty folder is left alone, so nothing at a drive's root is touched.
void RemoveUnsharedFoxDll(const std::u16string& folder);
// Lets elevated programs see the user's mapped drives (the policy value
// EnableLinkedConnections = 1); the result is ignored.
void EnableLinkedConnections();

}  // namespace NorvaleInstaller
