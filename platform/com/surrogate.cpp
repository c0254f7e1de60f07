// The surrogate: the client's way to it (found by its AppID's endpoint,
// started when none answers) and the surrogate process's side: activation
// requests, and its end when its objects are gone.
#include "platform/com/surrogate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/com_runtime.h"
#include "platform/com/registry_tree.h"
#include "platform/com/remote.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/network/rpc_server.h"
#include "platform/win32/network/rpc_transport.h"

namespace platform::com {
namespace {

// The surrogate's activation requests, addressed by CLSID.
constexpr IID kActivationInterface = {0x3F0C2E71, 0x9B4D, 0x4A86, {0xB5, 0x1E, 0x6D, 0x27, 0xC0, 0x98, 0x4F, 0x13}};
enum ActivationProcedure : unsigned { kCreateInstance = 0, kGetClassObject = 1 };

// How long a started surrogate may take to answer (Windows waits two
// minutes for a server to register), and how long one that nobody has asked
// anything stays.
constexpr auto kStartTimeout = std::chrono::seconds(120);
constexpr auto kIdleTimeout = std::chrono::seconds(30);

// The AppID whose surrogate serves the class: its CLSID key names an AppID
// and an InprocServer32 library that exists, and no program of its own
// (LocalServer32, LocalServer, LocalService: such a server goes first, and
// is not served here); the AppID's key has a DllSurrogate value.
// REGDB_E_CLASSNOTREG otherwise; CO_E_SERVER_EXEC_FAILURE for a surrogate
// program of the class's own, which cannot be started here.
HRESULT SurrogateAppId(REFCLSID clsid, GUID* appid) {
  const std::u16string key = u"CLSID\\" + BracedGuid(clsid);
  std::optional<std::u16string> library = ReadRegistryText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr);
  std::optional<std::u16string> named = ReadRegistryText(HKEY_CLASSES_ROOT, key, u"AppID");
  if (!library || library->empty() || !named) return REGDB_E_CLASSNOTREG;
  if (GetFileAttributesW(library->c_str()) == INVALID_FILE_ATTRIBUTES) return REGDB_E_CLASSNOTREG;
  for (const char16_t* program : {u"\\LocalServer32", u"\\LocalServer"}) {
    HKEY found = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (key + program).c_str(), 0, KEY_READ, &found) == ERROR_SUCCESS) {
      RegCloseKey(found);
      return REGDB_E_CLASSNOTREG;
    }
  }
  std::optional<GUID> id = ReadBracedGuid(*named);
  if (!id) return REGDB_E_CLASSNOTREG;
  const std::u16string appid_key = u"AppID\\" + BracedGuid(*id);
  if (ReadRegistryText(HKEY_CLASSES_ROOT, appid_key, u"LocalService")) return REGDB_E_CLASSNOTREG;
  std::optional<std::u16string> surrogate = ReadRegistryText(HKEY_CLASSES_ROOT, appid_key, u"DllSurrogate");
  if (!surrogate) return REGDB_E_CLASSNOTREG;
  if (!surrogate->empty()) return CO_E_SERVER_EXEC_FAILURE;
  *appid = *id;
  return S_OK;
}

std::string ActivationEndpoint(const GUID& appid) {
  char text[kGuidTextLength + 1] = {};
  WriteGuidText(appid, text, HexCase::kUpper);
  return std::string("OLESurrogate") + text;
}

// Serialises finding or starting an AppID's surrogate with the surrogate's
// decision to end: a client holds it from its first try to its answer.
std::u16string StartLockName(const GUID& appid) { return u"Local\\COMSurrogate" + BracedGuid(appid); }

class NamedLock {
 public:
  explicit NamedLock(const std::u16string& name) : handle_(CreateMutexW(nullptr, FALSE, name.c_str())) {
    // An owner that died leaves it abandoned, and so free.
    if (handle_ != nullptr) WaitForSingleObject(handle_, INFINITE);
  }
  ~NamedLock() {
    if (handle_ == nullptr) return;
    ReleaseMutex(handle_);
    CloseHandle(handle_);
  }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool held() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

HRESULT Ask(const GUID& appid, REFCLSID clsid, REFIID iid, unsigned procedure, void** object) {
  remote::Writer request;
  request.Guid(iid);
  std::vector<std::uint8_t> reply;
  HRESULT hr = remote::Transact(ActivationEndpoint(appid), kActivationInterface, clsid, procedure, request.bytes(), &reply);
  if (FAILED(hr)) return hr;
  remote::Reader in(reply.data(), reply.size());
  remote::ObjectReference ref;
  if (!remote::ReadReference(in, &ref)) return remote::kBadStubData;
  return remote::Import(ref, iid, object);
}

constexpr HRESULT kNobodyListens = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

// Starts the AppID's surrogate and asks it once it answers.
HRESULT StartAndAsk(const GUID& appid, REFCLSID clsid, REFIID iid, unsigned procedure, void** object) {
  const std::u16string program = SurrogatePath();
  std::u16string line = u"\"" + program + u"\" /Processid:" + BracedGuid(appid);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return CO_E_SERVER_EXEC_FAILURE;
  }
  CloseHandle(started.hThread);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  HRESULT hr = kNobodyListens;
  while (hr == kNobodyListens) {
    hr = Ask(appid, clsid, iid, procedure, object);
    if (hr != kNobodyListens) break;
    if (WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0) {
      hr = CO_E_SERVER_EXEC_FAILURE;
    } else if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(started.hProcess, 1);
      hr = CO_E_SERVER_EXEC_FAILURE;
    } else {
      // Real time: a started program takes what it takes, virtual clock or not.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  CloseHandle(started.hProcess);
  return hr;
}

HRESULT Activate(REFCLSID clsid, REFIID iid, unsigned procedure, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  GUID appid{};
  HRESULT hr = SurrogateAppId(clsid, &appid);
  if (FAILED(hr)) return hr;
  NamedLock lock(StartLockName(appid));
  if (!lock.held()) return HRESULT_FROM_WIN32(GetLastError());
  hr = Ask(appid, clsid, iid, procedure, object);
  if (hr == kNobodyListens) hr = StartAndAsk(appid, clsid, iid, procedure, object);
  // A surrogate that broke off the request did not serve it.
  if (hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) || hr == remote::kBadStubData) hr = CO_E_SERVER_EXEC_FAILURE;
  return hr;
}

// The surrogate process: its AppID, the activity that may let it end, and
// the requests it serves.
class Surrogate {
 public:
  explicit Surrogate(const GUID& appid) : appid_(appid) {}

  RPC_STATUS Serve(const rpc::Request& call, std::vector<std::uint8_t>* reply) {
    if (!(call.interface_id.SyntaxGUID == kActivationInterface)) return RPC_S_UNKNOWN_IF;
    if (call.procedure != kCreateInstance && call.procedure != kGetClassObject) return RPC_S_PROCNUM_OUT_OF_RANGE;
    remote::Reader in(call.data, call.size);
    CLSID clsid{};
    remote::Holder caller;
    IID iid{};
    if (!in.Guid(&clsid) || !in.U32(&caller.pid) || !in.U64(&caller.start) || !in.Guid(&iid)) {
      return RPC_X_BAD_STUB_DATA;
    }
    remote::CallThread thread;
    remote::Writer out;
    GUID served{};
    HRESULT hr = SurrogateAppId(clsid, &served);
    // Only the classes of this surrogate's AppID.
    if (SUCCEEDED(hr) && !(served == appid_)) hr = REGDB_E_CLASSNOTREG;
    ComPtr<IUnknown> made;
    if (SUCCEEDED(hr)) {
      hr = call.procedure == kCreateInstance
               ? CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, made.PutVoid())
               : CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, iid, made.PutVoid());
    }
    remote::ObjectReference ref;
    if (SUCCEEDED(hr)) hr = remote::Export(made.Get(), iid, caller, &ref);
    made.Reset();
    out.U32(static_cast<std::uint32_t>(hr));
    if (SUCCEEDED(hr)) remote::WriteReference(out, ref);
    *reply = std::move(out.bytes());
    Stir();
    return RPC_S_OK;
  }

  // Something happened that may have left the surrogate without objects.
  void Stir() {
    {
      std::lock_guard lock(mutex_);
      stirred_ = true;
    }
    wake_.notify_all();
  }

  // Returns once no object is left after some activity, or nobody came.
  void WaitForQuiet() {
    std::unique_lock lock(mutex_);
    const auto idle_until = std::chrono::steady_clock::now() + kIdleTimeout;
    for (;;) {
      if (stirred_) {
        stirred_ = false;
        lock.unlock();
        const bool empty = remote::ExportedObjectCount() == 0;
        lock.lock();
        if (empty) return;
        continue;
      }
      if (!ever_stirred_ && std::chrono::steady_clock::now() >= idle_until) return;
      if (ever_stirred_) {
        wake_.wait(lock, [&] { return stirred_; });
      } else {
        wake_.wait_until(lock, idle_until, [&] { return stirred_; });
        ever_stirred_ = stirred_;
      }
    }
  }

 private:
  GUID appid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stirred_ = false;
  bool ever_stirred_ = false;
};

// "/Processid:{AppID}", its name of any case, anywhere in the command line.
std::optional<GUID> AppIdOfCommandLine(std::u16string_view line) {
  static constexpr std::u16string_view kSwitch = u"/processid:";
  for (std::size_t at = 0; at + kSwitch.size() <= line.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < kSwitch.size() && match; ++i) {
      char16_t c = line[at + i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      match = c == kSwitch[i];
    }
    if (match) return ReadBracedGuid(line.substr(at + kSwitch.size(), kGuidTextLength + 2));
  }
  return std::nullopt;
}

}  // namespace

HRESULT CreateInSurrogate(REFCLSID clsid, REFIID iid, void** object) { return Activate(clsid, iid, kCreateInstance, object); }

HRESULT ClassObjectInSurrogate(REFCLSID clsid, REFIID iid, void** object) {
  return Activate(clsid, iid, kGetClassObject, object);
}

std::u16string SurrogatePath() {
  const bool wow64 = CurrentVersionRecord().native_64bit;
  return SpecialFolderPath(wow64 ? SpecialFolder::SystemWow64 : SpecialFolder::System) + u"\\dllhost.exe";
}

DWORD InstallSurrogateForTesting(const std::string& built_program) {
  const std::u16string path = SurrogatePath();
  const std::u16string folder = path.substr(0, path.rfind(u'\\'));
  CreateDirectoryW(SpecialFolderPath(SpecialFolder::Windows).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  WriteFile(file, "MZ", 2, &written, nullptr);
  CloseHandle(file);
  return RecordInstalledProgram(path, built_program);
}

int RunSurrogate(std::u16string_view command_line) {
  std::optional<GUID> appid = AppIdOfCommandLine(command_line);
  if (!appid) return 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Surrogate surrogate(*appid);
  remote::SetExportsEmptiedCallback([&surrogate] { surrogate.Stir(); });
  RPC_STATUS status = RPC_S_OK;
  std::unique_ptr<rpc::Server> server = rpc::Server::Start(
      rpc::LocalRpcEndpoint(ActivationEndpoint(*appid)),
      [&surrogate](const rpc::Request& call, std::vector<std::uint8_t>* reply) { return surrogate.Serve(call, reply); },
      &status);
  int exit = 0;
  if (server == nullptr) {
    exit = 2;
  } else {
    for (;;) {
      surrogate.WaitForQuiet();
      // No client is between finding this surrogate and its answer while
      // the lock is held: with no object left, nobody can reach it again.
      NamedLock lock(StartLockName(*appid));
      if (remote::ExportedObjectCount() == 0) {
        server.reset();
        break;
      }
    }
  }
  remote::SetExportsEmptiedCallback(nullptr);
  remote::StopExporter();
  CoFreeUnusedLibraries();
  CoUninitialize();
  return exit;
}

}  // namespace platform::com
