// The COM class rows (Class, ProgId, Extension, Verb, MIME, Icon) and the
// TypeLib and AppId rows over the package of model_rows_package.h: columns
// and the rows they name, digest keys, the lists between the tables (read
// once each), the lookups that find only what a list has read, and a
// feature's classes, extensions and type libraries.
#include "msi/tables/msi_class.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "msi/core/digest_key.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_component.h"
#include "msi/tables/msi_directory.h"
#include "msi/tables/msi_extension.h"
#include "msi/tables/msi_feature.h"
#include "msi/tables/msi_icon.h"
#include "msi/tables/msi_mime.h"
#include "msi/tables/msi_prog_id.h"
#include "msi/tables/msi_shortcut.h"
#include "msi/tables/msi_type_lib.h"
#include "msi/tables/msi_verb.h"
#include "msi/tables/testing/model_rows_package.h"
#include "platform/base/utf.h"

namespace {

using Msi::DigestKey;
using Msi::DigestPart;
using Msi::testing::CodeOf;
using Texts = std::vector<std::u16string>;

const char16_t kClsid[] = u"{11111111-2222-3333-4444-555555555555}";
const char16_t kLibId[] = u"{22222222-3333-4444-5555-666666666666}";
const char16_t kAppId[] = u"{AAAAAAAA-0000-0000-0000-000000000001}";

std::u16string KeyOf(std::initializer_list<const char16_t*> texts) {
  std::vector<DigestPart> parts;
  for (const char16_t* text : texts) parts.push_back(DigestPart::Text(text));
  return DigestKey(parts);
}

template <class I, class F>
Texts Listed(std::unique_ptr<Msi::IMsiIterator<I>> it, F text) {
  Texts texts;
  for (; it->IsValid(); it->Next()) {
    EXPECT_NE(it->Current(), nullptr);
    if (it->Current() != nullptr) texts.push_back(text(*it->Current()));
  }
  return texts;
}

class ComClassRowsTest : public Msi::testing::ModelRowsTest {
 protected:
  void SetUp() override {
    ModelRowsTest::SetUp();
    Open(true);
    core_ = package_->GetComponent(u"Core");
  }
  Msi::MsiComponent* core_ = nullptr;
};

TEST_F(ComClassRowsTest, ClassesAreFoundOnceAListReadThem) {
  const std::u16string server_key = KeyOf({kClsid, u"InprocServer32", u"Core"});
  EXPECT_EQ(package_->GetClass(server_key), nullptr);
  Texts contexts = Listed(core_->Classes(), [](Msi::IMsiClass& c) { return c.Context(); });
  std::sort(contexts.begin(), contexts.end());
  EXPECT_EQ(contexts, (Texts{u"InprocServer32", u"LocalServer32"}));
  Msi::MsiClass* server = package_->GetClass(server_key);
  ASSERT_NE(server, nullptr);
  // Two rows that differ only in Context have different keys.
  Msi::MsiClass* local = package_->GetClass(KeyOf({kClsid, u"LocalServer32", u"Core"}));
  ASSERT_NE(local, nullptr);
  EXPECT_NE(server, local);

  EXPECT_EQ(server->CLSID(), kClsid);
  EXPECT_EQ(server->Component(), core_);
  EXPECT_EQ(server->ProgIdDefault(), package_->GetProgId(u"Widget.Doc.1"));
  EXPECT_EQ(server->Description(), u"Widget document");
  ASSERT_NE(server->AppId(), nullptr);
  EXPECT_EQ(server->AppId()->AppId(), kAppId);
  EXPECT_EQ(server->FileTypeMask(), u"");
  ASSERT_NE(server->Icon(), nullptr);
  EXPECT_EQ(server->Icon()->Name(), u"WidgetIcon");
  EXPECT_EQ(server->IconIndex(), u"2");
  EXPECT_EQ(server->Argument(), u"/doc Widget");
  EXPECT_EQ(server->Feature(), package_->GetFeature(u"Main"));
  // A null Attributes reads as 0.
  EXPECT_EQ(server->Attributes(), 0);
  EXPECT_EQ(local->Attributes(), 1);
  EXPECT_EQ(local->ProgIdDefault(), nullptr);
  EXPECT_EQ(local->Icon(), nullptr);

  // The class's ProgIds are those whose Class_ is its CLSID.
  Texts ids = Listed(server->ProgIds(), [](Msi::IMsiProgId& p) { return p.ProgId(); });
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Texts{u"Widget.Doc", u"Widget.Doc.1"}));
}

TEST_F(ComClassRowsTest, ProgIdsExtensionsVerbsAndMimeTypesLeadToEachOther) {
  Msi::MsiProgId* doc1 = package_->GetProgId(u"Widget.Doc.1");
  Msi::MsiProgId* doc = package_->GetProgId(u"Widget.Doc");
  ASSERT_NE(doc1, nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(package_->GetProgId(u""), nullptr);
  EXPECT_EQ(package_->GetProgId(u"Widget.Missing"), nullptr);
  EXPECT_EQ(doc->ProgIdParent(), doc1);
  EXPECT_EQ(doc1->ProgIdParent(), nullptr);
  EXPECT_EQ(doc1->Class(), kClsid);
  EXPECT_EQ(doc1->Icon(), package_->GetIcon(u"WidgetIcon"));
  EXPECT_EQ(doc->Icon(), nullptr);
  EXPECT_EQ(doc1->IconIndex(), u"0");
  EXPECT_EQ(Listed(doc1->ProgIds(), [](Msi::IMsiProgId& p) { return p.ProgId(); }), Texts{u"Widget.Doc"});
  EXPECT_FALSE(doc->ProgIds()->IsValid());

  Texts extensions = Listed(doc1->Extensions(), [](Msi::IMsiExtension& e) { return e.Extension(); });
  EXPECT_EQ(extensions, Texts{u"wdg"});
  Msi::MsiExtension* wdg = package_->GetExtension(KeyOf({u"wdg", u"Core"}));
  ASSERT_NE(wdg, nullptr);
  EXPECT_EQ(wdg->Component(), core_);
  EXPECT_EQ(wdg->ProgId(), doc1);
  EXPECT_EQ(wdg->Feature(), package_->GetFeature(u"Main"));
  Msi::MsiMIME* mime = wdg->MIME();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->ContentType(), u"application/x-widget");
  EXPECT_EQ(mime->Extension(), u"wdg");
  EXPECT_EQ(mime->CLSID(), kClsid);
  EXPECT_EQ(Listed(wdg->MIMEs(), [](Msi::IMsiMIME& m) { return m.ContentType(); }), Texts{u"application/x-widget"});

  // A verb is found once its extension's list read it.
  const std::u16string open_key = KeyOf({u"wdg", u"open"});
  EXPECT_EQ(package_->GetVerb(open_key), nullptr);
  Texts verbs = Listed(wdg->Verbs(), [](Msi::IMsiVerb& v) { return v.Verb(); });
  std::sort(verbs.begin(), verbs.end());
  EXPECT_EQ(verbs, (Texts{u"open", u"print"}));
  Msi::MsiVerb* open = package_->GetVerb(open_key);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Extension(), u"wdg");
  EXPECT_EQ(open->Sequence(), u"1");
  EXPECT_EQ(open->Command(), u"&Open");
  EXPECT_EQ(open->Argument(), u"\"%1\" /from Widget");
  EXPECT_EQ(Listed(open->Extensions(), [](Msi::IMsiExtension& e) { return e.Extension(); }), Texts{u"wdg"});

  // A verb without a name has no key.
  Msi::MsiVerb nameless(package_.get());
  EXPECT_EQ(nameless.Key(), u"");

  // A shortcut's icon is the Icon row of its Icon_.
  Msi::MsiShortcut* link = package_->GetShortcut(u"DeskLink");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Icon(), package_->GetIcon(u"WidgetIcon"));

  // A loaded icon holds no data.
  Msi::MsiIcon* icon = package_->GetIcon(u"WidgetIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Name(), u"WidgetIcon");
  EXPECT_EQ(icon->Data(), u"");
}

TEST_F(ComClassRowsTest, TypeLibrariesAndAppIds) {
  const std::u16string english = KeyOf({kLibId, u"1033", u"Core"});
  EXPECT_EQ(package_->GetTypeLib(english), nullptr);
  Texts descriptions = Listed(core_->TypeLibs(), [](Msi::IMsiTypeLib& t) { return t.Description(); });
  std::sort(descriptions.begin(), descriptions.end());
  EXPECT_EQ(descriptions, (Texts{u"Neutral types", u"Widget types"}));
  Msi::MsiTypeLib* types = package_->GetTypeLib(english);
  Msi::MsiTypeLib* neutral = package_->GetTypeLib(KeyOf({kLibId, u"0", u"Core"}));
  ASSERT_NE(types, nullptr);
  ASSERT_NE(neutral, nullptr);
  EXPECT_EQ(types->LibID(), kLibId);
  EXPECT_EQ(types->Language(), 1033);
  EXPECT_EQ(types->Component(), core_);
  EXPECT_EQ(types->Version(), std::optional<std::int32_t>(258));
  EXPECT_EQ(types->Directory(), package_->GetDirectory(u"INSTALLDIR"));
  EXPECT_EQ(types->Feature(), package_->GetFeature(u"Main"));
  // Null integers give no number.
  EXPECT_EQ(types->Cost(), std::nullopt);
  EXPECT_EQ(neutral->Version(), std::nullopt);
  EXPECT_EQ(neutral->Cost(), std::optional<std::int32_t>(4096));
  EXPECT_EQ(neutral->Directory(), nullptr);
  // A row without a language has no key.
  Msi::MsiTypeLib empty(package_.get());
  EXPECT_EQ(empty.Key(), u"");

  Msi::MsiAppId* app = package_->GetAppId(kAppId);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->RemoteServerName(), u"db.[ProductName].example.com");
  EXPECT_EQ(app->LocalService(), u"WidgetSvc");
  EXPECT_EQ(app->ServiceParameters(), u"-com");
  EXPECT_EQ(app->DllSurrogate(), u"");
  EXPECT_EQ(app->ActivateAtStorage(), std::optional<std::int32_t>(1));
  EXPECT_EQ(app->RunAsInteractiveUser(), std::nullopt);
  EXPECT_EQ(package_->GetAppId(u"{AAAAAAAA-0000-0000-0000-000000000009}"), nullptr);
  // Two classes name the one AppId: it is listed once per class.
  EXPECT_EQ(Listed(core_->AppIds(), [](Msi::IMsiAppId& a) { return a.AppId(); }), (Texts{kAppId, kAppId}));

  // Integers that are no number cannot be read.
  Msi::MsiTable& table = package_->Database().GetTable(u"TypeLib");
  Msi::MsiRow* row = table.NewRow();
  types->WriteRow(*row);
  row->Value(u"Version") = u"2.1";
  Msi::MsiTypeLib bad(package_.get());
  bad.ReadRow(*row);
  EXPECT_EQ(CodeOf([&] { bad.Version(); }), 5u);
  row->Value(u"Version") = u"-1";
  bad.ReadRow(*row);
  EXPECT_EQ(bad.Version(), std::optional<std::int32_t>(-1));
}

TEST_F(ComClassRowsTest, AFeatureListsItsClassesExtensionsAndTypeLibraries) {
  Msi::MsiFeature* main = package_->GetFeature(u"Main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(Listed(main->Classes(), [](Msi::IMsiClass& c) { return c.Context(); }).size(), 2u);
  EXPECT_EQ(Listed(main->Extensions(), [](Msi::IMsiExtension& e) { return e.Extension(); }), Texts{u"wdg"});
  EXPECT_EQ(Listed(main->TypeLibs(), [](Msi::IMsiTypeLib& t) { return t.LibID(); }).size(), 2u);
  // The component's lists and the feature's share the objects.
  Msi::MsiClass* server = package_->GetClass(KeyOf({kClsid, u"InprocServer32", u"Core"}));
  bool shared = false;
  for (auto it = core_->Classes(); it->IsValid(); it->Next()) shared |= it->Current() == server;
  EXPECT_TRUE(shared);
  Msi::MsiFeature* extras = package_->GetFeature(u"Extras");
  ASSERT_NE(extras, nullptr);
  EXPECT_FALSE(extras->Classes()->IsValid());
  EXPECT_FALSE(extras->TypeLibs()->IsValid());
}

}  // namespace
