// The COM surrogate: a process that loads a class's in-process server and
// serves its objects to other processes, for classes whose AppID enables it.
//
// A class is served so when its CLSID key has an InprocServer32 library that
// exists, an AppID value and no program of its own (LocalServer32,
// LocalServer, or the AppID's LocalService, which Windows starts instead and
// which are not served here), and the key of that AppID under
// HKEY_CLASSES_ROOT\AppID has a DllSurrogate value; the empty value names the system's surrogate,
// dllhost.exe in the system folder (SysWOW64 on a 64-bit machine, where the
// 32-bit servers of these programs are hosted). CoCreateInstance and
// CoGetClassObject go there for CLSCTX_LOCAL_SERVER when they do not make
// the class in process (activation.h):
//
//   ComPtr<IThing> thing;
//   CoCreateInstance(CLSID_Thing, nullptr, CLSCTX_LOCAL_SERVER, IID_IThing, thing.PutVoid());
//   thing->DoIt();  // runs in dllhost.exe
//
// One surrogate runs per AppID and machine ("dllhost.exe /Processid:{AppID}",
// started when none answers); it hosts the AppID's classes in its
// multithreaded apartment (an Apartment class in a single-threaded one of
// its own) and ends when the last of its objects is released, or when nobody
// came within half a minute of its start. Its objects' references count per
// client process: those of a client that ends are given back for it.
//
// Failures: REGDB_E_CLASSNOTREG for a class no surrogate serves;
// CO_E_SERVER_EXEC_FAILURE when the surrogate cannot be started or ends
// before it answers, and for a surrogate program of the class's own (a
// non-empty DllSurrogate), which cannot be started here; the class's own creation failure as it is. Calls on
// objects whose surrogate has ended fail with the RPC run-time's
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), or RPC_S_CALL_FAILED for a
// call it was running.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/win32/kernel/types.h"

namespace platform::com {

// CoCreateInstance's and CoGetClassObject's way to the surrogate.
HRESULT CreateInSurrogate(REFCLSID clsid, REFIID iid, void** object);
HRESULT ClassObjectInSurrogate(REFCLSID clsid, REFIID iid, void** object);

// The body of dllhost.exe, given its command line: 0 when it ended after
// serving, 1 for a command line without "/Processid:{AppID}", 2 when
// another surrogate of the AppID runs.
int RunSurrogate(std::u16string_view command_line);

// The machine's surrogate program (C:\Windows\SysWOW64\dllhost.exe on a
// 64-bit machine).
std::u16string SurrogatePath();
// Puts dllhost.exe on the machine: starting it runs `built_program`
// (program_table.h). 0 or the error of writing the file or the table.
DWORD InstallSurrogateForTesting(const std::string& built_program);

}  // namespace platform::com
