// The online-backup folder's promotion and the replacement of the
// online-backup components' scheduled tasks.
#include "installer/engine/post_install_tasks.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "fs/dir_tree.h"
#include "fs/winnt_dir.h"
#include "installer/engine/installer_log.h"
#include "installer/engine/package_info.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/shell_folders.h"
#include "runtime/scheduled_tasks_api.h"
#include "runtime/scheduler_status_error.h"

namespace NorvaleInstaller {

namespace {

// Two jobs run here after an install or uninstall step. The first swaps a freshly written backup
// folder into the place of the old one, walking from the common application data down to the
// product folder. The second asks the scheduler service for a component's task, copies that task's
// body with a few fields overwritten, creates a new task from the copy and then deletes the
// original. The copy has to be read before the delete, because the body comes from the task being
// removed.
constexpr const char16_t* kOnlineBackupTemp = u"OnlineBackupTemp";
constexpr const char16_t* kOnlineBackup = u"OnlineBackup";
constexpr std::size_t kTextFieldUnits = 256;

// A sub-folder of `parent`; null when it cannot be opened.
std::unique_ptr<rio_dir> OpenDataSubfolder(i_dir* parent, const char16_t* name) {
  // A null parent is accepted, so a chain of opens needs no check between its steps: the first
  // failure makes every later step return null as well.
  if (parent == nullptr || name == nullptr) return nullptr;
  std::unique_ptr<i_dir> folder(parent->open_dir(name));
  if (!folder) return nullptr;
  auto* writable = dynamic_cast<rio_dir*>(folder.get());
  if (writable == nullptr) return nullptr;
  // Ownership moves only after the cast has succeeded; until then `folder` still owns the object
  // and frees it on the early return.
  folder.release();
  return std::unique_ptr<rio_dir>(writable);
}

// Opens one level at a time from the root, with the whole common data path as the first child
// name. The parents are closed on return, and only the innermost folder is handed out.
std::unique_ptr<rio_dir> OpenProductDataFolder() {
  char16_t common[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common) != 0) return nullptr;
  std::unique_ptr<winnt_dir> computer(create_root_dir());
  std::unique_ptr<rio_dir> data = OpenDataSubfolder(computer.get(), common);
  std::unique_ptr<rio_dir> maker = OpenDataSubfolder(data.get(), Common::CatalogueText(Common::TextId::Brenmark));
  return OpenDataSubfolder(maker.get(), Common::CatalogueText(Common::TextId::Vaultkeep));
}

// The text's characters over the field, cut to its size; what the field
// held beyond them stays.
void WriteTaskText(std::uint8_t* body, std::size_t offset, std::size_t units, const std::u16string& text) {
  // No terminator is written. The 98-unit arguments text at offset 28 fills bytes 28 to 223, and
  // byte 224 onwards keeps the copied task's content.
  const std::size_t count = std::min(units, text.size());
  for (std::size_t i = 0; i < count; ++i) platform::SetLe16(body + offset + 2 * i, text[i]);
}

// Expects a body of full size already filled from an existing task, since the fields not written
// here are carried over into the new task.
void WriteDummyTaskFields(std::uint8_t* body) {
  const std::u16string guid = kReplacementTaskGuid;
  const std::u16string arguments = u"/dummy /script:\"" + guid + u"\" /uuid:\"" + guid + u"\"";
  WriteTaskText(body, kTaskArgumentsOffset, kTextFieldUnits, arguments);
  platform::SetLe32(body + kTaskKindOffset, kDummyTaskKind);
  WriteTaskText(body, kTaskGuidOffset, guid.size(), guid);
  WriteTaskText(body, kTaskNotifyOffset, kTextFieldUnits,
            u"*" + GetResourceStringOrEmpty("ob_notify_substitute_key") + u"*");
}

void LogSchedulerStatus(const char* call, std::uint32_t status) {
  LogText(1, platform::ToUtf16(std::string(call) + " has failed with error code " + std::to_string(status)));
}

// Holds the client reference for one scope, so every return path releases it. Copying is deleted
// because a second holder would release the same reference again.
class SchedulerClientReference {
 public:
  explicit SchedulerClientReference(scheduled_tasks_api* client) : client_(client) {}
  ~SchedulerClientReference() {
    if (client_ != nullptr) client_->Release();
  }
  SchedulerClientReference(const SchedulerClientReference&) = delete;
  SchedulerClientReference& operator=(const SchedulerClientReference&) = delete;
  scheduled_tasks_api* operator->() const { return client_; }

 private:
  scheduled_tasks_api* client_;
};

// The scheduler calls take an id as two 32-bit halves: 0x0000000500000007 goes over as low 7 and
// high 5.
std::uint32_t TaskIdLow(std::uint64_t id) { return static_cast<std::uint32_t>(id); }
std::uint32_t TaskIdHigh(std::uint64_t id) { return static_cast<std::uint32_t>(id >> 32); }

}  // namespace

void PromoteOnlineBackupFolder() {
  std::unique_ptr<rio_dir> product = OpenProductDataFolder();
  if (!product) return;
  bool found = false;
  {
    std::unique_ptr<i_dir::iterator> it(product->iterate());
    // The entries are compared one by one so that the name's case counts; an iteration error ends
    // the search with nothing found, and the folders stay untouched.
    for (; it && !it->error_pending(); it->next()) {
      const char16_t* name = it->name();
      if (name != nullptr && std::u16string(name) == kOnlineBackupTemp) {
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  if (std::unique_ptr<rio_dir> old = OpenDataSubfolder(product.get(), kOnlineBackup)) {
    if (!old->error_pending()) remove_tree(old.get(), false);
  }
  // Comes after the old tree's removal and after `old` has been closed by the end of its `if`, so
  // that the target name is free.
  product->move(kOnlineBackupTemp, kOnlineBackup);
}

bool ReplaceOnlineBackupTasks() {
  // This answer is dropped, so the second replacement runs whatever happened to the first.
  ReplaceScheduledTask(kStandaloneOnlineBackupComponent);
  return ReplaceScheduledTask(kOnlineBackupComponent);
}

bool ReplaceScheduledTask(const std::u16string& component_guid) {
  SchedulerClientReference client(scheduled_tasks_api::Create());
  if (Common::Error error = SchedulerStatusError(client->construction_status())) {
    std::u16string text;
    error.GetText(text);
    LogText(1, text);
    return false;
  }
  std::vector<std::uint8_t> found(base_scheduled_tasks_api::kBodySize, 0);
  std::uint64_t id = 0;
  std::uint32_t status = client->ReadTaskByGuid(&id, found.data(), component_guid.c_str(), nullptr, false, nullptr);
  // A zero status alone is not enough: an id of 0 also counts as no task found.
  if (status == 0 && id != 0) {
    std::uint64_t second = 0;
    status = client->ReadTask(TaskIdLow(id), TaskIdHigh(id), &second, 0, nullptr);
    if (status != 0) {
      LogSchedulerStatus("ReadTask", status);
    } else {
      std::vector<std::uint8_t> body(base_scheduled_tasks_api::kBodySize, 0);
      if (client->ReadTaskData(second, body.data(), nullptr, false, nullptr) == 0) {
        WriteDummyTaskFields(body.data());
        // A new task: handing over an id would change that task instead,
        // and the task found may be that very one, deleted right below.
        std::uint64_t created = 0;
        status = client->CreateTask(&created, body.data(), 0, nullptr);
        if (status != 0) LogSchedulerStatus("CreateTask", status);
      }
    }
  } else {
    LogSchedulerStatus("ReadTaskByGuid", status);
  }
  // Reached after every outcome once the client is constructed. The answer reflects the delete
  // alone, so a failed create followed by a successful delete still gives true.
  return client->DeleteTask(TaskIdLow(id), TaskIdHigh(id), nullptr) == 0;
}

}  // namespace NorvaleInstaller
