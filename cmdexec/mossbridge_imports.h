// The executor's calls into the sync agent's library, bound by delay
// loading: Mossbridge.dll is loaded on the first call, from where the
// delay-load controller registered it, and a missing library or entry point
// arrives as the controller's `Common::Error`.
#pragma once

#include <string>

#include "foundation/error.h"
#include "product_stand_ins/mossbridge/mossbridge.h"

namespace ZevraShell::MossbridgeImports {

// The library's file name as the executor imports it.
inline constexpr char kLibraryName[] = "Mossbridge.dll";

Common::Error Login(const std::u16string& user, const std::u16string& password, Mossbridge::Session& session);
Common::Error GetPublicLink(Mossbridge::Session session, const std::u16string& box, const std::u16string& path,
                            const bool& is_file, std::u16string& link);

}  // namespace ZevraShell::MossbridgeImports
