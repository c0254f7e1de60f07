// Tests of the registry model: the key wrapper, typed values, keys,
// iterators, the free functions and forced deletion, over the layer's registry.
#include "foundation/reg_key.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/registry_error.h"
#include "foundation/unicode_layer.h"
#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/registry/registry_store.h"

namespace Common {
namespace {

using Data = RegValue::Data;

// Every test starts from this fixture and mixes two routes to the same registry: the model's own
// functions, and Raw and SetRaw, which use the layer's calls directly. Writing by one route and
// reading by the other shows what is really stored, which a round trip through the model alone
// could not.
class RegKeyTest : public platform::testing::PlatformTest {
 protected:
  std::u16string Property(const Error& e, const char* name) {
    // A success has no node, so the null check comes first. A missing node and a missing property
    // both come back as "(none)", which makes a comparison fail with readable text instead of
    // building a string from null.
    const char16_t* text = e.Node() != nullptr ? e.Node()->kind->GetWideText(e.Node(), name) : nullptr;
    return text == nullptr ? u"(none)" : text;
  }
  // The raw bytes and type of a value, through the layer.
  std::vector<BYTE> Raw(const char16_t* path, const char16_t* name, DWORD* type = nullptr) {
    HKEY key;
    // A key that cannot be opened gives an empty vector, the same result as a value of no bytes.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    DWORD size = 0;
    // The first query has no buffer and only asks for the size in bytes; the second fills a vector
    // of just that size.
    RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    RegCloseKey(key);
    return data;
  }
  void SetRaw(const char16_t* path, const char16_t* name, DWORD type, std::vector<BYTE> data) {
    HKEY key;
    // A fatal assertion returns only from this helper, which is why it must be void. The calling
    // test goes on after the failure is recorded.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

// Each case reuses the same value name, so a write must replace the type as well as the data of
// the case before it.
TEST_F(RegKeyTest, ValuesRoundTripThroughEveryType) {
  const struct {
    const char* what;
    Data data;
    DWORD stored_type;
  } cases[] = {
      {"string", Data(std::u16string(u"C:\\Program Files")), REG_SZ},
      {"empty string", Data(std::u16string()), REG_SZ},
      {"list", Data(std::vector<std::u16string>{u"a", u"bc"}), REG_MULTI_SZ},
      {"empty list", Data(std::vector<std::u16string>{}), REG_MULTI_SZ},
      {"dword", Data(std::uint32_t{0x80000001}), REG_DWORD},
      {"qword", Data(std::uint64_t{0x123456789ABCDEF0}), REG_QWORD},
      {"bytes", Data(std::vector<std::uint8_t>{0, 1, 2, 255}), REG_BINARY},
      {"no bytes", Data(std::vector<std::uint8_t>{}), REG_BINARY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(WriteRegValueByPath(HKEY_CURRENT_USER, u"Software\\Model", u"v", c.data, 1));
    DWORD type = 0;
    Raw(u"Software\\Model", u"v", &type);
    EXPECT_EQ(type, c.stored_type);
    Data back;
    ASSERT_FALSE(ReadRegValueByPath(HKEY_CURRENT_USER, u"Software\\Model", u"v", back, 1));
    // Comparing variants compares the alternative's index before its content. An empty list that
    // came back as an empty string would fail here although both hold nothing.
    EXPECT_EQ(back, c.data);
  }
  // A list is stored with the two closing zeros.
  WriteRegValueByPath(HKEY_CURRENT_USER, u"Software\\Model", u"l", Data(std::vector<std::u16string>{u"a"}), 1);
  // One entry "a" takes six bytes: two for the letter, two for the zero that ends the entry, two
  // for the zero that ends the list.
  EXPECT_EQ(Raw(u"Software\\Model", u"l"), (std::vector<BYTE>{'a', 0, 0, 0, 0, 0}));
}

TEST_F(RegKeyTest, StringsLoseOnlyAStoredTerminator) {
  const struct {
    const char* what;
    std::vector<BYTE> raw;
    std::u16string read;
  } cases[] = {
      {"terminated", {'a', 0, 'b', 0, 0, 0}, u"ab"},
      {"written by another program without terminator", {'a', 0, 'b', 0}, u"ab"},
      {"text that ended in a zero of its own", {'a', 0, 0, 0, 0, 0}, u"a"},
      {"one character, no terminator", {'x', 0}, u"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bytes go in through the layer because the model's own write would add a terminator and
    // could not produce the unterminated cases.
    SetRaw(u"Software\\S", u"s", REG_SZ, c.raw);
    Data back;
    ASSERT_FALSE(ReadRegValueByPath(HKEY_CURRENT_USER, u"Software\\S", u"s", back, 1));
    // std::get throws when the variant holds another alternative, so this line also checks that
    // REG_SZ is read as a string.
    EXPECT_EQ(std::get<0>(back), c.read);
  }
  // A three-byte DWORD of another program reads as 0.
  SetRaw(u"Software\\S", u"d", REG_DWORD, {1, 2, 3});
  Data back;
  ASSERT_FALSE(ReadRegValueByPath(HKEY_CURRENT_USER, u"Software\\S", u"d", back, 1));
  EXPECT_EQ(std::get<2>(back), 0u);
}

TEST_F(RegKeyTest, ExpandStringsExpandOnlyWhenAsked) {
  ::setenv("REGKEY_TEST_DIR", "C:\\Data", 1);
  std::unique_ptr<RegKey> key;
  ASSERT_FALSE(CreateRegKeyByPath(HKEY_CURRENT_USER, u"Software\\X", key, 1));
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(key->GetValue(u"e", value));
  // The flag on the write does not expand anything: the unexpanded read below still gets the
  // percent form. Expansion happens on reading, with the environment of that moment.
  ASSERT_FALSE(value->Write(Data(std::u16string(u"%REGKEY_TEST_DIR%\\y")), true));
  Data raw, expanded;
  ASSERT_FALSE(value->Read(raw, false));
  ASSERT_FALSE(value->Read(expanded, true));
  EXPECT_EQ(std::get<0>(raw), u"%REGKEY_TEST_DIR%\\y");
  EXPECT_EQ(std::get<0>(expanded), u"C:\\Data\\y");
  ::unsetenv("REGKEY_TEST_DIR");
}

TEST_F(RegKeyTest, ErrorsNameThePlaceAndCarryTheirCodes) {
  std::unique_ptr<RegKey> key;
  Error e = OpenRegKeyByPath(HKEY_CURRENT_USER, u"Software\\Missing", key, true, 1);
  EXPECT_EQ(e.GetCode(), kRegSubKeyNotFound);
  ASSERT_FALSE(CreateRegKeyByPath(HKEY_CURRENT_USER, u"Software\\E", key, 1));
  std::unique_ptr<RegValue> value;
  // OpenValue has to look in the registry, while GetValue would hand out an object for this
  // missing name without an error.
  e = key->OpenValue(u"none", value);
  EXPECT_EQ(e.GetCode(), kRegValueNotFound);
  EXPECT_EQ(Property(e, "path"), u"Software\\E");
  EXPECT_EQ(Property(e, "name"), u"none");
  // Pins the names and their order, with the module entry after the two that tell the place.
  EXPECT_STREQ(e.Node()->kind->PropertyNames(e.Node()), "path,name,$module");
  EXPECT_EQ(key->DeleteValue(u"none").GetCode(), kRegValueNotFound);
  EXPECT_EQ(key->DeleteSubKey(u"none").GetCode(), kRegSubKeyNotFound);

  // A value of a missing key is a size failure, not a missing value.
  WinRegValue orphan(std::make_shared<Windows::Registry>(HKEY_CURRENT_USER, 0), u"Software\\Nope", u"v");
  Data data;
  EXPECT_EQ(orphan.Read(data, false).GetCode(), kRegValueSizeFailed);
  // Without a registry the write has to report that as an error before it uses the pointer.
  WinRegValue unbound(nullptr, u"k", u"v");
  EXPECT_EQ(unbound.Write(Data(std::uint32_t{1}), false).GetCode(), kRegNotInitialized);

  // Write failures per type.
  const struct {
    Data data;
    std::uint32_t code;
  } writes[] = {
      {Data(std::u16string(u"s")), kRegWriteStringFailed},
      {Data(std::vector<std::u16string>{u"s"}), kRegWriteMultiStringFailed},
      {Data(std::uint32_t{1}), kRegWriteDwordFailed},
      {Data(std::uint64_t{1}), kRegWriteQwordFailed},
      {Data(std::vector<std::uint8_t>{1}), kRegWriteBinaryFailed},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.code);
    // The fault lives for one pass of the loop, so each type meets its own refused write. The key
    // exists already, which leaves the set call as the step that fails.
    platform::ScopedFault fault("RegSetValueExW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(WriteRegValue(*key, u"v", w.data).GetCode(), w.code);
  }
  // A failed create carries the Win32 error as its cause.
  {
    // Opening is refused along with creating, so the call cannot succeed by finding a usable key.
    // The error expected is still the one for the create step.
    platform::ScopedFault open("RegOpenKeyExW", ERROR_ACCESS_DENIED, {.persistent = true});
    platform::ScopedFault create("RegCreateKeyExW", ERROR_ACCESS_DENIED);
    e = CreateRegKeyByPath(HKEY_CURRENT_USER, u"Software\\New", key, 1);
    EXPECT_EQ(e.GetCode(), kRegCreateSubKeyFailed);
    // The cause holds the Win32 code in HRESULT form: ERROR_ACCESS_DENIED is 5, and 0x80070000
    // with 5 in its low word is 0x80070005.
    EXPECT_EQ(e.GetCause().Node()->size, 0x80070005u);
  }
}

TEST_F(RegKeyTest, FreeFunctionsTreatMissingThingsAsAState) {
  EXPECT_FALSE(DeleteRegKeyByPath(HKEY_CURRENT_USER, u"Software\\Missing", 1));
  EXPECT_FALSE(DeleteRegValueByPath(HKEY_CURRENT_USER, u"Software\\Missing", u"v", 1));
  // Starts as the opposite of the expected answer, so the check below passes only if the function
  // writes the flag.
  bool exists = true;
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, u"Software\\Missing", u"v", exists, 1));
  EXPECT_FALSE(exists);
  // Writing creates the whole path, F as well as Deep; the later delete of F relies on both being
  // there.
  ASSERT_FALSE(WriteRegValueByPath(HKEY_CURRENT_USER, u"Software\\F\\Deep", u"v", Data(std::uint32_t{1}), 1));
  // The value was written as "v" and is looked up as "V": registry names ignore case.
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, u"Software\\F\\Deep", u"V", exists, 1));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, u"Software\\F\\Deep", u"w", exists, 1));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(DeleteRegValueByPath(HKEY_CURRENT_USER, u"Software\\F\\Deep", u"w", 1));
  EXPECT_FALSE(DeleteRegKeyByPath(HKEY_CURRENT_USER, u"Software\\F", 1));
  std::unique_ptr<RegKey> key;
  // Opening asks for a key to work with, not for an end state, so here a missing key is an error.
  EXPECT_EQ(OpenRegKeyByPath(HKEY_CURRENT_USER, u"Software\\F", key, true, 1).GetCode(), kRegSubKeyNotFound);

  std::vector<std::u16string> list;
  // The explicit length of 5 keeps the inner zeros, which a plain literal would cut at the first
  // one. "a" ends at index 1, and the zero at index 2 is an empty entry that closes the list, so
  // "b" at index 3 is not reached.
  ListFromMultiString(std::u16string(u"a\0\0b\0", 5), list);
  EXPECT_EQ(list, std::vector<std::u16string>{u"a"});
}

TEST_F(RegKeyTest, KeysKnowTheirNamesAndIterate) {
  const struct {
    const char16_t* path;
    const char16_t* name;
  } names[] = {{u"a\\b\\c", u"c"}, {u"single", u"single"}, {u"a\\b\\", u"b\\"}, {u"", u""}};
  for (const auto& n : names) {
    // A null registry is enough because the name comes from the path alone: the part after the
    // last separator. A separator at the very end does not split, so "a\b\" gives "b\", and an
    // empty path gives an empty name.
    WinRegKey key(nullptr, n.path, true, 0);
    std::u16string name;
    key.GetName(name);
    EXPECT_EQ(name, n.name);
  }

  std::unique_ptr<RegKey> key;
  ASSERT_FALSE(CreateRegKeyByPath(HKEY_CURRENT_USER, u"Software\\It", key, 1));
  std::unique_ptr<RegKey> sub;
  ASSERT_FALSE(key->CreateSubKey(u"Two", sub));
  // Reusing the pointer drops the first key object but not the key, since the object holds only a
  // path.
  ASSERT_FALSE(key->CreateSubKey(u"one", sub));
  WriteRegValue(*key, u"x", Data(std::uint32_t{1}));
  WriteRegValue(*key, u"y", Data(std::uint32_t{2}));

  std::unique_ptr<RegKey::ValueIterator> values;
  ASSERT_FALSE(key->GetValueIterator(values));
  std::vector<std::u16string> seen;
  for (; values->HasMore(); values->Next()) {
    std::unique_ptr<RegValue> v = values->Current();
    // Current can come back null, so the test stops here instead of calling through it.
    ASSERT_TRUE(v);
    std::u16string name;
    v->GetName(name);
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"x", u"y"}));

  std::unique_ptr<RegKey::KeyIterator> keys;
  ASSERT_FALSE(key->GetSubKeyIterator(keys));
  seen.clear();
  for (; keys->HasMore(); keys->Next()) {
    std::unique_ptr<RegKey> k = keys->Current();
    ASSERT_TRUE(k);
    std::u16string name;
    k->GetName(name);
    seen.push_back(name);
  }
  // "Two" was created first, yet "one" comes first: subkeys are listed in name order without
  // regard to case. By plain character codes T (0x54) would precede o (0x6F) and the order would
  // be reversed.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"Two"}));
}

TEST_F(RegKeyTest, ViewSelectorsPickTheViewBits) {
  EXPECT_EQ(RegistryViewBits(1), 0u);
  EXPECT_EQ(RegistryViewBits(2), KEY_WOW64_64KEY);
  EXPECT_EQ(RegistryViewBits(3), KEY_WOW64_32KEY);
  // An unlisted selector is not refused; it falls to the 64-bit view, just as 2 does.
  EXPECT_EQ(RegistryViewBits(7), KEY_WOW64_64KEY);
  // The default selector reaches the 64-bit view of a 32-bit program.
  ASSERT_FALSE(WriteRegValueByPath(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"v", Data(std::uint32_t{1}), 0));
  HKEY k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_READ | KEY_WOW64_64KEY, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  // The 32-bit view must not show the key, which proves that the write went to one view only. A
  // failed open gives no handle, so there is nothing to close.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_READ | KEY_WOW64_32KEY, &k), ERROR_SUCCESS);
}

TEST_F(RegKeyTest, DeletesTreesPlainlyAndByForce) {
  // Creating the deepest paths also makes the keys between them, so these entries give a tree with
  // two levels below its top.
  for (const char16_t* p : {u"Software\\T\\a\\x", u"Software\\T\\a\\y", u"Software\\T\\b"}) {
    std::unique_ptr<RegKey> key;
    ASSERT_FALSE(CreateRegKeyByPath(HKEY_CURRENT_USER, p, key, 1));
  }
  std::unique_ptr<RegKey> top;
  ASSERT_FALSE(OpenRegKeyByPath(HKEY_CURRENT_USER, u"Software", top, false, 1));
  ASSERT_FALSE(top->DeleteSubKey(u"T"));
  HKEY k;
  // Asks for "not found" in particular, because a key that still exists but refuses access would
  // fail to open too.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  for (const char16_t* p : {u"Software\\F\\a\\x", u"Software\\F\\b"}) {
    std::unique_ptr<RegKey> key;
    ASSERT_FALSE(CreateRegKeyByPath(HKEY_CURRENT_USER, p, key, 1));
  }
  EXPECT_EQ(ForceDeleteRegKey(HKEY_CURRENT_USER, u"Software\\F", 0), 0);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\F", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // F went in the forced deletion above. Unlike the free functions for deleting by path, this
  // method reports a missing key as a failure.
  EXPECT_EQ(top->ForceDeleteSubKey(u"F", 0).GetCode(), kRegForceDeleteFailed);
}

TEST_F(RegKeyTest, ForcedDeletionTriesEveryChildOnceAndReportsTheLastError) {
  for (const char16_t* p : {u"Software\\R\\a", u"Software\\R\\b", u"Software\\R\\c"}) {
    std::unique_ptr<RegKey> key;
    ASSERT_FALSE(CreateRegKeyByPath(HKEY_CURRENT_USER, p, key, 1));
  }
  platform::ScopedFault refuse("RegDeleteKeyExW", ERROR_ACCESS_DENIED, {.persistent = true});
  // The counter runs on across calls, so the check below uses the difference from this starting
  // value.
  std::uint64_t before = platform::FaultCallCountForTesting("RegDeleteKeyExW");
  EXPECT_EQ(ForceDeleteRegKey(HKEY_CURRENT_USER, u"Software\\R", 0), static_cast<LONG>(ERROR_ACCESS_DENIED));
  // The key twice, then each of three children three times (plain, after the
  // new descriptor, last), then the key a last time.
  EXPECT_EQ(platform::FaultCallCountForTesting("RegDeleteKeyExW") - before, 2u + 3u * 3u + 1u);
}

// Forced deletion of keys whose DACL denies the user, by an elevated
// administrator whose privileges are all disabled to begin with.
class ForcedDeletionTest : public RegKeyTest {
 protected:
  // The base fixture is set up before the tokens and torn down after them. Resetting on both sides
  // keeps a token set by one test from reaching the next, even when an assertion ended that test
  // early.
  void SetUp() override {
    RegKeyTest::SetUp();
    platform::ResetTokensForTesting();
  }
  void TearDown() override {
    platform::ResetTokensForTesting();
    RegKeyTest::TearDown();
  }
  // Keys below HKCU, each owned by SYSTEM with a DACL that denies the user
  // everything (set with the restore privilege, which the test then drops).
  void MakeLockedTree(std::initializer_list<const char16_t*> paths) {
    platform::TokenSpec admin = platform::TokenSpec::ElevatedAdministrator();
    for (auto& p : admin.privileges) {
      // Windows lets a caller name an owner other than itself only with this privilege enabled;
      // without it, making SYSTEM the owner would be refused.
      if (p.name == u"SeRestorePrivilege") p.attributes = SE_PRIVILEGE_ENABLED;
    }
    platform::SetProcessTokenForTesting(admin);
    platform::SecurityParts locked;
    locked.owner = platform::MakeSid(5, {18});
    locked.dacl_present = true;
    // The entry that denies the user stands before the one that allows SYSTEM, the usual order, as
    // entries are checked from the front.
    locked.dacl = platform::MakeAcl({{ACCESS_DENIED_ACE_TYPE, 0, KEY_ALL_ACCESS, admin.user},
                                     {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, platform::MakeSid(5, {18})}});
    std::vector<BYTE> block = platform::MakeSelfRelative(locked);
    // All keys are made before the first is locked. Making a subkey needs access to its parent,
    // which the new DACL denies to this user.
    for (const char16_t* path : paths) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    // Children first would not matter here: the creator already holds its handles.
    for (const char16_t* path : paths) {
      HKEY key;
      // These are the two rights that setting an owner and a DACL need, and the handle asks for no
      // more.
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, WRITE_OWNER | WRITE_DAC, &key), ERROR_SUCCESS);
      ASSERT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, block.data()),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    // Ends the use of the enabled privilege, so the tests start with the default token and forced
    // deletion has to enable what it needs.
    platform::ResetTokensForTesting();
  }
  // The stored descriptor of a key below HKCU, read past its DACL.
  static std::vector<BYTE> StoredSecurity(std::vector<std::u16string> path) {
    // The store is one tree over all hives, so the path from its top begins with the hive's name.
    path.insert(path.begin(), std::u16string(platform::kHiveCurrentUser));
    std::vector<BYTE> security;
    platform::RegistryStore::Read([&](const platform::RegNode& top) -> DWORD {
      // A path that is not found leaves the result empty, so callers should check for that before
      // they compare two results.
      if (const platform::RegNode* node = platform::FindRegNode(top, path)) security = node->security();
      return 0;
    });
    return security;
  }
  static std::vector<BYTE> Privileges() {
    HANDLE token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // This call is meant to fail: it has no buffer and only reports the size needed.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, block.data(), size, &size));
    CloseHandle(token);
    return block;
  }
  static bool Exists(const char16_t* path) {
    std::unique_ptr<RegKey> top;
    OpenRegRootKey(top, HKEY_CURRENT_USER, true, 1);
    std::unique_ptr<RegKey> key;
    // Only "not found" counts as absent. A key that refuses access gives another error and so
    // counts as existing, which the locked trees here depend on.
    return top->OpenSubKey(path, key).GetCode() != kRegSubKeyNotFound;
  }
};

TEST_F(ForcedDeletionTest, TakesOwnershipOfATreeThatDeniesTheUser) {
  MakeLockedTree({u"Software\\L", u"Software\\L\\a", u"Software\\L\\a\\x", u"Software\\L\\b"});
  // The key has no subkeys, so the refusal comes from its DACL and not from remaining children.
  EXPECT_EQ(RegDeleteKeyView(HKEY_CURRENT_USER, u"Software\\L\\b", 0), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteRegKeyByPath(HKEY_CURRENT_USER, u"Software\\L", 1));
  // Taken just before the forced deletion; the block holds each privilege with its attributes, so
  // one left enabled would show.
  const std::vector<BYTE> privileges = Privileges();

  EXPECT_EQ(ForceDeleteRegKey(HKEY_CURRENT_USER, u"Software\\L", 0), 0);
  EXPECT_FALSE(Exists(u"Software\\L"));
  EXPECT_EQ(Privileges(), privileges);  // every privilege back as it was, disabled
}

TEST_F(ForcedDeletionTest, PutsTheDescriptorsBackWhenTheDeletionFails) {
  MakeLockedTree({u"Software\\L", u"Software\\L\\a"});
  const std::vector<BYTE> top = StoredSecurity({u"Software", u"L"});
  const std::vector<BYTE> child = StoredSecurity({u"Software", u"L", u"a"});
  // Without this check, two failed lookups would compare as equal empty vectors and the test would
  // pass for nothing.
  ASSERT_FALSE(top.empty());
  const std::vector<BYTE> privileges = Privileges();
  {
    // Only the delete call is refused. Taking ownership and changing the DACL can still succeed,
    // so there is something to put back.
    platform::ScopedFault refuse("RegDeleteKeyExW", ERROR_ACCESS_DENIED, {.persistent = true});
    EXPECT_EQ(ForceDeleteRegKey(HKEY_CURRENT_USER, u"Software\\L", 0), static_cast<LONG>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(StoredSecurity({u"Software", u"L"}), top);
  // The child was handled before its parent's last attempt, so its descriptor has to be restored
  // too, byte for byte.
  EXPECT_EQ(StoredSecurity({u"Software", u"L", u"a"}), child);
  EXPECT_EQ(Privileges(), privileges);
}

TEST_F(ForcedDeletionTest, AUserWithoutTheTakeOwnershipPrivilegeIsRefused) {
  MakeLockedTree({u"Software\\L"});
  const std::vector<BYTE> before = StoredSecurity({u"Software", u"L"});
  // Set after the tree is made, because MakeLockedTree puts the tokens back to their defaults at
  // its end.
  platform::SetProcessTokenForTesting(platform::TokenSpec::FilteredAdministrator());
  EXPECT_EQ(ForceDeleteRegKey(HKEY_CURRENT_USER, u"Software\\L", 0), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(u"Software\\L"));
  EXPECT_EQ(StoredSecurity({u"Software", u"L"}), before);
}

}  // namespace
}  // namespace Common
