// The delay-load description of Mossbridge.dll and the calls through it.
#include "cmdexec/mossbridge_imports.h"

#include "platform/win32/modules/delay_load.h"

namespace ZevraShell::MossbridgeImports {
namespace {

enum Slot : DWORD { kLogin, kGetPublicLink, kSlotCount };

std::atomic<HMODULE> g_module{nullptr};
std::atomic<FARPROC> g_slots[kSlotCount];
const DelayLoadProc kImports[kSlotCount] = {{TRUE, {Mossbridge::kLoginName}},
                                            {TRUE, {Mossbridge::kGetPublicLinkName}}};
// With unload support, so that the controller can let the library go.
const DelayLoadDescriptor kMossbridge{kLibraryName, &g_module, g_slots, kImports, kSlotCount, TRUE};

}  // namespace

Common::Error Login(const std::u16string& user, const std::u16string& password, Mossbridge::Session& session) {
  return DelayLoadImport<Mossbridge::LoginFunction>(kMossbridge, kLogin)(user, password, session);
}

Common::Error GetPublicLink(Mossbridge::Session session, const std::u16string& box, const std::u16string& path,
                            const bool& is_file, std::u16string& link) {
  return DelayLoadImport<Mossbridge::GetPublicLinkFunction>(kMossbridge, kGetPublicLink)(session, box, path,
                                                                                          is_file, link);
}

}  // namespace ZevraShell::MossbridgeImports
