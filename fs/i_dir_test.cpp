// Tests of the directory interfaces' default bodies and disciplines.
#include "fs/i_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/fs_test_support.h"
#include "fs/memory_file.h"

namespace {

using fs_testing::TextOf;

constexpr Common::LineTag kIDirTag = 0xCFB0BE2C00000101;

// A directory that records the names it is asked to open and fails the
// ones listed in `refuse`, storing its outcome as directories do.
class fake_dir : public rio_dir {
 public:
  // The log is borrowed, not owned, and is shared with each directory that open_dir() makes, so it
  // must outlive them all.
  explicit fake_dir(std::vector<std::u16string>* log) : log_(log) {}
  // Applies to this object only; directories opened from it start with an empty list.
  std::vector<std::u16string> refuse;

  rio_dir* open_dir(const char16_t* name) override {
    // Logged before the refusal check, so refused names show up in the log too.
    log_->push_back(name);
    for (const auto& r : refuse) {
      if (r == name) {
        set_error(MakeFileError(kIDirTag, file_error::kPathNotFound));
        return nullptr;
      }
    }
    // A success wipes out an earlier error, as the last-outcome rule asks of directories.
    clear_error();
    return new fake_dir(log_);
  }
  rio_file* create_file_rw(const char16_t* name, bool, const security_provider*) override {
    // The prefix tells a creation apart from an open in the shared log.
    log_->push_back(std::u16string(u"create ") + name);
    return new memory_file;
  }

  // The overrides from here on only satisfy the pure virtuals. They log nothing and store no
  // outcome.
  rio_file* open_file_by_id(const file_identifier*, bool) override { return nullptr; }
  rio_file* open_file_at(iterator*, bool) override { return nullptr; }
  rio_file* open_file(const char16_t*, bool) override { return nullptr; }
  i_dir* open_dir_by_id(const file_identifier*) override { return nullptr; }
  i_dir* open_dir_at(iterator*) override { return nullptr; }
  iterator* iterate_from(const file_identifier*) override { return nullptr; }
  iterator* find(const char16_t*) override { return nullptr; }
  iterator* iterate() override { return nullptr; }
  iterator* self_entry() override { return nullptr; }
  int compare_dir(i_dir*) override { return 2; }
  int compare_names(const file_identifier*, const file_identifier*) override { return 0; }
  ro_file* open_file_for_write(const char16_t*, bool) override { return nullptr; }
  void delete_file(const char16_t*) override {}
  void move(const char16_t*, const char16_t*) override {}
  void create_dir_secure(const char16_t*, const security_provider*) override {}
  void remove_dir(const char16_t*) override {}
  ro_file* open_file_for_write_by_id(const file_identifier*, bool) override { return nullptr; }
  ro_file* open_file_for_write_at(iterator*, bool) override { return nullptr; }
  rio_file* open_file_rw_by_id(const file_identifier*, bool) override { return nullptr; }
  rio_file* open_file_rw_at(iterator*, bool) override { return nullptr; }
  rio_file* open_file_rw(const char16_t*, bool) override { return nullptr; }

 private:
  std::vector<std::u16string>* log_;
};

// An iterator over one fixed entry, to see the accessor defaults.
class one_entry : public i_dir::iterator {
 public:
  void next() override {
    // Sticky: the first error stays, so calling next() again past the end changes nothing.
    if (!error_pending()) set_error(MakeFileError(kIDirTag, file_error::kEnd));
  }
  file_identifier* identifier() override { return nullptr; }
  // Turns null once an error is pending, which lets the test see that display_name() follows
  // name().
  const char16_t* name() override { return error_pending() ? nullptr : u"entry.txt"; }
  std::uint64_t size() override { return error_pending() ? 0 : 42; }
  std::uint32_t kind() override { return entry_kind::kRegularFile; }
};

// An identifier whose clone() fails, to drive resolve() into its out-of-memory branch.
class refusing_identifier : public file_identifier {
 public:
  file_identifier* clone() const override { return nullptr; }
};

class DirTest : public fs_testing::FsTest {
 protected:
  std::vector<std::u16string> log;
  // Declared after the log because it is given the log's address; the reverse order of destruction
  // then lets the directory go first.
  fake_dir dir{&log};
};

TEST_F(DirTest, OpenParentOpensUpToTheLastSeparator) {
  struct Case {
    const char16_t* path;
    const char16_t* opened;
    const char16_t* rest;
  };
  const Case cases[] = {
      {u"a\\b\\c", u"a\\b\\", u"c"},
      {u"a/b", u"a/", u"b"},
      {u"C:name", u"C:", u"name"},
      {u"c", u".", u"c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    // Runs each case through both base classes, since callers may hold either side; both calls
    // must land in the one rio_dir override.
    for (bool write_side : {false, true}) {
      log.clear();
      const char16_t* path = c.path;
      // The cast to file_object* gives the two arms of the conditional a common type, as o_dir*
      // and i_dir* do not convert to each other. The result is owned and deleted through that
      // base.
      std::unique_ptr<file_object> parent(write_side ? static_cast<file_object*>(static_cast<o_dir&>(dir).open_parent(&path))
                                                     : static_cast<i_dir&>(dir).open_parent(&path));
      ASSERT_NE(parent, nullptr);
      // Exactly one open is expected; the scan must not open each component in turn.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0], c.opened);
      // For "a\b\c" the pointer has moved on to "c"; for plain "c" it has not moved at all.
      EXPECT_EQ(std::u16string(path), c.rest);
    }
  }
  // A parent that cannot be opened leaves the pointer where it was.
  dir.refuse = {u"x\\"};
  // The parent text of this path is "x\", the very name that is refused.
  const char16_t* path = u"x\\y";
  EXPECT_EQ(static_cast<i_dir&>(dir).open_parent(&path), nullptr);
  EXPECT_EQ(std::u16string(path), u"x\\y");
  // The error is the one open_dir() stored; open_parent() adds none of its own.
  EXPECT_EQ(dir.error().GetCode(), file_error::kPathNotFound);
}

TEST_F(DirTest, DefaultsThatReportNotSupportedDoSoWhateverIsPending) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and take the
    // directory as a parameter.
    void (*call)(fake_dir&);
  };
  const Case cases[] = {
      {"open_special", [](fake_dir& d) { EXPECT_EQ(d.open_special(entry_kind::kDocuments), nullptr); }},
      {"watch", [](fake_dir& d) { d.watch(nullptr); }},
      {"hard_link", [](fake_dir& d) { d.hard_link(u"a", u"b"); }},
      {"create_junction", [](fake_dir& d) { d.create_junction(u"a", u"b", nullptr, nullptr); }},
      {"set_security", [](fake_dir& d) { d.set_security(u"a", nullptr); }},
      {"set_attributes", [](fake_dir& d) { d.set_attributes(u"a", 1); }},
      {"set_permissions", [](fake_dir& d) { d.set_permissions(u"a", 0644); }},
      {"reserved3", [](fake_dir& d) { d.reserved3(nullptr, nullptr, nullptr); }},
      {"reserved5", [](fake_dir& d) { d.reserved5(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"control", [](fake_dir& d) {
         // The record begins with a request code. The directory's control() ignores the record, so
         // a known code gets the same answer as any other.
         std::uint32_t record[2] = {request::kGSEC, 0};
         d.control(record);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a different error in place first. A sticky method would keep kRead, so finding
    // kNotSupported proves that the outcome was replaced.
    dir.set_error(Common::Error(kIDirTag, file_error::kRead));
    c.call(dir);
    EXPECT_EQ(dir.error().GetCode(), file_error::kNotSupported);
    EXPECT_EQ(TextOf(dir.error()), u"The operation is not supported.");
  }
}

TEST_F(DirTest, FreeSpaceAndVolumeInfoClearTheirOutputs) {
  // Non-zero starting values make the clearing visible.
  std::uint64_t total = 1, free = 2, available = 3;
  dir.free_space(&total, &free, &available);
  EXPECT_EQ(total + free + available, 0u);
  EXPECT_EQ(dir.error().GetCode(), file_error::kNotSupported);
  char16_t label[8] = u"label";
  dir.volume_info(label, 8);
  EXPECT_EQ(label[0], u'\0');
  char16_t untouched[2] = {u'x', 0};
  // With size 0 there is no room even for the terminator, so the buffer must not be written.
  dir.volume_info(untouched, 0);
  EXPECT_EQ(untouched[0], u'x');
}

TEST_F(DirTest, ReadSideDefaults) {
  EXPECT_EQ(dir.kind(), entry_kind::kOtherDrive);
  EXPECT_EQ(dir.path(), nullptr);
  EXPECT_TRUE(dir.is_separator(u'/'));
  EXPECT_TRUE(dir.is_separator(u'\\'));
  // The colon ends a parent path in open_parent() but is not a separator here.
  EXPECT_FALSE(dir.is_separator(u':'));
  EXPECT_EQ(dir.separator(), u'\\');
  EXPECT_FALSE(dir.is_windows_dir());
  EXPECT_EQ(dir.id_list(nullptr, true), nullptr);
  EXPECT_EQ(dir.shell_folder(), nullptr);
  // Starts with a non-null directory so that the reset can be seen. The pair has no destructor of
  // its own, so overwriting the pointer deletes nothing.
  dir_pair pair{&dir, nullptr};
  EXPECT_EQ(dir.open_id_list(&pair, nullptr), &pair);
  EXPECT_EQ(pair.dir, nullptr);
  EXPECT_EQ(pair.id, nullptr);
  dir.rearm_watch();
  // None of the defaults called above may leave an error behind.
  EXPECT_FALSE(dir.error_pending());
}

TEST_F(DirTest, CloneAndCreateFileForwardToTheirOpeners) {
  std::unique_ptr<i_dir> copy(dir.clone());
  ASSERT_NE(copy, nullptr);
  // Shows that clone() is nothing more than an open of ".".
  EXPECT_EQ(log, std::vector<std::u16string>{u"."});
  // Called through the write side, whose create_file() must end up in create_file_rw().
  std::unique_ptr<ro_file> file(static_cast<o_dir&>(dir).create_file(u"new.txt", true, nullptr));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(log.back(), u"create new.txt");
}

TEST_F(DirTest, ResolvePairsThisDirectoryWithACloneOfTheIdentifier) {
  the_identifier id(u"entry");
  dir_pair pair;
  dir.resolve(&pair, &id, nullptr);
  // The caller owns both members of the pair, so they go straight into smart pointers, ahead of
  // the assertions that could leave the test early.
  std::unique_ptr<i_dir> resolved(pair.dir);
  std::unique_ptr<file_identifier> resolved_id(pair.id);
  ASSERT_NE(pair.dir, nullptr);
  ASSERT_NE(pair.id, nullptr);
  // The cast holds because cloning a the_identifier gives another one; the name shows that its
  // content came along.
  EXPECT_EQ(std::u16string(static_cast<the_identifier*>(pair.id)->name()), u"entry");
  EXPECT_EQ(log, std::vector<std::u16string>{u"."});

  dir_pair without;
  // A missing identifier is not an error: the directory is opened and the identifier stays null.
  dir.resolve(&without, nullptr, nullptr);
  std::unique_ptr<i_dir> plain(without.dir);
  EXPECT_NE(without.dir, nullptr);
  EXPECT_EQ(without.id, nullptr);

  refusing_identifier refusing;
  dir_pair failed;
  // Here the directory opens first and the clone fails after it. The directory must be given up,
  // and kNoMemory must replace the success stored by the open.
  dir.resolve(&failed, &refusing, nullptr);
  EXPECT_EQ(failed.dir, nullptr);
  EXPECT_EQ(failed.id, nullptr);
  EXPECT_EQ(dir.error().GetCode(), file_error::kNoMemory);
}

TEST_F(DirTest, IteratorDefaultsAndEndOfListing) {
  one_entry it;
  // The one_entry class overrides neither display_name() nor compressed_size(), so these values
  // come from the defaults that forward to name() and size().
  EXPECT_EQ(std::u16string(it.display_name()), u"entry.txt");
  EXPECT_EQ(it.compressed_size(), 42u);
  EXPECT_EQ(it.short_name(), nullptr);
  EXPECT_EQ(it.reserved_name(), nullptr);
  EXPECT_EQ(it.modification_time(), 0);
  EXPECT_EQ(it.attributes(), 0xFFFFFFFFu);
  EXPECT_EQ(it.permissions(), 0xFFFFFFFFu);
  EXPECT_EQ(it.reserved_id_a(), -1);
  EXPECT_EQ(it.reserved_id_b(), -1);
  EXPECT_EQ(it.link_count(), 1u);
  EXPECT_EQ(it.subfolder_hint(), 1u);
  EXPECT_EQ(it.file_index(), 0u);
  EXPECT_FALSE(it.is_hidden());
  // There is only one entry, so the first step already runs past the end.
  it.next();
  EXPECT_EQ(it.error().GetCode(), file_error::kEnd);
  // Reaching the end counts as a normal finish, although error_pending() is true at that point.
  EXPECT_TRUE(it.ok_or_end());
  EXPECT_EQ(it.display_name(), nullptr);
  EXPECT_EQ(it.compressed_size(), 0u);
  // An iterator's request handler is the file one: sticky.
  std::uint32_t record[2] = {RequestCode("QQQQ"), 0};
  // With kEnd still pending the request must not overwrite it, unlike a directory's control(),
  // which replaces whatever is there.
  it.control(record);
  EXPECT_EQ(it.error().GetCode(), file_error::kEnd);
  // Taking the error out clears the iterator, so the same request can now store its own outcome.
  it.TakeError();
  it.control(record);
  EXPECT_EQ(it.error().GetCode(), file_error::kNotSupported);
}

TEST(EntryKindTest, DriveTypesMapToKinds) {
  // 0, 1 and 7 have no kind of their own and give 137. Kinds do not simply follow the drive type:
  // 5 gives 133, but 6 gives 136.
  const std::uint32_t expected[][2] = {{0, 137}, {1, 137}, {2, 130}, {3, 131}, {4, 132}, {5, 133}, {6, 136}, {7, 137}};
  for (const auto& row : expected) EXPECT_EQ(entry_kind::FromDriveType(row[0]), row[1]) << row[0];
}

}  // namespace
