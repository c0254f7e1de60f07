// The versions finder through CoCreateInstance and IDispatch, over the
// stand-in managers library: a search, the walk of its archives and their
// revisions, and the cursors' answers at each end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comproxy/corvane_client_test_util.h"

namespace {

using corvane_testing::Dispatch;
using corvane_testing::Text;
using namespace Corvane;

const std::string kArchives =
    "archive\tC:\\Data\\Report.docx\t2\tE:\\Backups\\Daily.tib\tDaily\t7\t9\n"
    "archive\tC:\\Data\\Report.docx\t5\t\\\\nas\\vault\\Weekly.tib\tWeekly\t11\n"
    "archive\tC:\\Data\\Other.docx\t2\tE:\\Backups\\Daily.tib\tDaily\t3\n"
    "archive\tC:\\Data\\Empty\t1\tE:\\Backups\\Empty.tib\tEmpty\n";

class VersionsFinderTest : public corvane_testing::CorvaneClientTest {
 protected:
  // Every cursor method and getter, each answering E_FAIL without a current archive.
  static void ExpectNoCurrentArchive(Dispatch& finder) {
    for (const char16_t* method : {u"NextArchive", u"NextRevisionForCurrentArchive"}) {
      EXPECT_EQ(finder.Call(method), E_FAIL) << platform::ToUtf8(method);
    }
    for (const char16_t* getter :
         {u"GetCurrentArchiveType", u"GetCurrentArchivePath", u"GetCurrentRevision", u"GetCurrentArchiveName"}) {
      VARIANT out;
      EXPECT_EQ(finder.Call(getter, {}, &out), E_FAIL) << platform::ToUtf8(getter);
      // A failing getter must not hand back a value either.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
  }
};

TEST_F(VersionsFinderTest, WalksTheArchivesOfALocalPathAndTheirRevisions) {
  WriteScript(kArchives);
  Dispatch finder(kClsidVersionsFinder);
  ASSERT_EQ(finder.created(), S_OK);
  // Before the first search there is no current archive, so every cursor method and getter fails.
  ExpectNoCurrentArchive(finder);

  // Paths compare as Windows compares them: without regard to case.
  EXPECT_EQ(finder.Call(u"FindVersions", {Text(u"c:\\DATA\\report.DOCX")}), S_OK);
  EXPECT_EQ(finder.Number(u"GetCurrentArchiveType"), 2u);
  EXPECT_EQ(finder.Text(u"GetCurrentArchivePath"), u"E:\\Backups\\Daily.tib");
  EXPECT_EQ(finder.Text(u"GetCurrentArchiveName"), u"Daily");
  EXPECT_EQ(finder.Number64(u"GetCurrentRevision"), 7u);
  EXPECT_EQ(finder.Call(u"NextRevisionForCurrentArchive"), S_OK);
  EXPECT_EQ(finder.Number64(u"GetCurrentRevision"), 9u);
  // The step past the last revision answers S_FALSE once; the cursor then stands at the end, where
  // reading or stepping again gives E_FAIL.
  EXPECT_EQ(finder.Call(u"NextRevisionForCurrentArchive"), S_FALSE);
  VARIANT out;
  EXPECT_EQ(finder.Call(u"GetCurrentRevision", {}, &out), E_FAIL) << "past the archive's last revision";
  EXPECT_EQ(finder.Call(u"NextRevisionForCurrentArchive"), E_FAIL);
  EXPECT_EQ(finder.Text(u"GetCurrentArchiveName"), u"Daily") << "the archive is still current";

  EXPECT_EQ(finder.Call(u"NextArchive"), S_OK);
  EXPECT_EQ(finder.Number(u"GetCurrentArchiveType"), 5u);
  EXPECT_EQ(finder.Text(u"GetCurrentArchivePath"), u"\\\\nas\\vault\\Weekly.tib");
  EXPECT_EQ(finder.Number64(u"GetCurrentRevision"), 11u) << "a new archive starts at its first revision";
  EXPECT_EQ(finder.Call(u"NextRevisionForCurrentArchive"), S_FALSE);
  // Only two archives match, so this second step leaves the list.
  EXPECT_EQ(finder.Call(u"NextArchive"), S_FALSE);
  ExpectNoCurrentArchive(finder);

  // A new search starts again from the beginning.
  EXPECT_EQ(finder.Call(u"FindVersions", {Text(u"C:\\Data\\Report.docx")}), S_OK);
  EXPECT_EQ(finder.Text(u"GetCurrentArchiveName"), u"Daily");
  // Lets the object go before the journal is read, so that giving back the managers is in it.
  finder.Reset();
  // The managers are initialised and given back once, and in between only the two searches reach
  // them: the walk works on the list already fetched. The paths arrive in the caller's own
  // spelling, so the comparison without case is the library's work.
  EXPECT_EQ(TakeJournal(),
            (std::vector<std::string>{"InitializeManagers\tFFEFFFFF\tok",
                                      "GetVersionsByLocalPath\tc:\\DATA\\report.DOCX\t5\tok",
                                      "GetVersionsByLocalPath\tC:\\Data\\Report.docx\t5\tok", "UninitializeManagers"}));
}

TEST_F(VersionsFinderTest, AnArchiveWithoutRevisionsHasNoCurrentRevision) {
  WriteScript(kArchives);
  Dispatch finder(kClsidVersionsFinder);
  // The archive counts as found even though it lists no revision.
  EXPECT_EQ(finder.Call(u"FindVersions", {Text(u"C:\\Data\\Empty")}), S_OK);
  EXPECT_EQ(finder.Text(u"GetCurrentArchiveName"), u"Empty");
  EXPECT_EQ(finder.Number(u"GetCurrentArchiveType"), 1u);
  VARIANT out;
  // The revision cursor starts at 0, which is already the end of an empty list, so both calls fail
  // without an S_FALSE first.
  EXPECT_EQ(finder.Call(u"GetCurrentRevision", {}, &out), E_FAIL);
  EXPECT_EQ(finder.Call(u"NextRevisionForCurrentArchive"), E_FAIL);
  EXPECT_EQ(finder.Call(u"NextArchive"), S_FALSE);
}

TEST_F(VersionsFinderTest, SearchesWithoutArchivesOrWithAnErrorLeaveNoCurrentArchive) {
  // `asked` is the path that the journal must show. For the embedded zero both texts are built
  // with an explicit length of 9, because a plain literal would end at the zero.
  struct Case {
    const char* what;
    std::string script;
    VARIANT path;
    HRESULT answer;
    std::string asked;
  } cases[] = {
      {"a path no archive holds", kArchives, Text(u"C:\\Data\\Missing.txt"), S_FALSE, "C:\\Data\\Missing.txt"},
      {"a search that fails", kArchives + "fail\tGetVersionsByLocalPath\n", Text(u"C:\\Data\\Report.docx"), E_FAIL,
       "C:\\Data\\Report.docx"},
      {"the whole text, past an embedded zero", kArchives, Text(std::u16string(u"C:\\Data\0x", 9)), S_FALSE,
       std::string("C:\\Data\0x", 9)},
  };
  Dispatch finder(kClsidVersionsFinder);
  ASSERT_EQ(finder.created(), S_OK);
  // Drops the entry of the initialisation, which is of no interest here.
  TakeJournal();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A list found before never shows through the new search.
    WriteScript(kArchives);
    // Fills the list first, so that the failing or empty search has something to replace.
    ASSERT_EQ(finder.Call(u"FindVersions", {Text(u"C:\\Data\\Report.docx")}), S_OK);
    WriteScript(c.script);
    EXPECT_EQ(finder.Call(u"FindVersions", {c.path}), c.answer);
    ExpectNoCurrentArchive(finder);
    // The last entry is that of the second search. It shows the path as passed on, and "error"
    // only for the scripted failure.
    EXPECT_EQ(TakeJournal().back(),
              "GetVersionsByLocalPath\t" + c.asked + "\t5\t" + (c.answer == E_FAIL ? "error" : "ok"));
  }
  // A null BSTR is the empty path.
  platform::com::ComPtr<IVersionsFinder> direct;
  // The interface is called directly here, so that the null reaches the method itself without
  // passing through IDispatch.
  ASSERT_EQ(finder.get()->QueryInterface(kIidVersionsFinder, direct.PutVoid()), S_OK);
  EXPECT_EQ(direct->FindVersions(nullptr), S_FALSE);
  // Nothing stands between the two tabs: the path was empty.
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"GetVersionsByLocalPath\t\t5\tok"}));
}

TEST_F(VersionsFinderTest, NullOutPointersAreRefusedOnlyWithACurrentArchive) {
  WriteScript(kArchives);
  Dispatch finder(kClsidVersionsFinder);
  platform::com::ComPtr<IVersionsFinder> direct;
  ASSERT_EQ(finder.get()->QueryInterface(kIidVersionsFinder, direct.PutVoid()), S_OK);
  using Getter = std::function<HRESULT(IVersionsFinder*)>;
  const Getter getters[] = {
      [](IVersionsFinder* f) { return f->GetCurrentArchiveType(nullptr); },
      [](IVersionsFinder* f) { return f->GetCurrentArchivePath(nullptr); },
      [](IVersionsFinder* f) { return f->GetCurrentRevision(nullptr); },
      [](IVersionsFinder* f) { return f->GetCurrentArchiveName(nullptr); },
  };
  // No search has been made, so the missing archive is reported before the null pointer is looked
  // at.
  for (const Getter& get : getters) EXPECT_EQ(get(direct.Get()), E_FAIL);
  BSTR path = SysAllocString(u"C:\\Data\\Report.docx");
  ASSERT_EQ(direct->FindVersions(path), S_OK);
  // Freed right after the search, as the getters below read the found list and not this text.
  SysFreeString(path);
  // With a current archive the same calls now fail because of the pointer.
  for (const Getter& get : getters) EXPECT_EQ(get(direct.Get()), E_INVALIDARG);

  // A getter that fails leaves no text behind in its out pointer.
  EXPECT_EQ(direct->NextArchive(), S_OK);
  // Past the second and last archive, so the getter below has nothing to read.
  EXPECT_EQ(direct->NextArchive(), S_FALSE);
  BSTR left = SysAllocString(u"caller's");
  // The getter overwrites `left` with null and does not free the old text, so a second pointer is
  // kept to free it.
  BSTR kept = left;
  EXPECT_EQ(direct->GetCurrentArchivePath(&left), E_FAIL);
  EXPECT_EQ(left, nullptr);
  SysFreeString(kept);
}

TEST_F(VersionsFinderTest, ACreationWhoseManagersFailIsRefusedAndGivesItsLocksBack) {
  // Makes the managers' initialisation fail, and with it the creation of the object.
  WriteScript("fail\tInitializeManagers\n");
  Dispatch finder(kClsidVersionsFinder);
  EXPECT_EQ(finder.created(), E_FAIL);
  EXPECT_EQ(finder.get(), nullptr);
  EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"InitializeManagers\tFFEFFFFF\terror"}))
      << "nothing given back that was not taken";
  // Loading the module here keeps it in memory while its exported function is asked; FreeLibrary
  // below balances this.
  HMODULE module = LoadLibraryW(corvane_.c_str());
  auto can_unload = platform::ExportAs<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  // S_OK means that nothing holds the module any more, so the failed creation also went through
  // the release that returns the extra lock.
  EXPECT_EQ(can_unload(), S_OK) << "the object's two module locks were given back";
  FreeLibrary(module);
}

}  // namespace
