// The install handler fed through the layer's string callback with message
// texts written by hand from Windows Installer's documented layouts:
// progress (field 1 the kind: 0 reset with total and direction, 1 action
// info with ticks and the per-action flag, 2 report), common data (1 the
// kind: 0 language, 2 cancel button), action starts ("Action <time>:
// <action>. <description>"), action data, errors and information messages
// with the product's custom-action tags.
#include "installer/engine/install_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/engine/custom_action_message.h"
#include "installer/engine/install_test_support.h"
#include "platform/base/utf.h"
#include "runtime/deserializer.h"

namespace NorvaleInstaller {
namespace {

using testing::RecordingObserver;
using Calls = std::vector<std::string>;

// An XML object packet whose "SerializedObject" item holds one error record
// with code 0x00620005 and the text "Bad".
const std::u16string kErrorPacket =
    u"PFhNTF9TRVJJQUxJWkVSPjxTZXJpYWxpemVkT2JqZWN0PkFRVUFZZ0FCQUFBQUFBQUFBRUpoWkFBQTwvU2VyaWFsaXplZE9iamVjdD48L1"
    u"hNTF9TRVJJQUxJWkVSPg==";

std::u16string Tagged(int tag, const std::u16string& payload) { return instmsi::TagText(tag) + payload; }

struct Message {
  UINT type;
  std::u16string text;
  Calls calls;  // what the observer hears
  int reply;
};

class InstallHandlerTest : public ::testing::Test {
 protected:
  // Sends the messages in order to one handler.
  void Feed(const std::vector<Message>& messages) {
    for (const Message& m : messages) {
      SCOPED_TRACE(::testing::Message() << std::hex << m.type << " " << platform::ToUtf8(m.text));
      observer_->Clear();
      EXPECT_EQ(instmsi::ExternalUiCallback(&handler_, m.type, m.text.c_str()), m.reply);
      EXPECT_EQ(observer_->Calls(), m.calls);
    }
  }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  InstallHandlerImpl handler_{observer_.get(), u"C:\\logs\\msi.log"};
};

TEST_F(InstallHandlerTest, ProgressPhasesBecomeRangePositionAndSteps) {
  Feed({
      {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 1 ", {"EnableCancel:1"}, 1},
      // A forward phase of 1000 ticks, reported directly.
      {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 1000 3: 0 4: 1 ", {"SetProgressRange:0,1000", "SetProgressPosition:0"}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 100 ", {"AdvanceProgress:100"}, 1},
      // Per-action increments: each action-data message steps once, until
      // the next action starts.
      {INSTALLMESSAGE_ACTIONSTART, u"Action 12:00:01: InstallFiles. Copying new files",
       {"OnMessage:Copying new files"}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 10 3: 1 ", {"SetProgressStep:10"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"File: a.exe,  Directory: C:\\Agent\\,  Size: 20", {"StepProgress"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"File: b.txt,  Directory: C:\\Agent\\,  Size: 15", {"StepProgress"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"File: c.dat,  Directory: C:\\Agent\\,  Size: 17", {"StepProgress"}, 1},
      {INSTALLMESSAGE_ACTIONSTART, u"Action 12:00:02: WriteRegistryValues.", {"OnMessage:"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"Key: Software\\Maker, Name: Version, Value: 1.0", {}, 1},
      // Action info without the per-action flag is no step at all.
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 500 3: 0 ", {"OnMessage:"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"Key: Software\\Maker, Name: Folder, Value: C:\\", {}, 1},
      // A backward phase (rollback) starts at its end and moves down.
      {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 1000 3: 1 4: 0 ", {"SetProgressRange:0,1000", "SetProgressPosition:1000"}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 100 ", {"AdvanceProgress:-100"}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 10 3: 1 ", {"SetProgressStep:-10"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"Rolling back", {"StepProgress"}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: -2147483648 ", {"AdvanceProgress:2147483647"}, 1},
      // A phase without ticks moves nothing.
      {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 0 3: 0 4: 0 ", {"SetProgressRange:0,0", "SetProgressPosition:0"}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 100 ", {}, 1},
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 10 3: 1 ", {"SetProgressStep:10"}, 1},
      {INSTALLMESSAGE_ACTIONDATA, u"File: d.txt", {}, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 0 ", {"EnableCancel:0"}, 1},
  });
}

TEST_F(InstallHandlerTest, ErrorsAndTheOtherMessageKinds) {
  Feed({
      // Texts without template start with their field number, which goes.
      {INSTALLMESSAGE_ERROR | 0x30, u"1: Disk full", {"OnErrorMessage:Disk full"}, 2},
      {INSTALLMESSAGE_ERROR, u"Error 1309. Error reading from file C:\\a.cab.",
       {"OnErrorMessage:Error 1309. Error reading from file C:\\a.cab."}, 2},
      {INSTALLMESSAGE_ERROR, u"a:", {"OnErrorMessage:a:"}, 2},
      // A serialized error: code 0x0062000B.
      {INSTALLMESSAGE_ERROR, u"1: AQsAYgCId2ZVRDMiEURpc2sgZnVsbCB-Pz4-PgAA ", {"OnError:0x62000b"}, 2},
      {INSTALLMESSAGE_FATALEXIT, u"The installer has ended prematurely.", {}, 0},
      {INSTALLMESSAGE_USER, u"A user message", {}, 0},
      {INSTALLMESSAGE_RESOLVESOURCE, u"", {}, 0},
      {INSTALLMESSAGE_INITIALIZE, u"", {}, 1},
      {INSTALLMESSAGE_TERMINATE, u"", {}, 1},
      {INSTALLMESSAGE_SHOWDIALOG, u"", {}, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 0 2: 1033 3: 1252 ", {}, 1},
      {INSTALLMESSAGE_INFO, u"Action start 12:00:01: InstallFiles.", {}, 1},
  });
}

// Questions, answered at once; the reply follows the operation's own rule.
TEST_F(InstallHandlerTest, QuestionsAreAnsweredByTheObserver) {
  struct Case {
    UINT type;
    std::u16string text;
    std::string call;
    int answers[4];  // the reply to the observer's 0, 1, 2 and 4 (nobody)
  };
  const Case cases[] = {
      {INSTALLMESSAGE_WARNING | 0x31, u"Disk nearly full", "AskOnError:Disk nearly full", {4, 2, 2, 2}},
      {INSTALLMESSAGE_OUTOFDISKSPACE, u"Out of space", "OnOutOfDiskSpace", {4, 2, 2, 2}},
      {INSTALLMESSAGE_FILESINUSE, u"Close them\nagent.exe (PID 12)", "OnFilesInUse:Close them\nagent.exe (PID 12)",
       {4, 2, 5, 0}},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagFilesInUse, u"Close them\nmonitor.exe"),
       "OnFilesInUse:Close them\nmonitor.exe", {4, 2, 5, 0}},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagRequireServices, u"Start the service?"),
       "OnQuestion:Start the service?", {4, 2, 1, 1}},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagStopDemonOperation, u""), "OnStopBackupRequest", {4, 2, 1, 1}},
  };
  const int answers[] = {kAnswerRetry, kAnswerCancel, kAnswerIgnore, kAnswerNobody};
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(c.call + " answered " + std::to_string(answers[i]));
      observer_->Clear();
      observer_->answer = answers[i];
      EXPECT_EQ(instmsi::ExternalUiCallback(&handler_, c.type, c.text.c_str()), c.answers[i]);
      EXPECT_EQ(observer_->Calls(), Calls{c.call});
      EXPECT_EQ(InstallHandlerImpl::GetCurrent(), nullptr);
    }
  }
}

TEST_F(InstallHandlerTest, CustomActionMessagesAreRoutedByTag) {
  Feed({
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagErrorObject, kErrorPacket), {"OnError:0x620005"}, 1},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagFatalError, kErrorPacket), {"OnError:0x620005"}, 1},
      // A payload that cannot be read is still reported, with the reader's error.
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagErrorObject, u"not Base64!"),
       {"OnError:" + testing::CodeText(Serialization::kErrorNoData)}, 1},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagErrorText, u"The service did not start."),
       {"OnErrorMessage:The service did not start."}, 1},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagObscuredText1, u"c2VjcmV0"), {}, 1},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagObscuredText2, u"c2VjcmV0"), {}, 1},
  });
  ASSERT_EQ(observer_->errors.size(), 3u);
  std::u16string text;
  observer_->errors[0].GetText(text);
  EXPECT_EQ(text, u"Bad");
}

// A stop answers the next action or progress message with Cancel and
// tells the observer nothing of it; questions and custom-action messages
// still reach it.
TEST_F(InstallHandlerTest, AStoppedRunIsCancelledAtTheNextProgressMessage) {
  auto stopped = CreateStopedState();
  handler_.SetStopState(stopped);
  Feed({{INSTALLMESSAGE_PROGRESS, u"1: 0 2: 1000 3: 0 4: 1 ",
         {"SetProgressRange:0,1000", "SetProgressPosition:0"}, 1}});
  stopped->Stop();
  observer_->answer = kAnswerRetry;
  Feed({
      {INSTALLMESSAGE_PROGRESS, u"1: 0 2: 500 3: 0 4: 1 ", {}, 2},
      {INSTALLMESSAGE_PROGRESS, u"1: 1 2: 10 3: 1 ", {}, 2},
      {INSTALLMESSAGE_PROGRESS, u"1: 2 2: 100 ", {}, 2},
      {INSTALLMESSAGE_ACTIONSTART, u"Action 12:00:03: InstallFinalize. Finishing", {}, 2},
      {INSTALLMESSAGE_ACTIONDATA, u"File: a.exe", {}, 2},
      {INSTALLMESSAGE_WARNING, u"Still there?", {"AskOnError:Still there?"}, 4},
      {INSTALLMESSAGE_INFO, Tagged(instmsi::kTagErrorText, u"late"), {"OnErrorMessage:late"}, 1},
      {INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 0 ", {"EnableCancel:0"}, 1},
  });
}

// The user interface answers while the observer is still returning "later"
// (here from inside the observer): the answer is kept and the worker goes on.
TEST_F(InstallHandlerTest, AnAnswerHandedOverBeforeTheWaitIsKept) {
  struct Case {
    std::vector<int> handed;  // answers handed over, in order
    int reply;
  };
  const Case cases[] = {
      {{kAnswerCancel}, 2},
      {{kAnswerRetry}, 4},
      {{kAnswerCancel, kAnswerRetry}, 2},  // the first one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    InstallHandlerImpl* seen = nullptr;
    observer_->hook = [&](const std::string&) {
      seen = InstallHandlerImpl::GetCurrent();
      for (int answer : c.handed) seen->ResumeWaitingThread(answer);
      return static_cast<int>(kAnswerLater);
    };
    EXPECT_EQ(instmsi::ExternalUiCallback(&handler_, INSTALLMESSAGE_WARNING, u"Disk nearly full"), c.reply);
    EXPECT_EQ(seen, &handler_);
    EXPECT_EQ(InstallHandlerImpl::GetCurrent(), nullptr);
  }
}

// An answer given while no question is open is not kept for the next one.
TEST_F(InstallHandlerTest, AnAnswerWithoutAQuestionIsDropped) {
  EXPECT_EQ(InstallHandlerImpl::GetCurrent(), nullptr);
  handler_.ResumeWaitingThread(kAnswerRetry);
  observer_->hook = [&](const std::string&) {
    InstallHandlerImpl::GetCurrent()->ResumeWaitingThread(kAnswerCancel);
    return static_cast<int>(kAnswerLater);
  };
  EXPECT_EQ(instmsi::ExternalUiCallback(&handler_, INSTALLMESSAGE_OUTOFDISKSPACE, u""), 2);
  // Answered at once, the question leaves nothing open either.
  observer_->hook = nullptr;
  observer_->answer = kAnswerRetry;
  EXPECT_EQ(instmsi::ExternalUiCallback(&handler_, INSTALLMESSAGE_OUTOFDISKSPACE, u""), 4);
  handler_.ResumeWaitingThread(kAnswerCancel);
  EXPECT_EQ(InstallHandlerImpl::GetCurrent(), nullptr);
}

}  // namespace
}  // namespace NorvaleInstaller
