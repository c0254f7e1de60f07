// The Windows Installer layer: callbacks fed with messages and records
// written by hand from Windows Installer's documented layouts, the
// registration and the holders, the late-bound entry point, the product
// queries, and a real install of the simulated Windows Installer.
#include "installer/engine/msi_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/msi/installed_product.h"
#include "platform/msi/testing/install_fixture.h"
#include "platform/testing/platform_test.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/modules/system_modules.h"

namespace instmsi {
namespace {

using platform::ToUtf16;
using platform::ToUtf8;

// Writes each call as "Name:arguments" and answers `answer`.
class RecordingHandler : public InstallHandler {
 public:
  // Kept in the order of arrival, so tests can check the first and last call as well as the whole
  // list.
  std::vector<std::u16string> calls;
  // Handed back from each operation; 1 is OK, which lets an install go on unless a test sets
  // something else.
  std::int32_t answer = 1;

  std::int32_t FatalExit(const std::u16string& t) override { return Note(u"FatalExit:" + t); }
  // The code is written in decimal, so 0x0062000B shows up as 6422539 in the expected strings.
  std::int32_t ErrorObject(const Common::Error& e) override {
    std::u16string text;
    e.GetText(text);
    return Note(u"ErrorObject:" + ToUtf16(std::to_string(e.GetCode())) + u"," + text);
  }
  std::int32_t ErrorText(const std::u16string& t) override { return Note(u"ErrorText:" + t); }
  std::int32_t Warning(const std::u16string& t) override { return Note(u"Warning:" + t); }
  std::int32_t OutOfDiskSpace(const std::u16string& t) override { return Note(u"OutOfDiskSpace:" + t); }
  std::int32_t FilesInUse(const std::u16string& t) override { return Note(u"FilesInUse:" + t); }
  std::int32_t User(const std::u16string& t) override { return Note(u"User:" + t); }
  std::int32_t Info(const std::u16string& t) override { return Note(u"Info:" + t); }
  std::int32_t ActionStart(const std::u16string& t) override { return Note(u"ActionStart:" + t); }
  std::int32_t Initialize() override { return Note(u"Initialize"); }
  std::int32_t Terminate() override { return Note(u"Terminate"); }
  std::int32_t ShowDialog() override { return Note(u"ShowDialog"); }
  std::int32_t ResolveSource(const std::u16string& t) override { return Note(u"ResolveSource:" + t); }
  std::int32_t ActionData(const std::u16string& t) override { return Note(u"ActionData:" + t); }
  std::int32_t Language(std::uint32_t language, std::uint32_t code_page) override {
    return Note(u"Language:" + Number(language) + u"," + Number(code_page));
  }
  std::int32_t Caption(std::uint32_t caption) override { return Note(u"Caption:" + Number(caption)); }
  std::int32_t CancelButton(bool show) override { return Note(show ? u"CancelButton:1" : u"CancelButton:0"); }
  std::int32_t ProgressReset(std::int32_t total, bool forward) override {
    return Note(u"ProgressReset:" + Number(total) + (forward ? u",forward" : u",backward"));
  }
  std::int32_t ProgressActionInfo(std::int32_t ticks) override { return Note(u"ProgressActionInfo:" + Number(ticks)); }
  std::int32_t ProgressReport(std::int32_t ticks) override { return Note(u"ProgressReport:" + Number(ticks)); }

  bool Saw(const std::u16string& call) const {
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
  // For calls whose text ends in something the test does not pin down, such as a time or a total.
  // rfind with position 0 compares only the start of the string.
  bool SawStart(const std::u16string& start) const {
    for (const auto& c : calls) {
      if (c.rfind(start, 0) == 0) return true;
    }
    return false;
  }

 private:
  // The overrides all end here, so one call of an operation adds exactly one entry.
  std::int32_t Note(const std::u16string& call) {
    calls.push_back(call);
    return answer;
  }
  template <typename T>
  static std::u16string Number(T value) {
    // Serves signed and unsigned arguments alike; a report of -40 ticks is written "-40".
    return ToUtf16(std::to_string(value));
  }
};

// The answer is what the handler gives and the reply what the callback returns. They differ where
// the layer steps in: an answer of 12 is replied as 1, and one to ResolveSource as 0.
struct Case {
  UINT type;
  const char16_t* text;
  const char16_t* call;  // nullptr: nothing is called
  std::int32_t answer;
  int reply;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the failing row by its type in hexadecimal and its text; a null text needs its own
    // wording because ToUtf8 is given the text directly.
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << (c.text ? ToUtf8(c.text) : "(null)"));
    // A new handler for each row, so calls from one row cannot satisfy the next.
    RecordingHandler handler;
    handler.answer = c.answer;
    EXPECT_EQ(ExternalUiCallback(&handler, c.type, c.text), c.reply);
    if (c.call == nullptr) {
      // The streamed part is evaluated only when the expectation fails, that is when there is a
      // first call to show; on success front() is not reached.
      EXPECT_TRUE(handler.calls.empty()) << ToUtf8(handler.calls.front());
    } else {
      // Comparing the whole list also catches a second, unwanted call.
      EXPECT_EQ(handler.calls, std::vector<std::u16string>{c.call});
    }
  }
}

// Each row sends one message kind with a plain text. The answers vary from row to row so that a
// reply fixed at 1 would be noticed, and the warning row adds button flags to show that only the
// top byte picks the operation.
TEST(MsiApiTest, TheStringCallbackDispatchesEachKind) {
  RunCases({
      {INSTALLMESSAGE_FATALEXIT, u"fatal", u"FatalExit:fatal", 1, 1},
      {INSTALLMESSAGE_WARNING | 0x31 /* OK, Cancel, exclamation */, u"careful", u"Warning:careful", 2, 2},
      {INSTALLMESSAGE_USER, u"u", u"User:u", 6, 6},
      {INSTALLMESSAGE_INFO, u"i", u"Info:i", 1, 1},
      {INSTALLMESSAGE_FILESINUSE, u"f", u"FilesInUse:f", 5, 5},
      {INSTALLMESSAGE_RESOLVESOURCE, u"r", u"ResolveSource:r", 5, 0},  // its answer is not used
      {INSTALLMESSAGE_OUTOFDISKSPACE, u"o", u"OutOfDiskSpace:o", 4, 4},
      {INSTALLMESSAGE_ACTIONSTART, u"Action 12:00:00: InstallFiles. Copying new files", 
       u"ActionStart:Action 12:00:00: InstallFiles. Copying new files", 1, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"File: a.exe", u"ActionData:File: a.exe", 1, 1},
      {INSTALLMESSAGE_INITIALIZE, u"", u"Initialize", 1, 1},
      {INSTALLMESSAGE_TERMINATE, u"", u"Terminate", 1, 1},
      {INSTALLMESSAGE_SHOWDIALOG, u"", u"ShowDialog", 1, 1},
      {0x0F000000, u"beyond the kinds", nullptr, 1, 0},
      // Answers outside the dialog results are replied as OK.
      {INSTALLMESSAGE_USER, u"u", u"User:u", 12, 1},
      {INSTALLMESSAGE_USER, u"u", u"User:u", -1, 1},
      {INSTALLMESSAGE_USER, u"u", u"User:u", 7, 7},
      {INSTALLMESSAGE_USER, u"u", u"User:u", 0, 0},
      // No text: nothing is asked, whatever the kind.
      {INSTALLMESSAGE_INITIALIZE, nullptr, nullptr, 1, 0},
      {INSTALLMESSAGE_TERMINATE, nullptr, nullptr, 1, 0},
      {INSTALLMESSAGE_SHOWDIALOG, nullptr, nullptr, 1, 0},
      {INSTALLMESSAGE_WARNING, nullptr, nullptr, 1, 0},
  });
  // A null context is answered 0 before the text is looked at.
  EXPECT_EQ(ExternalUiCallback(nullptr, INSTALLMESSAGE_WARNING, u"no handler"), 0);
}

// The rows cover each progress and common-data type, then texts the parsers refuse. A refused text
// still gets the reply 1, but no call. "12abc" shows that a number ends at its first non-digit,
// and "-40" without a trailing blank that the last field may end with the text.
TEST(MsiApiTest, ProgressAndCommonDataMessagesAreParsed) {
  RunCases({
      {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 1000 3: 0 4: 1 ", u"ProgressReset:1000,forward", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 1000 3: 1 4: 0 ", u"ProgressReset:1000,backward", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 500 3: 1 ", u"ProgressActionInfo:500", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 500 3: 0 ", u"ActionStart:1: 1 2: 500 3: 0 ", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 100 ", u"ProgressReport:100", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 100 3: 7 ", u"ProgressReport:100", 1, 1},  // ends after field 2
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: -40", u"ProgressReport:-40", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 12abc ", u"ProgressReport:12", 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 3 2: 100 ", nullptr, 1, 1},  // adding to the total: nothing to do
      {INSTALLMESSAGE_PROGRESS, u"", nullptr, 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: x 2: 100 ", nullptr, 1, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 0 5: 100 ", nullptr, 1, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 0 2: 1033 3: 1252 ", u"Language:1033,1252", 1, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 0 ", u"CancelButton:0", 1, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 1 ", u"CancelButton:1", 1, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 1 2: Backup Agent ", nullptr, 1, 1},  // captions are refused
      {INSTALLMESSAGE_COMMONDATA, u"1: 3 2: 1 ", nullptr, 1, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 0 2: 1033 4: 1 ", nullptr, 1, 1},
      {INSTALLMESSAGE_COMMONDATA, u"", nullptr, 1, 1},
  });
}

// The same chain is sent with and without the "1: " prefix and must give the same error, since
// DecodeErrorText drops the prefix. Its "-" and "_" characters exercise the change to standard
// Base64. The plain texts that follow must reach ErrorText whole, prefix included.
TEST(MsiApiTest, ErrorMessagesCarryingASerializedErrorBecomeErrorObjects) {
  RunCases({
      {INSTALLMESSAGE_ERROR, u"Error 1909. Could not create a shortcut.", u"ErrorText:Error 1909. Could not create a shortcut.",
       2, 2},
      // URL-safe Base64 of one record: code 0x0062000B, "Disk full ~?>>>".
      {INSTALLMESSAGE_ERROR, u"1: AQsAYgCId2ZVRDMiEURpc2sgZnVsbCB-Pz4-PgAA ", u"ErrorObject:6422539,Disk full ~?>>>",
       2, 2},
      {INSTALLMESSAGE_ERROR, u"AQsAYgCId2ZVRDMiEURpc2sgZnVsbCB-Pz4-PgAA", u"ErrorObject:6422539,Disk full ~?>>>", 2, 2},
      // Base64 that is no chain, and a chain whose code is 0: plain error texts.
      {INSTALLMESSAGE_ERROR, u"1: QUJDRA== ", u"ErrorText:1: QUJDRA== ", 2, 2},
      {INSTALLMESSAGE_ERROR, u"1: AQAAAAABAAAAAAAAAHplcm8AAA== ", u"ErrorText:1: AQAAAAABAAAAAAAAAHplcm8AAA== ", 2, 2},
      {INSTALLMESSAGE_ERROR, u"1: ", u"ErrorText:1: ", 1, 1},
  });
  // Characters wider than a byte must lead to an empty error, not to an exception.
  EXPECT_FALSE(DecodeErrorText(u"\u0141\u0142 not Base64"));
}

class FilesInUseRecordTest : public platform::testing::PlatformTest {
 protected:
  // Builds a record whose field 1 is the first string, because field 0 is reserved for the
  // template. A null template leaves field 0 unset. The handle stays owned by the fixture.
  MSIHANDLE Record(const std::vector<std::u16string>& fields, const char16_t* templ) {
    MSIHANDLE r = MsiCreateRecord(static_cast<UINT>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) MsiRecordSetStringW(r, static_cast<UINT>(i + 1), fields[i].c_str());
    if (templ != nullptr) MsiRecordSetStringW(r, 0, templ);
    records_.push_back(r);
    return r;
  }
  void TearDown() override {
    // The handles are closed before the base class takes its own state down.
    for (MSIHANDLE r : records_) MsiCloseHandle(r);
    PlatformTest::TearDown();
  }
  std::vector<MSIHANDLE> records_;
};

// The marker decides: records that carry it exactly reach FilesInUse and are replied with the
// mapped answer, other files-in-use records get 5 and no call, and a record of another kind gets
// 0. In the first row four fields become three lines, as the second a.exe is dropped.
TEST_F(FilesInUseRecordTest, MarkedRecordsReachTheHandlerWithoutDuplicates) {
  // Long enough to show that a field is read whole, with a buffer sized by the record and not by a
  // fixed limit.
  const std::u16string long_name(300, u'x');
  struct RecordCase {
    const char* name;
    std::vector<std::u16string> fields;
    const char16_t* templ;
    UINT type;
    std::int32_t answer;
    int reply;
    const char16_t* call;
  };
  const RecordCase cases[] = {
      {"marked", {u"Close these programs", u"a.exe", u"a.exe", u"b.exe"}, kFilesInUseMarker,
       INSTALLMESSAGE_FILESINUSE, 4, 4, u"FilesInUse:Close these programs\na.exe\nb.exe"},
      {"empty fields skipped", {u"m", u"", u"c.exe"}, kFilesInUseMarker, INSTALLMESSAGE_FILESINUSE, 2, 2,
       u"FilesInUse:m\nc.exe"},
      {"the installer's own record", {u"m", u"a.exe"}, u"[1] [2]", INSTALLMESSAGE_FILESINUSE, 4, 5, nullptr},
      {"no template", {u"m", u"a.exe"}, nullptr, INSTALLMESSAGE_FILESINUSE, 4, 5, nullptr},
      {"marker in another case", {u"m"}, u"{b8d41f6a-2c90-4e73-9d15-a6c3e0f7825d}", INSTALLMESSAGE_FILESINUSE, 4, 5,
       nullptr},
      {"another kind", {u"m"}, kFilesInUseMarker, INSTALLMESSAGE_WARNING, 4, 0, nullptr},
      {"answer out of range", {u"m"}, kFilesInUseMarker, INSTALLMESSAGE_FILESINUSE, 9, 1, u"FilesInUse:m"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandler handler;
    handler.answer = c.answer;
    EXPECT_EQ(FilesInUseRecordCallback(&handler, c.type, Record(c.fields, c.templ)), c.reply);
    if (c.call == nullptr) {
      EXPECT_TRUE(handler.calls.empty());
    } else {
      EXPECT_EQ(handler.calls, std::vector<std::u16string>{c.call});
    }
  }
  RecordingHandler handler;
  // The handler's default answer of 1 comes back as the reply.
  EXPECT_EQ(FilesInUseRecordCallback(&handler, INSTALLMESSAGE_FILESINUSE, Record({long_name}, kFilesInUseMarker)), 1);
  EXPECT_EQ(handler.calls, std::vector<std::u16string>{u"FilesInUse:" + long_name});
  EXPECT_EQ(FilesInUseRecordCallback(nullptr, INSTALLMESSAGE_FILESINUSE, Record({u"m"}, kFilesInUseMarker)), 0);
  // The field count of a handle that does not exist is -1, which the callback answers with 0.
  EXPECT_EQ(FilesInUseRecordCallback(&handler, INSTALLMESSAGE_FILESINUSE, 0xDEAD), 0);  // no such record
}

// A process whose installer settings and provider start afresh.
class MsiApiRegistrationTest : public platform::testing::AgentPackageTest {
 protected:
  // The resets come after the base set-up, so that a test begins without handlers and without a
  // provider; the first call of Instance then loads msi.dll under the conditions the test has
  // made.
  void SetUp() override {
    AgentPackageTest::SetUp();
    platform::msi::ResetUiSettingsForTesting();
    MsiApiProvider::ResetForTesting();
  }
  void TearDown() override {
    // Comes first for two reasons: the tests' handlers are local objects that no longer exist, and
    // the call goes through MsiApiProvider::Instance, which would load a new provider if the reset
    // had come before it.
    SetCurrentInstallHandler(nullptr);
    MsiApiProvider::ResetForTesting();
    platform::msi::ResetUiSettingsForTesting();
    AgentPackageTest::TearDown();
  }
};

// Checks the registration itself and not the messages: which callbacks Windows Installer holds,
// with which filters and contexts. The order is first, second through a holder, first again, then
// none.
TEST_F(MsiApiRegistrationTest, TheCurrentHandlerGetsBothCallbacksAndTheHolderRestoresThePreviousOne) {
  RecordingHandler first, second;
  EXPECT_EQ(SetCurrentInstallHandler(&first), nullptr);
  platform::msi::UiSettings s = platform::msi::CurrentUiSettings();
  EXPECT_EQ(s.string_handler, &ExternalUiCallback);
  EXPECT_EQ(s.string_filter, 0x7FFFu);
  EXPECT_EQ(s.string_context, &first);
  EXPECT_EQ(s.record_handler, &FilesInUseRecordCallback);
  EXPECT_EQ(s.record_filter, static_cast<DWORD>(INSTALLLOGMODE_FILESINUSE));
  EXPECT_EQ(s.record_context, &first);
  {
    // The argument is evaluated first and registers the second handler; the holder keeps the
    // answer, the first one, and registers it again at the end of the block.
    InstallHandlerHolder holder(SetCurrentInstallHandler(&second));
    EXPECT_EQ(platform::msi::CurrentUiSettings().string_context, &second);
  }
  EXPECT_EQ(platform::msi::CurrentUiSettings().string_context, &first);
  // The answer shows that the holder restored the layer's own record of the handler too, not only
  // the installer's settings.
  EXPECT_EQ(SetCurrentInstallHandler(nullptr), &first);
  s = platform::msi::CurrentUiSettings();
  EXPECT_EQ(s.string_handler, nullptr);
  EXPECT_EQ(s.record_handler, nullptr);
}

TEST_F(MsiApiRegistrationTest, AnInstallerWithoutTheRecordEntryPoint) {
  // Must stand before the provider, which looks the entry point up once, in its constructor.
  platform::ScopedHiddenExport older("msi", "MsiSetExternalUIRecord");
  // A separate object beside the process's provider, so its result can be checked without a
  // registered handler.
  MsiApiProvider provider;
  EXPECT_FALSE(provider.HasRecordEntryPoint());
  EXPECT_EQ(provider.SetExternalUIRecord(&FilesInUseRecordCallback, 32, nullptr, nullptr),
            static_cast<UINT>(ERROR_CALL_NOT_IMPLEMENTED));
  RecordingHandler handler;
  // Goes through the process's provider, which the set-up dropped; it is therefore loaded now,
  // while the export is hidden. The string callback is registered all the same and only the record
  // callback is missing.
  SetCurrentInstallHandler(&handler);
  EXPECT_EQ(platform::msi::CurrentUiSettings().string_context, &handler);
  EXPECT_EQ(platform::msi::CurrentUiSettings().record_handler, nullptr);
}

// The counterpart of the test before: with the export present, a call through the provider must
// change the installer's own settings. The last line checks that Instance keeps answering one
// object.
TEST_F(MsiApiRegistrationTest, TheLoadedEntryPointIsTheInstallers) {
  MsiApiProvider provider;
  ASSERT_TRUE(provider.HasRecordEntryPoint());
  INSTALLUI_HANDLER_RECORD previous = nullptr;
  EXPECT_EQ(provider.SetExternalUIRecord(&FilesInUseRecordCallback, 32, nullptr, &previous), ERROR_SUCCESS);
  EXPECT_EQ(platform::msi::CurrentUiSettings().record_handler, &FilesInUseRecordCallback);
  EXPECT_EQ(MsiApiProvider::Instance(), MsiApiProvider::Instance());
}

// Starts from the default level, 0, and follows it through each change. SetInternalUiLevel answers
// the previous level, so setting 1 first answers 0.
TEST_F(MsiApiRegistrationTest, InternalLevelsAreDefaultOrNone) {
  EXPECT_EQ(GetInternalUiLevel(), 0);
  EXPECT_EQ(SetInternalUiLevel(1), 0);
  EXPECT_EQ(GetInternalUiLevel(), 1);
  {
    // Sets level 0 and keeps the 1 it replaced, which is back after the block.
    UILevelHolder holder(SetInternalUiLevel(0));
    EXPECT_EQ(GetInternalUiLevel(), 0);
  }
  EXPECT_EQ(GetInternalUiLevel(), 1);
  // Another argument is refused before anything is set; another level is
  // refused when read.
  EXPECT_THROW(SetInternalUiLevel(2), Common::Error);
  // Read past the layer, straight from the installer, to show that the refused argument left the
  // level at none.
  EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_NONE);
  // The basic level can only be set directly, as the layer accepts just 0 and 1.
  MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
  try {
    GetInternalUiLevel();
    // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "a basic level was read";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0u);
  }
  // Here the argument is valid; the throw comes from the basic level being replaced, which has no
  // number in this layer.
  EXPECT_THROW(SetInternalUiLevel(0), Common::Error);  // the previous level cannot be told
}

// Registers one product with an upgrade code and two patches, then asks each query about it and
// about codes nobody registered.
TEST_F(MsiApiRegistrationTest, ProductQueries) {
  const std::u16string code = u"{6E3A0C1B-24D5-4F7A-9B21-0C8D5E7F1A23}";
  const std::u16string upgrade = u"{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}";
  platform::msi::InstalledProduct p;
  p.product_code = code;
  p.upgrade_code = upgrade;
  p.name = u"Agent";
  p.version = u"1.0.0";
  // One patch has no transforms and one has two, so EnumeratePatches meets both a plain success
  // and ERROR_MORE_DATA, and must list both patches in order.
  p.patches = {{u"{11111111-0000-4000-8000-000000000001}", u""},
               {u"{11111111-0000-4000-8000-000000000002}", u":a.mst;:b.mst"}};
  ASSERT_EQ(platform::msi::RegisterInstalledProduct(p), ERROR_SUCCESS);

  EXPECT_TRUE(IsProductRegistered(code));
  EXPECT_FALSE(IsProductRegistered(u"{00000000-0000-4000-8000-000000000009}"));
  EXPECT_TRUE(IsProductRegistered(u"not a code"));  // only "unknown" and "damaged" say no
  {
    // Within this block MsiGetProductInfoW fails as if the product's data were damaged, so the
    // same code that was registered above now counts as not registered.
    platform::ScopedFault damaged("MsiGetProductInfoW", ERROR_BAD_CONFIGURATION);
    EXPECT_FALSE(IsProductRegistered(code));
  }
  // The old content must be replaced by a match and, in the second query, cleared when there is
  // none.
  std::u16string related = u"stale";
  GetFirstRelatedProduct(upgrade, &related);
  EXPECT_EQ(related, code);
  GetFirstRelatedProduct(u"{00000000-0000-4000-8000-00000000000A}", &related);
  EXPECT_EQ(related, u"");
  std::vector<std::u16string> patches;
  EnumeratePatches(code, &patches);
  EXPECT_EQ(patches, (std::vector<std::u16string>{u"{11111111-0000-4000-8000-000000000001}",
                                                  u"{11111111-0000-4000-8000-000000000002}"}));
  // Needed because EnumeratePatches appends; without it the two patches from before would still be
  // there.
  patches.clear();
  EnumeratePatches(u"{00000000-0000-4000-8000-000000000009}", &patches);
  EXPECT_TRUE(patches.empty());
}

// What the simulated Windows Installer sends reaches the handler's
// operations, files-in-use records through the record callback.
class MsiApiInstallTest : public MsiApiRegistrationTest {};

// Runs a whole install and checks a sample of what arrives, since the full list depends on the
// package. The scenario adds a warning, a files-in-use record with the product's marker, one
// without it, and an error.
TEST_F(MsiApiInstallTest, TheSimulatedInstallersMessagesReachTheHandler) {
  std::u16string package = Package("agent1", "{A1000000-0000-4000-8000-000000000001}", "1.0.0", "v1");
  WriteScenario("warning Disk is nearly full.\n"
                "filesinuse {B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}|Close these programs|a.exe|a.exe|b.exe\n"
                "filesinuse [1]|its own|c.exe\n"
                "error Error 1909. Could not create a shortcut.\n");
  RecordingHandler handler;
  handler.answer = 5;  // Ignore the error, so the install goes on
  // Declared after the handler and so destroyed before it, which takes the callbacks away while
  // the handler still exists.
  InstallHandlerHolder previous(SetCurrentInstallHandler(&handler));
  // Level 1 turns the internal user interface off for the install, and the holder puts the former
  // level back.
  UILevelHolder level(SetInternalUiLevel(1));
  ASSERT_EQ(MsiInstallProductW(package.c_str(), u""), ERROR_SUCCESS);
  ASSERT_FALSE(handler.calls.empty());
  // The first and last entries frame the install: no message may reach the handler before
  // Initialize or after Terminate.
  EXPECT_EQ(handler.calls.front(), u"Initialize");
  EXPECT_EQ(handler.calls.back(), u"Terminate");
  EXPECT_TRUE(handler.Saw(u"Language:1033,1252"));
  EXPECT_TRUE(handler.Saw(u"CancelButton:1"));
  EXPECT_TRUE(handler.SawStart(u"ProgressReset:"));
  EXPECT_TRUE(handler.Saw(u"ProgressActionInfo:50"));
  EXPECT_TRUE(handler.Saw(u"ProgressReport:20"));
  EXPECT_TRUE(handler.SawStart(u"ActionStart:Action "));
  EXPECT_TRUE(handler.SawStart(u"ActionData:File: main.exe"));
  EXPECT_TRUE(handler.Saw(u"Warning:Disk is nearly full."));
  EXPECT_TRUE(handler.Saw(u"ErrorText:Error 1909. Could not create a shortcut."));
  // The marked record came through the record callback: its fields are joined by line feeds and
  // the repeated a.exe appears once.
  EXPECT_TRUE(handler.Saw(u"FilesInUse:Close these programs\na.exe\nb.exe"));
  EXPECT_FALSE(handler.SawStart(u"FilesInUse:its own"));  // the installer's own record is ignored
  EXPECT_TRUE(handler.SawStart(u"Info:Product: Backup Agent -- Installation completed successfully."));
}

// Without MsiSetExternalUIRecord only the string callback is registered, so a files-in-use message
// arrives as kind 5 with a ready text. No marker is checked on that path, which is why a record
// with an ordinary template reaches the handler here.
TEST_F(MsiApiInstallTest, WithoutTheRecordEntryPointFilesInUseComeAsText) {
  std::u16string package = Package("agent1", "{A1000000-0000-4000-8000-000000000001}", "1.0.0", "v1");
  WriteScenario("filesinuse [1] [2]|Close these programs|a.exe\n");
  // Hidden before the handler is registered, because that is when the provider loads and looks for
  // the entry point.
  platform::ScopedHiddenExport older("msi", "MsiSetExternalUIRecord");
  RecordingHandler handler;
  InstallHandlerHolder previous(SetCurrentInstallHandler(&handler));
  ASSERT_EQ(MsiInstallProductW(package.c_str(), u""), ERROR_SUCCESS);
  // Only the start is compared; how the remaining fields are laid out in the text is up to the
  // installer.
  EXPECT_TRUE(handler.SawStart(u"FilesInUse:Close these programs"));
}

}  // namespace
}  // namespace instmsi
