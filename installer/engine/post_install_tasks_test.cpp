// The online-backup folder's promotion on the simulated drive, and the
// replacement of the components' scheduled tasks against the stand-in
// scheduler service, with the task body's fields checked byte by byte.
#include "installer/engine/post_install_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "installer/engine/packaged_rules_test_support.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/win32/modules/shell_folders.h"
#include "product_stand_ins/scheduler_service.h"

namespace NorvaleInstaller {
namespace {

namespace fs = std::filesystem;
using platform::product::SchedulerService;

class PostInstallFolderTest : public platform::testing::AgentPackageTest {
 protected:
  void SetUp() override {
    AgentPackageTest::SetUp();
    char16_t common[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common), 0);
    // Only the path is worked out here; the folder itself is not created, which lets a case run
    // without any product folder.
    product_ = HostOf(std::u16string(common) + u"\\Brenmark\\Vaultkeep");
  }
  // The folders below the product's data folder, "name/name" for nested ones.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    if (!fs::exists(product_)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(product_)) {
      // The generic form separates names with "/", matching the way the expected lists are
      // written.
      out.push_back(fs::relative(entry.path(), product_).generic_string());
    }
    // Directory iteration has no fixed order. Sorting puts upper case before lower case, so
    // "OnlineBackup" comes ahead of "onlinebackuptemp" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string product_;
};

// Each case lists folders to create and the full tree expected afterwards. In "both", the old
// "a/deep" disappears, "b" arrives under the final name and the unrelated "Logs" stays.
TEST_F(PostInstallFolderTest, TheFreshFolderTakesTheOldOnesPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"no fresh folder", {"OnlineBackup/a"}, {"OnlineBackup", "OnlineBackup/a"}},
      {"no old folder", {"OnlineBackupTemp/b"}, {"OnlineBackup", "OnlineBackup/b"}},
      {"both", {"OnlineBackup/a/deep", "OnlineBackupTemp/b", "Logs"},
       {"Logs", "OnlineBackup", "OnlineBackup/b"}},
      // The name must match exactly.
      {"another case", {"OnlineBackup/a", "onlinebackuptemp/b"},
       {"OnlineBackup", "OnlineBackup/a", "onlinebackuptemp", "onlinebackuptemp/b"}},
      {"no product folder", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each must start without the folders the previous one left.
    fs::remove_all(product_);
    for (const std::string& folder : c.before) fs::create_directories(product_ + "/" + folder);
    PromoteOnlineBackupFolder();
    EXPECT_EQ(Tree(), c.after);
  }
}

// Collects the installer's debug records.
std::mutex g_records_lock;
std::vector<std::u16string> g_records;
// Keeps only level 1 records of module 100, so that records from other modules cannot upset the
// exact comparisons below. The lock covers calls from other threads.
void CollectRecord(std::int32_t level, std::uint32_t module, std::uint32_t, const char16_t* text) {
  std::lock_guard lock(g_records_lock);
  if (level == 1 && module == 100) g_records.push_back(text);
}

// The resource package has to be in place before a replacement runs, because the notify field's
// text is read from it, and the service must be listening before a client connects. Teardown
// removes the sink first, so nothing is recorded while the service stops.
class ScheduledTaskTest : public testing::PackagedRulesTest {
 protected:
  void SetUp() override {
    PackagedRulesTest::SetUp();
    PackResources({});
    service_ = std::make_unique<SchedulerService>();
    ASSERT_TRUE(service_->listening());
    g_records.clear();
    Common::SetTraceLevel(1);
    Common::RegisterTraceSink(&CollectRecord, nullptr, nullptr);
  }
  void TearDown() override {
    Common::UnregisterTraceSink(&CollectRecord);
    Common::SetTraceLevel(2);
    service_.reset();
    PackagedRulesTest::TearDown();
  }
  // Reads exactly `units` little-endian units and does not stop at a terminator, so the caller
  // must give the expected text's length.
  static std::u16string FieldText(const std::vector<std::uint8_t>& body, std::size_t offset, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) text.push_back(platform::GetLe16(&body[offset + 2 * i]));
    return text;
  }
  std::vector<std::u16string> Records() {
    std::lock_guard lock(g_records_lock);
    return g_records;
  }

  std::unique_ptr<SchedulerService> service_;
};

TEST_F(ScheduledTaskTest, AComponentsTaskBecomesTheDummyTask) {
  const std::uint64_t old_id = service_->AddTask(kOnlineBackupComponent);
  const std::uint64_t other = service_->AddTask(u"11111111-2222-3333-4444-555555555555");
  // Copied before the replacement, since the old task and its body are gone afterwards.
  const std::vector<std::uint8_t> old_body = *service_->TaskBody(old_id);

  EXPECT_TRUE(ReplaceScheduledTask(kOnlineBackupComponent));

  EXPECT_FALSE(service_->TaskBody(old_id).has_value());
  std::vector<std::uint64_t> ids = service_->TaskIds();
  ASSERT_EQ(ids.size(), 2u);
  // The ids come in no assumed order; the one that is not the unrelated task must be the new one.
  const std::uint64_t new_id = ids[0] == other ? ids[1] : ids[0];
  const std::vector<std::uint8_t> body = *service_->TaskBody(new_id);
  ASSERT_EQ(body.size(), old_body.size());

  const std::u16string guid = u"39C7A5E0-D4B1-4F68-9C03-7E2A8D6B15F9";
  const std::u16string arguments = u"/dummy /script:\"" + guid + u"\" /uuid:\"" + guid + u"\"";
  ASSERT_EQ(arguments.size(), 98u);
  EXPECT_EQ(FieldText(body, 28, 98), arguments);
  EXPECT_EQ(platform::GetLe32(&body[1056]), 5u);
  EXPECT_EQ(FieldText(body, 2264, 36), guid);
  EXPECT_EQ(FieldText(body, 2776, 17), u"*VaultkeepNotify*");
  // Everything else is the old task's, the rest of each text field included.
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The ranges are the text lengths in bytes: 98 units make 196, 36 make 72 and 17 make 34.
    const bool written = (i >= 28 && i < 28 + 196) || (i >= 1056 && i < 1060) || (i >= 2264 && i < 2264 + 72) ||
                         (i >= 2776 && i < 2776 + 34);
    // The body area carries the service's id at its end.
    if (written || i >= 3296) continue;
    ASSERT_EQ(body[i], old_body[i]) << "byte " << i;
  }
  EXPECT_TRUE(Records().empty());
  // Looked up, read, read whole, created, deleted.
  const std::vector<std::uint32_t> expected = {19, 73, 3, 0, 1};
  std::vector<std::uint32_t> operations = service_->Operations();
  // Registration calls are dropped from the list, so the comparison covers only the replacement's
  // own five calls and their order.
  operations.erase(std::remove(operations.begin(), operations.end(), 70u), operations.end());  // session registration
  EXPECT_EQ(operations, expected);
}

// Operation 73 is the read and 0 the create. Each is made to fail once with 1168, yet the answer
// is true and the task is gone, because the delete that follows succeeds.
TEST_F(ScheduledTaskTest, FailuresAreLoggedAndTheDeleteIsStillAsked) {
  struct Case {
    const char* name;
    std::uint32_t operation;  // scripted to fail once
    std::vector<std::u16string> records;
    bool answer;
  };
  const Case cases[] = {
      {"the read", 73, {u"ReadTask has failed with error code 1168"}, true},
      {"the create", 0, {u"CreateTask has failed with error code 1168"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_records.clear();
    const std::uint64_t id = service_->AddTask(kStandaloneOnlineBackupComponent);
    // The failure is scripted for a single call, so it is used up within its case and does not
    // leak into the next.
    service_->ScriptStatus(c.operation, 1168, 1);
    EXPECT_EQ(ReplaceScheduledTask(kStandaloneOnlineBackupComponent), c.answer);
    EXPECT_EQ(Records(), c.records);
    EXPECT_FALSE(service_->TaskBody(id).has_value());
  }
}

TEST_F(ScheduledTaskTest, AComponentWithoutATaskIsLoggedAndTheDeleteCarriesIdZero) {
  EXPECT_FALSE(ReplaceOnlineBackupTasks());
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  // A search from the end limited to position 0 is a prefix test; the error code itself is left
  // open, and the next check only requires it to be equal for both components.
  EXPECT_EQ(records[0].rfind(u"ReadTaskByGuid has failed with error code ", 0), 0u);
  EXPECT_EQ(records[0], records[1]);
  std::size_t deletes = 0;
  for (const auto& call : service_->Journal()) {
    // The 32-bit word at offset 4 is the operation, 1 being the delete. Blocks under 16 bytes are
    // skipped because the id word read below ends at byte 16.
    if (call.block.size() < 16 || platform::GetLe32(&call.block[4]) != 1) continue;
    ++deletes;
    EXPECT_EQ(platform::GetLe32(&call.block[12]), 0u);
  }
  EXPECT_EQ(deletes, 2u);
}

}  // namespace
}  // namespace NorvaleInstaller
