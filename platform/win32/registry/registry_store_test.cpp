// Tests of the registry's text form and of its file under the system root.
#include "platform/win32/registry/registry_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/testing/scoped_layer_log.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/registry/registry.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the UTF-16 bytes, low byte first, as a caller would pass them to the registry: Wide(u"ab",
// false) is 61 00 62 00, and the default adds two zero bytes.
Bytes Wide(std::u16string_view s, bool terminator = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

// Creates whatever is missing on the path, so it is for building a tree. Checks use FindRegNode,
// which would not hide a missing key by adding it.
RegNode* Key(RegNode& top, std::initializer_list<std::u16string_view> names) {
  RegNode* n = &top;
  for (auto name : names) n = n->AddChild(name);
  return n;
}

// Takes each value through the full round: set, format, compare the written line, parse, look up
// and compare type and bytes. The line is checked as well because a wrong but reversible form
// would pass the comparison of bytes.
TEST(RegistryTextTest, ValuesKeepTheirExactBytesThroughTheTextForm) {
  struct Case {
    const char* what;
    DWORD type;
    Bytes data;
    const char* line;  // how it is written
  };
  // The cases lie on both sides of each choice in FormatValue. The string types show what drives a
  // REG_SZ to hex, and the three-byte dword shows that size counts besides type. The multi string
  // gives its length of 4 explicitly, as the view would otherwise end at the first inner zero.
  const Case cases[] = {
      {"plain string", 1, Wide(u"C:\\Program Files\\\"x\""), R"("v"="C:\\Program Files\\\"x\"")"},
      {"string ending in a backslash", 1, Wide(u"C:\\"), R"("v"="C:\\")"},
      {"empty string", 1, Wide(u""), R"("v"="")"},
      {"string without terminator", 1, Wide(u"ab", false), R"("v"=hex(1):61,00,62,00)"},
      {"string with an inner zero", 1, Bytes{0x61, 0, 0, 0, 0x62, 0, 0, 0}, R"("v"=hex(1):61,00,00,00,62,00,00,00)"},
      {"string with a line break", 1, Wide(u"a\nb"), R"("v"=hex(1):61,00,0a,00,62,00,00,00)"},
      {"odd-sized string", 1, Bytes{0x61, 0, 0}, R"("v"=hex(1):61,00,00)"},
      {"non-ASCII string", 1, Wide(u"\u00e9\u4e2d"), "\"v\"=\"\xc3\xa9\xe4\xb8\xad\""},
      {"dword", 4, Bytes{0x0a, 0, 0, 0x80}, R"("v"=dword:8000000a)"},
      {"three-byte dword", 4, Bytes{1, 2, 3}, R"("v"=hex(4):01,02,03)"},
      {"qword", 11, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, R"("v"=hex(b):01,00,00,00,00,00,00,00)"},
      {"binary", 3, Bytes{0xde, 0xad}, R"("v"=hex:de,ad)"},
      {"empty binary", 3, Bytes{}, R"("v"=hex:)"},
      {"expand string", 2, Wide(u"%T%"), R"("v"=hex(2):25,00,54,00,25,00,00,00)"},
      {"multi string", 7, Wide(std::u16string_view(u"a\0b\0", 4), true), R"("v"=hex(7):61,00,00,00,62,00,00,00,00,00)"},
      {"unknown type", 0x1234, Bytes{7}, R"("v"=hex(1234):07)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto top = NewRegistryTree();
    Key(*top, {kHiveLocalMachine, u"SOFTWARE", u"T"})->SetValue(u"v", c.type, c.data);
    std::string text = FormatRegistryText(*top);
    // The newline is part of the search, so a line that goes on with further bytes does not match.
    EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << text;
    auto back = ParseRegistryText(text);
    ASSERT_TRUE(back);
    RegNode* key = FindRegNode(*back, {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"T"});
    ASSERT_NE(key, nullptr);
    // Looked up as "V" although set as "v", which also checks that value names match without case
    // after parsing.
    const RegValueRecord* v = key->FindValue(u"V");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, c.data);
  }
}

// A value and a security descriptor of 300 bytes each span many lines, and both go through the
// same wrapping and joining.
TEST(RegistryTextTest, LongDataWrapsAndReadsBack) {
  auto top = NewRegistryTree();
  Bytes big(300);
  // The cast wraps at 256, so the data holds each byte value at least once, the ones from 0 to 43
  // twice.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  Key(*top, {kHiveLocalMachine, u"SOFTWARE", u"T"})->SetValue(u"", 3, big);
  Key(*top, {kHiveLocalMachine, u"SOFTWARE", u"T"})->set_security(big);
  std::string text = FormatRegistryText(*top);
  std::istringstream lines(text);
  // Somewhat wider than the writer's 76, which leaves room for the trailing backslash or for a
  // last byte that is not wrapped.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(text.find("@=hex:00,01,"), std::string::npos);
  auto back = ParseRegistryText(text);
  ASSERT_TRUE(back);
  RegNode* key = FindRegNode(*back, {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"T"});
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->FindValue(u"")->data, big);
  EXPECT_EQ(key->security(), big);
}

// Children and values follow different orders: subkeys are sorted by name whatever the order of
// adding, while values stay in the order they were first set.
TEST(RegistryTextTest, NamesCompareWithoutCaseKeepCaseAndEnumerateStably) {
  RegNode key(u"k");
  key.AddChild(u"beta");
  key.AddChild(u"Alpha");
  key.AddChild(u"GAMMA");
  // Starts as true, so the check below proves that AddChild wrote false for the existing key.
  bool created = true;
  EXPECT_EQ(key.AddChild(u"ALPHA", &created)->name(), u"Alpha");
  EXPECT_FALSE(created);
  ASSERT_EQ(key.children().size(), 3u);
  EXPECT_EQ(key.children()[0]->name(), u"Alpha");
  EXPECT_EQ(key.children()[1]->name(), u"beta");
  EXPECT_EQ(key.children()[2]->name(), u"GAMMA");

  key.SetValue(u"Zed", 4, {1, 0, 0, 0});
  key.SetValue(u"alpha", 4, {2, 0, 0, 0});
  // Replaces the data of "Zed" in place: the count stays at two, and neither the position nor the
  // spelling changes.
  key.SetValue(u"ZED", 4, {3, 0, 0, 0});
  ASSERT_EQ(key.values().size(), 2u);
  EXPECT_EQ(key.values()[0].name, u"Zed");
  EXPECT_EQ(key.values()[0].data[0], 3);
  EXPECT_EQ(key.values()[1].name, u"alpha");
}

TEST(RegistryTextTest, ReadsAHandWrittenFile) {
  const char* text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\x\\\\\"\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03\r\n"
      "\"Gone\"=dword:1\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Old]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Old]\r\n"
      "[HKEY_CURRENT_USER\\Software\\A]]\r\n";
  // The text uses what the writer itself does not produce: a byte order mark, CRLF line ends, a
  // plain comment, deletions and a short dword. The parser has to accept them because people may
  // seed the file by hand.
  auto top = ParseRegistryText(text);
  ASSERT_TRUE(top);
  RegNode* vendor = FindRegNode(*top, {u"hkey_local_machine", u"software", u"VENDOR"});
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->FindValue(u"")->data, Wide(u"default"));
  // The text ends in an escaped backslash followed by the quote, which must not be taken for a
  // line that continues.
  EXPECT_EQ(vendor->FindValue(u"path")->data, Wide(u"C:\\x\\"));
  EXPECT_EQ(vendor->FindValue(u"Blob")->data, (Bytes{1, 2, 3}));
  EXPECT_EQ(vendor->FindValue(u"Gone"), nullptr);
  // The key "Old" was created by one section and deleted by the next.
  EXPECT_TRUE(vendor->children().empty());
  EXPECT_NE(FindRegNode(*top, {u"HKEY_CURRENT_USER", u"Software", u"A]"}), nullptr);
  // The standard keys are there even when the file does not list them.
  EXPECT_NE(FindRegNode(*top, {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Wow6432Node"}), nullptr);
}

// Each text breaks one rule, from the header down to the last line, and must be refused as a whole
// instead of giving a partial tree.
TEST(RegistryTextTest, RefusesDamagedText) {
  const char* cases[] = {
      "",
      "REGEDIT4\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:123456789\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex:1,2\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"open\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=\"a\" junk\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\nv=1\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex(zz):00\n",
      // A file cut in the middle of a continued line.
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex:01,\\\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Called without the second argument, so this also covers a caller that does not ask for the
    // damaged line.
    EXPECT_FALSE(ParseRegistryText(text));
  }
}

class RegistryStoreTest : public testing::PlatformTest {};

// Checks both directions past the cache: a change made through Update is read straight from the
// host file, then the file is replaced behind the store's back and Read has to notice.
TEST_F(RegistryStoreTest, ChangesReachTheFileAndASeededFileIsRead) {
  EXPECT_EQ(RegistryStore::Update([](RegNode& top, bool* changed) -> DWORD {
              Key(top, {kHiveLocalMachine, u"SOFTWARE", u"T"})->SetValue(u"n", 4, {5, 0, 0, 0});
              *changed = true;
              return 0;
            }),
            0u);
  std::ifstream in(RegistryStore::FilePath());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"n\"=dword:00000005\n"), std::string::npos) << text;

  // The store still has the tree of its own last write in its cache. The new bytes differ from the
  // remembered ones, which forces a fresh parse.
  WriteHostFile(RegistryStore::FilePath(),
                "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\.DEFAULT\\Seeded]\n\"s\"=\"yes\"\n");
  DWORD found = RegistryStore::Read([](const RegNode& top) -> DWORD {
    RegNode* n = FindRegNode(top, {u"HKEY_USERS", u".DEFAULT", u"Seeded"});
    return n != nullptr && n->FindValue(u"s") != nullptr ? 0 : ERROR_FILE_NOT_FOUND;
  });
  EXPECT_EQ(found, 0u);
}

// Opened in binary mode so that the comparison with the seeded text is exact, including NUL and
// invalid bytes.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using platform::testing::ScopedLayerLog;

TEST_F(RegistryStoreTest, DamagedFileAnswersBadDatabaseLogsTheLineAndIsLeftAlone) {
  using namespace std::string_literals;
  const std::string head = "Windows Registry Editor Version 5.00\n\n";
  const struct Case {
    const char* what;
    std::string text;
    std::size_t line;  // the line the log names
  } cases[] = {
      {"no header", "garbage\n", 1},
      {"unknown hive", head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\n[HKEY_ELSEWHERE\\SOFTWARE\\B]\n", 5},
      {"unknown hive of a deleted key", head + "[-HKEY_ELSEWHERE\\B]\n", 3},
      {"NUL in a value name", head + "[HKEY_USERS\\.DEFAULT]\n\"a\0b\"=dword:00000001\n"s, 4},
      {"NUL in a text value", head + "[HKEY_USERS\\.DEFAULT]\n\"v\"=\"a\0b\"\n"s, 4},
      {"invalid UTF-8 in a value name", head + "[HKEY_USERS\\.DEFAULT]\n\"\xff\"=dword:00000001\n", 4},
      {"truncated UTF-8 in a text value", head + "[HKEY_USERS\\.DEFAULT]\n\"v\"=\"\xc3\"\n", 4},
      {"overlong UTF-8 in a text value", head + "[HKEY_USERS\\.DEFAULT]\n\"v\"=\"\xc0\xaf\"\n", 4},
      {"encoded surrogate in a key name", head + "[HKEY_USERS\\.DEFAULT\\\xed\xa0\x80]\n", 3},
      {"value before any section", head + "\"v\"=dword:00000001\n[HKEY_USERS\\.DEFAULT]\n", 3},
      {"security before any section", head + ";security=hex:01,00\n[HKEY_USERS\\.DEFAULT]\n", 3},
      {"malformed continued value", head + "[HKEY_USERS\\.DEFAULT]\n\"b\"=hex:01,\\\n  zz\n", 4},
      {"malformed value after a continued one",
       head + "[HKEY_USERS\\.DEFAULT]\n\"b\"=hex:01,\\\n  02\n\"v\"=dword:1234567890\n", 6},
      // Read as "precxious" and "SOFTWARE\hb\c", they would be written so.
      {"unknown escape in a text value", head + "[HKEY_USERS\\.DEFAULT]\n\"v\"=\"prec\\xious\"\n", 4},
      {"unknown escape in a value name", head + "[HKEY_USERS\\.DEFAULT]\n\"a\\nb\"=dword:00000001\n", 4},
      {"empty name in a key path", head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\hb\\c]\n", 3},
      {"key path ending in a backslash", head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\]\n", 3},
      {"empty name in a deleted key's path", head + "[-HKEY_LOCAL_MACHINE\\\\SOFTWARE]\n", 3},
  };
  ScopedLayerLog log(root() + "/layer.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(RegistryStore::FilePath(), c.text);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u".DEFAULT", 0, KEY_READ, &key), ERROR_BADDB);
    // Creating a key has to fail as opening does. Had it gone ahead from an empty tree, it would
    // have overwritten the damaged file.
    EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u".DEFAULT\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    // The refused create must not have touched the file, so that its content can still be
    // repaired.
    EXPECT_EQ(ReadHostFile(RegistryStore::FilePath()), c.text);
    std::string logged = log.Text();
    std::string expected = "registry: damaged registry file " + RegistryStore::FilePath() + ", line " +
                           std::to_string(c.line) + ": ";
    EXPECT_NE(logged.find(expected), std::string::npos) << logged;
    // Removed after each case, so the next one cannot pass on a message left by this one.
    std::filesystem::remove(root() + "/layer.log");
  }
}

// Covers the two ways in which Update drops a changed tree: the write fails, or the callback
// itself reports an error after changing something.
TEST_F(RegistryStoreTest, FailedWriteLeavesTheRegistryAsItWas) {
  // Marks the tree as changed on each call, so a write is attempted even for equal data.
  auto set = [](Bytes data) {
    return RegistryStore::Update([&](RegNode& top, bool* changed) -> DWORD {
      Key(top, {kHiveLocalMachine, u"SOFTWARE", u"T"})->SetValue(u"v", 3, data);
      *changed = true;
      return 0;
    });
  };
  // Gives empty bytes when the key or value is missing, which differs from the single byte
  // expected below.
  auto get = [] {
    Bytes out;
    RegistryStore::Read([&](const RegNode& top) -> DWORD {
      RegNode* n = FindRegNode(top, {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"T"});
      if (n != nullptr && n->FindValue(u"v") != nullptr) out = n->FindValue(u"v")->data;
      return 0;
    });
    return out;
  };
  ASSERT_EQ(set({1}), 0u);
  {
    // The fault is confined to this block, so the calls after it run without it.
    ScopedFault f("RegistryFileWrite", ERROR_DISK_FULL);
    EXPECT_EQ(set({2}), ERROR_DISK_FULL);
  }
  // By the time the write failed, the callback had already put 2 into the tree in memory. Reading
  // 1 shows that this tree was discarded and the file read again.
  EXPECT_EQ(get(), Bytes{1});
  // A change that fails half-way is forgotten as well.
  EXPECT_EQ(RegistryStore::Update([](RegNode& top, bool* changed) -> DWORD {
              // The value is changed first and the error returned afterwards. Update has to pass
              // the error on, skip the write and forget the 3.
              Key(top, {kHiveLocalMachine, u"SOFTWARE", u"T"})->SetValue(u"v", 3, {3});
              *changed = true;
              return ERROR_ACCESS_DENIED;
            }),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(get(), Bytes{1});
}

}  // namespace
}  // namespace platform
