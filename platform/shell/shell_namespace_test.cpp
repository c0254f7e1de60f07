// Tests of the shell namespace: folders, lists, names, attributes and details.
#include "platform/shell/shell_namespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/shell_folders.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/modules/win32.h"
#include "platform/win32/network/network.h"

namespace {

using platform::com::ComPtr;

// Every test starts with its own reference to the desktop folder and to the shell's allocator, and
// the helpers below work through these two. Absolute names are parsed by the desktop. Parse hands
// back a list the test must free with malloc_, while Bind, Name and List free what they receive
// themselves. A failed assertion in SetUp keeps the test body from running, so the bodies use both
// pointers unchecked.
class ShellNamespaceTest : public platform::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(SHGetDesktopFolder(desktop_.Put())));
    ASSERT_TRUE(SUCCEEDED(SHGetMalloc(malloc_.Put())));
  }
  void TearDown() override {
    // Clearing faults here lets a test inject one and simply end, because TearDown runs even after
    // a fatal assertion in the body.
    platform::ClearFaultsForTesting();
    // The fixture's members outlive TearDown, so the desktop has to be released by hand to go
    // before the platform beneath it is taken down.
    desktop_.Reset();
    PlatformTest::TearDown();
  }
  // The list of a parsing name from the desktop (null on failure, with *hr).
  LPITEMIDLIST Parse(IShellFolder* folder, const std::u16string& name, HRESULT* hr = nullptr) {
    LPITEMIDLIST list = nullptr;
    // The name is read relative to the given folder, and so is the list that comes back:
    // "DATA.BIN" parsed by the folder C:\w gives a list for that folder, not an absolute one. The
    // cast is needed because the interface takes a writable string.
    HRESULT got = folder->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(name.c_str()), nullptr, &list,
                                           nullptr);
    if (hr != nullptr) *hr = got;
    return list;
  }
  // Gives an empty pointer when either the parse or the bind fails and drops the HRESULT, so
  // callers test the pointer first. A test that needs the error code calls BindToObject itself.
  ComPtr<IShellFolder> Bind(const std::u16string& name) {
    ComPtr<IShellFolder> folder;
    LPITEMIDLIST list = Parse(desktop_.Get(), name);
    if (list == nullptr) return folder;
    desktop_->BindToObject(list, nullptr, IID_IShellFolder, folder.PutVoid());
    // The list goes as soon as the folder is bound, so the folder must not depend on the caller's
    // list afterwards.
    malloc_->Free(list);
    return folder;
  }
  std::u16string Name(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags) {
    STRRET r{};
    if (FAILED(folder->GetDisplayNameOf(item, flags, &r)) || r.uType != STRRET_WSTR) return u"<none>";
    std::u16string text = r.pOleStr;
    malloc_->Free(r.pOleStr);
    return text;
  }
  // The in-folder parsing names of a folder's items, in order.
  std::vector<std::u16string> List(IShellFolder* folder, DWORD flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS) {
    std::vector<std::u16string> names;
    ComPtr<IEnumIDList> items;
    // A marker entry rather than an empty vector, so that a refused enumeration can't pass for an
    // empty folder.
    if (FAILED(folder->EnumObjects(nullptr, flags, items.Put()))) return {u"<failed>"};
    LPITEMIDLIST item = nullptr;
    // Next answers S_FALSE at the end and an error code on failure, and either one stops the loop.
    // The fetched count may be null because one item is asked for at a time.
    while (items->Next(1, &item, nullptr) == S_OK) {
      names.push_back(Name(folder, item, SHGDN_INFOLDER | SHGDN_FORPARSING));
      malloc_->Free(item);
    }
    return names;
  }
  static void Write(const char16_t* path, const std::string& text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test runs on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    // The file was opened with no sharing, so it has to be closed before anything else can open
    // it.
    CloseHandle(h);
  }

  ComPtr<IShellFolder> desktop_;
  ComPtr<IMalloc> malloc_;
};

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(ShellNamespaceTest, TheDesktopHoldsTheVirtualFoldersAndItsOwnFiles) {
  std::u16string desktop_dir = platform::SpecialFolderPath(platform::SpecialFolder::Desktop);
  Write((desktop_dir + u"\\note.txt").c_str(), "n");
  std::vector<std::u16string> names = List(desktop_.Get());
  // Three virtual folders plus note.txt make four. The check is fatal because the next lines index
  // the vector.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}");
  EXPECT_EQ(names[1], u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  EXPECT_EQ(names[2], u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}");
  EXPECT_TRUE(Contains(names, u"note.txt"));
  // Folders only: the file goes.
  EXPECT_FALSE(Contains(List(desktop_.Get(), SHCONTF_FOLDERS), u"note.txt"));

  // The desktop's own names and path are its folder's.
  ITEMIDLIST empty{};
  // A zeroed ITEMIDLIST has a size field of 0, which is the terminator, so it is a complete empty
  // list and needs no allocation.
  EXPECT_EQ(Name(desktop_.Get(), &empty, SHGDN_FORPARSING), desktop_dir);
  EXPECT_EQ(Name(desktop_.Get(), &empty, SHGDN_NORMAL), u"Desktop");
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListW(&empty, path));
  EXPECT_EQ(std::u16string(path), desktop_dir);

  // The virtual folders by their class names, with their display names.
  struct Case {
    const char16_t* parse;
    const char16_t* display;
    bool file_system;
  } cases[] = {
      {u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", u"Computer", false},
      {u"::{208D2C60-3AEA-1069-A2D7-08002B30309D}", u"Network", false},
      {u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", u"Network", false},
      {u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}", u"Documents", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.parse));
    LPITEMIDLIST list = Parse(desktop_.Get(), c.parse);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Name(desktop_.Get(), list, SHGDN_INFOLDER), c.display);
    // The mask works both ways: it carries the bits asked about in and the bits that hold out. It
    // is therefore set afresh for each case.
    ULONG attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR;
    LPCITEMIDLIST one = list;
    ASSERT_EQ(desktop_->GetAttributesOf(1, &one, &attributes), S_OK);
    EXPECT_EQ(attributes, SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | (c.file_system ? SFGAO_FILESYSTEM : 0));
    EXPECT_EQ(SHGetPathFromIDListW(list, path) != FALSE, c.file_system);
    malloc_->Free(list);
  }
  LPITEMIDLIST documents = Parse(desktop_.Get(), u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}");
  ASSERT_TRUE(SHGetPathFromIDListW(documents, path));
  EXPECT_EQ(std::u16string(path), platform::SpecialFolderPath(platform::SpecialFolder::Documents));
  malloc_->Free(documents);
}

TEST_F(ShellNamespaceTest, TheComputerListsItsDrivesAndFoldersTheirEntries) {
  ComPtr<IShellFolder> computer = Bind(u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  ASSERT_TRUE(computer);
  std::vector<std::u16string> drives = List(computer.Get());
  EXPECT_TRUE(Contains(drives, u"C:\\"));
  EXPECT_TRUE(Contains(drives, u"Z:\\"));
  LPITEMIDLIST c = Parse(computer.Get(), u"C:\\");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Name(computer.Get(), c, SHGDN_INFOLDER), u"Local Disk (C:)");
  EXPECT_EQ(Name(computer.Get(), c, SHGDN_FORPARSING), u"C:\\");
  malloc_->Free(c);

  ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\Sub", nullptr));
  Write(u"C:\\w\\data.bin", "twelve bytes");
  Write(u"C:\\w\\secret.txt", "s");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\w\\secret.txt", FILE_ATTRIBUTE_HIDDEN));
  // Bound in the wrong case on purpose: the parsing name checked further down must still read
  // C:\w\data.bin.
  ComPtr<IShellFolder> w = Bind(u"c:\\W");
  ASSERT_TRUE(w);
  std::vector<std::u16string> shown = List(w.Get());
  // The test relies on no enumeration order. Sorting goes by UTF-16 code unit, so "Sub" (S is
  // 0x53) comes before "data.bin" (d is 0x64).
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Sub", u"data.bin"}));
  std::vector<std::u16string> all = List(w.Get(), SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::u16string>{u"Sub", u"data.bin", u"secret.txt"}));

  // Names parsed in any case come back as stored, with their attributes.
  LPITEMIDLIST data = Parse(w.Get(), u"DATA.BIN");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Name(w.Get(), data, SHGDN_FORPARSING), u"C:\\w\\data.bin");
  LPITEMIDLIST sub = Parse(w.Get(), u"sub");
  ULONG attributes = 0x78090000;
  LPCITEMIDLIST both[] = {sub};
  ASSERT_EQ(w->GetAttributesOf(1, both, &attributes), S_OK);
  EXPECT_EQ(attributes, SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_BROWSABLE);
  LPITEMIDLIST hidden = Parse(w.Get(), u"secret.txt");
  attributes = 0x78090000;
  both[0] = hidden;
  ASSERT_EQ(w->GetAttributesOf(1, both, &attributes), S_OK);
  EXPECT_EQ(attributes, SFGAO_FILESYSTEM | SFGAO_HIDDEN);
  // The result sits in the low 16 bits, and the cast to short restores its sign: 0xFFFF would read
  // as -1. By name alone "data.bin" would sort before "Sub" without regard to case, so the 1 shows
  // that being a folder outweighs the name.
  EXPECT_EQ(static_cast<short>(w->CompareIDs(0, data, sub) & 0xFFFF), 1);  // folders first
  EXPECT_EQ(static_cast<short>(w->CompareIDs(0, sub, sub) & 0xFFFF), 0);

  // Details: the find data and the size.
  ComPtr<IShellFolder2> details;
  ASSERT_EQ(w->QueryInterface(IID_IShellFolder2, details.PutVoid()), S_OK);
  VARIANT v;
  SHCOLUMNID find_data{PSGUID_SHELLDETAILS, PID_FINDDATA};
  ASSERT_EQ(details->GetDetailsEx(data, &find_data, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
  LONG upper = 0;
  SafeArrayGetUBound(v.parray, 1, &upper);
  // The bound is the last index, so 592 bytes give 591.
  ASSERT_EQ(upper, 591);
  BYTE* bytes = nullptr;
  SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&bytes));
  // By hand: attributes at 0, the low size at 32, the name from 44.
  EXPECT_EQ(bytes[0], GetFileAttributesW(u"C:\\w\\data.bin"));
  // The file's text, "twelve bytes", is 12 characters long, so the size fits in the lowest byte.
  // The name is UTF-16, which puts its second letter at 46 rather than 45.
  EXPECT_EQ(bytes[32], 12);
  EXPECT_EQ(bytes[44], 'd');
  EXPECT_EQ(bytes[46], 'a');
  // An array still locked by SafeArrayAccessData can't be destroyed, so this must come before
  // VariantClear. That in turn frees the array before the variant is used again.
  SafeArrayUnaccessData(v.parray);
  VariantClear(&v);
  SHCOLUMNID size{FMTID_Storage, PID_STG_SIZE};
  ASSERT_EQ(details->GetDetailsEx(data, &size, &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI8);
  EXPECT_EQ(v.ullVal, 12u);
  EXPECT_EQ(details->GetDetailsEx(sub, &size, &v), E_FAIL);

  // Validation finds an entry gone since it was parsed.
  ASSERT_TRUE(DeleteFileW(u"C:\\w\\data.bin"));
  // The item was parsed while the file existed, and its list outlives the deletion. SFGAO_VALIDATE
  // in the mask is what asks the folder to check that the entry is still there.
  both[0] = data;
  attributes = SFGAO_VALIDATE | SFGAO_FILESYSTEM;
  EXPECT_EQ(w->GetAttributesOf(1, both, &attributes), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  for (LPITEMIDLIST l : {data, sub, hidden}) malloc_->Free(l);
}

TEST_F(ShellNamespaceTest, ListsFollowTheDocumentedItemLayout) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\ab", nullptr));
  LPITEMIDLIST list = Parse(desktop_.Get(), u"C:\\ab");
  ASSERT_NE(list, nullptr);
  // The computer (size 19, type 0x1F, its class in GUID byte order), the
  // drive (size 7, 0x2F, "C:\" and a zero), the folder (0x31, its name in
  // UTF-16 with a zero), the terminator.
  const std::vector<BYTE> expected = {19,   0,    0x1F, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2,
                                      0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D, 7,    0,    0x2F, 'C',  ':',
                                      '\\', 0,    9,    0,    0x31, 'a',  0,    'b',  0,    0,    0,    0,    0};
  // The total is 19 + 7 + 9 + 2 = 37 bytes. The folder's 9 are the size field (2), the type (1),
  // two UTF-16 letters (4) and their zero (2). The size is checked first because the next line
  // reads that many bytes from the list.
  ASSERT_EQ(platform::shell::ListSize(list), expected.size());
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(list), reinterpret_cast<BYTE*>(list) + expected.size()),
            expected);
  // shell32's ILIsEqual, found by its number, ignores the case of names.
  using Equal = BOOL(WINAPI*)(LPCITEMIDLIST, LPCITEMIDLIST);
  // GetProcAddress takes a number in place of a name when the pointer value fits in 16 bits, hence
  // the cast of 21.
  auto equal = platform::ExportAs<Equal>(GetProcAddress(GetModuleHandleA("shell32"), reinterpret_cast<LPCSTR>(21)));
  ASSERT_NE(equal, nullptr);
  LPITEMIDLIST upper = Parse(desktop_.Get(), u"C:\\AB");
  EXPECT_TRUE(equal(list, upper));
  LPITEMIDLIST drive = Parse(desktop_.Get(), u"C:\\");
  // The drive's list holds the same first two items as the folder's, so this shows that a shared
  // beginning is not enough to be equal.
  EXPECT_FALSE(equal(list, drive));
  for (LPITEMIDLIST l : {list, upper, drive}) malloc_->Free(l);
}

TEST_F(ShellNamespaceTest, TheNetworkListsServersAndSharesOnceConnected) {
  // Servers and shares are plain directories here: FILER is the server, public and private its
  // shares, and docs an ordinary folder inside a share.
  std::filesystem::create_directories(root() + "/unc/FILER/public/docs");
  std::filesystem::create_directories(root() + "/unc/FILER/private");
  ComPtr<IShellFolder> network = Bind(u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}");
  ASSERT_TRUE(network);
  EXPECT_EQ(List(network.Get()), (std::vector<std::u16string>{u"\\\\FILER"}));
  ComPtr<IShellFolder> server = Bind(u"\\\\filer");
  ASSERT_TRUE(server);
  std::vector<std::u16string> shares = List(server.Get());
  std::sort(shares.begin(), shares.end());
  EXPECT_EQ(shares, (std::vector<std::u16string>{u"private", u"public"}));
  LPITEMIDLIST pub = Parse(server.Get(), u"public");
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(Name(server.Get(), pub, SHGDN_FORPARSING), u"\\\\FILER\\public");
  WCHAR path[MAX_PATH];
  // Parsed again from the desktop because SHGetPathFromIDListW takes an absolute list, while pub
  // is relative to the server.
  LPITEMIDLIST full = Parse(desktop_.Get(), u"\\\\FILER\\public");
  ASSERT_TRUE(SHGetPathFromIDListW(full, path));
  EXPECT_EQ(std::u16string(path), u"\\\\FILER\\public");
  LPITEMIDLIST server_list = Parse(desktop_.Get(), u"\\\\FILER");
  EXPECT_FALSE(SHGetPathFromIDListW(server_list, path));
  for (LPITEMIDLIST l : {pub, full, server_list}) malloc_->Free(l);

  // A share that wants credentials is listed once someone connected.
  platform::ScriptNetworkShareForTesting(u"\\\\FILER\\private", platform::NetworkShareScript::Credentials(u"ann", u"pw"));
  ComPtr<IShellFolder> locked = Bind(u"\\\\FILER\\private");
  // Binding works without credentials; it is the enumeration that is refused. The same folder
  // object lists its items after the connection, with no need to bind again.
  ASSERT_TRUE(locked);
  ComPtr<IEnumIDList> items;
  EXPECT_EQ(locked->EnumObjects(nullptr, SHCONTF_FOLDERS, items.Put()), E_ACCESSDENIED);
  NETRESOURCEW r{};
  r.dwType = RESOURCETYPE_DISK;
  r.lpRemoteName = const_cast<LPWSTR>(u"\\\\FILER\\private");
  // This call takes the password before the user name, the reverse of the script's Credentials
  // above.
  ASSERT_EQ(WNetAddConnection3W(nullptr, &r, u"pw", u"ann", 0), 0u);
  EXPECT_EQ(locked->EnumObjects(nullptr, SHCONTF_FOLDERS, items.Put()), S_OK);
  EXPECT_EQ(List(Bind(u"\\\\FILER\\public").Get()), (std::vector<std::u16string>{u"docs"}));
}

TEST_F(ShellNamespaceTest, NamesThatNameNothingFail) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
  // The code tells how far the name got: a missing last part is "file not found", a missing folder
  // on the way or an absent drive is "path not found", and an unknown server is a bad network
  // path.
  struct Case {
    const char16_t* name;
    HRESULT expected;
  } cases[] = {
      {u"C:\\w\\missing.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {u"C:\\nowhere\\x", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {u"Q:\\", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {u"\\\\NOSUCH\\share", HRESULT_FROM_WIN32(ERROR_BAD_NETPATH)},
      {u"", E_INVALIDARG},
      // A class that no object answers.
      {u"::{11111111-2222-3333-4444-555555555555}", REGDB_E_CLASSNOTREG},
  };
  // The unregistered class is looked for through COM, so the thread is initialised first. The loop
  // uses only non-fatal checks, so CoUninitialize is reached even when a case fails.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    HRESULT hr = S_OK;
    EXPECT_EQ(Parse(desktop_.Get(), c.name, &hr), nullptr);
    EXPECT_EQ(hr, c.expected);
  }
  CoUninitialize();
  // A file is no folder to bind.
  Write(u"C:\\w\\f.txt", "x");
  LPITEMIDLIST file = Parse(desktop_.Get(), u"C:\\w\\f.txt");
  ComPtr<IShellFolder> none;
  // Parsing a file succeeds, since it is a valid item; only binding to it as a folder is refused.
  EXPECT_EQ(desktop_->BindToObject(file, nullptr, IID_IShellFolder, none.PutVoid()), HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  malloc_->Free(file);
  // The fault is chosen by the method's name, and its Win32 code comes back wrapped as an HRESULT.
  platform::InjectFaultForTesting("IShellFolder::EnumObjects", ERROR_NOT_READY);
  ComPtr<IEnumIDList> items;
  EXPECT_EQ(desktop_->EnumObjects(nullptr, SHCONTF_FOLDERS, items.Put()), HRESULT_FROM_WIN32(ERROR_NOT_READY));
}

TEST_F(ShellNamespaceTest, ShfolderCarriesTheFolderFunction) {
  // Older systems take it from shfolder.
  HMODULE shfolder = LoadLibraryA("shfolder");
  ASSERT_NE(shfolder, nullptr);
  // Checks only that the name is exported; the function is not called.
  EXPECT_NE(GetProcAddress(shfolder, "SHGetFolderPathW"), nullptr);
}

}  // namespace
