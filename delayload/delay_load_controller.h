// Where the product's outside libraries are loaded from when they are bound
// by delay loading, and what a missing library or entry point becomes.
//
// The programs do not link against the product's libraries: each is loaded
// on the first call into it. Before that first call a program registers the
// library with the process-wide controller, which looks its installed path up
// in the two component folders of the registry, remembers it and puts the
// library's folder on PATH, so that the library's own dependencies beside it
// are found too:
//
//   Windows::GetDelayLoadController()->FindModule(u"Mossbridge.dll");
//   ... the first call into Mossbridge loads the registered path ...
//
// Creating the controller installs the delay-load routine's two hooks: the
// notification hook loads a registered library from its registered full
// path; the failure hook throws a missing library or entry point as a
// `Common::Error` of module 0x14, so a caller of a delay-loaded function
// handles it like any other error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "platform/win32/modules/delay_load.h"

namespace Windows {

inline constexpr std::uint32_t kDelayLoadErrorModule = 0x14;
// The library cannot be loaded: property `path` (wide).
inline constexpr std::uint32_t kErrorDelayLoadLibrary = Common::MakeErrorCode(kDelayLoadErrorModule, 4001);
// An entry point imported by name is missing: `path`, and `function` as narrow text.
inline constexpr std::uint32_t kErrorDelayLoadFunctionByName = Common::MakeErrorCode(kDelayLoadErrorModule, 4002);
// An entry point imported by ordinal is missing: `path`, and `function` as a number.
inline constexpr std::uint32_t kErrorDelayLoadFunctionByOrdinal = Common::MakeErrorCode(kDelayLoadErrorModule, 4003);

class DelayLoadController {
 public:
  virtual ~DelayLoadController() = default;
  // True when a component folder names a path for the library file name
  // ("Tallowmere.dll"), after registering that path and putting its folder on
  // PATH. Never raises an error.
  virtual bool FindModule(const std::u16string& name) = 0;
  // Stores the path for the name (a new entry or a new path for an old one);
  // `inserted`, when given, tells whether the name was new.
  virtual void SetModulePath(const std::u16string& name, const std::u16string& path, bool* inserted = nullptr) = 0;
  // The stored path; names compare without regard to case.
  virtual std::optional<std::u16string> GetModulePath(const std::u16string& name) const = 0;
  // Asks the delay-load routine to unload each registered library; one it did
  // not load with unload support stays loaded. The table stays as it is.
  virtual void UnloadModules() = 0;
};

// The process-wide controller, made on the first call (which installs the
// hooks) and destroyed at exit; a hook that runs after that finds no library
// registered.
DelayLoadController* GetDelayLoadController();

// The two hooks the controller installs.
FARPROC WINAPI DelayLoadNotifyHook(unsigned notify, DelayLoadInfo* info);
FARPROC WINAPI DelayLoadFailureHook(unsigned notify, DelayLoadInfo* info);

// The error records the failure hook raises: no message text, the path (and
// the entry point) kept in the record.
Common::Error MakeDelayLoadLibraryError(const char16_t* path);
Common::Error MakeDelayLoadFunctionError(const char16_t* path, const char* function);
Common::Error MakeDelayLoadOrdinalError(const char16_t* path, std::uint64_t ordinal);

}  // namespace Windows
