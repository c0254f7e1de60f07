// Tests of the Win32 registry functions: handles, names, values, views and
// the error codes Windows gives.
#include "platform/win32/registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/security_descriptor.h"
#include "platform/win32/kernel/thread.h"
#include "platform/win32/registry/registry_store.h"

namespace {

using Bytes = std::vector<BYTE>;

// Runs the registry calls against real keys in the test's own store and compares return codes,
// sizes, bytes and saved text. A plain fixture supplies helpers that create, open, set and query
// keys, and a derived one adds security descriptors and swaps the tokens that access checks use.
// Handles come from a create or open, pass through the calls under test and are closed again,
// since some tests depend on a handle being closed or its key deleted. View bits travel in the
// access mask, so the same helpers reach the 32-bit and 64-bit branches.
class RegistryTest : public platform::testing::PlatformTest {
 protected:
  // Creates a key (in the view the bits select) and returns its handle.
  HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    // Starts null so that a failed create does not hand back an indeterminate handle. The check is
    // EXPECT because gtest's ASSERT returns without a value and cannot be used in a function that
    // returns one.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  LSTATUS Open(HKEY root, const char16_t* path, REGSAM sam, HKEY* key) {
    return RegOpenKeyExW(root, path, 0, sam, key);
  }
  bool Exists(HKEY root, const char16_t* path, REGSAM sam = 0) {
    // Any failure counts as absent, a refused access as well as a missing key, so a false result
    // alone does not tell which one it was.
    HKEY key;
    if (Open(root, path, KEY_READ | sam, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  void SetDword(HKEY key, const char16_t* name, DWORD value) {
    BYTE b[4];
    // Copies the value in native byte order; the tests expect 7 to come back as 7, 0, 0, 0, which
    // is little-endian. A failed ASSERT here leaves only this helper, and the calling test runs
    // on.
    std::memcpy(b, &value, 4);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, b, 4), ERROR_SUCCESS);
  }
  Bytes Query(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    // Two calls: the first passes no buffer and learns the size, the second fetches that many
    // bytes. A missing value and a zero-length value both come back as an empty vector, so ask for
    // the type or call the API directly when the difference matters.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
    Bytes data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    return data;
  }
  std::string StoredText() {
    // Reads the store's file from disk rather than the state in memory, so a match proves the
    // change was written out. An unreadable file yields an empty string, and the searches on it
    // then fail.
    std::ifstream in(platform::RegistryStore::FilePath());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(RegistryTest, PredefinedKeysAreSignExtendedPointerSizedValues) {
  static_assert(sizeof(HKEY) == sizeof(void*));
  // The 32-bit constant is widened with its sign: 0x80000002 read as a signed 32-bit number is
  // -0x7FFFFFFE, so the upper half of a 64-bit handle is filled with ones. Zero extension would
  // give a different pointer and fail these comparisons.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT), static_cast<std::uintptr_t>(-0x80000000LL));
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(HKEY_LOCAL_MACHINE), static_cast<std::intptr_t>(-0x7FFFFFFELL));
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(HKEY_CURRENT_USER), static_cast<std::intptr_t>(-0x7FFFFFFFLL));
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(HKEY_USERS), static_cast<std::intptr_t>(-0x7FFFFFFDLL));
  // Opening a root without a subkey gives the root itself; closing it is a no-op.
  HKEY key;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // Opening through the root right after closing it shows that the close did not invalidate it.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_WOW64_64KEY));
  // An unknown predefined value is not a key.
  EXPECT_EQ(Open(platform::PredefinedKey(0x80000007), u"x", KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, CreatesOpensAndKeepsNameCase) {
  DWORD disposition = 0;
  HKEY key;
  // One call creates the missing levels of the path too; the later open of the vendor key relies
  // on that.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vendor\\Product", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  SetDword(key, u"Count", 7);
  RegCloseKey(key);
  // The same path in other letter case must find the existing key and leave its stored name alone.
  // The enumeration further down still expects the spelling of the first create.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\VENDOR\\product", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD type = 0;
  EXPECT_EQ(Query(key, u"COUNT", &type), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(type, REG_DWORD);
  RegCloseKey(key);

  HKEY vendor;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"software\\vendor", KEY_READ, &vendor), ERROR_SUCCESS);
  WCHAR name[32];
  DWORD size = 32;
  // The size goes in as the buffer's capacity in characters and comes out as the name's length
  // without terminator, here 32 in and 7 out for "Product".
  ASSERT_EQ(RegEnumKeyExW(vendor, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, size), u"Product");
  RegCloseKey(vendor);
  // The value line must follow its key header directly, with the first spelling of each name and
  // the number as eight hex digits, so 7 is saved as 00000007.
  EXPECT_NE(StoredText().find("[HKEY_CURRENT_USER\\Software\\Vendor\\Product]\n\"Count\"=dword:00000007\n"),
            std::string::npos);
}

TEST_F(RegistryTest, StoresTheBytesItIsGivenAndReportsSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\T");
  const BYTE no_terminator[] = {'a', 0, 'b', 0};
  // Four bytes are the two UTF-16 characters "ab" with no terminator. The query must return
  // exactly these four, so a string type neither gains a terminator nor has its length corrected.
  ASSERT_EQ(RegSetValueExW(key, u"s", 0, REG_SZ, no_terminator, 4), ERROR_SUCCESS);
  // A null name selects the key's default value, and null data is accepted because the length is
  // 0. The query with an empty name below reads this same value.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, u"s"), (Bytes{'a', 0, 'b', 0}));

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 0u);

  BYTE small[3];
  size = sizeof small;
  // The buffer is one byte short. The call fails but still replaces the size 3 with the 4 bytes
  // needed, so a caller can allocate and try again.
  EXPECT_EQ(RegQueryValueExW(key, u"s", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // With neither buffer nor size the call only tests that the value exists. A buffer without a
  // size is refused, since nothing says how much may be written.
  EXPECT_EQ(RegQueryValueExW(key, u"s", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"s", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  // Null data is an error only when the length is not zero; compare the zero-length default value
  // set above.
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumeratesInAStableOrderAndReportsShortBuffers) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\E");
  // Created out of order on purpose. Subkeys must enumerate sorted without regard to case, as a,
  // b, C; plain code-unit order would put the capital C first.
  for (const char16_t* sub : {u"b", u"C", u"a"}) RegCloseKey(Create(key, sub));
  // Values, unlike subkeys, are expected back in the order they were set, so zeta stays ahead of
  // Alpha.
  for (const char16_t* name : {u"zeta", u"Alpha", u"mid"}) SetDword(key, name, 1);

  std::vector<std::u16string> keys, values;
  WCHAR name[16];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because the call overwrites the capacity with the length of the name it
    // returned. Without this, the one-letter name "a" would leave a capacity of 1 for the next
    // call.
    DWORD size = 16;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.emplace_back(name, size);
  }
  for (DWORD i = 0;; ++i) {
    DWORD size = 16, type = 0;
    BYTE data[8];
    DWORD data_size = sizeof data;
    LSTATUS rc = RegEnumValueW(key, i, name, &size, nullptr, &type, data, &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data_size, 4u);
    values.emplace_back(name, size);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"a", u"b", u"C"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}));

  DWORD size = 4;  // "zeta" needs 5 with its terminator
  EXPECT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The first subkey is "a", which needs 2 characters with its terminator, so a capacity of 1 is
  // just too small.
  size = 1;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  BYTE tiny[2];
  DWORD tiny_size = sizeof tiny;
  // The name buffer is large enough again, so the error can come only from the data buffer, which
  // holds 2 bytes of the 4 needed.
  size = 16;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, nullptr, tiny, &tiny_size), ERROR_MORE_DATA);
  EXPECT_EQ(tiny_size, 4u);

  DWORD sub_keys = 0, max_key = 0, count = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, &max_key, nullptr, &count, &max_name,
                             &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 3u);
  // Name maxima count characters without the terminator: 1 for the subkeys and 5 for "Alpha". The
  // data maximum counts bytes, 4 for a DWORD.
  EXPECT_EQ(max_key, 1u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(max_name, 5u);
  EXPECT_EQ(max_data, 4u);
  // Cleared so that the 3 expected below must be written by the A variant and is not left over
  // from the W call.
  sub_keys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 3u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AnswersTheErrorCodesWindowsGives) {
  // The child gives Errors exactly one subkey. That makes deleting Errors fail, and makes index 1
  // the first one past the end of its enumeration.
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Errors\\Child");
  RegCloseKey(key);
  HKEY read_only;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Errors", KEY_READ, &read_only), ERROR_SUCCESS);
  // The variable keeps the old handle value after the close. The calls in the table are all
  // expected to fail, so none of them should open a key that could receive this value again.
  HKEY closed = Create(HKEY_CURRENT_USER, u"Software\\Closed");
  RegCloseKey(closed);
  HKEY out;
  BYTE one[4] = {1};
  struct Case {
    const char* what;
    LSTATUS got;
    LSTATUS want;
  };
  // The calls run here, in order, while the array is being filled; the loop below only compares
  // the stored results. A new row that changes keys would therefore affect the rows after it.
  const Case cases[] = {
      {"open a missing key", Open(HKEY_CURRENT_USER, u"Software\\Missing", KEY_READ, &out), ERROR_FILE_NOT_FOUND},
      {"open below a missing key", Open(HKEY_CURRENT_USER, u"Software\\Missing\\X", KEY_READ, &out),
       ERROR_FILE_NOT_FOUND},
      {"open with a leading backslash", Open(HKEY_CURRENT_USER, u"\\Software", KEY_READ, &out), ERROR_BAD_PATHNAME},
      {"query a missing value", RegQueryValueExW(read_only, u"none", nullptr, nullptr, nullptr, nullptr),
       ERROR_FILE_NOT_FOUND},
      {"delete a missing value", RegDeleteValueW(HKEY_CURRENT_USER, u"none"), ERROR_FILE_NOT_FOUND},
      {"delete a missing key", RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Missing"), ERROR_FILE_NOT_FOUND},
      {"delete a key with subkeys", RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Errors"), ERROR_ACCESS_DENIED},
      {"delete a hive", RegDeleteKeyW(HKEY_USERS, u""), ERROR_ACCESS_DENIED},
      {"write through a read-only handle", RegSetValueExW(read_only, u"v", 0, REG_DWORD, one, 4),
       ERROR_ACCESS_DENIED},
      {"create through a read-only handle",
       RegCreateKeyExW(read_only, u"New", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_ACCESS_DENIED},
      {"enumerate past the end",
       [&] {
         WCHAR n[8];
         DWORD s = 8;
         return RegEnumKeyExW(read_only, 1, n, &s, nullptr, nullptr, nullptr, nullptr);
       }(),
       ERROR_NO_MORE_ITEMS},
      {"use a closed handle", RegQueryValueExW(closed, u"v", nullptr, nullptr, nullptr, nullptr),
       ERROR_INVALID_HANDLE},
      {"close a closed handle", RegCloseKey(closed), ERROR_INVALID_HANDLE},
      {"a null result pointer", RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr),
       ERROR_INVALID_PARAMETER},
      {"a name with a line break", RegSetValueExW(HKEY_CURRENT_USER, u"a\nb", 0, REG_DWORD, one, 4),
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  RegCloseKey(read_only);
}

TEST_F(RegistryTest, AHandleToADeletedKeyAnswersKeyDeleted) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Doomed");
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Doomed"), ERROR_SUCCESS);
  // Deleting the key does not invalidate the open handle. It answers with its own error, distinct
  // from the one for a closed handle, and still has to be closed, which succeeds.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY out;
  EXPECT_EQ(RegCreateKeyExW(key, u"x", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeletesKeysAndValues) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\D");
  SetDword(key, u"v", 1);
  // Value names ignore case on deletion too: the value was set as "v" and is removed as "V".
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  EXPECT_TRUE(Query(key, u"v").empty());
  // A key opened without DELETE cannot delete itself; with it, it can.
  EXPECT_EQ(RegDeleteKeyW(key, u""), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\D"));
  // Created anew and opened with read access only, so the self-delete that worked above is now
  // refused.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\D"));
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\D", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key, u""), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // Naming the key from the root works where the read-only handle could not. The 64-bit flag finds
  // it although it was created in the default view, because this path is shared by both views.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\D", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\D"));
}

TEST_F(RegistryTest, ThirtyTwoBitViewIsTheDefaultAndRedirectsSoftware) {
  // No view flag is given, so the key lands under Wow6432Node. The 64-bit view sees it only at
  // that longer path, while the explicit 32-bit flag finds it at the path used here.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vendor\\App", KEY_WOW64_64KEY));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", KEY_WOW64_64KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", KEY_WOW64_32KEY));

  // The reverse direction: a key made in the 64-bit view is not redirected, so the default view,
  // looking under Wow6432Node, does not find it.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor64", KEY_ALL_ACCESS | KEY_WOW64_64KEY));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor64"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor64", KEY_WOW64_64KEY));

  // The 32-bit SOFTWARE key enumerates the 32-bit branch.
  HKEY software;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &software), ERROR_SUCCESS);
  HKEY app;
  // A relative open from this handle must stay in the 32-bit branch. Vendor exists only there, so
  // a handle to the 64-bit SOFTWARE key would make this fail.
  EXPECT_EQ(Open(software, u"Vendor\\App", KEY_READ, &app), ERROR_SUCCESS);
  RegCloseKey(app);
  RegCloseKey(software);

  struct Case {
    const char16_t* created;   // in the default (32-bit) view
    const char16_t* stored;    // where the 64-bit view finds it
    HKEY root;
  };
  // The rows cover shared and redirected paths. Clients, .ext and Software\Other are stored where
  // they were named, while Uninstall and CLSID move to a Wow6432Node branch. The Interface row
  // spells out Wow6432Node itself, and that part moves from before Classes to after it.
  const Case cases[] = {
      {u"SOFTWARE\\Clients\\Mail\\X", u"SOFTWARE\\Clients\\Mail\\X", HKEY_LOCAL_MACHINE},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P",
       u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P", HKEY_LOCAL_MACHINE},
      {u"CLSID\\{1}", u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}", HKEY_CLASSES_ROOT},
      {u".ext", u"SOFTWARE\\Classes\\.ext", HKEY_CLASSES_ROOT},
      {u"SOFTWARE\\Wow6432Node\\Classes\\Interface\\{2}", u"SOFTWARE\\Classes\\Wow6432Node\\Interface\\{2}",
       HKEY_LOCAL_MACHINE},
      {u"Software\\Classes\\CLSID\\{3}", u"Software\\Classes\\Wow6432Node\\CLSID\\{3}", HKEY_CURRENT_USER},
      {u"Software\\Other", u"Software\\Other", HKEY_CURRENT_USER},
  };
  for (const auto& c : cases) {
    // Narrows each UTF-16 unit to a char, which loses nothing because these paths are plain ASCII.
    SCOPED_TRACE(std::string(c.stored, c.stored + std::char_traits<char16_t>::length(c.stored)));
    RegCloseKey(Create(c.root, c.created));
    // Rows created under HKEY_CLASSES_ROOT give their stored path from the machine root, as
    // SOFTWARE\Classes\..., so the lookup has to start there.
    HKEY root = c.root == HKEY_CLASSES_ROOT ? HKEY_LOCAL_MACHINE : c.root;
    EXPECT_TRUE(Exists(root, c.stored, KEY_WOW64_64KEY));
  }
}

TEST_F(RegistryTest, EveryFunctionAsksForItsFault) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\F");
  SetDword(key, u"v", 1);
  HKEY out;
  WCHAR name[8];
  DWORD size = 8;
  BYTE b[4] = {};
  struct Case {
    // Serves both as the trace label and as the name the fault is registered under, so it must
    // match the name the function asks with.
    const char* function;
    // Held as a callable rather than a result, because the call must not run until the loop has
    // set up its fault.
    std::function<LSTATUS()> call;
  };
  const Case cases[] = {
      {"RegOpenKeyExW", [&] { return RegOpenKeyExW(key, u"", 0, KEY_READ, &out); }},
      {"RegCreateKeyExW",
       [&] { return RegCreateKeyExW(key, u"x", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); }},
      {"RegQueryValueExW", [&] { return RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr); }},
      {"RegSetValueExW", [&] { return RegSetValueExW(key, u"v", 0, REG_DWORD, b, 4); }},
      {"RegDeleteValueW", [&] { return RegDeleteValueW(key, u"v"); }},
      {"RegDeleteKeyW", [&] { return RegDeleteKeyW(key, u"x"); }},
      {"RegDeleteKeyExW", [&] { return RegDeleteKeyExW(key, u"x", 0, 0); }},
      {"RegEnumKeyExW", [&] { return RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr); }},
      {"RegEnumValueW", [&] { return RegEnumValueW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr); }},
      {"RegQueryInfoKeyW",
       [&] {
         return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
       }},
      {"RegQueryInfoKeyA",
       [&] {
         return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
       }},
      {"RegGetKeySecurity", [&] { return RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION, nullptr, &size); }},
      {"RegSetKeySecurity", [&] { return RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, nullptr); }},
      {"SetSecurityInfo",
       [&] {
         return static_cast<LSTATUS>(
             SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr));
       }},
      {"RegCloseKey", [&] { return RegCloseKey(key); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Lives for one pass of the loop, so each fault is gone before the next function is tried and
    // before the checks after the loop.
    platform::ScopedFault fault(c.function, ERROR_CANTWRITE);
    EXPECT_EQ(c.call(), static_cast<LSTATUS>(ERROR_CANTWRITE));
  }
  // The faulted set would have written zeros and the faulted delete would have removed the value.
  // Finding 1 still there shows that a fault answers before anything changes.
  EXPECT_EQ(Query(key, u"v"), (Bytes{1, 0, 0, 0}));
  // The faulted close must have left the handle open, or this real close would report an invalid
  // handle.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Key security: owners and DACLs checked against the thread's token.
class KeySecurityTest : public RegistryTest {
 protected:
  // Tokens are reset on both sides of a test, so a replaced process token neither enters this test
  // nor leaks into the next one.
  void SetUp() override {
    RegistryTest::SetUp();
    platform::ResetTokensForTesting();
  }
  void TearDown() override {
    platform::ResetTokensForTesting();
    RegistryTest::TearDown();
  }
  // The mask decides which parts the call is to apply; filling a field in the parts is not enough.
  // The block lives only until this function returns.
  static LSTATUS SetParts(HKEY key, SECURITY_INFORMATION what, const platform::SecurityParts& parts) {
    Bytes block = platform::MakeSelfRelative(parts);
    return RegSetKeySecurity(key, what, block.data());
  }
  static LSTATUS SetDacl(HKEY key, const std::vector<platform::AceSpec>& entries) {
    // An empty list still builds a DACL, one that grants nobody access. That is not the same as a
    // null DACL, which these tests see as empty bytes and which restricts nothing.
    platform::SecurityParts parts;
    parts.dacl_present = true;
    parts.dacl = platform::MakeAcl(entries);
    return SetParts(key, DACL_SECURITY_INFORMATION, parts);
  }
  static platform::SecurityParts GetParts(HKEY key) {
    DWORD size = 0;
    constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                          DACL_SECURITY_INFORMATION;
    // Asking for the size with no buffer fails with ERROR_INSUFFICIENT_BUFFER here, whereas a
    // value query succeeds in that case. The handle needs the right to read the descriptor;
    // KEY_READ includes it, KEY_QUERY_VALUE alone does not.
    EXPECT_EQ(RegGetKeySecurity(key, kAll, nullptr, &size), static_cast<LSTATUS>(ERROR_INSUFFICIENT_BUFFER));
    Bytes block(size);
    EXPECT_EQ(RegGetKeySecurity(key, kAll, block.data(), &size), ERROR_SUCCESS);
    platform::SecurityParts parts;
    EXPECT_TRUE(platform::ReadSelfRelative(block, &parts));
    return parts;
  }
  static void EnablePrivilege(platform::TokenSpec* spec, const char16_t* name) {
    // Only switches on a privilege the spec already lists. If the name is not there, nothing
    // changes and no error is raised.
    for (auto& p : spec->privileges) {
      if (p.name == name) p.attributes |= SE_PRIVILEGE_ENABLED;
    }
  }
  // The first argument is the identifier authority and the list holds the subauthorities, so these
  // are the well-known SIDs S-1-1-0, S-1-5-32-544 and S-1-5-18.
  const Bytes everyone_ = platform::MakeSid(1, {0});
  const Bytes administrators_ = platform::MakeSid(5, {32, 544});
  const Bytes system_ = platform::MakeSid(5, {18});
  const Bytes user_ = platform::TokenSpec::ElevatedAdministrator().user;
};

TEST_F(KeySecurityTest, OpensAreCheckedAgainstTheDaclAndTheThreadsToken) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\S");
  platform::SecurityParts fresh = GetParts(key);
  EXPECT_EQ(fresh.owner, administrators_);
  EXPECT_TRUE(fresh.dacl_present);
  EXPECT_TRUE(fresh.dacl.empty());  // null DACL
  // Everyone may read and only administrators get full access, so the token in use decides which
  // of the opens below succeed.
  ASSERT_EQ(SetDacl(key, {{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, everyone_},
                          {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, administrators_}}),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(StoredText().find(";security=hex:"), std::string::npos);

  HKEY k = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\S", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  RegCloseKey(k);

  // A standard user, impersonated by this thread only, may read.
  HANDLE standard = platform::CreateTokenForTesting(platform::TokenSpec::StandardUser(), TokenImpersonation);
  ASSERT_TRUE(SetThreadToken(nullptr, standard));
  // The Everyone entry grants KEY_READ, which does not include KEY_SET_VALUE. The variable still
  // held the earlier handle, so the null check shows that a failed open clears its result.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\S", KEY_SET_VALUE, &k), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(k, nullptr);
  // Creating a key that already exists is an open, so the same DACL check applies to the access
  // asked for.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\S", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\S", 0, 0), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  // MAXIMUM_ALLOWED succeeds with whatever the DACL grants, here read access. The handle can
  // therefore query the key but not set a value.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\S", MAXIMUM_ALLOWED, &k), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  BYTE b[4] = {};
  EXPECT_EQ(RegSetValueExW(k, u"v", 0, REG_DWORD, b, 4), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  RegCloseKey(k);
  // Must come before the final delete: the standard user was just refused it, while the
  // administrators' full access includes DELETE.
  ASSERT_TRUE(RevertToSelf());
  CloseHandle(standard);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\S", 0, 0), ERROR_SUCCESS);
}

TEST_F(KeySecurityTest, ChangingSecurityNeedsTheRightsAndAnOwnerTheTokenMayAssign) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\S");
  HKEY read_only = nullptr;
  // The key's null DACL would allow more, but the handle carries only the rights requested at
  // open. It can neither read nor replace the descriptor.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\S", KEY_QUERY_VALUE, &read_only), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegGetKeySecurity(read_only, DACL_SECURITY_INFORMATION, nullptr, &size),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetDacl(read_only, {}), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  RegCloseKey(read_only);

  platform::SecurityParts owner;
  // Full access on the handle is not enough to assign an owner. The token's own user and its
  // administrators group are accepted, the system SID is not.
  owner.owner = system_;
  EXPECT_EQ(SetParts(key, OWNER_SECURITY_INFORMATION, owner), static_cast<LSTATUS>(ERROR_INVALID_OWNER));
  owner.owner = user_;
  EXPECT_EQ(SetParts(key, OWNER_SECURITY_INFORMATION, owner), ERROR_SUCCESS);
  EXPECT_EQ(GetParts(key).owner, user_);
  // A copy, because the call takes a non-const SID pointer and the fixture's member is const.
  Bytes admins = administrators_;
  EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, admins.data(), nullptr, nullptr,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(GetParts(key).owner, administrators_);
  EXPECT_TRUE(GetParts(key).dacl.empty());  // the DACL was left alone
  // For keys only the owner is handled through this call. DACL changes go through
  // RegSetKeySecurity, and other object types answer the same not-implemented code.
  EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(SetSecurityInfo(key, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins.data(), nullptr, nullptr,
                            nullptr),
            ERROR_CALL_NOT_IMPLEMENTED);
  // The first byte of a descriptor is its revision, which has to be 1, so this block must be
  // rejected instead of being applied.
  BYTE garbage[20] = {7};
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, garbage), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));

  // With the restore privilege any SID may own the key.
  platform::TokenSpec admin = platform::TokenSpec::ElevatedAdministrator();
  EnablePrivilege(&admin, u"SeRestorePrivilege");
  // The handle was opened before this token was set, yet the next call succeeds, so the owner
  // check uses the token in force at the time of the call.
  platform::SetProcessTokenForTesting(admin);
  owner.owner = system_;
  EXPECT_EQ(SetParts(key, OWNER_SECURITY_INFORMATION, owner), ERROR_SUCCESS);
  EXPECT_EQ(GetParts(key).owner, system_);
  RegCloseKey(key);
}

TEST_F(KeySecurityTest, NewKeysTakeInheritableEntriesOrTheDescriptorGiven) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\P");
  // Three kinds of entry: the user's passes to all levels below, the Everyone read entry has no
  // inherit flag and stays on the parent, and the deny entry passes down one level only.
  ASSERT_EQ(SetDacl(parent, {{ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, user_},
                             {ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, everyone_},
                             {ACCESS_DENIED_ACE_TYPE, CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE, DELETE,
                              everyone_}}),
            ERROR_SUCCESS);
  // Creates c and then d, each inheriting from the key directly above it, so the two levels end up
  // with different DACLs.
  HKEY child = Create(parent, u"c\\d");
  const Bytes expected = platform::MakeAcl(
      {{ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE | INHERITED_ACE, KEY_ALL_ACCESS, user_}});
  EXPECT_EQ(GetParts(child).dacl, expected);  // the grandchild no longer sees the no-propagate entry
  EXPECT_EQ(GetParts(child).owner, administrators_);
  RegCloseKey(child);
  HKEY middle = nullptr;
  ASSERT_EQ(Open(parent, u"c", KEY_READ, &middle), ERROR_SUCCESS);
  // The child c gets the deny entry without its container-inherit flag, and that is why d, created
  // below it, did not receive it.
  EXPECT_EQ(GetParts(middle).dacl,
            platform::MakeAcl({{ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE | INHERITED_ACE, KEY_ALL_ACCESS,
                                user_},
                               {ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, DELETE, everyone_}}));
  RegCloseKey(middle);

  // A descriptor passed in wins over inheritance; its owner must be one the
  // token may assign.
  Bytes dacl = platform::MakeAcl({{ACCESS_ALLOWED_ACE_TYPE, 0, KEY_READ, everyone_}});
  // This descriptor holds pointers, not copies, so the DACL bytes must stay alive through both
  // creates. The attributes point back at it, so the owner set later applies to the second create.
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(dacl.data()), FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &sd, FALSE};
  HKEY given = nullptr;
  ASSERT_EQ(RegCreateKeyExW(parent, u"g", 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &given, nullptr),
            ERROR_SUCCESS);
  BYTE b[4] = {};
  EXPECT_EQ(RegSetValueExW(given, u"v", 0, REG_DWORD, b, 4), ERROR_SUCCESS);  // the creator keeps what it asked
  EXPECT_EQ(GetParts(given).dacl, dacl);
  RegCloseKey(given);
  Bytes system = system_;
  sd.Owner = system.data();
  EXPECT_EQ(RegCreateKeyExW(parent, u"h", 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &given, nullptr),
            static_cast<LSTATUS>(ERROR_INVALID_OWNER));
  // A create refused for its owner must leave no key behind.
  EXPECT_FALSE(Exists(parent, u"h"));
  RegCloseKey(parent);
}

TEST_F(KeySecurityTest, BackupAndRestorePrivilegesPassTheDacl) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Locked");
  // The owner is the system SID and the DACL has no entries, so an administrator gets access
  // neither from an entry nor as owner.
  platform::SecurityParts locked;
  locked.owner = system_;
  locked.dacl_present = true;
  locked.dacl = platform::MakeAcl({});
  platform::TokenSpec admin = platform::TokenSpec::ElevatedAdministrator();
  // Needed only to assign the system SID as owner. The reset after the close drops it again, so
  // the opens below face the DACL without privileges.
  EnablePrivilege(&admin, u"SeRestorePrivilege");
  platform::SetProcessTokenForTesting(admin);
  ASSERT_EQ(SetParts(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, locked), ERROR_SUCCESS);
  RegCloseKey(key);
  platform::ResetTokensForTesting();

  HKEY k = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Locked", KEY_READ, &k), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  // The backup option alone changes nothing; the token must also have a matching privilege
  // enabled.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Locked", REG_OPTION_BACKUP_RESTORE, KEY_READ, &k),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  admin = platform::TokenSpec::ElevatedAdministrator();
  EnablePrivilege(&admin, u"SeBackupPrivilege");
  platform::SetProcessTokenForTesting(admin);
  // No access is requested, yet the handle can read the descriptor: the rights come from the
  // enabled backup privilege. They cover reading only, so setting a value through it is still
  // refused.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Locked", REG_OPTION_BACKUP_RESTORE, 0, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(GetParts(k).owner, system_);
  BYTE b[4] = {};
  EXPECT_EQ(RegSetValueExW(k, u"v", 0, REG_DWORD, b, 4), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  RegCloseKey(k);
}

}  // namespace
