// Activation contexts: counted handles and each thread's stack of frames.
#include "platform/win32/modules/activation_context.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/locked_text_file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/kernel/pe_resource.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

constexpr std::uint32_t kRtManifest = 24;

// Context handles are numbers of their own, far from kernel handles, so that
// one passed where the other belongs is refused, not confused.
constexpr ULONG_PTR kFirstContext = 0x7AC70000;

std::mutex g_context_mutex;
std::map<ULONG_PTR, std::size_t>& Counts() {
  static std::map<ULONG_PTR, std::size_t> counts;
  return counts;
}
ULONG_PTR g_next_context = kFirstContext;
std::atomic<ULONG_PTR> g_next_cookie{1};

ULONG_PTR Key(HANDLE context) { return reinterpret_cast<ULONG_PTR>(context); }

bool AddCount(HANDLE context) {
  std::lock_guard lock(g_context_mutex);
  auto it = Counts().find(Key(context));
  if (it == Counts().end()) return false;
  ++it->second;
  return true;
}

void DropCount(HANDLE context) {
  std::lock_guard lock(g_context_mutex);
  auto it = Counts().find(Key(context));
  if (it != Counts().end() && --it->second == 0) Counts().erase(it);
}

struct Frame {
  HANDLE context;
  ULONG_PTR cookie;
};

// A thread's frames; what is still active when the thread ends drops its
// counts.
struct FrameStack {
  std::vector<Frame> frames;
  ~FrameStack() {
    for (const Frame& f : frames) {
      if (f.context != nullptr) DropCount(f.context);
    }
  }
};
thread_local FrameStack t_stack;

// A manifest's root element must be `assembly`: skip a byte-order mark, the
// XML declaration, comments and blanks before it.
bool LooksLikeManifest(const std::string& text) {
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (text.compare(at, 2, "<?") == 0) {
      std::size_t end = text.find("?>", at);
      if (end == std::string::npos) return false;
      at = end + 2;
    } else if (text.compare(at, 4, "<!--") == 0) {
      std::size_t end = text.find("-->", at);
      if (end == std::string::npos) return false;
      at = end + 3;
    } else {
      break;
    }
  }
  constexpr std::string_view kRoot = "<assembly";
  if (text.compare(at, kRoot.size(), kRoot) != 0 || at + kRoot.size() >= text.size()) return false;
  const char next = text[at + kRoot.size()];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/';
}

// Reads a whole file named in Windows form; 0 or its error.
DWORD ReadWindowsFile(LPCWSTR path, std::string* bytes) {
  MappedPath mapped = MapPath(path);
  if (mapped.error != 0) return mapped.error;
  if (!mapped.exists) return mapped.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  DWORD error = 0;
  std::optional<std::string> text = ReadWholeFile(mapped.host, &error);
  if (!text) return error != 0 ? error : ERROR_ACCESS_DENIED;
  *bytes = std::move(*text);
  return 0;
}

// The manifest text a description names; 0 or the error.
DWORD ManifestOf(const ACTCTXW& description, std::string* manifest) {
  const bool by_resource = (description.dwFlags & (ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID)) != 0;
  DWORD resource = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  if ((description.dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID) != 0) {
    ULONG_PTR name = reinterpret_cast<ULONG_PTR>(description.lpResourceName);
    // Resources named by text are not read here.
    if (name == 0 || name > 0xFFFF) return ERROR_RESOURCE_NAME_NOT_FOUND;
    resource = static_cast<DWORD>(name);
  }
  std::string bytes;
  if ((description.dwFlags & ACTCTX_FLAG_HMODULE_VALID) != 0) {
    HMODULE module = description.hModule;
    // The program, the system's modules and libraries of ours are no PE
    // images: they carry no resources.
    if (module == nullptr || IsSystemModule(module)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    std::optional<std::u16string> path = LibraryWindowsPath(module);
    if (!path) return ERROR_INVALID_HANDLE;
    if (DWORD error = ReadWindowsFile(path->c_str(), &bytes)) return error;
  } else {
    if (description.lpSource == nullptr) return ERROR_INVALID_PARAMETER;
    if (DWORD error = ReadWindowsFile(description.lpSource, &bytes)) return error;
    if (!by_resource) {
      *manifest = std::move(bytes);
      return 0;
    }
  }
  std::vector<std::uint8_t> data;
  DWORD error = PeResource(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kRtManifest, resource, &data);
  if (error == ERROR_BAD_EXE_FORMAT || error == ERROR_RESOURCE_DATA_NOT_FOUND) {
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  if (error != 0) return error;
  manifest->assign(data.begin(), data.end());
  return 0;
}

}  // namespace

std::size_t LiveActivationContextsForTesting() {
  std::lock_guard lock(g_context_mutex);
  return Counts().size();
}

std::size_t ActivationStackDepthForTesting() { return t_stack.frames.size(); }

}  // namespace platform

using namespace platform;

HANDLE WINAPI CreateActCtxW(PCACTCTXW description) {
  if (auto fault = CheckFault("CreateActCtxW")) {
    SetLastErrorInternal(*fault);
    return INVALID_HANDLE_VALUE;
  }
  constexpr DWORD kKnown = ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID | ACTCTX_FLAG_LANGID_VALID |
                           ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID |
                           ACTCTX_FLAG_SET_PROCESS_DEFAULT | ACTCTX_FLAG_APPLICATION_NAME_VALID |
                           ACTCTX_FLAG_HMODULE_VALID;
  if (description == nullptr || description->cbSize < sizeof(ACTCTXW) || (description->dwFlags & ~kKnown) != 0) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if ((description->dwFlags & ACTCTX_FLAG_SET_PROCESS_DEFAULT) != 0) {
    SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
  }
  std::string manifest;
  if (DWORD error = ManifestOf(*description, &manifest)) {
    SetLastErrorInternal(error);
    return INVALID_HANDLE_VALUE;
  }
  if (!LooksLikeManifest(manifest)) {
    SetLastErrorInternal(ERROR_SXS_CANT_GEN_ACTCTX);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard lock(g_context_mutex);
  ULONG_PTR key = g_next_context;
  g_next_context += 4;
  Counts()[key] = 1;
  SetLastErrorInternal(ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(key);
}

void WINAPI AddRefActCtx(HANDLE context) {
  if (context != nullptr) AddCount(context);
}

void WINAPI ReleaseActCtx(HANDLE context) {
  if (context != nullptr) DropCount(context);
}

BOOL WINAPI ActivateActCtx(HANDLE context, ULONG_PTR* cookie) {
  if (auto fault = CheckFault("ActivateActCtx")) return Fail(*fault);
  if (cookie == nullptr || (context != nullptr && !AddCount(context))) return Fail(ERROR_INVALID_PARAMETER);
  *cookie = g_next_cookie.fetch_add(1);
  t_stack.frames.push_back({context, *cookie});
  return TRUE;
}

BOOL WINAPI DeactivateActCtx(DWORD flags, ULONG_PTR cookie) {
  if ((flags & ~DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION) != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (cookie == 0) return TRUE;
  std::vector<Frame>& frames = t_stack.frames;
  std::size_t at = frames.size();
  while (at > 0 && frames[at - 1].cookie != cookie) --at;
  if (at == 0) return Fail(ERROR_SXS_INVALID_DEACTIVATION);
  if (at != frames.size() && (flags & DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION) == 0) {
    return Fail(ERROR_SXS_EARLY_DEACTIVATION);
  }
  while (frames.size() >= at) {
    if (frames.back().context != nullptr) DropCount(frames.back().context);
    frames.pop_back();
  }
  return TRUE;
}

BOOL WINAPI GetCurrentActCtx(HANDLE* context) {
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *context = t_stack.frames.empty() ? nullptr : t_stack.frames.back().context;
  if (*context != nullptr) AddCount(*context);
  return TRUE;
}

BOOL WINAPI QueryActCtxW(DWORD flags, HANDLE context, PVOID, ULONG info_class, PVOID buffer, SIZE_T buffer_size,
                         SIZE_T* written) {
  if (info_class != ActivationContextBasicInformation) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
  constexpr DWORD kWhich =
      QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX | QUERY_ACTCTX_FLAG_ACTCTX_IS_HMODULE | QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS;
  const DWORD which = flags & kWhich;
  if ((flags & ~(kWhich | QUERY_ACTCTX_FLAG_NO_ADDREF)) != 0 || (which & (which - 1)) != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  constexpr SIZE_T kSize = sizeof(ACTIVATION_CONTEXT_BASIC_INFORMATION);
  if (written != nullptr) *written = kSize;
  if (buffer == nullptr || buffer_size < kSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  HANDLE answer = nullptr;
  if (which == QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX) {
    answer = t_stack.frames.empty() ? nullptr : t_stack.frames.back().context;
  } else if (which == 0) {
    std::lock_guard lock(g_context_mutex);
    if (context != nullptr && Counts().count(Key(context)) == 0) return Fail(ERROR_INVALID_PARAMETER);
    answer = context;
  }
  // By module or address: the loader made no context for any module here.
  if (answer != nullptr && (flags & QUERY_ACTCTX_FLAG_NO_ADDREF) == 0) AddCount(answer);
  auto* info = static_cast<ACTIVATION_CONTEXT_BASIC_INFORMATION*>(buffer);
  info->hActCtx = answer;
  info->dwFlags = 0;
  return TRUE;
}

namespace {

using CreateFn = HANDLE(WINAPI*)(PCACTCTXW);
using ActivateFn = BOOL(WINAPI*)(HANDLE, ULONG_PTR*);
using DeactivateFn = BOOL(WINAPI*)(DWORD, ULONG_PTR);
using QueryFn = BOOL(WINAPI*)(DWORD, HANDLE, PVOID, ULONG, PVOID, SIZE_T, SIZE_T*);

// Each module's own context, made once: a module keeps it for its life.
std::mutex g_module_context_mutex;
std::map<HMODULE, HANDLE>& ModuleContexts() {
  static std::map<HMODULE, HANDLE> contexts;
  return contexts;
}

HANDLE ContextOfModule(HMODULE module, const void* address, QueryFn query, CreateFn create) {
  std::lock_guard lock(g_module_context_mutex);
  auto it = ModuleContexts().find(module);
  if (it != ModuleContexts().end()) return it->second;
  ACTIVATION_CONTEXT_BASIC_INFORMATION basic{};
  HANDLE context = nullptr;
  if (query(QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS | QUERY_ACTCTX_FLAG_NO_ADDREF, const_cast<void*>(address), nullptr,
            ActivationContextBasicInformation, &basic, sizeof basic, nullptr) &&
      basic.hActCtx != nullptr) {
    context = basic.hActCtx;
    AddRefActCtx(context);
  } else {
    ACTCTXW description{};
    description.cbSize = sizeof description;
    description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    description.hModule = module;
    description.lpResourceName =
        reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(ISOLATIONAWARE_NOSTATICIMPORT_MANIFEST_RESOURCE_ID));
    HANDLE made = create(&description);
    // A module without a manifest loads without a context.
    context = made == INVALID_HANDLE_VALUE ? nullptr : made;
  }
  ModuleContexts()[module] = context;
  return context;
}

}  // namespace

HMODULE WINAPI IsolationAwareLoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags) {
  const void* caller = __builtin_return_address(0);
  HMODULE kernel = GetModuleHandleA("kernel32");
  auto query = ExportAs<QueryFn>(GetProcAddress(kernel, "QueryActCtxW"));
  auto create = ExportAs<CreateFn>(GetProcAddress(kernel, "CreateActCtxW"));
  auto activate = ExportAs<ActivateFn>(GetProcAddress(kernel, "ActivateActCtx"));
  auto deactivate = ExportAs<DeactivateFn>(GetProcAddress(kernel, "DeactivateActCtx"));
  if (query == nullptr || create == nullptr || activate == nullptr || deactivate == nullptr) {
    return LoadLibraryExW(file_name, file, flags);
  }
  HANDLE context = ContextOfModule(ModuleOfAddress(caller), caller, query, create);
  if (context == nullptr) return LoadLibraryExW(file_name, file, flags);
  ULONG_PTR cookie = 0;
  if (!activate(context, &cookie)) return nullptr;
  HMODULE module = LoadLibraryExW(file_name, file, flags);
  const DWORD error = GetLastError();
  deactivate(0, cookie);
  SetLastErrorInternal(error);
  return module;
}
