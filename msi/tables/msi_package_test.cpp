// The package over packages built with msibuild: opening read-only and for
// update, the property operations, commits read back with msiinfo and msidump,
// the error chains of a failed open, identity maps, iterators, observers and
// the end of packages with their registry entries.
#include "msi/tables/msi_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "msi/core/error.h"
#include "msi/core/msi_row_cursor.h"
#include "msi/tables/msi_property.h"
#include "msi/tables/testing/file_component_schema.h"
#include "msi/tables/testing/test_rows.h"
#include "msi/tables/text_row.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace Msi {

// A property whose children are the RadioButton rows of the test row class:
// enough to drive the shared child loader and the lazy lists.
class TestChoiceOwner;

// A specialization has to be declared before a use that would instantiate the general template, so
// it stands ahead of the class and gets by with the forward declaration.
template <>
struct RowTraits<TestChoiceOwner> : RowTraitsBase<TestChoiceOwner> {
  using Description = PropertyTableDescription;
  using Interface = IMsiTestRow;
  // Two columns, Property and Value, with column 0 as the key. The column's text serves as the key
  // itself, so the row for ProductName has the key "ProductName".
  static constexpr RowLayout kLayout{2, ColumnSet({0}), KeyPolicy::Column};
};

class TestChoiceOwner : public TextRow<TestChoiceOwner> {
 public:
  explicit TestChoiceOwner(MsiPackage* package) : TextRow(package) {}
  // The first call loads the rows whose column 0, RadioButton's Property, holds this row's key;
  // later calls return the stored list. The result is a reference to choices_, so copy it to keep
  // a snapshot.
  std::vector<std::u16string>& Choices() { return Children<TestRadioButton>(choices_, 0); }
  LazyKeyList choices_;
};

}  // namespace Msi

namespace {

// One link of an error chain, reduced to what the tests compare: the code and the place that
// raised it.
struct Raised {
  std::uint32_t code;
  Common::LineTag tag;
  // Lets whole chains be compared as vectors in one EXPECT_EQ.
  bool operator==(const Raised&) const = default;
};

// Runs f and returns the chain of the error it raises, outermost link first. If f raises nothing,
// the test is marked failed and the chain comes back empty, so callers check the size before they
// index it.
std::vector<Raised> Chain(const std::function<void()>& f) {
  std::vector<Raised> chain;
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& e) {
    // GetCause gives an empty error at the innermost link, which ends the loop.
    for (Common::Error c = e; c; c = c.GetCause()) chain.push_back({c.GetCode(), c.Node()->line_tag()});
  }
  return chain;
}

// Joins the upper half shared by these tags with a site number: Tag(0xFEB10E8B) is
// 0x6E1FBBA0FEB10E8B. Tags with another upper half have to be written out in full.
constexpr Common::LineTag Tag(std::uint32_t low) { return (Common::LineTag{0x6E1FBBA0} << 32) | low; }

// Several tests count on exactly these three rows, for example PropertyKeys().size() of 3 and a
// live count of baseline + 3. Adding a row here means changing those numbers.
const std::vector<std::string> kPackage = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('UpgradeCode', '{8E3F7B5A-1C2D-4E5F-9A0B-1C2D3E4F5A6B}')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductVersion', '1.0')",
};

class MsiPackageTest : public platform::testing::MsiTest {
 protected:
  // The fixture is made anew for each test, so a commit in one test does not show in the next.
  void SetUp() override {
    MsiTest::SetUp();
    path_ = BuildPackage("p", kPackage);
  }

  // A text snapshot of the package, taken before and after a run and compared as a whole.
  std::map<std::string, std::string> Dump() { return DumpPackage("p"); }

  std::u16string path_;
};

TEST_F(MsiPackageTest, OpensReadOnlyAndForUpdate) {
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only);
    auto package = Msi::MsiPackage::Create(path_, read_only);
    EXPECT_EQ(package->GetState(), Msi::MsiPackage::kOpen);
    // Path() is the folder without a trailing separator; DatabasePath() is the full name as it was
    // given.
    EXPECT_EQ(package->Path(), u"C:\\pkg");
    EXPECT_EQ(package->DatabasePath(), path_);
    // The package has no Directory table, so this key does not depend on one.
    EXPECT_EQ(package->RootDirectoryKey(), u"TARGETDIR");
    // Without a ProductLanguage row the language reads as 0xFFFF.
    EXPECT_EQ(package->Language(), 0xFFFF);
    EXPECT_EQ(package->Summary()->Author(), u"Test Maker");
    // The keys keep the order of the rows and are not sorted; sorted, ProductVersion would come
    // before UpgradeCode.
    EXPECT_EQ(package->PropertyKeys(), (std::vector<std::u16string>{u"ProductName", u"UpgradeCode", u"ProductVersion"}));
    Msi::IMsiProperty* code = package->FindProperty(u"UpgradeCode", false);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Value(), u"{8E3F7B5A-1C2D-4E5F-9A0B-1C2D3E4F5A6B}");
  }
}

TEST_F(MsiPackageTest, PathsTakeTheFolderBeforeTheLastSeparator) {
  // The same package reached through a path with forward slashes only.
  auto package = Msi::MsiPackage::Create(u"C:/pkg/p.msi", true);
  // The folder keeps the separators it was given; they are not turned into backslashes.
  EXPECT_EQ(package->Path(), u"C:/pkg");
  // Each call hands out the next even number and uses it up, so calling it just to look changes
  // what the next caller gets. It works on a read-only package too.
  EXPECT_EQ(package->NextFeatureDisplay(), 2);
  EXPECT_EQ(package->NextFeatureDisplay(), 4);
  EXPECT_EQ(package->NextFeatureDisplay(), 6);
}

TEST_F(MsiPackageTest, FindPropertyReturnsOneObjectAndReadsOnce) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::IMsiProperty* first = package->FindProperty(u"ProductVersion", false);
  ASSERT_NE(first, nullptr);
  // From here on, any database read fails: the second lookups must not read.
  platform::ScopedFault no_views("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE, {.persistent = true});
  EXPECT_EQ(package->FindProperty(u"ProductVersion", false), first);
  // The typed lookup and FindProperty share one identity map, so both give the same pointer.
  EXPECT_EQ(package->GetProperty(u"ProductVersion"), first);
  // An empty key is answered with null. With the fault still set, this also shows that no view is
  // opened for it.
  EXPECT_EQ(package->GetProperty(u""), nullptr);
}

TEST_F(MsiPackageTest, MissingPropertiesAndTheCreateFlag) {
  auto package = Msi::MsiPackage::Create(path_, true);
  EXPECT_EQ(package->FindProperty(u"ARPHELPLINK", false), nullptr);
  // A lookup that finds nothing must not leave its key in the list.
  EXPECT_EQ(package->PropertyKeys().size(), 3u);
  // Case matters: no row matches a name that differs only in case.
  EXPECT_EQ(package->FindProperty(u"productversion", false), nullptr);

  // With the flag set, a missing property is made in memory with an empty value, even though the
  // package is read-only.
  Msi::IMsiProperty* made = package->FindProperty(u"ARPHELPLINK", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name(), u"ARPHELPLINK");
  EXPECT_EQ(made->Value(), u"");
  EXPECT_EQ(package->FindProperty(u"ARPHELPLINK", true), made);
  // Three rows and the one made above. The second lookup with the flag found that object and added
  // no key.
  EXPECT_EQ(package->PropertyKeys().size(), 4u);
}

TEST_F(MsiPackageTest, SetAndCommitShowInTheExport) {
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    EXPECT_EQ(package->SetProperty(u"ProductVersion", u"2.5")->Value(), u"2.5");
    package->SetProperty(u"ARPCOMMENTS", u"Added here");
    // Created through the flag and never changed: writes no row.
    package->FindProperty(u"Untouched", true);
    // Found outside the property list by the typed lookup, then changed.
    package->GetProperty(u"ProductName")->SetValue(u"Gadget");
    // Zero is the result of a commit that succeeded; failures are raised as errors instead.
    EXPECT_EQ(package->Commit(), 0u);
    EXPECT_EQ(package->GetState(), Msi::MsiPackage::kCommitted);
  }
  // Exported after the package has ended, so the text shows what reached the database file.
  std::string exported = ExportTable("p", "Property");
  // The tab before and the line end after the value pin it down whole: 2.5 passes, 2.50 would not.
  EXPECT_NE(exported.find("ProductVersion\t2.5\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("ARPCOMMENTS\tAdded here\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("ProductName\tGadget\n"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("Untouched"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("ProductVersion\t1.0"), std::string::npos) << exported;

  // A second package sees the rows, once each.
  auto again = Msi::MsiPackage::Create(path_, true);
  // The three original rows and ARPCOMMENTS. Untouched was made but not changed, so it has no row
  // to load.
  EXPECT_EQ(again->PropertyKeys().size(), 4u);
  EXPECT_EQ(again->FindProperty(u"ARPCOMMENTS", false)->Value(), u"Added here");
}

// Lookups, including one for a name without a row, must not mark anything as changed; otherwise
// the commit would write rows and the dumps would differ.
TEST_F(MsiPackageTest, CommitWithoutChangesLeavesTheDatabaseAsItWas) {
  std::map<std::string, std::string> before = Dump();
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    package->FindProperty(u"ProductName", false);
    package->FindProperty(u"Absent", false);
    package->GetProperty(u"UpgradeCode");
    package->Commit();
    // Saving again changes nothing either.
    package->Commit();
  }
  EXPECT_EQ(Dump(), before);
}

TEST_F(MsiPackageTest, WriteSummaryWritesThroughThePackagesDatabase) {
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    package->SummaryEx()->SetAuthor(u"Maker");
    package->SummaryEx()->SetSubject(u"Tool");
    package->SummaryEx()->SetPackageCode(u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    // The summary is written first and then committed, since both go through the same open
    // database.
    EXPECT_EQ(package->WriteSummary(), 0u);
    package->Commit();
  }
  std::string text = SummaryText("p");
  // Two of these texts are composed from the author "Maker" and the subject "Tool" set above; the
  // package code is stored as given.
  for (const char* line : {"Maker Tool Installation Database", "Maker,Install,MSI,Tool",
                           "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  auto again = Msi::MsiPackage::Create(path_, true);
  EXPECT_EQ(again->Summary()->Author(), u"Maker");
  EXPECT_EQ(again->SummaryEx()->PageCount(), 200);
}

// The first commit inserts the row. The second has to update that row, so the object must know by
// then that it is stored.
TEST_F(MsiPackageTest, CommitTwiceWritesEachRowOnce) {
  {
    auto package = Msi::MsiPackage::Create(path_, false);
    package->SetProperty(u"NewOne", u"1");
    package->Commit();
    package->SetProperty(u"NewOne", u"2");
    package->Commit();
  }
  std::string exported = ExportTable("p", "Property");
  EXPECT_NE(exported.find("NewOne\t2\n"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("NewOne\t1\n"), std::string::npos) << exported;
}

TEST_F(MsiPackageTest, FailedOpensGiveTheirErrorChains) {
  struct Case {
    const char* what;
    std::u16string path;
    std::vector<Raised> chain;
  };
  const Case cases[] = {
      {"no separator", u"p.msi", {{13, Tag(0xFEB10E8B)}, {13, Tag(0xFEB10E80)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chain([&] { Msi::MsiPackage::Create(c.path, true); }), c.chain);
  }
  // A missing file: the database interface's open error is the cause.
  std::vector<Raised> missing = Chain([] { Msi::MsiPackage::Create(u"C:\\pkg\\missing.msi", true); });
  ASSERT_EQ(missing.size(), 2u);
  // The outer link is the same as for a bad path; the cause is what tells the two failures apart.
  EXPECT_EQ(missing[0], (Raised{13, Tag(0xFEB10E8B)}));
  EXPECT_EQ(missing[1].code, 1111u);

  auto package = Msi::MsiPackage::Create(path_, true);
  // A package can be opened only once. The second Open fails with cause 10 under the usual outer
  // link.
  EXPECT_EQ(Chain([&] { package->Open(path_, true); }),
            (std::vector<Raised>{{13, Tag(0xFEB10E8B)}, {10, Tag(0xFEB10E7A)}}));
}

TEST_F(MsiPackageTest, FailedCreateLeavesNothingBehind) {
  // The counters and the map registry are shared by all packages in the process, so the test
  // compares with their values at the start and not with zero.
  const std::int32_t objects = Msi::Statistics<Msi::MsiProperty>::LiveCount();
  const std::size_t maps = Msi::IdentityMapRegistry<Msi::MsiProperty>().size();
  struct Case {
    const char* function;
    std::uint32_t nth;
  };
  // The Property table cannot be described; its rows cannot be selected;
  // the rows are read half-way when the fetch fails.
  for (const Case& c : {Case{"MsiDatabaseOpenViewW", 1}, Case{"MsiViewExecute", 1}, Case{"MsiViewFetch", 2}}) {
    SCOPED_TRACE(c.function);
    platform::ScopedFault fail(c.function, ERROR_INVALID_HANDLE, {.nth = c.nth});
    std::vector<Raised> chain = Chain([&] { Msi::MsiPackage::Create(path_, true); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), (Raised{13, Tag(0xFEB10E8B)}));
  }
  // Objects made before the failure must be gone together with the package that held them.
  EXPECT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), objects);
  EXPECT_EQ(Msi::IdentityMapRegistry<Msi::MsiProperty>().size(), maps);
}

TEST_F(MsiPackageTest, CommitAndSaveWrapTheirCauses) {
  auto package = Msi::MsiPackage::Create(path_, false);
  package->SetProperty(u"ProductVersion", u"3.0");
  platform::ScopedFault fail("MsiDatabaseCommit", ERROR_INVALID_HANDLE);
  std::vector<Raised> chain = Chain([&] { package->Commit(); });
  // At least two links are needed for the checks below; further causes under the database's own
  // error are allowed.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], (Raised{14, Tag(0xFEB10F74)}));
  EXPECT_EQ(chain[1].code, 1112u);
}

TEST_F(MsiPackageTest, OneObjectPerKey) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::MsiProperty* cached = package->GetProperty(u"ProductName");
  ASSERT_NE(cached, nullptr);

  // The same key with another value, which makes it visible if the attached object were replaced
  // or overwritten.
  auto second = std::make_unique<Msi::MsiProperty>(package.get(), u"ProductName", u"Other");
  Msi::MsiProperty* raw = second.get();
  // Attach takes the pointer by reference. It takes ownership only when it returns true; on a
  // duplicate key it returns false and leaves the pointer with the caller.
  EXPECT_FALSE(package->Attach(second));
  EXPECT_EQ(second.get(), raw);  // the caller keeps it
  EXPECT_EQ(package->GetProperty(u"ProductName"), cached);
  EXPECT_EQ(cached->Value(), u"Widget");

  // Once detached, a lookup by the key reads a new object from the table,
  // and the freed map entry can be reused by another object.
  const std::int32_t live = Msi::Statistics<Msi::MsiProperty>::LiveCount();
  // Detach deletes the object, as the count below shows, so `cached` must not be used from here
  // on.
  EXPECT_TRUE(package->Detach<Msi::MsiProperty>(u"ProductName"));
  EXPECT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), live - 1);
  EXPECT_FALSE(package->Detach<Msi::MsiProperty>(u"ProductName"));
  Msi::MsiProperty* fresh = package->GetProperty(u"ProductName");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Value(), u"Widget");
  // The fresh object holds the key again, so it has to go before `second` can be attached.
  EXPECT_TRUE(package->Detach<Msi::MsiProperty>(u"ProductName"));
  EXPECT_TRUE(package->Attach(second));
  // Ownership has passed to the package, but the object stays at the same address, so `raw` can
  // still be compared.
  EXPECT_EQ(package->GetProperty(u"ProductName"), raw);

  // A key without a row caches nothing; a later add of it succeeds.
  EXPECT_EQ(package->GetProperty(u"NoSuchRow"), nullptr);
  auto added = std::make_unique<Msi::MsiProperty>(package.get(), u"NoSuchRow", u"x");
  // If the failed lookup had stored a placeholder for the key, this attach would be refused as a
  // duplicate.
  EXPECT_TRUE(package->Attach(added));
}

TEST_F(MsiPackageTest, LookupsFillTheOutPointer) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::MsiProperty* out = nullptr;
  Msi::MsiProperty* found = package->GetProperty(u"UpgradeCode", &out);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(out, found);
  Msi::MsiProperty* untouched = found;
  EXPECT_EQ(package->GetProperty(u"Nothing", &untouched), nullptr);
  // A miss leaves the out pointer as it was and does not clear it, so callers have to test the
  // return value.
  EXPECT_EQ(untouched, found);
}

TEST_F(MsiPackageTest, IteratorsAreValidWhenMade) {
  auto package = Msi::MsiPackage::Create(path_, true);
  std::vector<std::u16string> keys{u"ProductName", u"Missing"};
  // The iterator works on the caller's vector, not on a copy. That vector has to outlive it, and
  // keys added later are seen.
  Msi::MsiIterator<Msi::MsiProperty> it(package.get(), &keys);
  ASSERT_TRUE(it.IsValid());
  EXPECT_EQ(it.Current(), package->GetProperty(u"ProductName"));
  it.Next();
  ASSERT_TRUE(it.IsValid());
  // Valid means only that the position is inside the list. Loops must still check Current() for
  // null, because a key can lack its row.
  EXPECT_EQ(it.Current(), nullptr);  // a key without a row
  keys.push_back(u"ProductVersion");  // appended behind the position: reached
  it.Next();
  ASSERT_TRUE(it.IsValid());
  EXPECT_EQ(it.Current()->Name(), u"ProductVersion");
  it.Next();
  EXPECT_FALSE(it.IsValid());
  EXPECT_EQ(it.Current(), nullptr);
  // First() goes back to the start even after the iterator has run past the end, and tells whether
  // there is an entry.
  EXPECT_TRUE(it.First());
  EXPECT_EQ(it.Current()->Name(), u"ProductName");

  std::vector<std::u16string> none;
  Msi::MsiIterator<Msi::MsiProperty> empty(package.get(), &none);
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.Current(), nullptr);
  // Going on in an empty list is harmless and leaves the iterator invalid.
  empty.Next();
  EXPECT_FALSE(empty.IsValid());
  EXPECT_FALSE(empty.First());
}

class AttachWatcher {
 public:
  // Keeps the name and not the pointer, so the record stays usable after the property is gone.
  void OnAttached(Msi::MsiProperty* property) { seen.push_back(property->Name()); }
  std::vector<std::u16string> seen;
};

TEST_F(MsiPackageTest, ObserversHearEachNewAttachOnce) {
  auto package = Msi::MsiPackage::Create(path_, true);
  AttachWatcher watcher;
  Msi::MsiNotifierList<Msi::MsiProperty>& list = package->NotifierList<Msi::MsiProperty>();
  // The list owns the notifier, but the notifier only points at the watcher, which has to live as
  // long as attaches can happen.
  list.Add(std::make_unique<Msi::MsiNotify<Msi::MsiProperty, AttachWatcher>>(&watcher, &AttachWatcher::OnAttached));
  ASSERT_TRUE(list.First());
  // IsFor compares the observer's address, so a notifier can be found again by the object it
  // calls.
  EXPECT_TRUE(list.Current()->IsFor(&watcher));
  EXPECT_FALSE(list.Current()->IsFor(package.get()));

  package->FindProperty(u"ProductName", false);  // attached at open: nothing new
  package->FindProperty(u"Fresh", true);
  auto duplicate = std::make_unique<Msi::MsiProperty>(package.get(), u"Fresh", u"");
  EXPECT_FALSE(package->Attach(duplicate));
  duplicate.reset();  // the caller's, and it must go before its package
  // One entry: the lookup of ProductName found an attached object, and the refused duplicate must
  // not be announced.
  EXPECT_EQ(watcher.seen, (std::vector<std::u16string>{u"Fresh"}));

  // A package that ends takes its list along; a new one starts empty.
  const std::size_t lists = Msi::NotifierListRegistry<Msi::MsiProperty>().size();
  package.reset();
  // The registry keeps one list per package, so ending this package takes away exactly one.
  EXPECT_EQ(Msi::NotifierListRegistry<Msi::MsiProperty>().size(), lists - 1);
}

TEST_F(MsiPackageTest, RowCursorFindsAndBuffersRows) {
  auto package = Msi::MsiPackage::Create(path_, true);
  Msi::MsiTable& table = package->Database().GetTable(u"Property");
  table.Load();
  Msi::MsiRowCursor<Msi::MsiProperty> cursor(table);
  // The probe serves only as a key to compare with the rows, so it needs neither a package nor a
  // value.
  Msi::MsiProperty probe(nullptr, u"UpgradeCode", {});
  auto at = cursor.FindMatching(probe);
  ASSERT_NE(at, table.RowsEnd());
  Msi::MsiProperty& buffer = cursor.Current(at);
  EXPECT_EQ(buffer.Name(), u"UpgradeCode");
  // Asking for the same row again returns the object already filled.
  EXPECT_EQ(&cursor.Current(at), &buffer);
  Msi::MsiProperty nobody(nullptr, u"Nobody", {});
  auto end = cursor.FindMatching(nobody);
  EXPECT_EQ(end, table.RowsEnd());
  // There is no row at the end position, so Current raises an error instead of returning the last
  // buffer. Its tag has another upper half, so it is written out without Tag().
  EXPECT_EQ(Chain([&] { cursor.Current(end); }),
            (std::vector<Raised>{{1105, Common::LineTag{0x97B3B932B7A97F6E}}}));
}

TEST_F(MsiPackageTest, DestroyingAPackageDeletesOnlyItsOwnObjects) {
  const std::int32_t baseline = Msi::Statistics<Msi::MsiProperty>::LiveCount();
  auto keep = Msi::MsiPackage::Create(path_, true);
  Msi::IMsiProperty* kept = keep->FindProperty(u"ProductName", false);
  const std::int32_t with_one = Msi::Statistics<Msi::MsiProperty>::LiveCount();
  // Opening a package makes an object for each of the three Property rows.
  EXPECT_EQ(with_one, baseline + 3);
  {
    auto other = Msi::MsiPackage::Create(path_, true);
    other->FindProperty(u"Extra", true);
    // Three rows of the second package and its new property Extra; nothing is shared with the
    // first package.
    EXPECT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), with_one + 4);
    // Objects are unique per key within one package only, so the same key in another package is
    // another object.
    EXPECT_NE(other->FindProperty(u"ProductName", false), kept);
  }
  EXPECT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), with_one);
  EXPECT_EQ(keep->FindProperty(u"ProductName", false), kept);
  EXPECT_EQ(kept->Value(), u"Widget");
  keep.reset();
  // Resetting `keep` deletes the last three objects, and `kept` points at nothing usable after it.
  EXPECT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), baseline);
}

TEST_F(MsiPackageTest, ManyPackagesComeAndGoWithoutResidue) {
  const std::int32_t objects = Msi::Statistics<Msi::MsiProperty>::LiveCount();
  const std::size_t maps = Msi::IdentityMapRegistry<Msi::MsiProperty>().size();
  const std::size_t lists = Msi::NotifierListRegistry<Msi::MsiProperty>().size();
  const Msi::StatisticsBase* entry = nullptr;
  for (int i = 0; i < 200; ++i) {
    // Switches between read-only and update, so both ways of opening are checked for leftovers.
    auto package = Msi::MsiPackage::Create(path_, i % 2 == 0);
    package->FindProperty(u"Made" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)), true);
    package->SetProperty(u"ProductVersion", u"9");
    // Three rows and the one made with the flag. SetProperty changes ProductVersion, which exists
    // already, so it adds no object.
    ASSERT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), objects + 4);
    // Looked up once, while objects of the type are alive, and read again after the last package
    // has ended. The entry therefore has to outlast the objects it counts.
    if (entry == nullptr) entry = Msi::StatisticsRegistry::Find(Msi::StatisticsTypeName(typeid(Msi::MsiProperty)));
  }
  EXPECT_EQ(Msi::Statistics<Msi::MsiProperty>::LiveCount(), objects);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Count(), objects);
  EXPECT_EQ(Msi::IdentityMapRegistry<Msi::MsiProperty>().size(), maps);
  EXPECT_EQ(Msi::NotifierListRegistry<Msi::MsiProperty>().size(), lists);
}

// The rows for ProductName are inserted with Order 2 before Order 1, so the test can tell the
// table's order from the order of insertion. The row for Other must be left out of ProductName's
// list.
const std::vector<std::string> kChoices = {
    "CREATE TABLE `RadioButton` (`Property` CHAR(72) NOT NULL, `Order` SHORT NOT NULL, `Value` CHAR(64) NOT NULL, "
    "`X` SHORT NOT NULL, `Y` SHORT NOT NULL, `Width` SHORT NOT NULL, `Height` SHORT NOT NULL, "
    "`Text` CHAR(64) LOCALIZABLE, `Help` CHAR(50) LOCALIZABLE PRIMARY KEY `Property`, `Order`)",
    "INSERT INTO `RadioButton` (`Property`, `Order`, `Value`, `X`, `Y`, `Width`, `Height`) "
    "VALUES ('ProductName', 2, 'B', 0, 20, 100, 15)",
    "INSERT INTO `RadioButton` (`Property`, `Order`, `Value`, `X`, `Y`, `Width`, `Height`) "
    "VALUES ('ProductName', 1, 'A', 0, 0, 100, 15)",
    "INSERT INTO `RadioButton` (`Property`, `Order`, `Value`, `X`, `Y`, `Width`, `Height`) "
    "VALUES ('Other', 1, 'C', 0, 0, 100, 15)",
};

TEST_F(MsiPackageTest, ChildListsLoadOnceThroughABoundKey) {
  std::vector<std::string> queries = kPackage;
  queries.insert(queries.end(), kChoices.begin(), kChoices.end());
  std::u16string path = BuildPackage("children", queries);
  auto package = Msi::MsiPackage::Create(path, true);

  auto owner = std::make_unique<Msi::TestChoiceOwner>(package.get());
  Msi::MsiTable& property_table = package->Database().GetTable(u"Property");
  // Fills the owner straight from the first row of the table. It is not attached to the package,
  // so the test keeps ownership.
  owner->ReadRow(**property_table.RowsBegin());  // ProductName
  ASSERT_EQ(owner->Key(), u"ProductName");
  // A copy, because Choices() returns the owner's own list; a reference would compare with itself
  // further down.
  std::vector<std::u16string> keys = owner->Choices();
  ASSERT_EQ(keys.size(), 2u);
  Msi::TestRadioButton* first = package->Lookup<Msi::TestRadioButton>(keys[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Value(), u"A");  // table order, which the database keeps by key
  EXPECT_EQ(first->Property(), package->GetProperty(u"ProductName"));
  EXPECT_EQ(package->GetIdentityMap<Msi::TestRadioButton>().LiveCount(), 2u);

  // Loaded once: no database read the second time.
  {
    platform::ScopedFault no_views("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE, {.persistent = true});
    // The same keys come back although no view can be opened, so they come from the stored list.
    EXPECT_EQ(owner->Choices(), keys);
    // Digest keys are never looked up in the table.
    EXPECT_EQ(package->Lookup<Msi::TestRadioButton>(u"0123456789ABCDEF0123456789ABCDEF"), nullptr);
  }

  // The owner key travels as a parameter: a key that would widen a spliced
  // condition selects nothing.
  std::vector<std::u16string> hostile;
  package->LoadChildren<Msi::TestRadioButton>(0, u"x' OR '1'='1", hostile);
  EXPECT_TRUE(hostile.empty());
  // A second load of the same rows keeps the objects already attached.
  std::vector<std::u16string> again;
  package->LoadChildren<Msi::TestRadioButton>(0, u"ProductName", again);
  EXPECT_EQ(again, keys);
  // The rows were read again, but their keys are already in the identity map, so the first objects
  // stay and earlier pointers remain good.
  EXPECT_EQ(package->Lookup<Msi::TestRadioButton>(keys[0]), first);
  EXPECT_EQ(package->GetIdentityMap<Msi::TestRadioButton>().LiveCount(), 2u);

  // The owner belongs to the test and refers to the package, so it is released first.
  owner.reset();
  const std::int32_t before = Msi::Statistics<Msi::TestRadioButton>::LiveCount();
  package.reset();
  // The two radio button rows belong to the package and go with it.
  EXPECT_EQ(Msi::Statistics<Msi::TestRadioButton>::LiveCount(), before - 2);
}

TEST_F(MsiPackageTest, InstallerTextsNeedAnInstallSession) {
  auto package = Msi::MsiPackage::Create(path_, true);
  // Opened from a file there is no install session, only a database
  // handle, and the installer will not read session properties through it.
  EXPECT_EQ(package->GetInstallerProperty(u"ProductName"), u"");
  // Without a session the result is an empty text, not an error, so callers cannot tell the two
  // apart by catching.
  EXPECT_EQ(package->GetTargetPath(u"TARGETDIR"), u"");
}

TEST_F(MsiPackageTest, AnUnopenedPackageEndsQuietly) {
  auto package = std::make_unique<Msi::MsiPackage>();
  EXPECT_EQ(package->GetState(), Msi::MsiPackage::kCreated);
  // Registry entries come with use of a package, so one that was not opened has none to remove
  // when it ends.
  EXPECT_EQ(package->RegistryEntryCount(), 0u);
  package.reset();
}

}  // namespace
