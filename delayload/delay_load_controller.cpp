// The delay-load controller: the module table, its registry folders and the
// two hooks of the delay-load routine.
#include "delayload/delay_load_controller.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/registry.h"
#include "foundation/system_utilities.h"
#include "foundation/wide_string.h"
#include "platform/win32/modules/win32.h"
#include "startup/resource_xml.h"

namespace Windows {
namespace {

// Orders names as the run-time library's _wcsicmp does in the C locale:
// by code unit, with A-Z taken as a-z.
struct NoCaseLess {
  static char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// Each byte becomes the character of the same value: the routine's names
// are 8-bit texts in no particular code page.
std::u16string WidenBytes(const char* text) {
  std::u16string wide;
  for (const char* p = text; p != nullptr && *p != 0; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

// A drive path ("C:\...") or a UNC path ("\\server\..."): the only forms the
// notification hook loads, so that a registered text can never send the
// load through a search of folders.
bool IsFullPath(const std::u16string& path) {
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') {
    return (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
  }
  return path.size() > 2 && path[0] == u'\\' && path[1] == u'\\';
}

// True when `folder` is one of PATH's entries, compared whole: a folder that
// merely begins or contains another must still be added.
bool PathHasEntry(const std::u16string& path, const std::u16string& folder) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find(u';', start), path.size());
    if (path.compare(start, end - start, folder) == 0) return true;
    if (end == path.size()) return false;
    start = end + 1;
  }
}

class DelayLoadControllerImpl;
// The live controller, for the hooks; null before it is made and after it
// is destroyed.
std::atomic<DelayLoadControllerImpl*> g_controller{nullptr};

class DelayLoadControllerImpl final : public DelayLoadController {
 public:
  DelayLoadControllerImpl() {
    g_controller.store(this);
    pfnDliNotifyHook2.store(&DelayLoadNotifyHook);
    pfnDliFailureHook2.store(&DelayLoadFailureHook);
  }
  ~DelayLoadControllerImpl() override {
    g_controller.store(nullptr);
    std::lock_guard lock(table_mutex_);
    table_.clear();
  }

  bool FindModule(const std::u16string& name) override {
    std::lock_guard lock(find_mutex_);
    if (!folders_read_) {
      // Read once and kept for the process, as the product installs them once.
      for (const char* key : {"reg_global_components", "reg_common_components"}) {
        const char16_t* folder = GetResourceString(key);
        folders_.emplace_back(folder != nullptr ? folder : u"");
      }
      folders_read_ = true;
    }
    bool found = false;
    // Both folders are searched: a path in the common folder replaces one
    // from the global folder.
    for (const std::u16string& folder : folders_) {
      if (!folder.empty() && SearchFolder(folder, name)) found = true;
    }
    return found;
  }

  void SetModulePath(const std::u16string& name, const std::u16string& path, bool* inserted) override {
    std::lock_guard lock(table_mutex_);
    auto [it, added] = table_.insert_or_assign(name, path);
    if (inserted != nullptr) *inserted = added;
  }

  std::optional<std::u16string> GetModulePath(const std::u16string& name) const override {
    std::lock_guard lock(table_mutex_);
    auto it = table_.find(name);
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }

  void UnloadModules() override {
    std::vector<std::string> names;
    {
      std::lock_guard lock(table_mutex_);
      for (const auto& entry : table_) names.push_back(Common::NarrowLowBytes(entry.first));
    }
    // Outside the lock: a library's own clean-up may bind another one.
    for (const std::string& name : names) FUnloadDelayLoadedDLL2(name.c_str());
  }

 private:
  bool SearchFolder(const std::u16string& folder, const std::u16string& name) {
    const Registry machine(HKEY_LOCAL_MACHINE, 0);
    LONG error = 0;
    if (!machine.CanOpenKey(folder, 0, true, &error)) return false;
    const std::u16string path = machine.QueryExpandedString(folder, name.c_str(), u"");
    if (path.empty()) return false;
    if (const std::size_t slash = path.rfind(u'\\'); slash != std::u16string::npos) {
      const std::u16string library_folder = path.substr(0, slash);
      std::u16string search;
      Common::GetEnvironmentVariable(search, u"PATH");
      if (!PathHasEntry(search, library_folder)) {
        Common::SetEnvironmentVariable(u"PATH", (search + u";" + library_folder).c_str());
      }
    }
    SetModulePath(name, path, nullptr);
    return true;
  }

  // FindModule runs whole under its own lock, so two threads never read PATH
  // and write it over each other; the table has a lock of its own, which the
  // hooks take, so a load never waits for a registry search.
  std::mutex find_mutex_;
  bool folders_read_ = false;
  std::vector<std::u16string> folders_;
  mutable std::mutex table_mutex_;
  std::map<std::u16string, std::u16string, NoCaseLess> table_;
};

std::optional<std::u16string> RegisteredPath(const std::u16string& name) {
  DelayLoadControllerImpl* controller = g_controller.load();
  if (controller == nullptr) return std::nullopt;
  return controller->GetModulePath(name);
}

// The records of the three errors: the path's reference, then the entry
// point's reference or its ordinal, then the texts.
constexpr std::size_t kPathAt = Common::kErrorNodeHeaderSize;
constexpr std::size_t kFunctionAt = kPathAt + sizeof(std::uintptr_t);
constexpr std::size_t kTextsAt = kFunctionAt + sizeof(std::uint64_t);

const char16_t* PathProperty(const Common::ErrorNode* node, const char* name) {
  if (std::string_view(name) != "path") return nullptr;
  return static_cast<const char16_t*>(node->Resolve(*node->InlineAt<std::uintptr_t>(kPathAt)));
}
const char* FunctionText(const Common::ErrorNode* node, const char* name) {
  if (std::string_view(name) != "function") return nullptr;
  return static_cast<const char*>(node->Resolve(*node->InlineAt<std::uintptr_t>(kFunctionAt)));
}
std::uint64_t FunctionOrdinal(const Common::ErrorNode* node, const char* name) {
  if (std::string_view(name) != "function") return 0;
  return *node->InlineAt<std::uint64_t>(kFunctionAt);
}

constexpr Common::ErrorKind kLibraryKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeNoText, Common::NoErrorNumber,
    Common::NoErrorAnsiText,     PathProperty,
    [](const Common::ErrorNode*) { return "path,$module"; }};
constexpr Common::ErrorKind kFunctionKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeNoText, Common::NoErrorNumber,
    FunctionText,                PathProperty,
    [](const Common::ErrorNode*) { return "path,function,$module"; }};
constexpr Common::ErrorKind kOrdinalKind = {
    Common::FreeErrorNodeMemory, Common::CloneErrorNodeBytes, Common::DescribeNoText, FunctionOrdinal,
    Common::NoErrorAnsiText,     PathProperty,
    [](const Common::ErrorNode*) { return "path,function,$module"; }};

Common::Error MakeRecord(const Common::ErrorKind* kind, Common::LineTag tag, std::uint32_t code,
                         const char16_t* path, const char* function, std::uint64_t ordinal) {
  const std::size_t inline_bytes =
      kTextsAt - kPathAt + Common::ErrorInlineTextBytes(path) + Common::ErrorInlineTextBytes(function);
  Common::ErrorNode* node = Common::AllocateErrorNode(kind, tag, code, inline_bytes);
  if (node == nullptr) return Common::Error(Common::ErrorNode::OutOfMemory());
  std::size_t offset = kTextsAt;
  *node->InlineAt<std::uintptr_t>(kPathAt) = node->PlaceText(&offset, path);
  if (function != nullptr) {
    *node->InlineAt<std::uintptr_t>(kFunctionAt) = node->PlaceText(&offset, function);
  } else {
    *node->InlineAt<std::uint64_t>(kFunctionAt) = ordinal;
  }
  return Common::Error(node);
}

}  // namespace

DelayLoadController* GetDelayLoadController() {
  static DelayLoadControllerImpl controller;
  return &controller;
}

Common::Error MakeDelayLoadLibraryError(const char16_t* path) {
  return MakeRecord(&kLibraryKind, 0x665F1F51CFA70F24, kErrorDelayLoadLibrary, path, nullptr, 0);
}

Common::Error MakeDelayLoadFunctionError(const char16_t* path, const char* function) {
  return MakeRecord(&kFunctionKind, 0x665F1F51CFA70F2B, kErrorDelayLoadFunctionByName, path,
                    function != nullptr ? function : "", 0);
}

Common::Error MakeDelayLoadOrdinalError(const char16_t* path, std::uint64_t ordinal) {
  return MakeRecord(&kOrdinalKind, 0x665F1F51CFA70F30, kErrorDelayLoadFunctionByOrdinal, path, nullptr, ordinal);
}

FARPROC WINAPI DelayLoadNotifyHook(unsigned notify, DelayLoadInfo* info) {
  if (notify != dliNotePreLoadLibrary || info == nullptr) return nullptr;
  std::optional<std::u16string> path = RegisteredPath(WidenBytes(info->szDll));
  // Unregistered, or registered without a full path: the routine's own load
  // by name follows.
  if (!path || !IsFullPath(*path)) return nullptr;
  return reinterpret_cast<FARPROC>(IsolationAwareLoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

FARPROC WINAPI DelayLoadFailureHook(unsigned notify, DelayLoadInfo* info) {
  if (notify != dliFailLoadLib && notify != dliFailGetProc) return nullptr;
  const std::u16string name = WidenBytes(info != nullptr ? info->szDll : nullptr);
  const std::u16string path = RegisteredPath(name).value_or(name);
  const DWORD last_error = info != nullptr ? info->dwLastError : 0;
  Common::Error error;
  if (notify == dliFailLoadLib) {
    error = MakeDelayLoadLibraryError(path.c_str());
  } else if (info != nullptr && info->dlp.fImportByName) {
    error = MakeDelayLoadFunctionError(path.c_str(), info->dlp.szProcName);
  } else {
    error = MakeDelayLoadOrdinalError(path.c_str(), info != nullptr ? info->dlp.dwOrdinal : 0);
  }
  error.AddWin32Cause(static_cast<std::int32_t>(last_error));
  throw error;
}

}  // namespace Windows
