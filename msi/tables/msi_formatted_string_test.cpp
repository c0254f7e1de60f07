// Formatted texts evaluated against a package built with msibuild: each kind
// of reference, nesting, escapes and texts that are no references, the
// errors, and an evaluator that reads the package only once.
#include "msi/tables/msi_formatted_string.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/error.h"
#include "msi/core/error.h"
#include "msi/core/testing/error_chain.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/testing/file_component_schema.h"
#include "platform/base/fault.h"
#include "platform/msi/testing/msi_fixture.h"
#include "platform/win32/kernel/environment.h"

namespace {

using Msi::testing::CodeOf;

const std::vector<std::string> kSchema = {
    Msi::testing::kPropertyTable,
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'Widget')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('WHICH', 'ProductName')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('FILEKEY', 'prog')",
    Msi::testing::kDirectoryTable,
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('TARGETDIR', '', 'SourceDir')",
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('APPDIR', 'TARGETDIR', 'App:App')",
    Msi::testing::kComponentTable,
    "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath`) "
    "VALUES ('Main', '{55555555-5555-5555-5555-555555555555}', 'APPDIR', 0, '', 'prog')",
    Msi::testing::kFileTable,
    "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Version`, `Language`, `Attributes`, "
    "`Sequence`) VALUES ('prog', 'Main', 'PROGRA~1.TXT|Program File.txt', 1, '', '', 512, 1)",
};

class MsiFormattedStringTest : public platform::testing::MsiTest {
 protected:
  void SetUp() override {
    MsiTest::SetUp();
    BuildPackage("fmt", kSchema);
    package_ = Msi::MsiPackage::Create(u"C:\\pkg\\fmt.msi", false);
  }
  void TearDown() override {
    package_.reset();
    SetEnvironmentVariableW(kVariable, nullptr);
    MsiTest::TearDown();
  }

  static constexpr const char16_t* kVariable = u"MSI_FORMATTED_TEST_VAR";
  std::unique_ptr<Msi::MsiPackage> package_;
};

TEST_F(MsiFormattedStringTest, ReferencesAreReplacedByTheirValues) {
  // An empty property: present, but with nothing to give.
  package_->SetProperty(u"EMPTY", u"");
  // Longer than the first buffer the variable is read into.
  const std::u16string long_value(300, u'v');
  ASSERT_TRUE(SetEnvironmentVariableW(kVariable, (u"x" + long_value).c_str()));

  struct Case {
    const char16_t* text;
    std::u16string want;
  };
  const Case cases[] = {
      {u"", u""},
      {u"no references here", u"no references here"},
      {u"[ProductName]", u"Widget"},
      {u"v[ProductName]-[ProductName].", u"vWidget-Widget."},
      // A directory key that is no property: the directory's target path,
      // ending with a backslash as a directory property does.
      {u"[APPDIR]bin", u"\\App\\bin"},
      {u"[APPDIR]", u"\\App\\"},
      {u"[#prog]", u"\\App\\Program File.txt"},
      {u"[!prog]", u"\\App\\Program File.txt"},
      {u"<[#absent]>", u"<>"},
      {u"[$Main]", u"\\App\\"},
      {u"<[$Absent]>", u"<>"},
      {u"[\\[]", u"["},
      {u"[\\]]", u"]"},
      {u"[\\\\]", u"\\"},
      {u"a[~]b[ProductName]", u"a[~]bWidget"},
      // No closing bracket: the text stays, references after it are replaced.
      {u"[ProductName", u"[ProductName"},
      {u"[[ProductName]", u"[Widget"},
      // The inner reference names the outer one's property.
      {u"[[WHICH]]", u"Widget"},
      {u"<[[EMPTY]]>", u"<[]>"},
      // Only property references are replaced inside others.
      {u"<[#[FILEKEY]]>", u"<>"},
      {u"{[ProductName] [WHICH]}", u"{Widget ProductName}"},
      {u"[%MSI_FORMATTED_TEST_VAR]", u"x" + long_value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(Msi::MsiFormattedString(package_.get(), c.text).Value(), c.want);
    EXPECT_EQ(Msi::MsiFormattedStringExt(package_.get(), c.text).Value(), c.want);
  }
}

TEST_F(MsiFormattedStringTest, FindTokenGivesTheFirstReferenceOfTheRange) {
  enum Finder { kPlain, kExt };
  struct Case {
    const char16_t* text;
    std::size_t start;
    std::ptrdiff_t count;
    Finder finder;
    const std::type_info* kind;  // null: no token
    std::size_t begin;
    const char16_t* name;
  };
  const std::ptrdiff_t all = Msi::ITokenFinder::kToEnd;
  const Case cases[] = {
      {u"[A]", 0, all, kPlain, &typeid(Msi::PropertyToken), 0, u"A"},
      {u"x[%P]y", 0, all, kPlain, &typeid(Msi::EnvironmentVariableToken), 1, u"P"},
      {u"[#f]", 0, all, kPlain, &typeid(Msi::FullFilePathToken), 0, u"f"},
      {u"[!f]", 0, all, kPlain, &typeid(Msi::FullFilePathToken), 0, u"f"},
      {u"[!f]", 0, all, kExt, &typeid(Msi::FullShortFilePathToken), 0, u"f"},
      {u"[$c]", 0, all, kExt, &typeid(Msi::ComponentPathToken), 0, u"c"},
      {u"[\\[]", 0, all, kPlain, &typeid(Msi::BackSlashToken), 0, u"["},
      {u"a{b}c}", 0, all, kPlain, &typeid(Msi::CompositToken), 1, u"{b}c}"},
      {u"[~][A]", 0, all, kPlain, &typeid(Msi::PropertyToken), 3, u"A"},
      {u"[[A]]", 0, all, kPlain, &typeid(Msi::PropertyToken), 0, u"[A]"},
      {u"[[A]]", 1, 3, kPlain, &typeid(Msi::PropertyToken), 1, u"A"},
      {u"[A\\]]", 0, all, kPlain, &typeid(Msi::PropertyToken), 0, u"A\\]"},
      // The shortest reference: plain finders take two characters, extended
      // ones need three.
      {u"[]", 0, all, kPlain, &typeid(Msi::PropertyToken), 0, u""},
      {u"[]", 0, all, kExt, nullptr, 0, u""},
      {u"[A]", 1, all, kPlain, nullptr, 0, u""},
      {u"ab[A]", 0, 2, kPlain, nullptr, 0, u""},
      // The closing bracket lies past the range.
      {u"[A]", 0, 2, kPlain, nullptr, 0, u""},
      {u"[A\\]", 0, all, kPlain, nullptr, 0, u""},
      {u"[~]", 0, all, kPlain, nullptr, 0, u""},
      // A "}" before the "{" closes nothing.
      {u"}{", 0, all, kPlain, nullptr, 0, u""},
      {u"", 0, all, kPlain, nullptr, 0, u""},
  };
  for (const Case& c : cases) {
    std::u16string text = c.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()) + " from " + std::to_string(c.start) + " count " +
                 std::to_string(c.count) + (c.finder == kExt ? " ext" : ""));
    Msi::MsiFormattedString plain(package_.get(), u"");
    Msi::MsiFormattedStringExt ext(package_.get(), u"");
    const Msi::ITokenFinder& finder = c.finder == kExt ? static_cast<const Msi::ITokenFinder&>(ext) : plain;
    std::unique_ptr<Msi::Token> token = finder.FindToken(text, c.start, c.count);
    if (c.kind == nullptr) {
      EXPECT_EQ(token, nullptr);
      continue;
    }
    ASSERT_NE(token, nullptr);
    const Msi::Token& found = *token;
    EXPECT_TRUE(typeid(found) == *c.kind) << typeid(found).name();
    EXPECT_EQ(token->Begin(), c.begin);
    EXPECT_EQ(token->Name(), c.name);
  }
}

TEST_F(MsiFormattedStringTest, UnresolvableReferencesRaiseMsiErrors) {
  ASSERT_TRUE(SetEnvironmentVariableW(kVariable, u""));
  struct Case {
    const char16_t* text;
    std::uint32_t code;
    const char16_t* named;  // in the error's text
  };
  const Case cases[] = {
      {u"[ProductName] [Nothing]", 101, u"Nothing"},
      // A property whose name holds a reference that is not replaced.
      {u"[ProductName[#prog]]", 101, u"ProductName"},
      {u"[%MSI_FORMATTED_UNSET_VAR]", 102, u"MSI_FORMATTED_UNSET_VAR"},
      {u"[%MSI_FORMATTED_TEST_VAR]", 102, u"MSI_FORMATTED_TEST_VAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Msi::MsiFormattedString text(package_.get(), c.text);
    try {
      text.Value();
      ADD_FAILURE() << "no error";
    } catch (const Msi::Error& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(Msi::LineTagHigh(e.Node()->line_tag()), 0x7024DEDBu);
      std::u16string message;
      e.GetText(message);
      EXPECT_NE(message.find(c.named), std::u16string::npos);
    }
    // Nothing half-made is kept: the second call fails the same way.
    EXPECT_EQ(CodeOf([&] { text.Value(); }), c.code);
  }
}

TEST_F(MsiFormattedStringTest, AnEvaluatorReadsThePackageOnce) {
  const auto reads = [] {
    return platform::FaultCallCountForTesting("MsiGetPropertyW") + ViewsOpened();
  };
  const std::map<std::string, std::string> before = DumpPackage("fmt");
  Msi::MsiFormattedString text(package_.get(), u"[[WHICH]] in [$Main] as [#prog]");
  const std::u16string want = u"Widget in \\App\\ as \\App\\Program File.txt";
  const std::uint64_t first_reads = reads();
  EXPECT_EQ(text.Value(), want);
  EXPECT_GT(reads(), first_reads);

  package_->SetProperty(u"ProductName", u"Gadget");
  const std::uint64_t read_before = reads();
  EXPECT_EQ(text.Value(), want);
  EXPECT_EQ(reads(), read_before);
  // A new evaluator sees the package as it is now.
  EXPECT_EQ(Msi::MsiFormattedString(package_.get(), u"[ProductName]").Value(), u"Gadget");

  // What the lookups made is not written: only the property set above is.
  package_->SetProperty(u"ProductName", u"Widget");
  package_->Commit();
  package_.reset();
  EXPECT_EQ(DumpPackage("fmt"), before);
}

}  // namespace
