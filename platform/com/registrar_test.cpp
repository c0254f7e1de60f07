// The registrar: what a script writes, what removing it takes away (and
// what it leaves), replacements and scripts it refuses.
#include "platform/com/registrar.h"

#include <gtest/gtest.h>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/registry/registry.h"

namespace {

using platform::com::Registrar;

class RegistrarTest : public platform::testing::PlatformTest {
 protected:
  // The value's text, "-" for no key, "?" for no value; DWORDs as decimal.
  static std::u16string Value(const std::u16string& key, const char16_t* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"-";
    BYTE buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, buffer, &size);
    RegCloseKey(k);
    if (s != ERROR_SUCCESS) return u"?";
    if (type == REG_DWORD) {
      DWORD d = 0;
      std::memcpy(&d, buffer, 4);
      std::string text = std::to_string(d);
      return std::u16string(text.begin(), text.end());
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer));
  }
};

constexpr const char16_t* kScript = uR"(
HKCR
{
  NoRemove Shelf
  {
    Item.1 = s 'Item Class'
    {
      CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    ForceRemove Box = s 'It''s %NAME%'
    {
      val Path = s '%MODULE%'
      val Size = d '0x20'
      val Raw = b '0A0b'
      Inner
    }
    'Quoted Key' = s '100%%'
    {22222222-3333-4444-5555-666666666666} = s 'id'
  }
}
)";

TEST_F(RegistrarTest, RegistersAndRemovesExactlyWhatTheScriptSays) {
  Registrar r;
  r.AddReplacement(u"NAME", u"mine");
  r.AddReplacement(u"Module", u"C:\\P\\x.dll");
  // Something the script does not name stays in the NoRemove key and in a
  // plain key, and keeps that plain key.
  HKEY other = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Shelf\\Item.1\\Extra", 0, nullptr, 0, KEY_WRITE, nullptr, &other, nullptr);
  RegCloseKey(other);
  RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Shelf\\Box\\Stale", 0, nullptr, 0, KEY_WRITE, nullptr, &other, nullptr);
  RegCloseKey(other);
  ASSERT_EQ(r.Register(kScript), S_OK);
  EXPECT_EQ(Value(u"Shelf\\Item.1"), u"Item Class");
  EXPECT_EQ(Value(u"Shelf\\Item.1\\CLSID"), u"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(Value(u"Shelf\\Box"), u"It's mine");
  EXPECT_EQ(Value(u"Shelf\\Box", u"Path"), u"C:\\P\\x.dll");
  EXPECT_EQ(Value(u"Shelf\\Box", u"Size"), u"32");
  EXPECT_EQ(Value(u"Shelf\\Box\\Inner"), u"?");
  EXPECT_EQ(Value(u"Shelf\\Box\\Stale"), u"-") << "ForceRemove recreated the key";
  EXPECT_EQ(Value(u"Shelf\\Quoted Key"), u"100%");
  EXPECT_EQ(Value(u"Shelf\\{22222222-3333-4444-5555-666666666666}"), u"id");
  // Registering again changes nothing.
  ASSERT_EQ(r.Register(kScript), S_OK);
  EXPECT_EQ(Value(u"Shelf\\Box"), u"It's mine");

  ASSERT_EQ(r.Unregister(kScript), S_OK);
  EXPECT_EQ(Value(u"Shelf\\Box"), u"-");
  EXPECT_EQ(Value(u"Shelf\\Quoted Key"), u"-");
  EXPECT_EQ(Value(u"Shelf\\{22222222-3333-4444-5555-666666666666}"), u"-");
  EXPECT_EQ(Value(u"Shelf\\Item.1\\CLSID"), u"-");
  EXPECT_EQ(Value(u"Shelf\\Item.1"), u"Item Class") << "a key with a subkey of its own stays";
  EXPECT_EQ(Value(u"Shelf\\Item.1\\Extra"), u"?");
  EXPECT_EQ(Value(u"Shelf"), u"?") << "NoRemove keeps the key";
  // Removing what is not there is no failure.
  EXPECT_EQ(r.Unregister(kScript), S_OK);
}

TEST_F(RegistrarTest, RefusesScriptsThatDoNotParse) {
  Registrar r;
  const char16_t* bad[] = {
      u"HKXX { A }",                     // unknown root
      u"HKCR { A = s 'open }",           // unclosed text
      u"HKCR { A { B }",                 // unclosed key
      u"HKCR { A = q 'x' }",             // unknown value type
      u"HKCR { A = s '%UNKNOWN%' }",     // unknown replacement
      u"HKCR { val A = s 'x' }",         // a value under a root
      u"HKCR { A { val = s 'x' } }",     // a value without a name
  };
  for (const char16_t* script : bad) {
    SCOPED_TRACE(platform::ToUtf8(script));
    EXPECT_EQ(r.Register(script), E_INVALIDARG);
    EXPECT_EQ(Value(u"A"), u"-") << "nothing written";
  }
  EXPECT_EQ(r.Register(u"HKCR { A { val V = d 'twelve' } }"), E_INVALIDARG);
}

TEST_F(RegistrarTest, ScriptsComeFromResourceBytesInEitherForm) {
  const char narrow[] = "HKCR { A }";
  EXPECT_EQ(Registrar::ScriptFromResource(narrow, sizeof narrow - 1), u"HKCR { A }");
  const unsigned char wide[] = {0xFF, 0xFE, 'H', 0, 'K', 0};
  EXPECT_EQ(Registrar::ScriptFromResource(wide, sizeof wide), u"HK");
}

}  // namespace
