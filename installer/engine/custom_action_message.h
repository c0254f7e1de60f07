// Messages of the product's own custom actions: information messages whose
// text begins with a tag (a GUID in braces and a few words) that says what
// the rest of the text carries, and the serializer that reads their
// serialized errors and obscured texts.
//
//   int tag = instmsi::ClassifyMessage(text);
//   instmsi::SerializerImpl serializer;
//   if (tag == instmsi::kTagErrorObject) {
//     Common::Error error = instmsi::ReadErrorPayload(serializer, text);  // throws on a payload it cannot read
//   } else {
//     std::u16string payload = instmsi::ExtractPayload(serializer, text, tag);
//   }
//
// Texts come from outside the installer: a payload is taken as it stands
// after its tag, a Base64 text that does not decode gives no bytes, and a
// serialized error that cannot be read raises the packet reader's error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace instmsi {

// The classifier's results.
inline constexpr int kTagErrorObject = 0;      // serialized error
inline constexpr int kTagObscuredText1 = 1;
inline constexpr int kTagObscuredText2 = 2;
inline constexpr int kTagErrorText = 3;
inline constexpr int kTagFilesInUse = 4;       // first line the message, then one process a line
inline constexpr int kTagRequireServices = 5;  // a question
inline constexpr int kTagStopDemonOperation = 6;  // no payload: stop running backups
inline constexpr int kTagPlainInfo = 7;        // no tag: an ordinary information text
inline constexpr int kTagFatalError = 100;     // serialized error

// The tag a message begins with (case included), tried in the order 0 to 6,
// then 100; kTagPlainInfo when it begins with none.
int ClassifyMessage(const std::u16string& text);

// The text of a tag; empty for kTagPlainInfo and unknown numbers.
std::u16string TagText(int tag);

class Serializer {
 public:
  virtual ~Serializer() = default;
  virtual std::vector<std::uint8_t> ObscureData(const std::vector<std::uint8_t>& data) = 0;
  virtual std::u16string ObscureText(const std::u16string& text) = 0;
  virtual std::vector<std::uint8_t> DeobscureData(const std::vector<std::uint8_t>& data) = 0;
  virtual std::u16string DeobscureText(const std::u16string& text) = 0;
  // The bytes of a standard Base64 text; none for a text of three
  // characters or fewer or one that does not decode.
  virtual std::vector<std::uint8_t> DecodeBase64(const std::u16string& text) = 0;
  // Reads the error of an XML object packet's "SerializedObject" item into
  // *error; raises the packet reader's "no data" error when the bytes hold
  // none.
  virtual void ReadError(const std::vector<std::uint8_t>& bytes, Common::Error* error) = 0;
};

// Over the process's obscurer and the XML packet reader.
class SerializerImpl : public Serializer {
 public:
  std::vector<std::uint8_t> ObscureData(const std::vector<std::uint8_t>& data) override;
  std::u16string ObscureText(const std::u16string& text) override;
  std::vector<std::uint8_t> DeobscureData(const std::vector<std::uint8_t>& data) override;
  std::u16string DeobscureText(const std::u16string& text) override;
  std::vector<std::uint8_t> DecodeBase64(const std::u16string& text) override;
  void ReadError(const std::vector<std::uint8_t>& bytes, Common::Error* error) override;
};

// The payload after the tag: obscured texts (tags 1, 2) revealed through
// the serializer, the texts of tags 3 to 6 and 100 as they stand; empty for
// any other tag.
std::u16string ExtractPayload(Serializer& serializer, const std::u16string& text, int tag);

// The error of a tag-0 or tag-100 message; raises what ReadError raises.
Common::Error ReadErrorPayload(Serializer& serializer, const std::u16string& text);
Common::Error ReadFatalErrorPayload(Serializer& serializer, const std::u16string& text);

}  // namespace instmsi
