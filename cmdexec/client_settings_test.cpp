#include "cmdexec/client_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/text_conversion.h"
#include "fs/winnt_dir.h"
#include "platform/testing/platform_test.h"

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
constexpr const char16_t* kPath = u"C:\\ProgramData\\Client\\config.xml";

class ClientSettingsTest : public platform::testing::PlatformTest {
 protected:
  std::string HostPath() const { return root() + "/drive_c/ProgramData/Client/config.xml"; }
  void WriteConfig(const std::string& content) { WriteHostFile(HostPath(), content); }
  void WriteSettings(const std::string& children) {
    WriteConfig(std::string(kBom) + kDeclaration + "<ArchivingStorageSystemConfiguration>" + children +
                "</ArchivingStorageSystemConfiguration>");
  }
  std::string ReadConfig() const { return platform::testing::ReadHostFile(HostPath()); }
  void MakeFolder() { WriteHostFile(root() + "/drive_c/ProgramData/Client/.keep", ""); }

  // A read-only store over the file, opened as a caller would open it.
  std::unique_ptr<QStorage::ClientSettingsImpl> OpenReadOnly(const char16_t* path = kPath) {
    std::unique_ptr<winnt_dir> current(create_current_dir());
    rio_dir* dir = dynamic_cast<rio_dir*>(static_cast<i_dir*>(current.get()));
    std::unique_ptr<rio_file> file(dir->open_file_rw(path, true));
    return std::make_unique<QStorage::ClientSettingsImpl>(std::move(file));
  }
};

std::string EmptyDocument() {
  return std::string(kBom) + kDeclaration +
         "<ArchivingStorageSystemConfiguration>\r\n</ArchivingStorageSystemConfiguration>\r\n";
}

template <typename F>
Common::Error Thrown(F f) {
  try {
    f();
  } catch (const Common::Error& error) {
    return error;
  }
  return {};
}

std::string Text(const Common::Error& error) {
  std::u16string text;
  error.GetText(text);
  std::string out;
  Common::Utf16ToUtf8(out, text.data(), text.size());
  return out;
}

TEST_F(ClientSettingsTest, AMissingFileIsCreatedWithTheRootAndGettersGiveDefaults) {
  MakeFolder();
  QStorage::ClientSettingsImpl settings(kPath);
  EXPECT_EQ(ReadConfig(), EmptyDocument());
  struct IntCase {
    const char* key;
    std::int32_t value;
  };
  const IntCase ints[] = {{QStorage::kProxyPort, 80},          {QStorage::kMaxReconnectTries, 10},
                          {QStorage::kMaxRapidReconnectTries, 20}, {QStorage::kRequestTimeout, 300},
                          {QStorage::kMaxConnectionSpeed, 1048576}, {QStorage::kDeleteOlderVersionsChecked, 1},
                          {"UnknownKey", 0}};
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    std::int32_t value = -7;
    EXPECT_FALSE(settings.GetInt(c.key, value));
    EXPECT_EQ(value, c.value);
  }
  std::uint64_t big = 0;
  EXPECT_FALSE(settings.GetUInt64(QStorage::kSyncMaxVersionLifeTime, big));
  EXPECT_EQ(big, 2592000000ull);
  EXPECT_FALSE(settings.GetUInt64(QStorage::kArchiveDataUnitFlushFrequency, big));
  EXPECT_EQ(big, 50u);
  std::u16string text = u"x";
  EXPECT_FALSE(settings.GetString(QStorage::kCertificatePath, text));
  EXPECT_EQ(text, u"client.crt");
  EXPECT_FALSE(settings.GetString(QStorage::kLoginServer, text));
  EXPECT_EQ(text.rfind(u"https://", 0), 0u);
  EXPECT_NE(text.find(u":443/online-backup/1.1/"), std::u16string::npos);
  EXPECT_FALSE(settings.GetString(QStorage::kOBSessionUsername, text));
  EXPECT_EQ(text, u"");
}

TEST_F(ClientSettingsTest, StoredValuesAreReadTypedAndTheFirstElementWins) {
  WriteSettings(
      "<MaxReconnectTries>0</MaxReconnectTries><MaxRapidReconnectTries>5</MaxRapidReconnectTries>"
      "<ProxyPort> 8080x</ProxyPort><ProxyPort>1</ProxyPort><DatacenterId>18446744073709551615</DatacenterId>"
      "<UseProxy>-3</UseProxy><OBSessionUsername a=\"b\">user<x/>after</OBSessionUsername>");
  QStorage::ClientSettingsImpl settings(kPath);
  std::int32_t value = 0;
  EXPECT_TRUE(settings.GetInt(QStorage::kMaxReconnectTries, value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(settings.GetInt(QStorage::kMaxRapidReconnectTries, value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(settings.GetInt(QStorage::kProxyPort, value));
  EXPECT_EQ(value, 8080);
  EXPECT_TRUE(settings.GetInt(QStorage::kUseProxy, value));
  EXPECT_EQ(value, -3);
  std::uint64_t id = 0;
  EXPECT_TRUE(settings.GetUInt64(QStorage::kDatacenterId, id));
  EXPECT_EQ(id, 18446744073709551615ull);
  std::u16string user;
  EXPECT_TRUE(settings.GetString(QStorage::kOBSessionUsername, user));
  EXPECT_EQ(user, u"user");
  std::unique_ptr<xml_element> node = settings.GetNode(QStorage::kProxyPort);
  EXPECT_EQ(node->texts()[0], u"8080x");  // the reader folds the leading blank away
  EXPECT_EQ(node->parent(), nullptr);
}

TEST_F(ClientSettingsTest, TextsThatAreNoNumbersAreErrors) {
  WriteSettings("<A>abc</A><B></B><C>-1</C><D>99999999999</D><E>+</E>");
  QStorage::ClientSettingsImpl settings(kPath);
  const char* int_keys[] = {"A", "B", "D", "E"};
  for (const char* key : int_keys) {
    SCOPED_TRACE(key);
    std::int32_t value = 0;
    Common::Error error = Thrown([&] { settings.GetInt(key, value); });
    EXPECT_EQ(error.GetCode(), QStorage::kErrorSettingNotANumber);
  }
  std::uint64_t value = 0;
  EXPECT_EQ(Thrown([&] { settings.GetUInt64("C", value); }).GetCode(), QStorage::kErrorSettingNotANumber);
  // A lone surrogate comes through the UTF-8 conversion and is no number.
  settings.SetString("F", std::u16string(1, u'\xD800'));
  EXPECT_EQ(Thrown([&] { settings.GetUInt64("F", value); }).GetCode(), QStorage::kErrorSettingNotANumber);
  EXPECT_TRUE(settings.GetUInt64("D", value));
  EXPECT_EQ(value, 99999999999ull);
}

TEST_F(ClientSettingsTest, ChangesAreSavedAndAnUnchangedValueWritesNothing) {
  WriteSettings("<ProxyPort>80</ProxyPort><Dup>one</Dup><Dup>two</Dup>");
  std::string original = ReadConfig();
  QStorage::ClientSettingsImpl settings(kPath);
  settings.SetInt(QStorage::kProxyPort, 80);
  settings.Save();
  EXPECT_EQ(ReadConfig(), original);

  settings.SetString("Dup", u"first");
  settings.SetUInt64(QStorage::kSyncMaxVersionLifeTime, 2592000001ull);
  settings.SetInt(QStorage::kUseProxy, -1);
  settings.Remove(QStorage::kProxyPort);
  settings.Save();
  EXPECT_EQ(ReadConfig(), std::string(kBom) + kDeclaration +
                              "<ArchivingStorageSystemConfiguration>\r\n"
                              "\t<Dup>first</Dup>\r\n"
                              "\t<Dup>two</Dup>\r\n"
                              "\t<SyncMaxVersionLifeTime>2592000001</SyncMaxVersionLifeTime>\r\n"
                              "\t<UseProxy>-1</UseProxy>\r\n"
                              "</ArchivingStorageSystemConfiguration>\r\n");
  settings.Remove("Dup");
  settings.Load();  // drops the unsaved removal
  std::u16string dup;
  EXPECT_TRUE(settings.GetString("Dup", dup));
  EXPECT_EQ(dup, u"first");
  settings.Remove("Dup");
  settings.Save();
  EXPECT_TRUE(settings.GetString("Dup", dup));
  EXPECT_EQ(dup, u"two");
}

TEST_F(ClientSettingsTest, AZeroByteFileIsAnEmptyRootAndSavesWhole) {
  WriteConfig("");
  QStorage::ClientSettingsImpl settings(kPath);
  std::int32_t port = 0;
  EXPECT_FALSE(settings.GetInt(QStorage::kProxyPort, port));
  settings.Save();
  EXPECT_EQ(ReadConfig(), "");
  settings.SetString(QStorage::kProxyHostname, u"");
  settings.Save();
  EXPECT_EQ(ReadConfig(), std::string(kBom) + kDeclaration +
                              "<ArchivingStorageSystemConfiguration>\r\n\t<ProxyHostname />\r\n"
                              "</ArchivingStorageSystemConfiguration>\r\n");
}

TEST_F(ClientSettingsTest, LoadFailures) {
  // Syntax error: line and column in the message, no tree afterwards.
  WriteConfig("<ArchivingStorageSystemConfiguration>\n<a></b>");
  Common::Error syntax = Thrown([] { QStorage::ClientSettingsImpl settings(kPath); });
  EXPECT_EQ(syntax.GetCode(), QStorage::kErrorSettingsXml);
  EXPECT_EQ(Text(syntax).rfind("XML parsing error: line: 2, column: ", 0), 0u) << Text(syntax);
  EXPECT_EQ(Text(syntax).back(), '\n');

  // A folder that does not exist.
  Common::Error folder = Thrown([] { QStorage::ClientSettingsImpl settings(u"C:\\Nowhere\\config.xml"); });
  EXPECT_EQ(folder.GetCode(), QStorage::kErrorSettingsFile);
  EXPECT_EQ(Text(folder), "Error while opening configuration file C:\\Nowhere\\config.xml.");
  EXPECT_TRUE(folder.GetCause());

  // The path names a folder.
  MakeFolder();
  Common::Error not_a_file = Thrown([] { QStorage::ClientSettingsImpl settings(u"C:\\ProgramData\\Client"); });
  EXPECT_EQ(not_a_file.GetCode(), QStorage::kErrorSettingsFile);
}

TEST_F(ClientSettingsTest, AReadOnlyStoreNeverCreatesOrWrites) {
  // Over no file: the load fails naming an empty path, and nothing appears.
  Common::Error none = Thrown([] { QStorage::ClientSettingsImpl settings{std::unique_ptr<rio_file>()}; });
  EXPECT_EQ(none.GetCode(), QStorage::kErrorSettingsFile);
  EXPECT_EQ(Text(none), "Error while opening configuration file .");

  WriteSettings("<OBSessionUsername>someone</OBSessionUsername>");
  std::string original = ReadConfig();
  std::unique_ptr<QStorage::ClientSettingsImpl> settings = OpenReadOnly();
  std::u16string user;
  EXPECT_TRUE(settings->GetString(QStorage::kOBSessionUsername, user));
  EXPECT_EQ(user, u"someone");
  settings->Save();  // nothing changed: nothing to refuse
  settings->SetString(QStorage::kOBSessionUsername, u"other");
  Common::Error refused = Thrown([&] { settings->Save(); });
  EXPECT_EQ(refused.GetCode(), QStorage::kErrorSettingsReadOnly);
  EXPECT_EQ(Text(refused), "The file is read-only.");
  EXPECT_EQ(ReadConfig(), original);
}

TEST_F(ClientSettingsTest, AStoreWithoutATreeGivesDefaultsAndNoNodes) {
  WriteConfig("not xml");
  std::unique_ptr<QStorage::ClientSettingsImpl> settings;
  EXPECT_TRUE(Thrown([&] { settings = OpenReadOnly(); }));
  // A store whose reload failed keeps no tree.
  WriteSettings("<ProxyPort>1</ProxyPort>");
  settings = OpenReadOnly();
  WriteConfig("<broken");
  EXPECT_TRUE(Thrown([&] { settings->Load(); }));
  std::int32_t port = 0;
  EXPECT_FALSE(settings->GetInt(QStorage::kProxyPort, port));
  EXPECT_EQ(port, 80);
  Common::Error no_root = Thrown([&] { settings->GetNode(QStorage::kProxyPort); });
  EXPECT_EQ(Text(no_root), "Can't get XML root tag!");
}

TEST_F(ClientSettingsTest, AbsentKeysNameTheKeyInTheError) {
  WriteSettings("");
  QStorage::ClientSettingsImpl settings(kPath);
  Common::Error absent = Thrown([&] { settings.GetNode("Missing"); });
  EXPECT_EQ(absent.GetCode(), QStorage::kErrorSettingsXml);
  EXPECT_EQ(Text(absent), "Can't get \"Missing\" XML tag!\n");
}

TEST_F(ClientSettingsTest, OneSharedStorePerPathWhileItIsHeld) {
  WriteSettings("<ProxyPort>1</ProxyPort>");
  std::shared_ptr<QStorage::ClientSettings> first = QStorage::GetClientSettings(kPath);
  std::shared_ptr<QStorage::ClientSettings> second = QStorage::GetClientSettings(kPath);
  EXPECT_EQ(first, second);
  WriteSettings("<ProxyPort>2</ProxyPort>");
  std::int32_t port = 0;
  first->GetInt(QStorage::kProxyPort, port);
  EXPECT_EQ(port, 1);
  first.reset();
  second.reset();
  std::shared_ptr<QStorage::ClientSettings> again = QStorage::GetClientSettings(kPath);
  again->GetInt(QStorage::kProxyPort, port);
  EXPECT_EQ(port, 2);
}

}  // namespace
