// Tests of the Win32 directory layer: openers, comparison, special folders, requests and iterators.
#include "fs/win32_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_time.h"
#include "fs/fs_test_dir.h"
#include "fs/fs_test_support.h"
#include "platform/base/fault.h"
#include "platform/win32/kernel/paths.h"
#include "platform/win32/modules/win32.h"

namespace {

using fs_testing::FunctionOf;
using fs_testing::test_dir;

// Exercises a directory object on real paths: opening files by name, identifier and iterator,
// comparing roots, special folders, drive and entry iterators, control requests, network
// connections and unbuffered files. Each fixture test gets `C:\data` with one five-byte file and a
// `test_dir` over it. A result is judged twice, by the returned pointer and by the error the
// directory holds, so the order of steps in a test matters: an error stays until a later call
// clears it. The caller owns what openers and iterators return, and tests drop a file midway where
// its share mode would refuse the next open.
class Win32DirTest : public fs_testing::FsTest {
 protected:
  // The root is passed without its trailing separator; the path request further down expects
  // `C:\data\` back. `CreateDirectoryW` must succeed, so a directory left behind by an earlier
  // test fails here rather than distorting later results.
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\data", nullptr));
    Write(u"C:\\data\\a.txt", "alpha");
    dir_ = std::make_unique<test_dir>(u"C:\\data");
  }
  // The directory object goes before the base fixture is torn down, and injected faults are
  // cleared first so that they cannot affect this clean-up.
  void TearDown() override {
    platform::ClearFaultsForTesting();
    dir_.reset();
    FsTest::TearDown();
  }
  // Returns void because the ASSERT macros need it; a failed one leaves this helper only, not the
  // calling test. CREATE_ALWAYS replaces earlier content.
  static void Write(const char16_t* path, const std::string& text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
  }
  // Shares everything itself, so a sharing refusal can only come from the handle that is already
  // open. That makes the result a probe of the share mode the opener under test has used.
  static bool CanOpen(const char16_t* path, DWORD access) {
    HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  std::unique_ptr<test_dir> dir_;
};

// What each opener lets others do meanwhile.
TEST_F(Win32DirTest, OpenersShareAllWhenAskedElseReadersShareReadingAndWritersNothing) {
  struct Case {
    const char* opener;
    bool share;
    bool others_read, others_write;
  } cases[] = {
      {"open_file", false, true, false},       {"open_file", true, true, true},
      {"open_file_for_write", false, false, false}, {"open_file_for_write", true, true, true},
      {"open_file_rw", false, false, false},   {"create_file_rw", false, false, false},
      {"create_file_rw", true, true, true},
  };
  // The file closes at the end of each round. Without that, an unshared writer from one case would
  // make the next case fail to open.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opener) + (c.share ? " shared" : ""));
    std::string op = c.opener;
    // The openers return either `rio_file` or `ro_file`; their common base is enough here because
    // only the lifetime of the handle matters.
    std::unique_ptr<file_object> file;
    if (op == "open_file") file.reset(dir_->open_file(u"a.txt", c.share));
    if (op == "open_file_for_write") file.reset(dir_->open_file_for_write(u"a.txt", c.share));
    if (op == "open_file_rw") file.reset(dir_->open_file_rw(u"a.txt", c.share));
    if (op == "create_file_rw") file.reset(dir_->create_file_rw(u"a.txt", c.share, nullptr));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(dir_->error_pending());
    EXPECT_EQ(CanOpen(u"C:\\data\\a.txt", GENERIC_READ), c.others_read);
    EXPECT_EQ(CanOpen(u"C:\\data\\a.txt", GENERIC_WRITE), c.others_write);
  }
}

TEST_F(Win32DirTest, OpenersByIdentifierAndIteratorUseTheirNames) {
  std::unique_ptr<i_dir::iterator> it(dir_->find(u"a.txt"));
  ASSERT_NE(it, nullptr);
  std::unique_ptr<rio_file> at(dir_->open_file_at(it.get(), false));
  ASSERT_NE(at, nullptr);
  char text[8] = {};
  at->read_exact(text, 5);
  EXPECT_STREQ(text, "alpha");
  // An unshared reader lets others read but not write, so it must be closed before the opener for
  // writing can succeed. The writer is dropped below for the same reason, since it admits nobody.
  at.reset();
  // The identifier is a separate object owned by the caller, and it names the same entry as the
  // iterator it came from.
  std::unique_ptr<file_identifier> id(it->identifier());
  std::unique_ptr<ro_file> by_id(dir_->open_file_for_write_by_id(id.get(), false));
  ASSERT_NE(by_id, nullptr);
  by_id.reset();
  std::unique_ptr<rio_file> rw(dir_->open_file_rw_at(it.get(), true));
  EXPECT_NE(rw, nullptr);
}

TEST_F(Win32DirTest, MissingIdentifiersAndIteratorsFailWithoutASystemCall) {
  std::unique_ptr<i_dir::iterator> failed(dir_->iterate());
  ASSERT_NE(failed, nullptr);
  // An iterator with a pending error has no current entry, so this stands for one that failed
  // while listing.
  failed->set_error(MakeFileError(0x7E57E44800000001, file_error::kRead));
  // The count is taken after the iterator exists and compared at the end, which proves that the
  // openers gave up before reaching `CreateFileW`.
  std::uint64_t calls = platform::FaultCallCountForTesting("CreateFileW");
  // The openers have different return types; `file_object*` is the base they all convert to, which
  // lets one loop run them.
  const std::vector<std::function<file_object*()>> openers = {
      [&] { return dir_->open_file_by_id(nullptr, false); },
      [&] { return dir_->open_file_at(nullptr, false); },
      [&] { return dir_->open_file_at(failed.get(), false); },
      [&] { return dir_->open_file_rw_by_id(nullptr, false); },
      [&] { return dir_->open_file_for_write_at(failed.get(), true); },
      [&] { return dir_->open_dir_by_id(nullptr); },
      [&] { return dir_->open_dir_at(failed.get()); },
  };
  for (std::size_t i = 0; i < openers.size(); ++i) {
    SCOPED_TRACE(i);
    // Without this, the error of the previous opener could satisfy the check for the current one.
    dir_->clear_error();
    EXPECT_EQ(openers[i](), nullptr);
    EXPECT_EQ(dir_->error().GetCode(), file_error::kOpen);
  }
  EXPECT_EQ(platform::FaultCallCountForTesting("CreateFileW"), calls);
}

TEST_F(Win32DirTest, AFailedOpenReportsOnTheDirectoryAndALaterSuccessClearsIt) {
  EXPECT_EQ(dir_->open_file(u"missing.txt", false), nullptr);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kFileNotFound);
  {
    // The holder shares nothing, so even an open that is itself willing to share is refused.
    HANDLE holder = CreateFileW(u"C:\\data\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(dir_->open_file(u"a.txt", true), nullptr);
    EXPECT_EQ(dir_->error().GetCode(), file_error::kAccessDenied);  // a sharing violation
    CloseHandle(holder);
  }
  // The sharing error is still pending on the directory here, and the successful open has to
  // remove it.
  std::unique_ptr<rio_file> file(dir_->open_file(u"a.txt", false));
  EXPECT_NE(file, nullptr);
  EXPECT_FALSE(dir_->error_pending());
}

// A directory of another family known only by its path text.
class path_only_dir : public test_dir {
 public:
  // The base gets an ordinary root while `path` answers with the given text, which may be null. A
  // comparison that used the stored root instead of `path` would give wrong results in the table
  // below.
  explicit path_only_dir(const char16_t* path) : test_dir(u"C:\\"), text_(path) {}
  const char16_t* path() override { return text_; }

 private:
  const char16_t* text_;
};

TEST_F(Win32DirTest, ComparingDirectoriesByTheirRoots) {
  // Expected results: 0 for the same directory, 1 when the other lies below this one, 2 otherwise,
  // including when the other is the parent. Letter case is ignored. `C:\a\` against `C:\ab\` gives
  // 2 because the trailing separator is part of the prefix. The empty root is the computer, so
  // `C:\` lies below it, and a directory without a path counts as equal to it.
  struct Case {
    const char16_t* root;
    const char16_t* other;  // null: a directory without a path
    int expected;
  } cases[] = {
      {u"C:\\a\\", u"c:\\A\\b\\", 1}, {u"C:\\a\\", u"C:\\ab\\", 2}, {u"C:\\a\\", u"c:\\A\\", 0},
      {u"C:\\a\\b\\", u"C:\\a\\", 2}, {u"", u"C:\\", 1},            {u"", u"", 0},
      {u"C:\\a\\", nullptr, 2},       {u"", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root, c.root + std::char_traits<char16_t>::length(c.root)));
    test_dir mine(c.root);
    path_only_dir other(c.other);
    EXPECT_EQ(mine.compare_dir(&other), c.expected);
  }
  EXPECT_EQ(dir_->compare_dir(nullptr), 2);
  EXPECT_EQ(dir_->compare_dir(dir_.get()), 0);
}

class fake_shell_folder : public test_dir {
 public:
  explicit fake_shell_folder(const char16_t* root) : test_dir(root) {}
  // Kind 145 fails with an error on this object, 156 yields a folder with an empty path, and other
  // kinds yield `C:\data\`. These are the three outcomes the caller has to tell apart.
  i_dir* open_special(std::uint32_t kind) override {
    if (kind == 145) {
      set_error(MakeFileError(0x7E57E44800000002, file_error::kAccessDenied));
      return nullptr;
    }
    return new fake_shell_folder(kind == 156 ? u"" : u"C:\\data\\");
  }
};

TEST_F(Win32DirTest, SpecialFoldersTheComputerAndTheShellFolders) {
  std::unique_ptr<i_dir> computer(dir_->open_special(entry_kind::kComputer));
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(std::u16string(computer->path()), u"");

  // Through the shell namespace's desktop.
  std::unique_ptr<i_dir> common(dir_->open_special(143));
  ASSERT_NE(common, nullptr) << fs_testing::TextOf(dir_->error()).size();
  EXPECT_EQ(std::u16string(common->path()), u"C:\\ProgramData\\");
  EXPECT_EQ(dir_->open_special(entry_kind::kTemporary), nullptr);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kNotSupported);

  // The maker is set through a free function, not on `dir_`, so it is put back to null at the end
  // of the test.
  set_shell_root_maker([]() -> i_dir* { return new fake_shell_folder(u""); });
  std::unique_ptr<i_dir> desktop(dir_->open_special(143));
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(std::u16string(desktop->path()), u"C:\\data\\");
  EXPECT_FALSE(dir_->error_pending());
  // The error was set on the fake folder; finding it on `dir_` shows that it is carried over
  // rather than replaced by a general one.
  EXPECT_EQ(dir_->open_special(145), nullptr);  // the shell's own error
  EXPECT_EQ(dir_->error().GetCode(), file_error::kAccessDenied);
  // The shell did return a folder, but an empty path cannot become a directory here, so the result
  // is an open error.
  EXPECT_EQ(dir_->open_special(156), nullptr);  // a folder without a path
  EXPECT_EQ(dir_->error().GetCode(), file_error::kOpen);
  set_shell_root_maker(nullptr);
}

TEST_F(Win32DirTest, DrivesAreListedLetterByLetter) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\disc", nullptr));
  // Drive D is backed by the host directory behind `C:\disc` and reports itself as a CD-ROM drive,
  // which gives the list a second kind to show.
  platform::AddDriveForTesting(u'D', platform::DriveKind::CdRom, platform::MapPath(u"C:\\disc").host);
  std::unique_ptr<win32_dir::letter_iterator> it(dir_->drives());
  EXPECT_EQ(it->name(), nullptr);  // before the first drive
  struct Seen {
    std::u16string name;
    std::uint32_t kind;
  };
  std::vector<Seen> seen;
  // `next` comes first because the iterator starts before the first drive. The body runs only
  // after a successful step, and the name is copied because the iterator has room for one name
  // only.
  for (it->next(); !it->error_pending(); it->next()) seen.push_back({it->name(), it->kind()});
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  EXPECT_EQ(it->kind(), entry_kind::kOtherDrive);
  ASSERT_EQ(seen.size(), 3u);  // C:, D: and Z:, the machine's root
  EXPECT_EQ(seen[0].name, u"C:");
  EXPECT_EQ(seen[0].kind, entry_kind::kFixedDrive);
  EXPECT_EQ(seen[1].name, u"D:");
  EXPECT_EQ(seen[1].kind, entry_kind::kCdRomDrive);
  EXPECT_EQ(seen[2].name, u"Z:");

  // The end error must be taken off first, since the iterator counts as standing on a drive only
  // while no error is pending.
  it->TakeError();
  // A lower-case letter is accepted and comes back as upper case.
  it->place(u'd');
  EXPECT_EQ(std::u16string(it->name()), u"D:");
  EXPECT_EQ(it->subfolder_hint(), 2u);
  std::unique_ptr<file_identifier> id(it->identifier());
  const auto* named = dynamic_cast<const the_identifier*>(id.get());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(std::u16string(named->name()), u"D:");
  // The opaque bytes end in a zero byte, which is what allows reading them as a C string.
  EXPECT_EQ(std::string(static_cast<const char*>(named->bytes())), "D:");
  it->place(u'q');
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
}

TEST_F(Win32DirTest, TheComputerAndShareEntriesStandOnTheirOneEntry) {
  windows_dir::root_iterator computer;
  computer.next();
  EXPECT_EQ(std::u16string(computer.name()), u"");
  EXPECT_EQ(computer.kind(), entry_kind::kComputer);
  EXPECT_EQ(computer.identifier(), nullptr);
  EXPECT_FALSE(computer.error_pending());

  // The share iterator leaves `identifier` to a derived class, so a local one supplies it to make
  // the type concrete.
  struct share : win32_dir::share_iterator {
    share() : share_iterator(u"public") {}
    file_identifier* identifier() override { return nullptr; }
  } share;
  EXPECT_EQ(share.kind(), entry_kind::kNetworkShare);
  EXPECT_EQ(share.subfolder_hint(), 2u);
  share.next();
  EXPECT_EQ(share.error().GetCode(), file_error::kNotSupported);
  EXPECT_EQ(std::u16string(share.name()), u"public");  // a single-entry iterator keeps its name
}

TEST_F(Win32DirTest, IteratorsReadFindDataAndAnswerNeutrallyPastTheEnd) {
  ASSERT_TRUE(SetFileAttributesW(u"C:\\data\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  FILETIME written;
  {
    // The expected time is read through a handle, independently of the find data, and compared in
    // milliseconds, the unit iterators report.
    HANDLE h = CreateFileW(u"C:\\data\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    GetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
  }
  std::unique_ptr<i_dir::iterator> it(dir_->iterate());
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(std::u16string(it->name()), u"a.txt");
  EXPECT_EQ(it->size(), 5u);
  EXPECT_EQ(it->modification_time(), FileTimeToMilliseconds(written));
  EXPECT_NE(it->attributes() & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(it->is_hidden());
  EXPECT_EQ(it->subfolder_hint(), 1u);
  it->next();
  // Reaching the end sets an error too; `ok_or_end` separates it from a real failure.
  EXPECT_TRUE(it->ok_or_end());
  EXPECT_EQ(it->error().GetCode(), file_error::kEnd);
  EXPECT_EQ(it->name(), nullptr);
  EXPECT_EQ(it->size(), 0u);
  EXPECT_EQ(it->modification_time(), 0);
  // This equals INVALID_FILE_ATTRIBUTES. Its set bits include the hidden one, which agrees with
  // the next check.
  EXPECT_EQ(it->attributes(), 0xFFFFFFFFu);
  EXPECT_TRUE(it->is_hidden());
}

TEST_F(Win32DirTest, PathAndUnbufferedInterfaceRequests) {
  gsyp_request path{request::kGSYP};
  // A stale error is left on purpose: unlike a file, whose `control` does nothing while an error
  // is pending, the directory must still serve the request and clear it.
  dir_->set_error(MakeFileError(0x7E57E44800000003, file_error::kRead));
  dir_->control(&path);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_EQ(std::u16string(path.path), u"C:\\data\\");
  ncdr_request nocache{request::kNCDR};
  dir_->control(&nocache);
  // The cast matters because `nocache_dir` is a second base, whose address may differ from that of
  // the whole object.
  EXPECT_EQ(nocache.dir, static_cast<nocache_dir*>(dir_.get()));
  // A request is recognised by its leading 32-bit code, so a plain array is enough for an unknown
  // one.
  std::uint32_t unknown[4] = {RequestCode("ZZZZ")};
  dir_->control(unknown);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kNotSupported);
}

TEST_F(Win32DirTest, NetworkConnectionsTakeTheSubdirectoryAndKeepThePasswordOutOfErrors) {
  spwd_request here{request::kSPWD, u"ann", u"s3cret-one", nullptr};
  dir_->control(&here);
  EXPECT_FALSE(dir_->error_pending());
  EXPECT_EQ(test_dir::last_connected_root, u"C:\\data\\");
  EXPECT_EQ(test_dir::last_password, u"s3cret-one");

  // `sub` is never created, so the root for the connection is formed from text alone, with the
  // trailing separator added.
  spwd_request below{request::kSPWD, u"refused", u"s3cret-two", u"sub"};
  dir_->control(&below);
  EXPECT_EQ(test_dir::last_connected_root, u"C:\\data\\sub\\");
  EXPECT_EQ(dir_->error().GetCode(), file_error::kAccessDenied);
  std::u16string serialized;
  // Walks the error and its causes, collecting both the text and the stored path, because a
  // password could leak at any level. The search afterwards uses the beginning that both passwords
  // share.
  for (Common::Error e = dir_->error(); e; e = e.GetCause()) {
    serialized += fs_testing::TextOf(e);
    const Common::ErrorNode* n = e.Node();
    if (const char16_t* p = n->kind->GetWideText(n, "path")) serialized += p;
  }
  EXPECT_EQ(serialized.find(u"s3cret"), std::u16string::npos);
}

TEST_F(Win32DirTest, UnbufferedFilesNeedAPlainNameAndAKnownSectorSize) {
  // The name is fine, but the sector size is still 0 because nobody has asked for it. The
  // `sector_size` call below fills it in, so the later refusals come from the names.
  EXPECT_EQ(dir_->open_nocache_file(u"raw.bin", 0, false), nullptr);
  EXPECT_EQ(dir_->error().GetCode(), file_error::kNotSupported);
  EXPECT_EQ(dir_->sector_size(), 512u);
  // In turn: a separator, a forbidden character, only blanks and dots, an empty name, and a drive
  // form, which is accepted only in the computer.
  for (const char16_t* bad : {u"a\\b", u"x?", u". .", u"", u"C:"}) {
    EXPECT_EQ(dir_->open_nocache_file(bad, 0, false), nullptr);
    EXPECT_EQ(dir_->error().GetCode(), file_error::kNotSupported);
  }
  EXPECT_EQ(dir_->open_nocache_file(u"raw.bin", 1, false), nullptr);  // open existing
  EXPECT_EQ(dir_->error().GetCode(), file_error::kFileNotFound);
  std::unique_ptr<win32_nocache_file> file(dir_->open_nocache_file(u"raw.bin", 2, false));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(dir_->error_pending());
  std::vector<char> sectors(1024, 's');
  std::uint32_t count = 0;
  // Only whole sectors are written: 1000 / 512 gives one sector, 512 bytes, and the remaining 488
  // are left out of the count without an error.
  file->write(sectors.data(), 1000, &count);
  EXPECT_EQ(count, 512u);
  EXPECT_FALSE(CanOpen(u"C:\\data\\raw.bin", GENERIC_READ));  // not shared
}

TEST(PlainNameTest, NamesThatStandForOneEntry) {
  // One character other than a blank or dot is enough, so `.x` passes and ` . ` does not. Drive
  // form takes exactly a letter and a colon: `C:\` is too long, `C` too short, and `1:` starts
  // with a digit.
  struct Case {
    const char16_t* name;
    bool drive_form;
    bool plain;
  } cases[] = {
      {u"file.txt", false, true}, {u".x", false, true},   {u" . ", false, false}, {u"..", false, false},
      {u"a:b", false, false},     {u"a|b", false, false}, {u"a\x1f", false, false}, {u"a\"b", false, false},
      {u"c:", true, true},        {u"Z:", true, true},    {u"C:\\", true, false},  {u"1:", true, false},
      {u"C", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drive_form << " " << std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(is_plain_name(c.name, c.drive_form), c.plain);
  }
}

}  // namespace
