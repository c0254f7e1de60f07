#include "platform/win32/modules/shell_file_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/registry/registry.h"

namespace {

// The four files differ in what they can prove: a name outside ASCII, a batch file, a name without
// an extension, and an extension for which no class is registered.
class ShellFileInfoTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directories(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep");
    WriteHostFile(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/Übersicht.txt", "text");
    WriteHostFile(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/run.bat", "@echo off");
    WriteHostFile(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/notes", "");
    WriteHostFile(root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/data.vkb", "");
  }
};

constexpr char16_t kFolder[] = u"C:\\Program Files (x86)\\Brenmark\\Vaultkeep";

TEST_F(ShellFileInfoTest, NamesTypesAndAttributesOfFilesAndFolders) {
  // A class with a friendly name for .txt; none for .vkb.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u".txt", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
  // The size is in bytes and includes the terminator: 7 characters and a null make 8 units of 2
  // bytes, so 16. This default value links the extension to the class key made next, and that
  // key's default value holds the friendly name.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"txtfile"), 16);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"txtfile", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), 0);
  // 13 characters and the terminator, 14 units, make 28 bytes.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"Text Document"), 28);
  RegCloseKey(key);

  struct Case {
    std::u16string path;
    const char* display;
    const char* type;
    bool folder;
  };
  const std::u16string folder = kFolder;
  // Without a class the type is built from the extension in capitals, or is plain "File" when
  // there is none. A trailing backslash must not change a folder's name, and a drive given in
  // lower case is shown with a capital letter.
  const Case cases[] = {
      {folder + u"\\Übersicht.txt", "Übersicht.txt", "Text Document", false},
      {folder + u"\\data.vkb", "data.vkb", "VKB File", false},
      {folder + u"\\notes", "notes", "File", false},
      {folder, "Vaultkeep", "File folder", true},
      {folder + u"\\", "Vaultkeep", "File folder", true},
      {u"c:\\", "Local Disk (C:)", "File folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    SHFILEINFOW info{};
    ASSERT_NE(SHGetFileInfoW(c.path.c_str(), 0, &info, sizeof info,
                             SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES | SHGFI_SYSICONINDEX),
              0u);
    EXPECT_EQ(platform::ToUtf8(info.szDisplayName), c.display);
    EXPECT_EQ(platform::ToUtf8(info.szTypeName), c.type);
    EXPECT_EQ((info.dwAttributes & SFGAO_FOLDER) != 0, c.folder);
    EXPECT_NE(info.dwAttributes & SFGAO_FILESYSTEM, 0u);
    EXPECT_EQ(info.iIcon, c.folder ? 3 : 0);
  }
  // The ANSI form narrows the names.
  SHFILEINFOA narrow{};
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
  // "be" of "bersicht" would become part of \xDC.
  ASSERT_NE(SHGetFileInfoA("C:\\Program Files (x86)\\Brenmark\\Vaultkeep\\\xDC" "bersicht.txt", 0, &narrow,
                           sizeof narrow, SHGFI_DISPLAYNAME | SHGFI_TYPENAME),
            0u);
  EXPECT_STREQ(narrow.szDisplayName, "\xDC" "bersicht.txt");
  EXPECT_STREQ(narrow.szTypeName, "Text Document");
}

TEST_F(ShellFileInfoTest, FileAttributesStandInForAFileThatIsNotThere) {
  SHFILEINFOW info{};
  // Without SHGFI_USEFILEATTRIBUTES the file has to exist; with it, the next calls take the type
  // from the name and the attributes passed in.
  EXPECT_EQ(SHGetFileInfoW(u"C:\\missing.doc", 0, &info, sizeof info, SHGFI_TYPENAME), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(SHGetFileInfoW(u"C:\\missing.doc", FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                           SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES),
            0u);
  EXPECT_EQ(std::u16string(info.szTypeName), u"DOC File");
  EXPECT_NE(SHGetFileInfoW(u"C:\\missing", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                           SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES),
            0u);
  EXPECT_EQ(std::u16string(info.szTypeName), u"File folder");
  // A record size one byte short is refused, even though the flags spare the file lookup.
  EXPECT_EQ(SHGetFileInfoW(u"C:\\x", 0, &info, sizeof info - 1, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SHGetFileInfoW(u"C:\\x", 0, &info, sizeof info, SHGFI_PIDL | SHGFI_TYPENAME), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

// A PE header of a given subsystem and subsystem version, byte by byte.
std::string PeHeader(std::uint16_t subsystem, std::uint8_t major, std::uint8_t minor) {
  std::string image(0x200, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // The field at 0x3C holds the offset of the PE signature, here 0x40.
  image[0x3C] = 0x40;
  // The explicit length 4 keeps the two null bytes, which a plain C string would drop.
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  // The optional header follows the 4-byte signature and the 20-byte file header, hence 24. The
  // fields set below are 16-bit little-endian, so writing the low byte is enough while the high
  // byte stays zero.
  const std::size_t optional = 0x40 + 24;
  image[optional + 48] = static_cast<char>(major);
  image[optional + 50] = static_cast<char>(minor);
  image[optional + 68] = static_cast<char>(subsystem);
  return image;
}

TEST_F(ShellFileInfoTest, TheExecutableKindComesFromTheFileAndItsName) {
  const std::string folder = root() + "/drive_c/Program Files (x86)/Brenmark/Vaultkeep/";
  WriteHostFile(folder + "console.exe", PeHeader(3, 6, 0));
  WriteHostFile(folder + "windowed.exe", PeHeader(2, 5, 1));
  WriteHostFile(folder + "dos.exe", std::string("MZ") + std::string(0x80, '\0'));
  WriteHostFile(folder + "fake.exe", "#!/bin/sh");
  const std::u16string base = std::u16string(kFolder) + u"\\";
  struct Case {
    const char16_t* name;
    DWORD_PTR kind;
  };
  // The low word is the signature read as little-endian: 0x4550 is "PE" and 0x5A4D is "MZ". Only
  // the windowed image carries its version in the high word, 5.1 giving 0x0501; the console image
  // has version 6.0 and still answers a zero high word. The batch file counts by its name, while
  // an .exe without a known signature answers 0.
  for (const Case& c : {Case{u"console.exe", 0x4550}, Case{u"windowed.exe", 0x05014550}, Case{u"dos.exe", 0x5A4D},
                        Case{u"fake.exe", 0}, Case{u"run.bat", 0x5A4D}, Case{u"data.vkb", 0}}) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    // The kind is the return value itself, so no record is passed.
    EXPECT_EQ(SHGetFileInfoW((base + c.name).c_str(), 0, nullptr, 0, SHGFI_EXETYPE), c.kind);
  }
}

}  // namespace
