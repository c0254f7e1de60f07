// The installer's user-interface log and its copy.
#include "installer/engine/installer_log.h"

#include "foundation/guid_text.h"
#include "foundation/message_catalogue.h"
#include "foundation/random_bytes.h"
#include "foundation/trace.h"
#include "fs/winnt_dir.h"
#include "platform/base/utf.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/modules/shell_folders.h"
#include "startup/trace_environment.h"

namespace NorvaleInstaller {

namespace {

constexpr std::uint32_t kInstallerModule = 100;

std::u16string NewFileName() {
  GUID guid{};
  Common::GenerateGuid(&guid, 0);
  return u"installerui-" + platform::ToUtf16(Common::GuidToString(guid)) + u".log";
}

std::u16string CopyFolder() {
  WCHAR folder[MAX_PATH] = {};
  std::u16string path;
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) >= 0) path = folder;
  return path + u"\\" + Common::CatalogueText(Common::TextId::Brenmark) + u"\\" +
         Common::CatalogueText(Common::TextId::Vaultkeep) + u"\\Logs\\";
}

void SetTaskName() {
  const char16_t* name = Common::CatalogueText(Common::TextId::BrenmarkInstaller);
  if (name != nullptr && *name != 0) Common::SetTraceEnvironment(Common::kTraceTaskName, name);
}

}  // namespace

InstallerLog& InstallerLog::Instance() {
  static InstallerLog log;
  return log;
}

InstallerLog::InstallerLog() {
  const std::u16string name = NewFileName();
  copy_path_ = CopyFolder() + name;
  std::unique_ptr<winnt_dir> current(create_current_dir());
  std::unique_ptr<i_dir> temporary(current ? current->open_special(entry_kind::kTemporary) : nullptr);
  std::u16string folder;
  if (temporary && temporary->path() != nullptr) folder = temporary->path();
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  path_ = folder + name;
  if (auto* dir = dynamic_cast<rio_dir*>(temporary.get())) sink_ = Common::FileTrace::Create(dir, name.c_str(), false);
}

InstallerLog::~InstallerLog() {
  sink_.reset();
  if (copy_requested_ && !copied_) {
    copied_ = true;
    CopyToLogsFolder();
  }
}

void InstallerLog::CopyIfRequested() {
  if (!copy_requested_ || copied_) return;
  copied_ = true;
  CopyToLogsFolder();
}

bool InstallerLog::CopyToLogsFolder() { return CopyFileW(path_.c_str(), copy_path_.c_str(), FALSE) != FALSE; }

void LogText(std::int32_t level, const std::u16string& text) {
  if (text.empty()) return;
  SetTaskName();
  InstallerLog::Instance();
  Common::TraceMessage(level, kInstallerModule, 0, text.c_str());
}

void LogInfo(const std::u16string& text) { LogText(2, text); }

void LogError(const Common::Error& error) {
  SetTaskName();
  InstallerLog::Instance();
  Common::TraceError(4, error);
}

}  // namespace NorvaleInstaller
