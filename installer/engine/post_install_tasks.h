// What the engine tidies after each Windows Installer call of the install
// and uninstall operations: the online-backup component's freshly written
// data folder takes the place of the old one, and the scheduled tasks of the
// two online-backup components become dummy tasks through the scheduler
// service.
//
//   if (result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_REQUIRED) {
//     NorvaleInstaller::PromoteOnlineBackupFolder();
//   }
//   NorvaleInstaller::ReplaceOnlineBackupTasks();
//
// Nothing here raises or tells the user anything: the scheduler's failures
// go to the installer's log at debug level, the folders' are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace NorvaleInstaller {

// Component GUIDs, upper case, without braces.
inline constexpr const char16_t* kStandaloneOnlineBackupComponent = u"5D2B8F17-A3C6-4E90-B7D1-0F64E9A3C28B";
inline constexpr const char16_t* kOnlineBackupComponent = u"A06E4C93-1F8B-4D25-8E7A-C39D51B2F604";
// The script and uuid of the dummy task that replaces theirs.
inline constexpr const char16_t* kReplacementTaskGuid = u"39C7A5E0-D4B1-4F68-9C03-7E2A8D6B15F9";

// Fields of a task body that the replacement writes: byte offsets and sizes.
inline constexpr std::size_t kTaskArgumentsOffset = 28;   // 256 UTF-16 units
inline constexpr std::size_t kTaskKindOffset = 1056;      // 32 bits
inline constexpr std::size_t kTaskGuidOffset = 2264;      // 36 UTF-16 units
inline constexpr std::size_t kTaskNotifyOffset = 2776;    // 256 UTF-16 units
inline constexpr std::uint32_t kDummyTaskKind = 5;

// In the common application data's "Brenmark\Vaultkeep": when an entry is
// named "OnlineBackupTemp" exactly, the tree of "OnlineBackup" is removed
// and "OnlineBackupTemp" takes its name.
void PromoteOnlineBackupFolder();

// Replaces the tasks of the stand-alone online-backup component, then of
// the online-backup component; the second one's answer.
bool ReplaceOnlineBackupTasks();

// Finds the component's task by its GUID text, creates a copy of it as the
// dummy task and deletes the task found (a delete is asked for even when
// none was found, with id 0). True when the delete succeeded.
bool ReplaceScheduledTask(const std::u16string& component_guid);

}  // namespace NorvaleInstaller
