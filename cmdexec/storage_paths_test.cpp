/*
 * Checks how QStorage::PathsInfoImpl turns the base folder and the user name in its config.xml
 * into Windows paths, and which folders come into being on the way. A test arranges files under
 * the host directory that stands for drive C, asks for paths, and compares the returned Windows
 * text with what is then found in the host tree. The folder cache and the list of traced texts
 * outlive a single test, so the fixture empties them in SetUp, before the first path is asked for.
 * Failures show up in three ways: an empty path, a trace record or a thrown Common::Error.
 */
#include "cmdexec/storage_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmdexec/cmdexec_test_support.h"
#include "cmdexec/session_password_converter.h"
#include "foundation/trace.h"
#include "fs/winnt_dir.h"
#include "platform/base/utf.h"

namespace {

constexpr const char16_t* kBase = u"C:\\ProgramData\\Brenmark\\Vaultkeep\\OnlineBackup\\";

// RecordTrace is a plain function with no pointer to the fixture, so the texts sit in one list for
// the whole process.
std::vector<std::u16string>& TracedTexts() {
  static std::vector<std::u16string> texts;
  return texts;
}

// Level, module and code must match together. An empty list therefore means that no such record
// came, not that nothing was traced.
void RecordTrace(std::int32_t level, std::uint32_t module, std::uint32_t code, const char16_t* text) {
  if (level == 4 && module == 152 && code == 0) TracedTexts().push_back(text);
}

class StoragePathsTest : public cmdexec_testing::SessionSettingTest {
 protected:
  void SetUp() override {
    SessionSettingTest::SetUp();
    // A folder remembered from an earlier test would be answered from memory and not made under
    // this test's root.
    QStorage::ResetStorageFolderCacheForTesting();
    TracedTexts().clear();
    Common::RegisterTraceSink(RecordTrace, nullptr, nullptr);
  }
  void TearDown() override {
    Common::UnregisterTraceSink(RecordTrace);
    QStorage::ResetStorageFolderCacheForTesting();
    SessionSettingTest::TearDown();
  }
  // Host("ProgramData") is root() + "/drive_c/ProgramData", the host side of C:\ProgramData. The
  // argument uses forward slashes.
  std::string Host(const std::string& below_c) const { return root() + "/drive_c/" + below_c; }
  std::string BaseHost() const { return Host("ProgramData/Brenmark/Vaultkeep/OnlineBackup"); }
  bool IsFolder(const std::string& host) const { return std::filesystem::is_directory(host); }
  // The children go in unescaped, so callers pass finished XML. An empty string gives a valid file
  // without settings.
  void WriteBaseConfig(const std::string& children) {
    WriteHostFile(BaseHost() + "/config.xml",
                  "<ArchivingStorageSystemConfiguration>" + children + "</ArchivingStorageSystemConfiguration>");
  }
  // Encode writes into memory it is given, so the string is first brought to the length that
  // EncodedLength reports.
  std::string StoredPassword(const std::u16string& password) {
    QStorage::ConverterEncode converter(1);
    std::string out(converter.EncodedLength(password), '\0');
    converter.Encode(out.data(), out.size(), password);
    return out;
  }
};

TEST_F(StoragePathsTest, TheBaseFolderIsMadeOnceAndRemembered) {
  QStorage::PathsInfoImpl paths;
  // Constructing the object makes no folder; the chain appears with the first GetBaseFolder.
  EXPECT_FALSE(IsFolder(Host("ProgramData")));
  EXPECT_EQ(paths.GetBaseFolder(), kBase);
  EXPECT_TRUE(IsFolder(BaseHost()));
  EXPECT_EQ(paths.GetBaseConfigPath(), std::u16string(kBase) + u"config.xml");
  // The second call answers from memory and does not touch the disk.
  std::filesystem::remove_all(Host("ProgramData/Brenmark"));
  EXPECT_EQ(paths.GetBaseFolder(), kBase);
  EXPECT_FALSE(IsFolder(BaseHost()));
  EXPECT_TRUE(TracedTexts().empty());
}

TEST_F(StoragePathsTest, TheSessionUserNamesTheStorageFolder) {
  WriteBaseConfig("<OBSessionUsername>alice</OBSessionUsername><OBSessionPassword>" + StoredPassword(u"pw") +
                  "</OBSessionPassword>");
  QStorage::PathsInfoImpl paths;
  std::u16string user = std::u16string(kBase) + u"alice\\";
  EXPECT_EQ(paths.GetStorageFolder(), user);
  // Asking for the storage folder's path has also made the folder.
  EXPECT_TRUE(IsFolder(BaseHost() + "/alice"));
  EXPECT_EQ(paths.GetCertificatePath(), user + u"client.crt");
  EXPECT_EQ(paths.GetStorageConfigPath(), user + u"config.xml");
  EXPECT_EQ(paths.GetMetadataPath(), user + u"metadata_file");
  EXPECT_EQ(paths.GetSolidMetaPath(), user + u"solidmeta");
  EXPECT_EQ(paths.GetHashCachePath(), user + u"hashcache_file");
  std::unique_ptr<i_dir> lock = paths.OpenLockFolder();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(IsFolder(BaseHost() + "/alice/lock_storage"));

  std::unique_ptr<QStorage::ClientSettingsReadOnly> base = paths.OpenBaseSettingsReadOnly();
  std::u16string name, password;
  // The password went into the file encoded and has to come back as plain text.
  EXPECT_TRUE(QStorage::ReadSessionCredentials(name, password, *base));
  EXPECT_EQ(name, u"alice");
  EXPECT_EQ(password, u"pw");
  // The user's own store is made where the paths say.
  std::shared_ptr<QStorage::ClientSettings> own = paths.OpenStorageSettings();
  EXPECT_TRUE(std::filesystem::is_regular_file(BaseHost() + "/alice/config.xml"));
}

TEST_F(StoragePathsTest, WithoutAUserTheStorageFolderIsTheBase) {
  // The file exists but names no user, which gives the base folder. A missing file is an error
  // instead, as the next test shows.
  WriteBaseConfig("");
  QStorage::PathsInfoImpl paths;
  EXPECT_EQ(paths.GetStorageFolder(), kBase);
  EXPECT_EQ(paths.GetCertificatePath(), std::u16string(kBase) + u"client.crt");
}

TEST_F(StoragePathsTest, AMissingBaseConfigIsTheStoresError) {
  QStorage::PathsInfoImpl paths;
  try {
    paths.GetStorageFolder();
    // Returning normally is a failure here, because the error has to arrive as an exception.
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), QStorage::kErrorSettingsFile);
  }
  // The failed read must not leave a config behind, since a later call would then find a file
  // without a user and answer with the base folder.
  EXPECT_FALSE(std::filesystem::exists(BaseHost() + "/config.xml"));
}

TEST_F(StoragePathsTest, UserNamesThatAreNoPlainNameGiveNoStorageFolder) {
  // Each name holds a separator, a colon or two dots in a row. "x..y" is refused too, although it
  // could not climb out of the base folder.
  const char* names[] = {"..", "..\\elsewhere", "a\\b", "a/b", "C:x", "\\\\server\\share", "x..y", "/abs"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The names share one config path, so the cache is emptied to have each one judged afresh.
    QStorage::ResetStorageFolderCacheForTesting();
    WriteBaseConfig(std::string("<OBSessionUsername>") + name + "</OBSessionUsername>");
    QStorage::PathsInfoImpl paths;
    EXPECT_EQ(paths.GetStorageFolder(), u"");
    EXPECT_EQ(paths.GetCertificatePath(), u"");
    EXPECT_EQ(paths.OpenLockFolder(), nullptr);
  }
  // Splitting "a\b" or "a/b" at the separator would have made the folder "a", and following
  // "..\elsewhere" would have made "elsewhere" beside the base folder.
  EXPECT_FALSE(IsFolder(BaseHost() + "/a"));
  EXPECT_FALSE(IsFolder(Host("ProgramData/Brenmark/Vaultkeep/elsewhere")));
}

TEST_F(StoragePathsTest, AFolderThatCannotBeMadeIsTracedAndGivesNoPath) {
  WriteHostFile(Host("ProgramData/Brenmark"), "a file where the folder belongs");
  QStorage::PathsInfoImpl paths;
  EXPECT_EQ(paths.GetBaseFolder(), u"");
  // A failure is not remembered: this call tries the chain again, which gives the second record
  // expected below.
  EXPECT_EQ(paths.GetBaseConfigPath(), u"");
  // Made or not, "Brenmark" is no folder: the chain stops below it, at the
  // folder that cannot be made in it; one record per attempt.
  ASSERT_EQ(TracedTexts().size(), 2u);
  EXPECT_EQ(TracedTexts()[0], u"Cannot open folder 'Brenmark' for output.");
  // The last folder of the chain fails without a record.
  TracedTexts().clear();
  std::filesystem::remove(Host("ProgramData/Brenmark"));
  WriteHostFile(Host("ProgramData/Brenmark/Vaultkeep/OnlineBackup"), "a file");
  EXPECT_EQ(paths.GetBaseFolder(), u"");
  EXPECT_TRUE(TracedTexts().empty());
}

TEST_F(StoragePathsTest, CreateDirectoryPathMakesMissingParentsFromTheTop) {
  // The file brings "top" into being, so exactly "one", "two" and "three" are missing below it.
  WriteHostFile(Host("top/.keep"), "");
  std::unique_ptr<winnt_dir> computer(create_root_dir());
  // open_dir hands out an object for a folder that does not exist yet; CreateDirectoryPath then
  // makes it on disk.
  std::unique_ptr<i_dir> deep(computer->open_dir(u"C:\\top\\one\\two\\three"));
  ASSERT_NE(deep, nullptr);
  QStorage::CreateDirectoryPath(deep.get());
  EXPECT_TRUE(IsFolder(Host("top/one/two/three")));
  // An existing folder is left as it is; a blocked one is not reported.
  QStorage::CreateDirectoryPath(deep.get());
  WriteHostFile(Host("top/file"), "x");
  std::unique_ptr<i_dir> blocked(computer->open_dir(u"C:\\top\\file\\below"));
  ASSERT_NE(blocked, nullptr);
  QStorage::CreateDirectoryPath(blocked.get());
  EXPECT_FALSE(IsFolder(Host("top/file/below")));
}

}  // namespace
