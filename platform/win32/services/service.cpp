// The service control manager's functions over the services database.
#include "platform/win32/services/service.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/network/rpc.h"
#include "platform/win32/processes/process.h"
#include "platform/win32/services/service_store.h"

namespace platform {
namespace {

// Serves the Win32 service control calls from two sources: a table of the handles open in this
// process, and service records that ServiceStore::Update supplies for each call. The two open
// functions enter the requested access, and for a service its stored name, into the table;
// CloseServiceHandle takes the entry out. Calls that act on a service go through WithService,
// which checks the handle and its access, finds the record by name and runs the call's own lambda
// inside the store's update. A lambda sets *changed when the record has to be written back, and
// its error code is what the call then hands to Fail.
struct ScObject {
  bool manager = false;
  DWORD access = 0;
  std::u16string service;  // the key name as stored, for a service handle
};

// Manager and service handles: not kernel objects on Windows either (they
// close with CloseServiceHandle only), so they have a table of their own.
struct ScTable {
  // Guards both the map and the counter. It is not held across a store update: Lookup copies the
  // entry out and lets go first.
  std::mutex mutex;
  std::map<std::uintptr_t, ScObject> objects;
  // The last value handed out. Insert adds 8 before use, so the first handle is 0x5C008 and the
  // next 0x5C010.
  std::uintptr_t next = 0x5C000;
};

ScTable& ServiceTable() {
  // Allocated once and never freed, so the table stays usable while other static objects are
  // destroyed at exit.
  static auto* table = new ScTable;
  return *table;
}

// Takes the object by value and moves it into the table. Values only go up, so a closed handle's
// number is not given to a later one and a stale handle fails its lookup.
SC_HANDLE Insert(ScObject object) {
  ScTable& t = ServiceTable();
  std::lock_guard lock(t.mutex);
  t.next += 8;
  t.objects[t.next] = std::move(object);
  return reinterpret_cast<SC_HANDLE>(t.next);
}

// A handle of the wrong kind fails just like an unknown one, so a manager handle can't be used as
// a service. On failure *out is left alone; on success it is a copy, which stays valid if another
// thread closes the handle.
bool Lookup(SC_HANDLE handle, bool manager, ScObject* out) {
  ScTable& t = ServiceTable();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end() || it->second.manager != manager) return false;
  *out = it->second;
  return true;
}

SERVICE_STATUS StatusOf(const ServiceRecord& s, std::uint64_t now) {
  SERVICE_STATUS st = {};
  st.dwServiceType = s.type;
  st.dwCurrentState = s.state;
  // Stop is offered only while running, which matches ControlService refusing it in a pending
  // state.
  st.dwControlsAccepted = s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  // Both exit codes read as 0 until the service has stopped, even if the record already holds a
  // value.
  st.dwWin32ExitCode = s.state == SERVICE_STOPPED ? s.exit_code : 0;
  st.dwServiceSpecificExitCode = s.state == SERVICE_STOPPED ? s.specific_exit_code : 0;
  // Depends on the time of the call, so a pending service can show progress between two queries
  // without a change to its record.
  st.dwCheckPoint = s.checkpoint(now);
  st.dwWaitHint = s.pending() ? s.wait_hint : 0;
  return st;
}

// Runs `work` on the service behind a handle that was opened with `needed`.
DWORD WithService(SC_HANDLE handle, DWORD needed,
                  const std::function<DWORD(std::vector<ServiceRecord>&, ServiceRecord&, std::uint64_t, bool*)>& work) {
  ScObject object;
  if (!Lookup(handle, false, &object)) return ERROR_INVALID_HANDLE;
  // All the needed bits must be there. A handle opened with SERVICE_QUERY_STATUS (0x0004) used for
  // a stop (0x0020) gives 0 after the mask and is refused.
  if ((object.access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ServiceStore::Update([&](std::vector<ServiceRecord>& services, std::uint64_t now, bool* changed) {
    // The handle keeps a name and not an index, because the records are read anew on each update
    // and positions may have moved.
    int i = FindService(services, object.service);
    // Deleted behind the handle's back.
    if (i < 0) return ERROR_SERVICE_MARKED_FOR_DELETE;
    // `work` runs with the store's locks held and must not start another store update. The
    // reference it gets is into `services`, so it must not add or remove records while using it.
    return work(services, services[static_cast<std::size_t>(i)], now, changed);
  });
}

bool DependsOn(const ServiceRecord& s, std::u16string_view name) {
  for (const auto& d : s.dependencies) {
    // Dependency names may differ in case from the key name, so they are compared the way
    // FindService compares names.
    if (EqualsNoCase(d, name)) return true;
  }
  return false;
}

// Every service that depends on `name`, directly or not, in stop order: a
// service comes before each one it depends on.
void CollectDependents(const std::vector<ServiceRecord>& services, std::u16string_view name,
                       std::vector<const ServiceRecord*>* out) {
  for (const auto& s : services) {
    if (!DependsOn(s, name)) continue;
    bool seen = false;
    // Compares addresses, which works because every entry points into the same `services` vector.
    // If B and C depend on A, and D on both, D is reached through B first and skipped when C is
    // visited.
    for (const auto* o : *out) seen = seen || o == &s;
    if (seen) continue;
    // Going down before adding `s` itself gives the stop order. With A depending on B and B on C,
    // a call for C finds B, first collects A for it and then adds B, giving A, B.
    CollectDependents(services, s.name, out);
    bool added_meanwhile = false;
    for (const auto* o : *out) added_meanwhile = added_meanwhile || o == &s;
    if (!added_meanwhile) out->push_back(&s);
  }
}

// Counts the terminator and any nulls inside the text: three characters take (3 + 1) * 2 = 8
// bytes.
std::size_t WideBytes(const std::u16string& text) { return (text.size() + 1) * sizeof(WCHAR); }

// Places a text at *cursor in a caller's buffer and returns its address.
LPWSTR Place(BYTE** cursor, const std::u16string& text) {
  // The result points into the caller's buffer, so the caller must have checked beforehand that
  // the text and its terminator fit.
  auto* out = reinterpret_cast<LPWSTR>(*cursor);
  std::memcpy(out, text.c_str(), WideBytes(text));
  *cursor += WideBytes(text);
  return out;
}

}  // namespace

std::size_t OpenServiceHandleCountForTesting() {
  ScTable& t = ServiceTable();
  std::lock_guard lock(t.mutex);
  return t.objects.size();
}

}  // namespace platform

using namespace platform;

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  // A fault reported for this function's name fails the call with that error before any argument
  // is looked at. The other calls begin the same way.
  if (auto fault = CheckFault("OpenSCManagerW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  // Null and the empty string both mean the local machine; any other name is refused without
  // comparing it with the local one.
  if (machine_name != nullptr && machine_name[0] != 0) {
    SetLastErrorInternal(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database_name != nullptr && !EqualsNoCase(database_name, SERVICES_ACTIVE_DATABASEW)) {
    SetLastErrorInternal(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  ScObject object;
  object.manager = true;
  object.access = desired_access;
  return Insert(std::move(object));
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access) {
  if (auto fault = CheckFault("OpenServiceW")) {
    SetLastErrorInternal(*fault);
    return nullptr;
  }
  ScObject scm;
  // The handle has to be a manager's; a service handle is turned away here as invalid.
  if (!Lookup(manager, true, &scm)) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (service_name == nullptr || service_name[0] == 0) {
    SetLastErrorInternal(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::u16string stored;
  // Reading goes through Update as well, so opening a service also brings pending states up to
  // date. *changed stays untouched because nothing is edited here.
  DWORD error = ServiceStore::Update([&](std::vector<ServiceRecord>& services, std::uint64_t, bool*) {
    int i = FindService(services, service_name);
    if (i < 0) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Keeps the spelling in the database and not the caller's, which may differ in case.
    stored = services[static_cast<std::size_t>(i)].name;
    // The braces make this a DWORD like the error constants. A plain 0 would be an int, and the
    // lambda's return type could not be deduced.
    return DWORD{0};
  });
  if (error != 0) {
    SetLastErrorInternal(error);
    return nullptr;
  }
  ScObject object;
  // Kept as requested; WithService compares it with what each later call needs.
  object.access = desired_access;
  object.service = stored;
  return Insert(std::move(object));
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  if (auto fault = CheckFault("CloseServiceHandle")) return Fail(*fault);
  ScTable& t = ServiceTable();
  std::lock_guard lock(t.mutex);
  // Takes manager and service handles alike. Erasing nothing means the handle was unknown or
  // already closed, so a second close fails. A call already under way has its own copy of the
  // entry and carries on.
  if (t.objects.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (auto fault = CheckFault("QueryServiceStatus")) return Fail(*fault);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = WithService(service, SERVICE_QUERY_STATUS,
                            [&](std::vector<ServiceRecord>&, ServiceRecord& s, std::uint64_t now, bool*) {
                              *status = StatusOf(s, now);
                              return DWORD{0};
                            });
  return error == 0 ? TRUE : Fail(error);
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD buffer_size,
                                 LPDWORD bytes_needed) {
  if (auto fault = CheckFault("QueryServiceStatusEx")) return Fail(*fault);
  if (level != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (bytes_needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = WithService(service, SERVICE_QUERY_STATUS,
                            [&](std::vector<ServiceRecord>&, ServiceRecord& s, std::uint64_t now, bool*) {
                              *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
                              // The size is reported before this test, so a caller can ask with a
                              // null buffer first and then allocate the 36 bytes (nine DWORDs).
                              if (buffer == nullptr || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
                                return ERROR_INSUFFICIENT_BUFFER;
                              }
                              SERVICE_STATUS st = StatusOf(s, now);
                              SERVICE_STATUS_PROCESS out = {};
                              // The seven fields of SERVICE_STATUS open SERVICE_STATUS_PROCESS in
                              // the same order, so one copy fills them. The two structs must keep
                              // that shared start; dwServiceFlags stays 0.
                              std::memcpy(&out, &st, sizeof st);
                              out.dwProcessId = s.state == SERVICE_STOPPED ? 0 : s.process_id;
                              // Copied as bytes because the caller's buffer is a BYTE pointer and
                              // need not be aligned for the struct.
                              std::memcpy(buffer, &out, sizeof out);
                              return DWORD{0};
                            });
  return error == 0 ? TRUE : Fail(error);
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  if (auto fault = CheckFault("ControlService")) return Fail(*fault);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Each control asks for its own access right. One not listed maps to 0 and is refused before the
  // handle is looked up.
  DWORD needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                 : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                 : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSE_CONTINUE
                                                                                           : 0;
  if (needed == 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = WithService(
      service, needed, [&](std::vector<ServiceRecord>& services, ServiceRecord& s, std::uint64_t now, bool* changed) {
        *status = StatusOf(s, now);
        // The status is already filled in at this point, so a refused control still tells the
        // caller the state that caused the refusal.
        if (s.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
        if (s.pending()) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        if (control == SERVICE_CONTROL_INTERROGATE) return DWORD{0};
        // Only pause and continue get this far, and only on a settled, active service with
        // SERVICE_PAUSE_CONTINUE access.
        if (control != SERVICE_CONTROL_STOP) return ERROR_INVALID_SERVICE_CONTROL;
        std::vector<const ServiceRecord*> dependents;
        CollectDependents(services, s.name, &dependents);
        for (const auto* d : dependents) {
          // Anything but stopped blocks the stop, so a dependent that is itself still stopping
          // does too. Callers have to wait for dependents to finish.
          if (d->state != SERVICE_STOPPED) return ERROR_DEPENDENT_SERVICES_RUNNING;
        }
        // A record can carry an error that its stop is to fail with. It comes after the state and
        // dependency tests, so their errors win.
        if (s.stop_refusal != 0) return s.stop_refusal;
        // Clears the code of an earlier run, since StatusOf shows it again once the service is
        // stopped.
        s.exit_code = 0;
        if (s.process_id != 0) {
          // The service's process is asked to end; the stop is pending until
          // it has.
          if (::kill(static_cast<pid_t>(s.process_id), SIGTERM) != 0 && errno != ESRCH) {
            // Returns before the state is changed. ESRCH is let through because the process has
            // already gone, and the next update then marks the service stopped.
            return Win32ErrorFromErrno(errno, "kill", "");
          }
          s.state = SERVICE_STOP_PENDING;
          s.pending_since = now;
        } else if (s.stop_time == 0) {
          // A stop time of 0 skips the pending state, so the status returned already says stopped.
          s.state = SERVICE_STOPPED;
        } else {
          // The store ends this state when stop_time has passed. With a stop begun at 10000 and a
          // stop_time of 3000, a call at 12999 still sees it pending and one at 13000 sees it
          // stopped.
          s.state = SERVICE_STOP_PENDING;
          s.pending_since = now;
        }
        *changed = true;
        *status = StatusOf(s, now);
        return DWORD{0};
      });
  return error == 0 ? TRUE : Fail(error);
}

BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR* arguments) {
  if (auto fault = CheckFault("StartServiceW")) return Fail(*fault);
  if (argument_count > 0 && arguments == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = WithService(service, SERVICE_START,
                            [&](std::vector<ServiceRecord>&, ServiceRecord& s, std::uint64_t now, bool* changed) {
                              if (s.start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
                              // Pending states count as running here, so a service that is still
                              // stopping can't be started yet.
                              if (s.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
                              if (s.start_refusal != 0) return s.start_refusal;
                              s.start_arguments.clear();
                              for (DWORD i = 0; i < argument_count; ++i) {
                                // A null entry is kept as an empty text, so the number and
                                // positions of the arguments stay as passed.
                                s.start_arguments.emplace_back(arguments[i] != nullptr ? arguments[i] : u"");
                              }
                              s.exit_code = 0;
                              // The service's program runs when it is on the
                              // machine; otherwise the service is simulated.
                              if (s.start_failure == 0) {
                                // Reached only when the record names no start failure; a start
                                // that is meant to fail launches nothing.
                                ServiceProcess started;
                                DWORD error = StartServiceProcess(s.binary_path, &started);
                                if (error == 0) {
                                  s.process_id = started.pid;
                                  // Kept with the process id because ids are reused: the store
                                  // takes the process for this service's only if both match.
                                  s.process_start = started.start_time;
                                } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                                  // A program that can't be found falls through to a simulated
                                  // start. Any other launch error fails the call, with the service
                                  // still stopped.
                                  return error;
                                }
                              }
                              s.state = SERVICE_START_PENDING;
                              s.pending_since = now;
                              // A start time of 0 settles the start at once. With a start_failure
                              // set, the call itself still succeeds, and the failure shows as a
                              // stopped service with that exit code. A longer start is settled by
                              // a later store update.
                              if (s.start_time == 0) {
                                s.state = s.start_failure != 0 ? SERVICE_STOPPED : SERVICE_RUNNING;
                                s.exit_code = s.start_failure;
                              }
                              *changed = true;
                              return DWORD{0};
                            });
  return error == 0 ? TRUE : Fail(error);
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                                 LPCWSTR binary_path_name, LPCWSTR load_order_group, LPDWORD tag_id,
                                 LPCWSTR dependencies, LPCWSTR service_start_name, LPCWSTR,
                                 LPCWSTR display_name) {
  if (auto fault = CheckFault("ChangeServiceConfigW")) return Fail(*fault);
  // SERVICE_NO_CHANGE is 0xFFFFFFFF and so above both limits; it has to be let past the range
  // tests by name.
  if ((start_type != SERVICE_NO_CHANGE && start_type > SERVICE_DISABLED) ||
      (error_control != SERVICE_NO_CHANGE && error_control > SERVICE_ERROR_CRITICAL)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DWORD error = WithService(service, SERVICE_CHANGE_CONFIG,
                            [&](std::vector<ServiceRecord>&, ServiceRecord& s, std::uint64_t, bool* changed) {
                              if (service_type != SERVICE_NO_CHANGE) s.type = service_type;
                              if (start_type != SERVICE_NO_CHANGE) s.start_type = start_type;
                              if (error_control != SERVICE_NO_CHANGE) s.error_control = error_control;
                              if (binary_path_name != nullptr) s.binary_path = binary_path_name;
                              if (load_order_group != nullptr) s.load_order_group = load_order_group;
                              if (tag_id != nullptr) *tag_id = 0;
                              if (dependencies != nullptr) {
                                s.dependencies.clear();
                                // Walks a list of texts ended by an empty one. For "A", "B" and
                                // the closing null, p moves 1 + 1 units from A to B, again to the
                                // closing null, and stops. An empty list clears the dependencies,
                                // while a null pointer keeps them.
                                for (const WCHAR* p = dependencies; *p != 0; p += WideLength(p) + 1) {
                                  s.dependencies.emplace_back(p);
                                }
                              }
                              if (service_start_name != nullptr) s.account = service_start_name;
                              if (display_name != nullptr) s.display_name = display_name;
                              *changed = true;
                              return DWORD{0};
                            });
  return error == 0 ? TRUE : Fail(error);
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD buffer_size,
                                LPDWORD bytes_needed) {
  if (auto fault = CheckFault("QueryServiceConfigW")) return Fail(*fault);
  if (bytes_needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = WithService(
      service, SERVICE_QUERY_CONFIG, [&](std::vector<ServiceRecord>&, ServiceRecord& s, std::uint64_t, bool*) {
        std::u16string deps;
        // Adds a null after each name, and Place adds the closing one. Names A and B give four
        // units here and 5 * 2 = 10 bytes in the buffer.
        for (const auto& d : s.dependencies) deps += d + u'\0';
        // A double-terminated list: the texts' own terminators plus one.
        std::size_t needed = sizeof(QUERY_SERVICE_CONFIGW) + WideBytes(s.binary_path) +
                             WideBytes(s.load_order_group) + WideBytes(deps) + WideBytes(s.account) +
                             WideBytes(s.display_name);
        *bytes_needed = static_cast<DWORD>(needed);
        if (config == nullptr || buffer_size < needed) return ERROR_INSUFFICIENT_BUFFER;
        // The texts follow the struct in the same buffer. The pointers in the struct lead there,
        // so they last only as long as the caller keeps that buffer in place.
        BYTE* cursor = reinterpret_cast<BYTE*>(config) + sizeof(QUERY_SERVICE_CONFIGW);
        config->dwServiceType = s.type;
        config->dwStartType = s.start_type;
        config->dwErrorControl = s.error_control;
        config->dwTagId = 0;
        config->lpBinaryPathName = Place(&cursor, s.binary_path);
        config->lpLoadOrderGroup = Place(&cursor, s.load_order_group);
        config->lpDependencies = Place(&cursor, deps);
        config->lpServiceStartName = Place(&cursor, s.account);
        config->lpDisplayName = Place(&cursor, s.display_name);
        return DWORD{0};
      });
  return error == 0 ? TRUE : Fail(error);
}

BOOL WINAPI EnumDependentServicesW(SC_HANDLE service, DWORD service_state, LPENUM_SERVICE_STATUSW services,
                                   DWORD buffer_size, LPDWORD bytes_needed, LPDWORD services_returned) {
  if (auto fault = CheckFault("EnumDependentServicesW")) return Fail(*fault);
  if (bytes_needed == nullptr || services_returned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // At least one of the active and inactive bits must be set, and no others.
  if (service_state == 0 || (service_state & ~SERVICE_STATE_ALL) != 0) return Fail(ERROR_INVALID_PARAMETER);
  *services_returned = 0;
  DWORD error = WithService(
      service, SERVICE_ENUMERATE_DEPENDENTS,
      [&](std::vector<ServiceRecord>& all, ServiceRecord& s, std::uint64_t now, bool*) {
        std::vector<const ServiceRecord*> dependents;
        CollectDependents(all, s.name, &dependents);
        std::vector<const ServiceRecord*> chosen;
        for (const auto* d : dependents) {
          // Active covers the pending states too, the same test that makes ControlService refuse a
          // stop.
          bool active = d->state != SERVICE_STOPPED;
          if ((active && (service_state & SERVICE_ACTIVE)) || (!active && (service_state & SERVICE_INACTIVE))) {
            chosen.push_back(d);
          }
        }
        std::size_t needed = 0;
        for (const auto* d : chosen) {
          needed += sizeof(ENUM_SERVICE_STATUSW) + WideBytes(d->name) + WideBytes(d->display_name);
        }
        *bytes_needed = static_cast<DWORD>(needed);
        // No matches is a success with a size of 0, even without a buffer.
        if (chosen.empty()) return DWORD{0};
        // All or nothing: a short buffer gets no entries, and *services_returned stays 0.
        if (services == nullptr || buffer_size < needed) return ERROR_MORE_DATA;
        // The entries form an array at the front and the texts come after the last one, so the
        // caller can index the array directly.
        BYTE* cursor = reinterpret_cast<BYTE*>(services) + chosen.size() * sizeof(ENUM_SERVICE_STATUSW);
        for (std::size_t i = 0; i < chosen.size(); ++i) {
          services[i].lpServiceName = Place(&cursor, chosen[i]->name);
          services[i].lpDisplayName = Place(&cursor, chosen[i]->display_name);
          services[i].ServiceStatus = StatusOf(*chosen[i], now);
        }
        *services_returned = static_cast<DWORD>(chosen.size());
        return DWORD{0};
      });
  return error == 0 ? TRUE : Fail(error);
}
