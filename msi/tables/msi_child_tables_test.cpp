// The component child tables over packages whose tables msibuild imported:
// each class's layout against its description, the package's typed lookup,
// the child loaders with the owner key bound (apostrophes included) and the
// typed iterators, each list or lookup one query through the layer.
#include "msi/tables/msi_child_tables.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "msi/core/digest_key.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/error_codes.h"

namespace {

// One child table: how the package reaches it by key, and its .idt header
// (names, types, table and keys; blanks stand for tabs).
template <class T>
struct Case;

#define CHILD_CASE(Name, list, names, types, keys)                         \
  template <>                                                              \
  struct Case<Msi::Msi##Name> {                                            \
    static constexpr auto kGet = &Msi::MsiPackage::Get##Name;             \
    static constexpr auto kList = list;                                    \
    static constexpr const char* kHeader = names "\n" types "\n" keys "\n"; \
  };

CHILD_CASE(Registry, &Msi::IMsiComponent::Registries, "Registry Root Key Name Value Component_", "s72 i2 l255 L255 L0 S72", "Registry Registry")
CHILD_CASE(Shortcut, &Msi::IMsiComponent::Shortcuts,
           "Shortcut Directory_ Name Component_ Target Arguments Description Hotkey Icon_ IconIndex ShowCmd WkDir",
           "s72 s72 l128 s72 s72 S255 L255 I2 S72 I2 I2 S72", "Shortcut Shortcut")
CHILD_CASE(Extension, &Msi::IMsiComponent::Extensions, "Extension Component_ ProgId_ MIME_ Feature_", "s255 s72 S255 S64 s38",
           "Extension Extension Component_")
CHILD_CASE(Class, &Msi::IMsiComponent::Classes,
           "CLSID Context Component_ ProgId_Default Description AppId_ FileTypeMask Icon_ IconIndex "
           "DefInprocHandler Argument Feature_ Attributes",
           "s38 s32 s72 S255 L255 S38 S255 S72 I2 S32 S255 s38 I2", "Class CLSID Context Component_")
CHILD_CASE(ODBCDataSource, &Msi::IMsiComponent::ODBCDataSources, "DataSource Component_ Description DriverDescription Registration", "s72 s72 s255 s255 i2",
           "ODBCDataSource DataSource")
CHILD_CASE(TypeLib, &Msi::IMsiComponent::TypeLibs, "LibID Language Component_ Version Description Directory_ Feature_ Cost",
           "s38 i2 s72 I2 L128 S72 s32 I4", "TypeLib LibID Language Component_")
CHILD_CASE(AssemblyName, nullptr, "Component_ Name Value", "s72 s255 s255", "MsiAssemblyName Component_ Name")
CHILD_CASE(Environment, &Msi::IMsiComponent::Environments, "Environment Name Value Component_", "s72 l255 L255 s72", "Environment Environment")
CHILD_CASE(DuplicateFile, &Msi::IMsiComponent::DuplicateFiles, "FileKey Component_ File_ DestName DestFolder", "s72 s72 s72 L255 S72",
           "DuplicateFile FileKey")
CHILD_CASE(ServiceInstall, &Msi::IMsiComponent::ServiceInstalls,
           "ServiceInstall Name DisplayName ServiceType StartType ErrorControl LoadOrderGroup Dependencies "
           "StartName Password Arguments Component_ Description",
           "s72 s255 S255 i4 i4 i4 S255 S255 S255 L255 S255 s72 L255", "ServiceInstall ServiceInstall")
CHILD_CASE(ODBCTranslator, &Msi::IMsiComponent::ODBCTranslators, "Translator Component_ Description File_ File_Setup", "s72 s72 s255 s72 S72",
           "ODBCTranslator Translator")
CHILD_CASE(ODBCDriver, &Msi::IMsiComponent::ODBCDrivers, "Driver Component_ Description File_ File_Setup", "s72 s72 s255 s72 S72",
           "ODBCDriver Driver")
CHILD_CASE(IniFile, &Msi::IMsiComponent::IniFiles, "IniFile FileName DirProperty Section Key Value Action Component_",
           "s72 l255 S72 l255 l255 l255 i4 s72", "IniFile IniFile")
CHILD_CASE(MoveFile, &Msi::IMsiComponent::MoveFiles, "FileKey Component_ SourceName DestName SourceFolder DestFolder Options",
           "s72 s72 L255 S32 S72 s72 i4", "MoveFile FileKey")
CHILD_CASE(CreateFolder, &Msi::IMsiComponent::CreateFolders, "Component_ Directory_", "s72 s72", "CreateFolder Component_ Directory_")
CHILD_CASE(AppId, nullptr,
           "AppId RemoteServerName LocalService ServiceParameters DllSurrogate ActivateAtStorage "
           "RunAsInteractiveUser",
           "s38 S255 S255 S255 S255 I2 I2", "AppId AppId")
#undef CHILD_CASE

template <class T>
constexpr bool kHasOwner = requires { T::kComponent; };

template <class T>
constexpr int OwnerColumn() {
  if constexpr (kHasOwner<T>) {
    return T::kComponent;
  } else {
    return -1;
  }
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

struct Row {
  std::string id;
  std::string owner;
};

// The rows of every table: two under a component whose key holds an
// apostrophe (one of them with an apostrophe in its own key), one under
// another component.
const std::vector<Row> kRows = {{"A'1", "O'Brien"}, {"A2", "O'Brien"}, {"B1", "Main"}};

// Tables a class's rows need beyond their own: the shortcut kinds look each
// row's Target ("v") up as a feature, found among those read at open.
template <class T>
std::vector<std::string> ExtraTables() {
  return {};
}
template <>
std::vector<std::string> ExtraTables<Msi::MsiShortcut>() {
  return {"Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\n"
          "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\nFeature\tFeature\nv\t\t\t\t\t1\t\t0\n"};
}

template <class T>
class ChildTableTest : public platform::testing::MsiTest {
 protected:
  using Description = typename Msi::RowTraits<T>::Description;
  static constexpr const Msi::RowLayout& kLayout = Msi::RowTraits<T>::kLayout;

  void SetUp() override {
    MsiTest::SetUp();
    BuildPackage("children", {Msi::testing::kPropertyTable,
                              "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')"});
    std::string header = Case<T>::kHeader;
    std::size_t types_begin = header.find('\n') + 1;
    types_ = Split(header.substr(types_begin, header.find('\n', types_begin) - types_begin));
    std::string idt;
    for (char c : header) idt += c == ' ' ? '\t' : c;
    for (const Row& row : kRows) {
      std::vector<std::string> values = Values(row);
      for (std::size_t i = 0; i < values.size(); ++i) idt += (i == 0 ? "" : "\t") + values[i];
      idt += "\n";
    }
    // Two directory components (no key path) to own the rows.
    std::vector<std::string> tables = {idt, "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath\n"
                                            "s72\tS38\ts72\ti2\tS255\tS72\nComponent\tComponent\n"
                                            "O'Brien\t\tTARGETDIR\t0\t\t\nMain\t\tTARGETDIR\t0\t\t\n"};
    for (const std::string& extra : ExtraTables<T>()) tables.push_back(extra);
    ImportTables("children", tables);
    package_ = Msi::MsiPackage::Create(u"C:\\pkg\\children.msi", true);
    // The table object is set up once per package; the counts below are of
    // the reads after it.
    package_->Database().GetTable(Msi::TableName<Description>());
  }

  bool IsInteger(int column) const {
    char type = types_[static_cast<std::size_t>(column)][0];
    return type == 'i' || type == 'I';
  }

  // The column texts of a row: its id in the key columns, its owner in
  // Component_, a number or a word elsewhere.
  std::vector<std::string> Values(const Row& row) const {
    std::vector<std::string> values;
    for (int column = 0; column < static_cast<int>(types_.size()); ++column) {
      if (column == OwnerColumn<T>()) {
        values.push_back(row.owner);
      } else if (IsInteger(column)) {
        values.push_back(Msi::InColumnSet(kLayout.key_columns, column) ? "1033" : "1");
      } else {
        values.push_back(Msi::InColumnSet(kLayout.key_columns, column) ? row.id : "v");
      }
    }
    return values;
  }

  // The key the row object of a row must have: the key column's text, or the
  // digest of every key column's text.
  std::u16string ExpectedKey(const Row& row) const {
    std::vector<std::string> values = Values(row);
    if (kLayout.key_policy == Msi::KeyPolicy::Column) return platform::ToUtf16(row.id);
    std::vector<Msi::DigestPart> parts;
    for (int column = 0; column < kLayout.column_count; ++column) {
      if (Msi::InColumnSet(kLayout.key_columns, column)) {
        parts.push_back(Msi::DigestPart::Text(platform::ToUtf16(values[static_cast<std::size_t>(column)])));
      }
    }
    return Msi::DigestKey(parts);
  }

  std::vector<std::u16string> ExpectedKeys(const std::string& owner) const {
    std::vector<std::u16string> keys;
    for (const Row& row : kRows) {
      if (!kHasOwner<T> || row.owner == owner) keys.push_back(ExpectedKey(row));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  T* Get(const std::u16string& key, T** out = nullptr) { return (package_.get()->*Case<T>::kGet)(key, out); }

  std::vector<std::string> types_;
  std::unique_ptr<Msi::MsiPackage> package_;
};

template <class T>
struct Counter {
  void Heard(T*) { ++heard; }
  int heard = 0;
};

using ChildRows = ::testing::Types<Msi::MsiRegistry, Msi::MsiShortcut, Msi::MsiExtension, Msi::MsiClass,
                                   Msi::MsiODBCDataSource, Msi::MsiTypeLib, Msi::MsiAssemblyName, Msi::MsiEnvironment,
                                   Msi::MsiDuplicateFile, Msi::MsiServiceInstall, Msi::MsiODBCTranslator,
                                   Msi::MsiODBCDriver, Msi::MsiIniFile, Msi::MsiMoveFile, Msi::MsiCreateFolder,
                                   Msi::MsiAppId>;
TYPED_TEST_SUITE(ChildTableTest, ChildRows);

TYPED_TEST(ChildTableTest, LayoutAgreesWithTheDescription) {
  const auto& description = Msi::Singleton<typename TestFixture::Description>::Instance();
  const Msi::RowLayout& layout = TestFixture::kLayout;
  std::map<std::u16string, const Msi::MsiColumn*> columns;
  description.ColumnsByName(columns);
  ASSERT_EQ(static_cast<std::size_t>(layout.column_count), columns.size());
  for (int column = 0; column < layout.column_count; ++column) {
    SCOPED_TRACE(column);
    const Msi::MsiColumn& described = description.GetColumn(column);
    EXPECT_EQ(described.IsPrimaryKey(), Msi::InColumnSet(layout.key_columns, column));
    // A number the row parses must be one in the table.
    if (Msi::InColumnSet(layout.integer_columns, column)) {
      EXPECT_NE(described.kind, Msi::ColumnKind::String);
    }
  }
  EXPECT_EQ(layout.key_policy == Msi::KeyPolicy::Column, description.KeyColumnCount() == 1);
  if constexpr (kHasOwner<TypeParam>) {
    EXPECT_EQ(description.GetColumn(TypeParam::kComponent).name, u"Component_");
  }
}

TYPED_TEST(ChildTableTest, LooksUpByKeyWithOneQuery) {
  using T = TypeParam;
  T* untouched = nullptr;
  EXPECT_EQ(this->Get(u"", &untouched), nullptr);
  EXPECT_EQ(untouched, nullptr);
  const std::u16string key = this->ExpectedKey(kRows[0]);

  std::uint64_t before = TestFixture::ViewsOpened();
  T* out = nullptr;
  T* found = this->Get(key, &out);
  if (TestFixture::kLayout.key_policy != Msi::KeyPolicy::Column) {
    // A digest is in no table: only objects a list attached are found.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(TestFixture::ViewsOpened(), before);
    return;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);
  EXPECT_EQ(out, found);
  EXPECT_EQ(found->Key(), u"A'1");
  EXPECT_FALSE(found->IsRegistered());
  // The object is the package's: found again without a read.
  EXPECT_EQ(this->Get(key), found);
  EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);
  // The key reaches the query as a value: a near miss finds nothing.
  EXPECT_EQ(this->Get(u"A'"), nullptr);
  EXPECT_EQ(this->Get(u"a'1"), nullptr);
}

TYPED_TEST(ChildTableTest, ChildListsBindTheOwnerKey) {
  using T = TypeParam;
  if constexpr (kHasOwner<T>) {
    Counter<T> counter;
    this->package_->template NotifierList<T>().Add(
        std::make_unique<Msi::MsiNotify<T, Counter<T>>>(&counter, &Counter<T>::Heard));
    const std::int32_t live = Msi::Statistics<T>::LiveCount();

    std::uint64_t before = TestFixture::ViewsOpened();
    std::vector<std::u16string> keys;
    this->package_->template LoadChildren<T>(T::kComponent, u"O'Brien", keys);
    EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);
    std::vector<std::u16string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, this->ExpectedKeys("O'Brien"));
    EXPECT_EQ(counter.heard, 2);
    EXPECT_EQ(Msi::Statistics<T>::LiveCount(), live + 2);

    // The iterator resolves each key to the attached object, without reads;
    // the lookup now finds digest keys too.
    Msi::MsiIterator<T> it(this->package_.get(), &keys);
    std::size_t seen = 0;
    for (; it.IsValid(); it.Next(), ++seen) {
      auto* object = dynamic_cast<T*>(it.Current());
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->Key(), keys[seen]);
      EXPECT_EQ(this->Get(keys[seen]), object);
    }
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);

    // A second list over the same rows lists the keys of the objects
    // already held; nobody hears of the rejected copies.
    std::vector<std::u16string> again;
    this->package_->template LoadChildren<T>(T::kComponent, u"O'Brien", again);
    EXPECT_EQ(again, keys);
    EXPECT_EQ(counter.heard, 2);
    EXPECT_EQ(Msi::Statistics<T>::LiveCount(), live + 2);

    // A key that would widen a spliced condition selects nothing.
    std::vector<std::u16string> none;
    this->package_->template LoadChildren<T>(T::kComponent, u"x' OR '1'='1", none);
    EXPECT_TRUE(none.empty());
  }
}

TYPED_TEST(ChildTableTest, KeysOnlyListsMakeNoObjects) {
  using T = TypeParam;
  if constexpr (kHasOwner<T> && Msi::RowTraits<T>::kLayout.key_policy == Msi::KeyPolicy::Column) {
    const std::int32_t live = Msi::Statistics<T>::LiveCount();
    std::uint64_t before = TestFixture::ViewsOpened();
    std::vector<std::u16string> keys;
    this->package_->template LoadChildKeys<T>(T::kComponent, u"O'Brien", keys);
    EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, this->ExpectedKeys("O'Brien"));
    EXPECT_EQ(Msi::Statistics<T>::LiveCount(), live);
    // The objects come when asked for.
    ASSERT_NE(this->Get(keys[0]), nullptr);
    EXPECT_EQ(Msi::Statistics<T>::LiveCount(), live + 1);
  }
}

TYPED_TEST(ChildTableTest, ComponentListsReadOnceThroughTheBoundKey) {
  using T = TypeParam;
  if constexpr (!std::is_null_pointer_v<decltype(Case<T>::kList)>) {
    Msi::MsiComponent* component = this->package_->GetComponent(u"O'Brien");
    ASSERT_NE(component, nullptr);
    std::uint64_t before = TestFixture::ViewsOpened();
    auto first = (component->*Case<T>::kList)();
    EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);
    // A second iterator reads the same list without a query and walks it on
    // its own.
    auto second = (component->*Case<T>::kList)();
    EXPECT_EQ(TestFixture::ViewsOpened(), before + 1);
    std::vector<std::u16string> keys;
    for (; first->IsValid(); first->Next()) {
      auto* object = dynamic_cast<T*>(first->Current());
      ASSERT_NE(object, nullptr);
      keys.push_back(object->Key());
    }
    EXPECT_TRUE(second->IsValid());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, this->ExpectedKeys("O'Brien"));
    // The other component lists only its own row.
    auto other = (this->package_->GetComponent(u"Main")->*Case<T>::kList)();
    ASSERT_TRUE(other->IsValid());
    EXPECT_EQ(dynamic_cast<T*>(other->Current())->Key(), this->ExpectedKey(kRows[2]));
    other->Next();
    EXPECT_FALSE(other->IsValid());
  }
}

// A component's own lists: files keys only, application ids through the
// classes, and a load that failed read again.
class ComponentChildListTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    BuildPackage("lists", {Msi::testing::kPropertyTable});
    ImportTables("lists", {
        Idt("Component ComponentId Directory_ Attributes Condition KeyPath", "s72 S38 s72 i2 S255 S72",
            "Component Component", {"O'Brien\t\tTARGETDIR\t0\t\t", "Main\t\tTARGETDIR\t0\t\t"}),
        Idt("File Component_ FileName FileSize Version Language Attributes Sequence", "s72 s72 l255 i4 S72 S20 I2 i2",
            "File File", {"F'1\tO'Brien\ta.txt\t1\t\t\t\t1", "F2\tO'Brien\tb.txt\t1\t\t\t\t2",
                          "F3\tMain\tc.txt\t1\t\t\t\t3"}),
        Idt("CLSID Context Component_ ProgId_Default Description AppId_ FileTypeMask Icon_ IconIndex "
            "DefInprocHandler Argument Feature_ Attributes",
            "s38 s32 s72 S255 L255 S38 S255 S72 I2 S32 S255 s38 I2", "Class CLSID Context Component_",
            {"{C1}\tLocalServer32\tO'Brien\t\t\tX'1\t\t\t\t\t\tF\t", "{C2}\tLocalServer32\tO'Brien\t\t\tX'1\t\t\t\t\t\tF\t",
             "{C3}\tLocalServer32\tO'Brien\t\t\tMissing\t\t\t\t\t\tF\t",
             "{C4}\tLocalServer32\tO'Brien\t\t\t\t\t\t\t\t\tF\t"}),
        Idt("AppId RemoteServerName LocalService ServiceParameters DllSurrogate ActivateAtStorage "
            "RunAsInteractiveUser",
            "s38 S255 S255 S255 S255 I2 I2", "AppId AppId", {"X'1\t\t\t\t\t\t", "Y\t\t\t\t\t\t"}),
        Idt("Environment Name Value Component_", "s72 l255 L255 s72", "Environment Environment",
            {"E'1\tPATH\tv\tO'Brien", "E2\tLIB\tv\tO'Brien"}),
    });
    package_ = Msi::MsiPackage::Create(u"C:\\pkg\\lists.msi", true);
    component_ = package_->GetComponent(u"O'Brien");
    ASSERT_NE(component_, nullptr);
  }

  static std::string Idt(const std::string& names, const std::string& types, const std::string& keys,
                         const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& line : {names, types, keys}) {
      for (char c : line) text += c == ' ' ? '\t' : c;
      text += "\n";
    }
    for (const std::string& row : rows) text += row + "\n";
    return text;
  }

  // The keys of the objects an iterator hands out, each as the row class R.
  template <class R, class I>
  static std::vector<std::u16string> Keys(std::unique_ptr<Msi::IMsiIterator<I>> it) {
    std::vector<std::u16string> keys;
    for (; it->IsValid(); it->Next()) {
      auto* object = dynamic_cast<R*>(it->Current());
      if (object == nullptr) {
        ADD_FAILURE() << "no object";
        break;
      }
      keys.push_back(object->Key());
    }
    return keys;
  }

  std::unique_ptr<Msi::MsiPackage> package_;
  Msi::MsiComponent* component_ = nullptr;
};

TEST_F(ComponentChildListTest, FilesListKeysAndMakeObjectsWhenAsked) {
  package_->Database().GetTable(u"File");
  const std::int32_t live = Msi::Statistics<Msi::MsiFile>::LiveCount();
  std::uint64_t before = ViewsOpened();
  std::unique_ptr<Msi::IMsiIterator<Msi::IMsiFile>> files = component_->Files();
  // One read, and no object until the iterator is asked.
  EXPECT_EQ(ViewsOpened(), before + 1);
  EXPECT_EQ(Msi::Statistics<Msi::MsiFile>::LiveCount(), live);
  std::vector<std::u16string> keys = Keys<Msi::MsiFile>(std::move(files));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"F'1", u"F2"}));
  EXPECT_EQ(Msi::Statistics<Msi::MsiFile>::LiveCount(), live + 2);
  // Asked again: the same list, no read.
  std::uint64_t walked = ViewsOpened();
  EXPECT_EQ(Keys<Msi::MsiFile>(component_->Files()).size(), 2u);
  EXPECT_EQ(ViewsOpened(), walked);
}

TEST_F(ComponentChildListTest, AppIdsFollowTheClassesInOrder) {
  // Two classes name X'1, one names a missing row and one none: X'1 twice.
  EXPECT_EQ(Keys<Msi::MsiAppId>(component_->AppIds()), (std::vector<std::u16string>{u"X'1", u"X'1"}));
  // The class list it read is the component's own, read once.
  std::uint64_t before = ViewsOpened();
  EXPECT_EQ(Keys<Msi::MsiClass>(component_->Classes()).size(), 4u);
  EXPECT_EQ(ViewsOpened(), before);
  // A component without classes lists none.
  Msi::MsiComponent* other = package_->GetComponent(u"Main");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->AppIds()->IsValid());
}

TEST_F(ComponentChildListTest, AFailedLoadIsReadAgain) {
  // The table object first, so that the fault meets the list's own read.
  package_->Database().GetTable(u"Environment");
  {
    platform::ScopedFault fail("MsiDatabaseOpenViewW", ERROR_INVALID_HANDLE);
    EXPECT_THROW(component_->Environments(), Common::Error);
  }
  std::vector<std::u16string> keys = Keys<Msi::MsiEnvironment>(component_->Environments());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"E'1", u"E2"}));
}

}  // namespace
