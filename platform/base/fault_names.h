// The one list of the layer's fault points: the name of every layer function
// that asks the fault table whether to fail (see fault.h).
//
// A layer function names its point as a FaultName, which is checked against
// this list when the layer is compiled, so a name that is not here does not
// build; a test arms a fault by the same name as text, which is checked
// against this list when it runs, so a misspelled name fails the test instead
// of arming a fault nothing will ever ask for. A new fault point is one line
// here and one CheckFault call at the start of its function.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

inline constexpr std::string_view kFaultNames[] = {
  // Files, directories and volumes.
  "CreateFileW", "ReadFile", "WriteFile", "GetFileSizeEx", "GetFileSize", "SetFilePointer",
  "SetFilePointerEx", "SetEndOfFile", "FlushFileBuffers", "LockFileEx", "UnlockFileEx", "GetFileTime",
  "SetFileTime", "GetFileInformationByHandle", "GetFileAttributesW", "GetFileAttributesExW",
  "SetFileAttributesW", "FindFirstFileW", "FindNextFileW", "FindClose", "CreateDirectoryW",
  "RemoveDirectoryW", "DeleteFileW", "MoveFileExW", "MoveFileW", "CopyFileW", "GetFullPathNameW", "GetShortPathNameW", "CreateHardLinkW",
  "GetCompressedFileSizeW", "GetFileSecurityW", "SetFileSecurityW", "GetSecurityDescriptorOwner",
  "DeviceIoControl", "NtQueryInformationFile", "NtQueryVolumeInformationFile", "NtSetInformationFile",
  "GetLogicalDrives", "GetDriveTypeW", "GetDiskFreeSpaceExW", "GetVolumeInformationW", "GetDiskFreeSpaceW",
  "GetVolumePathNameW", "FindFirstChangeNotificationW", "FindNextChangeNotification",
  "FindCloseChangeNotification", "GetTempPathW", "GetTempFileNameW", "CreateFileA", "GetModuleFileNameA",
  "FormatMessageA", "WriteConsoleA", "CreateDirectoryA", "RemoveDirectoryA", "GetFileAttributesA",
  "GetComputerNameW", "GetComputerNameA", "GetCurrentDirectoryA", "SetCurrentDirectoryA", "GetTempPathA", "GetTempFileNameA", "GetLogicalDriveStringsA",
  "GetSystemDirectoryA", "GetWindowsDirectoryA", "GetShortPathNameA", "GetFullPathNameA",
  "ExpandEnvironmentStringsA", "LoadLibraryExA", "GetUserNameA", "GetLocaleInfoA", "GetDateFormatA",
  "GetTimeFormatA", "RegOpenKeyExA", "RegCreateKeyExA", "RegDeleteKeyA", "RegDeleteValueA", "RegSetValueExA",
  "RegQueryValueExA", "RegEnumKeyExA", "RegEnumValueA", "ShellExecuteA", "ShellExecuteExA", "Process32First",
  "Process32Next", "GetFileVersionInfoSizeA", "GetFileVersionInfoA", "VerQueryValueA",
  "SetFileAttributesA", "DeleteFileA", "MoveFileA", "CopyFileA", "FindFirstFileA", "FindNextFileA",
  "SetFileShortNameW", "EncryptFileW", "DecryptFileW", "OpenEncryptedFileRawW", "ReadEncryptedFileRaw",
  "WriteEncryptedFileRaw", "BackupRead", "BackupWrite", "BackupSeek", "GetVolumeNameForVolumeMountPointW",
  "QueryDosDeviceW",
  // Handles, waits, synchronisation, threads and memory.
  "CloseHandle", "WaitForSingleObject", "WaitForMultipleObjects", "CreateEventW", "CreateEventA",
  "SetEvent", "ResetEvent", "CreateSemaphoreW", "CreateSemaphoreA", "ReleaseSemaphore", "CreateMutexW",
  "CreateMutexA", "CreateWaitableTimerW", "SetWaitableTimer", "OpenMutexW", "OpenEventW", "OpenEventA", "OpenSemaphoreW", "ReleaseMutex", "CreateThread", "_beginthreadex", "GetExitCodeThread",
  "SetThreadPriority", "GetThreadPriority", "TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue",
  "LocalAlloc", "GlobalAlloc", "GlobalLock", "HeapAlloc", "GetProcessWorkingSetSize", "SetProcessWorkingSetSize", "GetProcessAffinityMask",
  // Windows, drawing and fonts.
  "RegisterClassExW", "RegisterClassA", "CreateWindowExW", "PostMessageW", "SendMessageW", "GetMessageW", "CreateDIBSection", "GdipCreateFont",
  "GdipCreateBitmapFromStream",
  // The ANSI window functions, menus and registered clipboard formats.
  "RegisterClassExA", "GetWindowLongA", "SetWindowLongA", "SendMessageA", "SendNotifyMessageA", "PostMessageA",
  "CreateDialogIndirectParamA", "PeekMessageA", "DispatchMessageA", "SetWindowTextA", "AppendMenuW", "AppendMenuA",
  "ModifyMenuW", "ModifyMenuA", "RegisterClipboardFormatW", "RegisterClipboardFormatA", "GetClipboardFormatNameW",
  "GetClipboardFormatNameA", "DefWindowProcA", "GetDriveTypeA", "SHGetPathFromIDListA", "GetNumberFormatA",
  // Processes, modules and the system.
  "CreateProcessW", "CreateProcessA", "ResumeThread", "QueryFullProcessImageNameW", "GetModuleFileNameExW", "ShellExecuteW",
  "ShellExecuteExW", "SHFileOperationW", "SHGetFileInfoW", "Shell_NotifyIconW", "OpenProcess", "GetExitCodeProcess", "TerminateProcess", "ProcessIdToSessionId",
  "CreateToolhelp32Snapshot", "Process32FirstW", "Process32NextW", "Module32FirstW", "Module32First", "CredWriteW", "CredReadW", "CredDeleteW", "CredEnumerateW", "CredMarshalCredentialW", "CredUnmarshalCredentialW", "GetCurrentDirectoryW",
  "GetWindowsDirectoryW", "GetSystemDirectoryW", "SetCurrentDirectoryW", "GetLogicalDriveStringsW", "GetModuleFileNameW", "LoadLibraryA", "LoadLibraryW", "LoadLibraryExW", "CreateActCtxW", "ActivateActCtx", "OpenClipboard", "EmptyClipboard", "SetClipboardData", "GetVersionExW", "GetVersionExA", "EnumDisplayMonitors", "GetMonitorInfoA", "SystemParametersInfoW",
  "IsWow64Process", "Wow64DisableWow64FsRedirection", "Wow64RevertWow64FsRedirection",
  "GlobalMemoryStatusEx", "InitiateSystemShutdownA", "NtShutdownSystem", "GetEnvironmentVariableW",
  "GetEnvironmentVariableA", "SetEnvironmentVariableW", "SetEnvironmentVariableA",
  "ExpandEnvironmentStringsW", "GetUserNameW", "GetUserNameExW", "SetComputerNameW", "GetTimeZoneInformation", "GetLocaleInfoW", "GetNumberFormatW",
  "MultiByteToWideChar", "WideCharToMultiByte", "LCMapStringW", "LCMapStringA", "GetStdHandle",
  "WriteConsoleW", "AllocConsole", "FormatMessageW", "GetFileVersionInfoSizeW", "GetFileVersionInfoW",
  // Registry, services, security and networking.
  "RegOpenKeyExW", "RegCreateKeyExW", "RegCloseKey", "RegQueryValueExW", "RegSetValueExW",
  "RegDeleteValueW", "RegDeleteKeyW", "RegDeleteKeyExW", "RegEnumKeyExW", "RegEnumValueW",
  "RegQueryInfoKeyW", "RegQueryInfoKeyA", "RegGetKeySecurity", "RegSetKeySecurity", "SetSecurityInfo",
  "RegistryFileWrite", "OpenSCManagerW", "OpenServiceW", "CloseServiceHandle", "QueryServiceStatus",
  "QueryServiceStatusEx", "ControlService", "StartServiceW", "ChangeServiceConfigW", "QueryServiceConfigW",
  "EnumDependentServicesW", "AllocateAndInitializeSid", "OpenProcessToken", "OpenThreadToken",
  "GetTokenInformation", "AdjustTokenPrivileges", "LookupPrivilegeValueW", "LookupPrivilegeValueA",
  "DuplicateTokenEx", "ImpersonateLoggedOnUser", "SetThreadToken", "RevertToSelf", "CheckTokenMembership",
  "SetEntriesInAclW", "InitializeSecurityDescriptor", "SetSecurityDescriptorDacl", "CryptAcquireContextA",
  "CryptGenRandom", "CryptReleaseContext", "ReadSecretSetting", "WNetAddConnection3W",
  "WNetCancelConnection2W", "WNetGetUniversalNameW", "WNetOpenEnumW", "WNetEnumResourceW", "WNetCloseEnum",
  // Winsock.
  "WSAStartup", "socket", "closesocket", "connect", "setsockopt", "shutdown", "WSASend", "WSARecv",
  "WSAGetOverlappedResult", "CancelIo", "WSACreateEvent", "getaddrinfo",
  // RPC.
  "UuidCreate", "UuidToStringA", "RpcStringBindingComposeA", "RpcBindingFromStringBindingA",
  "I_RpcGetBuffer", "I_RpcSendReceive", "RpcCancelThread", "RpcBindingSetOption",
  // COM and WMI.
  "CoInitializeEx", "OleInitialize", "CoInitializeSecurity", "CoSetProxyBlanket", "CoCreateInstance", "CLSIDFromProgID",
  "IWbemClassObject::Get", "IEnumWbemClassObject::Next", "ExecQuery", "ConnectServer",
  "CoGetClassObject", "CoCreateFreeThreadedMarshaler", "CoMarshalInterface", "LoadTypeLib", "RegisterTypeLib",
  "UnRegisterTypeLib", "SafeArrayCreate", "FindResourceW", "LoadStringW",
  // The shell namespace and its change notifications.
  "SHGetDesktopFolder", "SHGetMalloc", "IShellFolder::ParseDisplayName", "IShellFolder::EnumObjects",
  "IShellFolder::BindToObject", "IEnumIDList::Next", "SHChangeNotifyRegister", "SHGetFolderPathW",
  // Windows Installer.
  "MsiOpenDatabaseW", "MsiDatabaseCommit", "MsiDatabaseOpenViewW", "MsiDatabaseGetPrimaryKeysW",
  "MsiDatabaseImportW", "MsiViewExecute", "MsiViewFetch", "MsiViewClose", "MsiViewGetColumnInfo",
  "MsiCreateRecord", "MsiRecordSetInteger", "MsiRecordSetStringW", "MsiRecordGetStringW",
  "MsiRecordSetStreamW", "MsiRecordReadStream", "MsiRecordClearData", "MsiFormatRecordW",
  "MsiGetSummaryInformationW", "MsiSummaryInfoGetPropertyW", "MsiSummaryInfoSetPropertyW",
  "MsiSummaryInfoPersist", "MsiGetPropertyW", "MsiGetTargetPathW", "MsiGetProductInfoW",
  "MsiGetComponentPathW", "MsiQueryFeatureStateW", "MsiGetFileHashW", "MsiCloseHandle",
  "MsiSetExternalUIRecord", "MsiEnableLogW", "MsiEnumRelatedProductsW", "MsiEnumPatchesW", "MsiInstallProductW", "InstallFiles",
  "MsiConfigureProductExW", "MsiSetPropertyW",
};

inline constexpr std::size_t kFaultNameCount = std::size(kFaultNames);

// The position of a name in the list, or none.
constexpr std::optional<std::size_t> FindFaultName(std::string_view name) {
  for (std::size_t i = 0; i < kFaultNameCount; ++i) {
    if (kFaultNames[i] == name) return i;
  }
  return std::nullopt;
}

namespace fault_internal {

constexpr bool NamesAreUnique() {
  for (std::size_t i = 0; i < kFaultNameCount; ++i) {
    for (std::size_t j = i + 1; j < kFaultNameCount; ++j) {
      if (kFaultNames[i] == kFaultNames[j]) return false;
    }
  }
  return true;
}
static_assert(NamesAreUnique(), "a fault name is listed twice");

// Not a constant expression: reaching it in a FaultName's constructor stops
// the compilation at the call that names an unlisted point, and the compiler's
// message names this function.
inline void FaultNameIsNotInTheList() {}

}  // namespace fault_internal

// A fault point of the list, as a layer function names it:
// CheckFault("ReadFile") builds only because "ReadFile" is listed above.
class FaultName {
 public:
  consteval FaultName(const char* name) : index_(IndexOf(name)) {}  // NOLINT: implicit by design

  constexpr std::size_t index() const { return index_; }
  constexpr std::string_view text() const { return kFaultNames[index_]; }

 private:
  static consteval std::size_t IndexOf(std::string_view name) {
    std::optional<std::size_t> index = FindFaultName(name);
    if (!index) fault_internal::FaultNameIsNotInTheList();
    return *index;
  }

  std::size_t index_;
};

}  // namespace platform
