// The service control manager: manager and service handles, status,
// control, start and configuration, over the services database of
// service_store.h.
//
// Only the local machine's manager answers: a machine name that is given
// fails with RPC_S_SERVER_UNAVAILABLE, as an unreachable machine does.
// Service handles carry the access they were opened with and every call
// checks it (ERROR_ACCESS_DENIED). A service whose program is on the machine
// runs in a process of its own once started, in the services' session (0):
// QueryServiceStatusEx names it, the process list shows it, and a stop asks
// it to end (SIGTERM; it stays SERVICE_STOP_PENDING until it has). Other
// services are simulated: a start or stop passes through its pending state
// for the time its record gives, and they have no process (dwProcessId 0).
//
//   SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
//   SC_HANDLE svc = OpenServiceW(scm, u"BackupSvc", SERVICE_STOP | SERVICE_QUERY_STATUS);
//   SERVICE_STATUS status;
//   ControlService(svc, SERVICE_CONTROL_STOP, &status);  // now SERVICE_STOP_PENDING
//   CloseServiceHandle(svc);
//   CloseServiceHandle(scm);
#pragma once

#include <cstddef>

#include "platform/win32/kernel/types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;

inline constexpr const WCHAR* SERVICES_ACTIVE_DATABASEW = u"ServicesActive";

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x0001;

inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x0001;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x0002;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x0010;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x0020;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x0100;

inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;

inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

inline constexpr DWORD SERVICE_ACTIVE = 0x1;
inline constexpr DWORD SERVICE_INACTIVE = 0x2;
inline constexpr DWORD SERVICE_STATE_ALL = 0x3;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

struct ENUM_SERVICE_STATUSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUSW = ENUM_SERVICE_STATUSW*;

// A null database name is the active one; another name fails with
// ERROR_DATABASE_DOES_NOT_EXIST.
SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access);
// By the service's key name, without regard to case; ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access);
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD buffer_size,
                                 LPDWORD bytes_needed);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE; pausing is refused
// with ERROR_INVALID_SERVICE_CONTROL. A stop fails with
// ERROR_SERVICE_NOT_ACTIVE when stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL
// while pending and ERROR_DEPENDENT_SERVICES_RUNNING while a service that
// depends on it is active.
BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// ERROR_SERVICE_ALREADY_RUNNING unless stopped; ERROR_SERVICE_DISABLED.
BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR* arguments);
// SERVICE_NO_CHANGE and null texts leave a setting as it is. A password is
// accepted and never stored: services run no program here.
BOOL WINAPI ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                                 LPCWSTR binary_path_name, LPCWSTR load_order_group, LPDWORD tag_id,
                                 LPCWSTR dependencies, LPCWSTR service_start_name, LPCWSTR password,
                                 LPCWSTR display_name);
// With a buffer too small (or none), ERROR_INSUFFICIENT_BUFFER and the size
// needed.
BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD buffer_size,
                                LPDWORD bytes_needed);
// The services that depend on this one, directly or through others, in the
// order they are to be stopped (the reverse of their start order); with a
// buffer too small, ERROR_MORE_DATA and the size needed.
BOOL WINAPI EnumDependentServicesW(SC_HANDLE service, DWORD service_state, LPENUM_SERVICE_STATUSW services,
                                   DWORD buffer_size, LPDWORD bytes_needed, LPDWORD services_returned);

namespace platform {
// Manager and service handles open in this process.
std::size_t OpenServiceHandleCountForTesting();
}  // namespace platform
