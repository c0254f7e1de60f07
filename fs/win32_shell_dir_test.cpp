// Tests of shell namespace directories: listing, opening by name and identifier, details, and shell folders that fail.
#include "fs/win32_shell_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/file_identifier.h"
#include "fs/file_time.h"
#include "fs/fs_test_support.h"
#include "fs/id_list.h"
#include "fs/win32_dir.h"
#include "fs/winnt_dir.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace {

// Tests shell directories against the shell and file system set up by the fixture, and against
// hand-written COM folders that fail, throw or answer in a chosen form. The fixture opens the
// desktop first, and the tests reach the computer, the network, shares and plain folders from
// there. The hand-written folders stand on the stack and count their references, so a test can see
// after the directory is gone whether each reference was given back. Results are read from the
// returned object or, when that is null, from the error kept by the directory that was asked.
struct Entry {
  std::u16string name, display;
  std::uint32_t kind;
};

// The iterator stands on its first entry as soon as it is made, so an entry is read before `next`
// is called. The end of the listing shows as a pending error, and so does a failed read, which
// means a listing cut short looks like a complete one here. A null iterator gives an empty vector,
// so callers must check sizes or names.
std::vector<Entry> ListOf(i_dir* dir) {
  std::vector<Entry> out;
  std::unique_ptr<i_dir::iterator> it(dir->iterate());
  if (!it) return out;
  for (; !it->error_pending(); it->next()) out.push_back({it->name(), it->display_name(), it->kind()});
  return out;
}

// The result points into `entries`, so the vector has to outlive it and stay unchanged. With
// duplicate names the first entry wins.
const Entry* Named(const std::vector<Entry>& entries, const std::u16string& name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Copies the path, so the text outlives the directory. A null directory gives "<null>" while a
// virtual folder gives an empty text, which keeps a failed open apart from a folder without a path
// and lets a check on a null directory fail without crashing.
std::u16string PathOf(i_dir* dir) { return dir == nullptr || dir->path() == nullptr ? u"<null>" : dir->path(); }

class ShellDirTest : public fs_testing::FsTest {
 protected:
  // The base fixture goes first because creating the desktop needs the environment it prepares. A
  // fatal failure here makes the framework skip the test body, so tests use `desktop_` without
  // checking it.
  void SetUp() override {
    FsTest::SetUp();
    desktop_.reset(create_shell_root_dir());
    ASSERT_NE(desktop_, nullptr);
  }
  // Undoes SetUp in reverse: the desktop is released while the base fixture's environment still
  // stands. Faults are cleared first, so that one left over from a failed test does not act on the
  // release.
  void TearDown() override {
    platform::ClearFaultsForTesting();
    desktop_.reset();
    FsTest::TearDown();
  }
  // The function returns void because the fatal assertion inside it requires that. The folder must
  // exist already; an existing file is replaced. Sharing is 0, so nobody else can open the file
  // until the handle is closed.
  static void Write(const char16_t* path, const std::string& text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(h);
  }
  std::unique_ptr<i_dir> desktop_;
};

TEST_F(ShellDirTest, TheDesktopTheComputerAndItsDrivesAreListedAsDirectories) {
  // Entries of the desktop are looked up by parsing name, which for virtual folders is "::" and a
  // class identifier; the display name is the readable one.
  std::vector<Entry> top = ListOf(desktop_.get());
  const Entry* computer = Named(top, u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  const Entry* network = Named(top, u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}");
  const Entry* documents = Named(top, u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}");
  ASSERT_TRUE(computer && network && documents);
  EXPECT_EQ(computer->kind, entry_kind::kComputer);
  EXPECT_EQ(computer->display, u"Computer");
  EXPECT_EQ(network->kind, entry_kind::kNetwork);
  EXPECT_EQ(documents->kind, entry_kind::kDocuments);
  // The desktop is the root of the namespace and still has a file-system path, that of the user's
  // desktop folder, with the final separator that paths of directories carry.
  EXPECT_EQ(PathOf(desktop_.get()), platform::SpecialFolderPath(platform::SpecialFolder::Desktop) + u"\\");

  // The computer is virtual: no path, kind 137, no twin; its drives report
  // the kinds of their drive types.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\disc", nullptr));
  // The three drives share one host folder, since the listing below looks at their letters and
  // types and not at their content. They are added before the computer is opened and listed.
  platform::AddDriveForTesting(u'D', platform::DriveKind::CdRom, platform::MapPath(u"C:\\disc").host);
  platform::AddDriveForTesting(u'A', platform::DriveKind::Removable, platform::MapPath(u"C:\\disc").host);
  platform::AddDriveForTesting(u'E', platform::DriveKind::Removable, platform::MapPath(u"C:\\disc").host);
  std::unique_ptr<i_dir> pc(desktop_->open_special(entry_kind::kComputer));
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(PathOf(pc.get()), u"");
  EXPECT_EQ(pc->kind(), entry_kind::kOtherDrive);
  EXPECT_EQ(pc->clone(), nullptr);
  std::vector<Entry> drives = ListOf(pc.get());
  // A and E are both added as removable, yet A is expected as a floppy drive and E as a removable
  // one, so the drive type alone does not settle the kind. C is not added by this test; it belongs
  // to the environment of the fixture.
  struct Case {
    const char16_t* name;
    std::uint32_t kind;
    const char16_t* display;
  } cases[] = {
      {u"A:\\", entry_kind::kFloppyDrive, u"Removable Disk (A:)"},
      {u"C:\\", entry_kind::kFixedDrive, u"Local Disk (C:)"},
      {u"D:\\", entry_kind::kCdRomDrive, u"CD Drive (D:)"},
      {u"E:\\", entry_kind::kRemovableDrive, u"Removable Disk (E:)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    const Entry* drive = Named(drives, c.name);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->kind, c.kind);
    EXPECT_EQ(drive->display, c.display);
  }

  // A drive opens by its name and lists its entries with their details.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\sub", nullptr));
  // Gives `sub` a folder of its own, which the subfolder hint of 2 further down depends on.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\sub\\deeper", nullptr));
  Write(u"C:\\w\\data.bin", "twelve bytes");
  // The drive is opened by the same name that the listing gave for it, "C:\", so a listed name can
  // be handed back to `open_dir`.
  std::unique_ptr<i_dir> c(pc->open_dir(u"C:\\"));
  ASSERT_NE(c, nullptr) << platform::ToUtf8(fs_testing::TextOf(pc->error()));
  EXPECT_EQ(PathOf(c.get()), u"C:\\");
  EXPECT_EQ(c->kind(), entry_kind::kFixedDrive);
  std::unique_ptr<i_dir> w(c->open_dir(u"w"));
  ASSERT_NE(w, nullptr) << platform::ToUtf8(fs_testing::TextOf(c->error()));
  EXPECT_EQ(PathOf(w.get()), u"C:\\w\\");
  std::unique_ptr<i_dir::iterator> it(w->find(u"data.bin"));
  ASSERT_NE(it, nullptr);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The times differ from run to run, so the expected details are asked from Win32 for the same
  // file and converted to milliseconds like the iterator's.
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\w\\data.bin", GetFileExInfoStandard, &data));
  EXPECT_EQ(std::u16string(it->name()), u"data.bin");
  EXPECT_EQ(it->size(), 12u);
  EXPECT_EQ(it->attributes(), data.dwFileAttributes);
  EXPECT_EQ(it->modification_time(), FileTimeToMilliseconds(data.ftLastWriteTime));
  EXPECT_EQ(it->creation_time(), FileTimeToMilliseconds(data.ftCreationTime));
  EXPECT_EQ(it->kind(), entry_kind::kRegularFile);
  // The hint is 0 for a file and 2 for `sub`, which holds `deeper`.
  EXPECT_EQ(it->subfolder_hint(), 0u);
  std::vector<Entry> inside = ListOf(w.get());
  // The listing does not descend: `sub` and `data.bin` are counted, `deeper` is not.
  ASSERT_EQ(inside.size(), 2u);
  const Entry* sub = Named(inside, u"sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->kind, entry_kind::kDirectory);
  std::unique_ptr<i_dir::iterator> sub_entry(w->find(u"sub"));
  EXPECT_EQ(sub_entry->subfolder_hint(), 2u);
  EXPECT_EQ(sub_entry->size(), 0u);

  // By identifier and by iterator, and back up.
  std::unique_ptr<file_identifier> id(sub_entry->identifier());
  std::unique_ptr<i_dir> by_id(w->open_dir_by_id(id.get()));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(PathOf(by_id.get()), u"C:\\w\\sub\\");
  std::unique_ptr<i_dir> at(w->open_dir_at(sub_entry.get()));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(PathOf(at.get()), u"C:\\w\\sub\\");
  // A full path is parsed from the root of the namespace even though `w` is asked. The open of
  // "C:\disc" below proves it, since that folder does not lie under `w`.
  std::unique_ptr<i_dir> deeper(w->open_dir(u"C:\\w\\sub\\deeper"));
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(PathOf(deeper.get()), u"C:\\w\\sub\\deeper\\");
  std::unique_ptr<i_dir> up(deeper->open_dir(u".."));
  EXPECT_EQ(PathOf(up.get()), u"C:\\w\\sub\\");
  std::unique_ptr<i_dir> elsewhere(w->open_dir(u"C:\\disc"));
  EXPECT_EQ(PathOf(elsewhere.get()), u"C:\\disc\\");
  std::unique_ptr<i_dir> pc_up(pc->open_dir(u".."));
  ASSERT_NE(pc_up, nullptr);
  EXPECT_EQ(PathOf(pc_up.get()), PathOf(desktop_.get()));
  // The desktop has no parent and answers ".." with itself. Its absolute list has no items, so the
  // list starts directly with the zero size that ends it.
  std::unique_ptr<i_dir> still(desktop_->open_dir(u".."));
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(static_cast<const std::uint8_t*>(still->id_list(nullptr, false))[0], 0);

  // The twin is the NT directory of the path.
  std::unique_ptr<i_dir> twin(w->clone());
  ASSERT_NE(twin, nullptr);
  EXPECT_NE(dynamic_cast<winnt_dir*>(twin.get()), nullptr);
  // The result is 1 when the directory asked contains the other, 2 when it lies below the other,
  // and 0 when both are the same folder. C: against C:\w gives 1 and the reverse gives 2.
  EXPECT_EQ(c->compare_dir(w.get()), 1);
  EXPECT_EQ(w->compare_dir(c.get()), 2);
  EXPECT_EQ(w->compare_dir(at.get()), 1);
  EXPECT_EQ(at->compare_dir(w.get()), 2);
  EXPECT_EQ(by_id->compare_dir(at.get()), 0);
  std::unique_ptr<i_dir::iterator> self(w->self_entry());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(std::u16string(self->name()), u"w");
  std::unique_ptr<file_identifier> data_id(it->identifier());
  EXPECT_LT(w->compare_names(id.get(), data_id.get()), 0);  // folders first
  EXPECT_EQ(w->compare_names(id.get(), id.get()), 0);

  // A name that names nothing fails with the parse named in the error.
  EXPECT_EQ(w->find(u"missing.txt"), nullptr);
  EXPECT_EQ(w->error().GetCode(), file_error::kFileNotFound);
  EXPECT_STREQ(fs_testing::FunctionOf(w->error()), "ParseDisplayName");
  EXPECT_EQ(w->open_dir(u"missing"), nullptr);
  EXPECT_NE(w->error().GetCode(), 0u);
  // The file exists at this point, so the refusal comes from the shell directory opening no files
  // and not from a missing name.
  EXPECT_EQ(w->open_file(u"data.bin", false), nullptr);
  EXPECT_EQ(w->error().GetCode(), file_error::kNotSupported);
  // An identifier of an entry gone since is refused by validation.
  ASSERT_TRUE(DeleteFileW(u"C:\\w\\data.bin"));
  // `data_id` was taken while the file was there and its bytes are still well formed. Only asking
  // the shell about the item again can reveal that the file has gone.
  EXPECT_EQ(w->iterate_from(data_id.get()), nullptr);
  EXPECT_EQ(w->error().GetCode(), file_error::kFileNotFound);
}

TEST_F(ShellDirTest, SharesAndSpecialFoldersAreDirectoriesToo) {
  // The server and its share are made as plain host folders below "unc", in the order server,
  // share, folder.
  std::filesystem::create_directories(platform::SystemRoot() + "/unc/FILER/public/docs");
  std::unique_ptr<i_dir> network(desktop_->open_special(entry_kind::kNetwork));
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(PathOf(network.get()), u"");
  std::unique_ptr<i_dir::iterator> server(network->iterate());
  ASSERT_NE(server, nullptr);
  ASSERT_FALSE(server->error_pending());
  // A server's parsing name carries the leading backslashes, while the share below it is found by
  // its bare name.
  EXPECT_EQ(std::u16string(server->name()), u"\\\\FILER");
  EXPECT_EQ(server->kind(), entry_kind::kServer);
  std::unique_ptr<i_dir> filer(network->open_dir_at(server.get()));
  ASSERT_NE(filer, nullptr);
  EXPECT_EQ(PathOf(filer.get()), u"\\\\FILER\\");
  std::unique_ptr<i_dir::iterator> share(filer->find(u"public"));
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->kind(), entry_kind::kNetworkShare);
  std::unique_ptr<i_dir> pub(filer->open_dir_at(share.get()));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(PathOf(pub.get()), u"\\\\FILER\\public\\");
  std::vector<Entry> entries = ListOf(pub.get());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"docs");
  // Opened by its full name from the desktop as well.
  std::unique_ptr<i_dir> docs(desktop_->open_dir(u"\\\\FILER\\public\\docs"));
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(PathOf(docs.get()), u"\\\\FILER\\public\\docs\\");
  // The answer comes back in the request structure itself, so `path.path` is read after `control`
  // returns.
  gsyp_request path{request::kGSYP};
  docs->control(&path);
  EXPECT_EQ(std::u16string(path.path), u"\\\\FILER\\public\\docs\\");

  // Several kinds may lead to one folder: 143 and 156 both end at ProgramData.
  struct Case {
    std::uint32_t kind;
    platform::SpecialFolder folder;
  } cases[] = {
      {143, platform::SpecialFolder::ProgramData}, {144, platform::SpecialFolder::AppData},
      {145, platform::SpecialFolder::LocalAppData}, {148, platform::SpecialFolder::Desktop},
      {156, platform::SpecialFolder::ProgramData}, {entry_kind::kDocuments, platform::SpecialFolder::Documents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::unique_ptr<i_dir> special(desktop_->open_special(c.kind));
    ASSERT_NE(special, nullptr) << platform::ToUtf8(fs_testing::TextOf(desktop_->error()));
    EXPECT_EQ(PathOf(special.get()), platform::SpecialFolderPath(c.folder) + u"\\");
  }
  EXPECT_EQ(desktop_->open_special(entry_kind::kTemporary), nullptr);
  EXPECT_EQ(desktop_->error().GetCode(), file_error::kNotSupported);
  // Without the shell's answer, the common folder below the profiles: a
  // profile path without a separator is refused, and this machine's
  // shfolder carries no localized folder name.
  struct Fallback {
    const char16_t* profile;
    const char* function;
  } fallbacks[] = {{nullptr, nullptr}, {u"C:\\Users\\someone", "LoadStringW"}};
  for (const Fallback& f : fallbacks) {
    SCOPED_TRACE(f.function == nullptr ? "no profile" : f.function);
    SetEnvironmentVariableW(u"USERPROFILE", f.profile);
    // Makes the shell's own answer fail, since the fallback is not reached while SHGetFolderPathW
    // succeeds. It is injected again in each round.
    platform::InjectFaultForTesting("SHGetFolderPathW", ERROR_NOT_READY);
    EXPECT_EQ(desktop_->open_special(144), nullptr);
    // A null value removes the variable, so the profile of this round does not leak into the opens
    // that follow.
    SetEnvironmentVariableW(u"USERPROFILE", nullptr);
    EXPECT_EQ(desktop_->error().GetCode(), file_error::kOpen);
    if (f.function == nullptr) {
      EXPECT_EQ(fs_testing::FunctionOf(desktop_->error()), nullptr);
    } else {
      EXPECT_STREQ(fs_testing::FunctionOf(desktop_->error()), f.function);
    }
  }

  // The Win32 directories reach their special folders through the shell.
  std::unique_ptr<win32_dir> root(create_root_dir());
  std::unique_ptr<i_dir> app_data(root->open_special(144));
  ASSERT_NE(app_data, nullptr);
  EXPECT_EQ(PathOf(app_data.get()), platform::SpecialFolderPath(platform::SpecialFolder::AppData) + u"\\");
}

TEST_F(ShellDirTest, IdentifiersAndListsRoundTrip) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\sub", nullptr));
  std::unique_ptr<i_dir> w(desktop_->open_dir(u"C:\\w"));
  ASSERT_NE(w, nullptr);
  std::unique_ptr<i_dir::iterator> sub(w->find(u"sub"));
  std::unique_ptr<file_identifier> id(sub->identifier());
  // The absolute list of the entry: the directory's, then the entry's.
  const auto* absolute = static_cast<const std::uint8_t*>(w->id_list(id.get(), false));
  ASSERT_NE(absolute, nullptr);
  // The list comes back as a bare pointer that the test does not own, so its bytes are copied
  // before the directory is used again. The size counts the two zero bytes that end the list.
  std::vector<std::uint8_t> whole(absolute, absolute + id_list_size(absolute));
  // Compares pointers, not contents: the relative list of an identifier is the identifier's own
  // memory and must not be freed or kept beyond it.
  EXPECT_EQ(w->id_list(id.get(), true), static_cast<const the_identifier*>(id.get())->bytes());
  EXPECT_EQ(w->id_list(nullptr, true), nullptr);
  dir_pair pair;
  w->open_id_list(&pair, whole.data());
  // Both members of the pair are handed over to the caller, the parent directory and the
  // identifier of the last item, so each gets an owner at once.
  std::unique_ptr<i_dir> parent(pair.dir);
  std::unique_ptr<file_identifier> last(pair.id);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(PathOf(parent.get()), u"C:\\w\\");
  std::unique_ptr<i_dir> again(parent->open_dir_by_id(last.get()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(PathOf(again.get()), u"C:\\w\\sub\\");
  // make_identifier builds after the folder's list, or after the last one.
  auto* shell = dynamic_cast<win32_shell_dir*>(desktop_.get());
  ASSERT_NE(shell, nullptr);
  std::unique_ptr<i_dir> c(desktop_->open_dir(u"C:\\"));
  auto* drive = dynamic_cast<win32_shell_dir*>(c.get());
  std::vector<std::uint8_t> drive_list = drive->list();
  // The desktop's own list is empty, so the drive's list placed after it must equal the drive's
  // list byte for byte. This also fills the scratch list that the call with `true` below
  // continues; no other call that builds in this desktop's scratch list may come between them.
  std::unique_ptr<file_identifier> made(shell->make_identifier(drive_list.data(), false));
  const auto* made_bytes = static_cast<const std::uint8_t*>(static_cast<const the_identifier*>(made.get())->bytes());
  EXPECT_EQ(std::vector<std::uint8_t>(made_bytes, made_bytes + id_list_size(made_bytes)), drive_list);
  // Cuts the drive off the front. If the drive's list had 30 bytes, its items would take 28 and
  // the item of `w` would start at offset 28 of `whole`. What remains is `w`, then `sub`, then the
  // terminator.
  std::vector<std::uint8_t> w_item(whole.begin() + static_cast<std::ptrdiff_t>(drive_list.size() - 2), whole.end());
  const std::uint8_t* w_last = static_cast<const std::uint8_t*>(id_list_last(w_item.data()));
  // Keeps the bytes before the last item, `sub`, which leaves `w` alone. The terminator is lost
  // with that cut, so two zero bytes are added again.
  std::vector<std::uint8_t> only_w(w_item.begin(), w_item.begin() + (w_last - w_item.data()));
  only_w.push_back(0);
  only_w.push_back(0);
  // Continues the scratch list, which holds the drive, so the identifier spans two levels, C: and
  // then `w`. The desktop can open it in one step because it is relative to the desktop.
  std::unique_ptr<file_identifier> longer(shell->make_identifier(only_w.data(), true));
  std::unique_ptr<i_dir> reached(desktop_->open_dir_by_id(longer.get()));
  ASSERT_NE(reached, nullptr);
  EXPECT_EQ(PathOf(reached.get()), u"C:\\w\\");
}

// One item of seven bytes, its size field included, then the two zero bytes that end a list. The
// array is static, so identifiers and copies can be made from it at any time.
const std::uint8_t* TroubleFolderItemBytes() {
  static const std::uint8_t item[9] = {7, 0, 0x77, 'a', 'b', 'c', 0, 0, 0};
  return item;
}

// A shell folder of another party, made to fail or throw in one call.
class TroubleFolder : public IShellFolder2 {
 public:
  enum class Mode { kFine, kFail, kThrow };
  // Keyed by method name; a method without an entry behaves well. The names must match the strings
  // passed to `Act`.
  std::map<std::string, Mode> modes;
  UINT name_kind = STRRET_WSTR;

  // Called by the scripted methods before they do their work, so a failing or throwing call
  // produces no result. Methods with an output pointer mostly clear it beforehand, which leaves
  // null behind even when the exception passes through.
  HRESULT Act(const char* call) {
    auto it = modes.find(call);
    Mode mode = it == modes.end() ? Mode::kFine : it->second;
    if (mode == Mode::kThrow) throw std::runtime_error(call);
    return mode == Mode::kFail ? E_FAIL : S_OK;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    HRESULT hr = Act("QueryInterface");
    if (FAILED(hr)) return hr;
    if (iid == IID_IUnknown || iid == IID_IShellFolder || iid == IID_IShellFolder2) {
      *out = static_cast<IShellFolder2*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  // Counts without deleting, because the folder is a local variable of the test. The count can
  // therefore still be read after the last user has released it.
  ULONG Release() override { return --count; }
  HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, LPITEMIDLIST* list, ULONG*) override {
    *list = nullptr;
    HRESULT hr = Act("ParseDisplayName");
    if (FAILED(hr)) return hr;
    *list = Item();
    return S_OK;
  }
  HRESULT EnumObjects(HWND, DWORD, IEnumIDList** items) override;
  // Fails even when not scripted, so this folder has no children that can be opened.
  HRESULT BindToObject(LPCITEMIDLIST, IBindCtx*, REFIID, void** out) override {
    *out = nullptr;
    HRESULT hr = Act("BindToObject");
    return FAILED(hr) ? hr : E_NOTIMPL;
  }
  HRESULT BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT CompareIDs(LPARAM, LPCITEMIDLIST, LPCITEMIDLIST) override {
    HRESULT hr = Act("CompareIDs");
    // A success code whose low 16 bits, read as a signed short, are -1; the order of two items is
    // carried there and not in the code as a whole.
    return FAILED(hr) ? hr : 0x0000FFFF;  // the first sorts first
  }
  HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetAttributesOf(UINT, LPCITEMIDLIST*, ULONG* attributes) override {
    HRESULT hr = Act("GetAttributesOf");
    // Clears what was asked for except the file-system bit. Without the folder bit the item counts
    // as a file.
    if (SUCCEEDED(hr)) *attributes &= SFGAO_FILESYSTEM;
    return hr;
  }
  HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void**) override { return E_NOINTERFACE; }
  HRESULT GetDisplayNameOf(LPCITEMIDLIST, DWORD, STRRET* name) override {
    HRESULT hr = Act("GetDisplayNameOf");
    if (FAILED(hr)) return hr;
    name->uType = name_kind;
    if (name_kind == STRRET_CSTR) {
      std::strcpy(name->cStr, "caf\xE9.txt");  // é in code page 1252
    } else if (name_kind == STRRET_OFFSET) {
      name->uOffset = 3;  // the item's own bytes after its size and type
    } else {
      IMalloc* malloc = nullptr;
      SHGetMalloc(&malloc);
      // Taken from the shell's allocator because the receiver of the name frees it there. "item"
      // and its final zero need five of the eight characters.
      auto* text = static_cast<char16_t*>(malloc->Alloc(8 * sizeof(char16_t)));
      std::u16string value = u"item";
      std::copy(value.begin(), value.end(), text);
      text[value.size()] = 0;
      name->pOleStr = text;
    }
    return S_OK;
  }
  HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST*) override { return E_NOTIMPL; }
  HRESULT GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT EnumSearches(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT GetDefaultColumnState(UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetDetailsEx(LPCITEMIDLIST, const SHCOLUMNID*, VARIANT*) override { return E_FAIL; }
  HRESULT GetDetailsOf(LPCITEMIDLIST, UINT, void*) override { return E_NOTIMPL; }
  HRESULT MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }

  // One item of type 0x77 carrying "abc" in ANSI.
  static LPITEMIDLIST Item() {
    IMalloc* malloc = nullptr;
    SHGetMalloc(&malloc);
    // A fresh block for each call, since whoever receives the list frees it with the shell's
    // allocator.
    auto* bytes = static_cast<std::uint8_t*>(malloc->Alloc(9));
    std::memcpy(bytes, TroubleFolderItemBytes(), 9);
    return reinterpret_cast<LPITEMIDLIST>(bytes);
  }
  ULONG count = 1;
};

// An enumerator for a single owner: `AddRef` counts nothing and the first `Release` deletes the
// object. It holds no reference to the folder, which must outlive it.
class TroubleItems final : public IEnumIDList {
 public:
  explicit TroubleItems(TroubleFolder* folder) : folder_(folder) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override {
    delete this;
    return 0;
  }
  HRESULT Next(ULONG, LPITEMIDLIST* items, ULONG* fetched) override {
    HRESULT hr = folder_->Act("Next");
    if (FAILED(hr)) return hr;
    // The first two calls see 0 and 1 and hand out an item, the third sees 2 and reports the end.
    // A scripted failure returns earlier and does not advance the counter.
    if (given_++ == 2) return S_FALSE;
    items[0] = TroubleFolder::Item();
    if (fetched != nullptr) *fetched = 1;
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

 private:
  TroubleFolder* folder_;
  int given_ = 0;
};

// Defined down here because it needs the complete enumerator type.
HRESULT TroubleFolder::EnumObjects(HWND, DWORD, IEnumIDList** items) {
  *items = nullptr;
  HRESULT hr = Act("EnumObjects");
  if (FAILED(hr)) return hr;
  *items = new TroubleItems(this);
  return S_OK;
}

TEST_F(ShellDirTest, AFolderWhoseCallFailsOrThrowsGivesAFailureCode) {
  // The computer's list: a folder without a file-system path.
  std::unique_ptr<i_dir> pc(desktop_->open_special(entry_kind::kComputer));
  // Only the list is borrowed from the real computer; the directory under test combines it with
  // the scripted folder, so no file-system path can stand in for a failed call.
  const std::vector<std::uint8_t> list = dynamic_cast<win32_shell_dir*>(pc.get())->list();
  struct Case {
    const char* call;
    TroubleFolder::Mode mode;
    std::uint32_t code;
    HRESULT cause;
  } cases[] = {
      {"EnumObjects", TroubleFolder::Mode::kThrow, file_error::kOpen, kShellExceptionCode},
      {"EnumObjects", TroubleFolder::Mode::kFail, file_error::kOpen, E_FAIL},
      {"Next", TroubleFolder::Mode::kThrow, file_error::kRead, kShellExceptionCode},
      {"ParseDisplayName", TroubleFolder::Mode::kThrow, file_error::kOpen, kShellExceptionCode},
      {"BindToObject", TroubleFolder::Mode::kThrow, file_error::kOpen, kShellExceptionCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.mode == TroubleFolder::Mode::kThrow ? " throws" : " fails"));
    TroubleFolder folder;
    folder.modes[c.call] = c.mode;
    // Raises the count to 2. The directory takes over one reference and gives it back when
    // destroyed, so 1 must remain, the one the test holds.
    folder.AddRef();
    // Declared outside the block so that the error survives the directory, whose destruction has
    // to come before the count is checked.
    Common::Error error;
    {
      win32_shell_dir dir(&folder, list.data());
      // Each scripted call is reached by a different operation: parsing through `find`, binding
      // through `open_dir_by_id`, and the enumeration calls through `iterate`.
      if (std::string(c.call) == "ParseDisplayName") {
        EXPECT_EQ(dir.find(u"abc"), nullptr);
        error = dir.TakeError();
        EXPECT_STREQ(fs_testing::FunctionOf(error), "ParseDisplayName");
      } else if (std::string(c.call) == "BindToObject") {
        the_identifier id(nullptr, TroubleFolderItemBytes(), 9);
        EXPECT_EQ(dir.open_dir_by_id(&id), nullptr);
        error = dir.TakeError();
      } else {
        std::unique_ptr<i_dir::iterator> it(dir.iterate());
        // The failure may sit in either place: with an iterator returned it is the iterator's
        // error, and with null it is the directory's.
        if (it) {
          error = it->TakeError();
        } else {
          error = dir.TakeError();
        }
      }
    }
    EXPECT_EQ(error.GetCode(), c.code);
    // The error keeps the low 16 bits of the cause, so E_FAIL, 0x80004005, is compared as 0x4005.
    EXPECT_EQ(fs_testing::Win32CauseOf(error), static_cast<std::uint32_t>(c.cause) & 0xFFFF);
    EXPECT_EQ(folder.count, 1u);  // every reference the directory took is given back
  }

  // Calls that answer details carry on without them.
  TroubleFolder folder;
  folder.modes["GetDisplayNameOf"] = TroubleFolder::Mode::kThrow;
  folder.modes["GetAttributesOf"] = TroubleFolder::Mode::kThrow;
  folder.modes["CompareIDs"] = TroubleFolder::Mode::kThrow;
  folder.AddRef();
  {
    win32_shell_dir dir(&folder, list.data());
    // Parsing is not scripted to fail, so the item is found; then the name comes out empty, the
    // kind falls back to a regular file and the size to 0.
    std::unique_ptr<i_dir::iterator> it(dir.find(u"abc"));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(std::u16string(it->name()), u"");
    EXPECT_EQ(it->kind(), entry_kind::kRegularFile);
    EXPECT_EQ(it->size(), 0u);
    the_identifier a(nullptr, TroubleFolderItemBytes(), 9);
    // The failure code is not told apart from an order: its low 16 bits come back as a signed
    // short, just as a successful comparison would be read.
    EXPECT_EQ(dir.compare_names(&a, &a), static_cast<short>(kShellExceptionCode & 0xFFFF));
  }
}

TEST_F(ShellDirTest, ShellNamesComeInEachOfTheirForms) {
  std::unique_ptr<i_dir> pc(desktop_->open_special(entry_kind::kComputer));
  const std::vector<std::uint8_t> list = dynamic_cast<win32_shell_dir*>(pc.get())->list();
  struct Case {
    UINT kind;
    std::u16string expected;
  } cases[] = {{STRRET_WSTR, u"item"}, {STRRET_CSTR, u"caf\u00E9.txt"}, {STRRET_OFFSET, u"abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TroubleFolder folder;
    folder.name_kind = c.kind;
    folder.AddRef();
    // Declared after the folder and therefore destroyed before it, as the iterator is before the
    // directory, so the references are released while the folder still exists.
    win32_shell_dir dir(&folder, list.data());
    std::unique_ptr<i_dir::iterator> it(dir.iterate());
    ASSERT_NE(it, nullptr);
    ASSERT_FALSE(it->error_pending());
    EXPECT_EQ(std::u16string(it->name()), c.expected);
    EXPECT_EQ(std::u16string(it->display_name()), c.expected);
    int entries = 0;
    for (; !it->error_pending(); it->next()) ++entries;
    EXPECT_EQ(entries, 2);
    // The end code shows that the loop stopped after the last item and not on a read failure,
    // which would end it just the same.
    EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  }
}

// The hook is a plain function pointer and can capture nothing, so it reports its call through
// this variable.
bool g_connect_asked = false;
bool ConnectShare(i_dir* dir, const char16_t* text) {
  g_connect_asked = true;
  EXPECT_EQ(std::u16string(text), u"");
  NETRESOURCEW r{};
  r.dwType = RESOURCETYPE_DISK;
  std::u16string remote = dir->path();
  // The path ends with a separator, which the remote name must not have: "\\FILER\private\"
  // becomes "\\FILER\private". The text has to live until the connect call returns, because the
  // structure merely points into it.
  remote.pop_back();
  r.lpRemoteName = remote.data();
  return WNetAddConnection3W(nullptr, &r, u"pw", u"ann", 0) == 0;
}

TEST_F(ShellDirTest, AShareThatRefusesItsListingIsListedAgainOnceTheHookConnectedIt) {
  std::filesystem::create_directories(platform::SystemRoot() + "/unc/FILER/private/inside");
  platform::ScriptNetworkShareForTesting(u"\\\\FILER\\private", platform::NetworkShareScript::Credentials(u"ann", u"pw"));
  // Opening the share needs no log-on; the refusal comes with the listing.
  std::unique_ptr<i_dir> share(desktop_->open_dir(u"\\\\FILER\\private"));
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->iterate(), nullptr);
  EXPECT_EQ(share->error().GetCode(), file_error::kAccessDenied);
  SetThreadNetworkConnectHookForTesting(ConnectShare);
  std::vector<Entry> entries = ListOf(share.get());
  // Taken away before any check can end the test, so that the hook does not stay behind on the
  // thread for later tests.
  SetThreadNetworkConnectHookForTesting(nullptr);
  EXPECT_TRUE(g_connect_asked);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"inside");
  // The share's twin answers its space; the computer has none to give.
  std::uint64_t total = 0, free = 0, available = 0;
  share->free_space(&total, &free, &available);
  EXPECT_FALSE(share->error_pending());
  EXPECT_GT(total, 0u);
  std::unique_ptr<i_dir> pc(desktop_->open_special(entry_kind::kComputer));
  // The same variables are passed again while `total` is still above zero, so the 0 that follows
  // shows that a failed query clears its output.
  pc->free_space(&total, &free, &available);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(pc->error().GetCode(), file_error::kOpen);
}

TEST_F(ShellDirTest, ASharesCredentialsGoToItsTwin) {
  std::filesystem::create_directories(platform::SystemRoot() + "/unc/FILER/private");
  // The credentials are set on the server here, not on the single share.
  platform::ScriptNetworkShareForTesting(u"\\\\FILER", platform::NetworkShareScript::Credentials(u"ann", u"pw"));
  std::unique_ptr<i_dir> share(desktop_->open_dir(u"\\\\FILER\\private"));
  ASSERT_NE(share, nullptr);
  spwd_request wrong{request::kSPWD, u"ann", u"nope", nullptr};
  share->control(&wrong);
  EXPECT_EQ(share->error().GetCode(), file_error::kAccessDenied);
  spwd_request right{request::kSPWD, u"ann", u"pw", nullptr};
  // Listed again between the two requests, to show that the wrong password opened nothing and that
  // the later listing owes its success to the right one.
  EXPECT_EQ(share->iterate(), nullptr);
  share->control(&right);
  EXPECT_FALSE(share->error_pending());
  EXPECT_EQ(platform::NetworkConnectionsForTesting().size(), 1u);
  std::unique_ptr<i_dir::iterator> it(share->iterate());
  EXPECT_NE(it, nullptr);
}

// A link of another party's folder.
class Link : public IShellLinkW {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  // Names a different folder than `GetIDList` does, so the test can tell which of the two the
  // directory asked. The path has 11 characters, so a buffer of 11 is refused and one of 12 has
  // room for the final zero.
  HRESULT GetPath(LPWSTR file, int size, WIN32_FIND_DATAW*, DWORD) override {
    std::u16string target = u"C:\\w\\target";
    if (size <= static_cast<int>(target.size())) return E_FAIL;
    std::copy(target.begin(), target.end(), file);
    file[target.size()] = 0;
    return S_OK;
  }
  HRESULT GetIDList(LPITEMIDLIST* list) override {
    HRESULT hr;
    *list = platform::shell::ListOfParsingName(u"C:\\w\\other", &hr);
    return hr;
  }
  HRESULT Resolve(HWND, DWORD) override {
    resolved = true;
    return S_OK;
  }
  ULONG count = 1;
  bool resolved = false;
};

class LinkFolder : public TroubleFolder {
 public:
  // Replaces the scripted version, so `modes` has no effect on attributes here. The link bit is
  // what makes the item a shell link.
  HRESULT GetAttributesOf(UINT, LPCITEMIDLIST*, ULONG* attributes) override {
    *attributes &= SFGAO_LINK | SFGAO_FILESYSTEM;
    return S_OK;
  }
  HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID iid, UINT*, void** out) override {
    if (!(iid == IID_IShellLinkW)) return E_NOINTERFACE;
    // The pointer handed out carries a reference of its own, which the receiver must release; the
    // count of 1 checked at the end depends on it.
    link.AddRef();
    *out = static_cast<IShellLinkW*>(&link);
    return S_OK;
  }
  Link link;
};

TEST_F(ShellDirTest, ALinkResolvesToItsTargetsFolderAndName) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w", nullptr));
  // Both possible targets must exist, because the resolved identifier is opened as a directory in
  // each round.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\target", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\w\\other", nullptr));
  std::unique_ptr<i_dir> pc(desktop_->open_special(entry_kind::kComputer));
  const std::vector<std::uint8_t> list = dynamic_cast<win32_shell_dir*>(pc.get())->list();
  LinkFolder folder;
  folder.AddRef();
  {
    win32_shell_dir dir(&folder, list.data());
    std::unique_ptr<i_dir::iterator> it(dir.find(u"abc"));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->kind(), entry_kind::kShellLink);
    std::unique_ptr<file_identifier> id(it->identifier());
    struct Case {
      bool follow;
      const char16_t* name;
    } cases[] = {{true, u"target"}, {false, u"other"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.follow);
      // Its value is not used by the test; passing its address or null is what chooses between
      // following the link and reading its stored list.
      int further = 0;
      dir_pair pair;
      dir.resolve(&pair, id.get(), c.follow ? &further : nullptr);
      std::unique_ptr<i_dir> parent(pair.dir);
      std::unique_ptr<file_identifier> last(pair.id);
      ASSERT_NE(parent, nullptr) << platform::ToUtf8(fs_testing::TextOf(dir.error()));
      EXPECT_EQ(PathOf(parent.get()), u"C:\\w\\");
      std::unique_ptr<i_dir> target(parent->open_dir_by_id(last.get()));
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(PathOf(target.get()), std::u16string(u"C:\\w\\") + c.name + u"\\");
    }
    // The flag is set by `Resolve` alone, so the round that follows the link must have asked the
    // link to find its target.
    EXPECT_TRUE(folder.link.resolved);
  }
  EXPECT_EQ(folder.link.count, 1u);
  EXPECT_EQ(folder.count, 1u);
}

}  // namespace
