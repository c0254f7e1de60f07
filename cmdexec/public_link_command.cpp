// The public-link command and the clipboard copy it ends with.
#include "cmdexec/public_link_command.h"

#include <cstring>
#include <memory>

#include "cmdexec/mossbridge_imports.h"
#include "cmdexec/storage_paths.h"
#include "foundation/catalogue_ids.h"
#include "foundation/message_catalogue.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/window/clipboard.h"
#include "platform/win32/window/window.h"
#include "report/sender/arguments/arguments.h"

namespace ZevraShell {
namespace {

inline constexpr std::uint32_t kErrorNotCopied = Common::MakeErrorCode(4, 17);

// Another window may hold the clipboard for a moment (a clipboard viewer, or
// another run putting its own link there): a few tries over about a second
// before the copy fails.
constexpr int kOpenTries = 10;
constexpr DWORD kOpenPause = 100;  // milliseconds

bool OpenClipboardWhenFree() {
  for (int tries = 1;; ++tries) {
    if (OpenClipboard(GetDesktopWindow())) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || tries == kOpenTries) return false;
    Sleep(kOpenPause);
  }
}

// Hands one format's bytes to the open clipboard; the block is the
// clipboard's once this succeeds, and freed here when it does not.
bool SetFormat(UINT format, const void* bytes, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return false;
  void* data = GlobalLock(block);
  if (data == nullptr) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(data, bytes, size);
  GlobalUnlock(block);
  if (SetClipboardData(format, block) == nullptr) {
    GlobalFree(block);
    return false;
  }
  return true;
}

}  // namespace

bool CopyTextToClipboard(const std::u16string& text) {
  const std::u16string wide(text.c_str());
  // The narrow form by the code page, never by dropping each unit's high
  // byte, which would turn other characters into unrelated ones.
  const int narrow_size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (narrow_size <= 0) return false;
  std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), narrow_size, nullptr, nullptr);

  if (!OpenClipboardWhenFree()) return false;
  if (!EmptyClipboard()) {
    CloseClipboard();
    return false;
  }
  const bool copied = SetFormat(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(char16_t)) &&
                      SetFormat(CF_TEXT, narrow.c_str(), narrow.size());
  // Half a copy is taken off again: the clipboard holds the link in both
  // forms or not at all.
  if (!copied) EmptyClipboard();
  CloseClipboard();
  return copied;
}

void PublicLinkCommand::Execute(const Mivo::Arguments& arguments) {
  const std::u16string box = arguments.Get(kBoxArgument, u"");
  const std::u16string path = arguments.Get(kPathArgument, u"");
  const bool is_file = arguments.Get(kTypeArgument, u"") == u"file";

  QStorage::PathsInfoImpl paths;
  std::unique_ptr<QStorage::ClientSettingsReadOnly> settings = paths.OpenBaseSettingsReadOnly();
  std::u16string user, password;
  // What could not be read stays empty; the sign-in then decides.
  QStorage::ReadSessionCredentials(user, password, *settings);

  Mossbridge::Session session = 0;
  if (Common::Error error = MossbridgeImports::Login(user, password, session)) throw error;
  std::u16string link;
  if (Common::Error error = MossbridgeImports::GetPublicLink(session, box, path, is_file, link)) throw error;
  if (!CopyTextToClipboard(link)) {
    throw Common::Error(0x3D7FF550D0CB6ECB, kErrorNotCopied, Common::CatalogueText(Common::TextId::PublicLinkNotCopied));
  }
}

}  // namespace ZevraShell
