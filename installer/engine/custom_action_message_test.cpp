// Tags of custom-action messages, their payloads and serialized errors,
// against texts and bytes written by hand.
#include "installer/engine/custom_action_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf.h"
#include "runtime/deserializer.h"
#include "runtime/obscurer.h"
#include "runtime/obscurer_test_util.h"

namespace instmsi {
namespace {

const std::u16string kErrorTag = u"{5B1E7A30-C2D4-4e86-A1F9-0D3C8B62E475} Common::Error (Base64) = ";
const std::u16string kFatalTag = u"{0E6A2B95-D347-4b81-8C5E-7F91A3D0C26B} fatal error";
// An XML object packet whose "SerializedObject" item holds one error record:
// version 1, code 0x00620005, line tag 1, message "Bad", no properties.
const std::u16string kPacket =
    u"PFhNTF9TRVJJQUxJWkVSPjxTZXJpYWxpemVkT2JqZWN0PkFRVUFZZ0FCQUFBQUFBQUFBRUpoWkFBQTwvU2VyaWFsaXplZE9iamVjdD48L1"
    u"hNTF9TRVJJQUxJWkVSPg==";

TEST(CustomActionMessageTest, ClassifiesByTheTagItBeginsWith) {
  struct Case {
    std::u16string text;
    int tag;
    std::u16string payload;  // of ExtractPayload
  };
  const Case cases[] = {
      {kErrorTag + kPacket, kTagErrorObject, u""},
      {u"{7F30B8D5-4E19-4c62-9AD3-C1E07B45F28A} Disk full", kTagErrorText, u"Disk full"},
      {u"{C6E84F21-9A07-4d3b-85B2-6D19F0A3E7C4} files in use Close them\nagent.exe", kTagFilesInUse,
       u"Close them\nagent.exe"},
      {u"{3D95A0E7-B6C1-4f28-97E4-08FA2C61B5D9} require services Stop the service?", kTagRequireServices,
       u"Stop the service?"},
      {u"{91B7E3C0-58D2-4A4F-A6E9-E20C7D85B136} stop demon operation ", kTagStopDemonOperation, u""},
      {kFatalTag + u" now", kTagFatalError, u" now"},
      {u"{7F30B8D5-4E19-4c62-9AD3-C1E07B45F28A} ", kTagErrorText, u""},  // a tag and nothing after it
      // The files-in-use GUID with another word is no files-in-use message.
      {u"{C6E84F21-9A07-4d3b-85B2-6D19F0A3E7C4} files on use x", kTagPlainInfo, u""},
      {u"{7f30b8d5-4e19-4c62-9ad3-c1e07b45f28a} Disk full", kTagPlainInfo, u""},  // case counts
      {u"{7F30B8D5-4E19-4c62-9AD3-C1E07B45F28A}Disk full", kTagPlainInfo, u""},   // the blank is the tag's
      {u"Action 12:00:00: InstallFiles.", kTagPlainInfo, u""},
      {u"", kTagPlainInfo, u""},
  };
  SerializerImpl serializer;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    EXPECT_EQ(ClassifyMessage(c.text), c.tag);
    EXPECT_EQ(ExtractPayload(serializer, c.text, c.tag), c.payload);
  }
}

TEST(CustomActionMessageTest, SerializedErrorsAreRead) {
  SerializerImpl serializer;
  for (const std::u16string& tag : {kErrorTag, kFatalTag}) {
    Common::Error error = tag == kErrorTag ? ReadErrorPayload(serializer, tag + kPacket)
                                           : ReadFatalErrorPayload(serializer, tag + kPacket);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), 0x00620005u);
    EXPECT_EQ(error.Node()->line_tag(), 1u);
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"Bad");
  }
}

// Payloads from outside: each fails with the packet reader's error, nothing
// else escapes.
TEST(CustomActionMessageTest, HostilePayloadsFailCleanly) {
  struct Case {
    std::u16string payload;
    std::uint32_t code;
  };
  const Case cases[] = {
      {u"", Serialization::kErrorNoData},                    // nothing
      {u"QQ=", Serialization::kErrorNoData},                 // three characters are never Base64
      {u"not Base64 at all!", Serialization::kErrorNoData},
      {u"PHg+", Serialization::kErrorNoData},                // "<x>": not a document
      {u"PGE+PC9hPg==", Serialization::kErrorMetaInfoInconsistent},  // "<a></a>": no SerializedObject item
      // The item is not Base64; a record cut short.
      {u"PHg+PFNlcmlhbGl6ZWRPYmplY3Q+ISE8L1NlcmlhbGl6ZWRPYmplY3Q+PC94Pg==", Serialization::kErrorNoData},
      {u"PHg+PFNlcmlhbGl6ZWRPYmplY3Q+QVFVPTwvU2VyaWFsaXplZE9iamVjdD48L3g+", Serialization::kErrorNoData},
  };
  SerializerImpl serializer;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.payload));
    try {
      Common::Error error = ReadErrorPayload(serializer, kErrorTag + c.payload);
      ADD_FAILURE() << "read an error of code " << error.GetCode();
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), c.code);
    }
  }
}

TEST(CustomActionMessageTest, Base64OfTheSerializer) {
  SerializerImpl serializer;
  EXPECT_EQ(serializer.DecodeBase64(u"QQ=="), (std::vector<std::uint8_t>{'A'}));
  EXPECT_EQ(serializer.DecodeBase64(u"QUI="), (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_EQ(serializer.DecodeBase64(u"Q U\tI="), (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_TRUE(serializer.DecodeBase64(u"QUI").empty());
  EXPECT_TRUE(serializer.DecodeBase64(u"QUJD\u00e9").empty());
}

class ObscuredPayloadTest : public obscurer_testing::ObfuscationTest {};

TEST_F(ObscuredPayloadTest, ObscuredTextsAreRevealed) {
  SerializerImpl serializer;
  const std::u16string obscured = serializer.ObscureText(u"secret words");
  for (int tag : {kTagObscuredText1, kTagObscuredText2}) {
    std::u16string text = TagText(tag) + obscured;
    ASSERT_EQ(ClassifyMessage(text), tag);
    EXPECT_EQ(ExtractPayload(serializer, text, tag), u"secret words");
    EXPECT_EQ(ExtractPayload(serializer, TagText(tag) + u"garbage", tag), u"");
  }
  std::vector<std::uint8_t> data = {1, 2, 3, 250};
  EXPECT_EQ(serializer.DeobscureData(serializer.ObscureData(data)), data);
}

}  // namespace
}  // namespace instmsi
