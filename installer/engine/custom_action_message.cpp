// Tags of custom-action messages and the reading of their payloads.
#include "installer/engine/custom_action_message.h"

#include <iterator>

#include "foundation/base64.h"
#include "runtime/obscurer.h"
#include "runtime/xml_packet_deserializer.h"

namespace instmsi {

namespace {

struct Tag {
  int number;
  std::u16string_view text;
};

// In the order the classifier tries them.
constexpr Tag kTags[] = {
    {kTagErrorObject, u"{5B1E7A30-C2D4-4e86-A1F9-0D3C8B62E475} Common::Error (Base64) = "},
    {kTagObscuredText1, u"{A4C0E913-7D25-4b3f-8E61-F2B97D04C358} "},
    {kTagObscuredText2, u"{E29D6C74-1B83-4f5a-B0C7-3A58E61D92F0} "},
    {kTagErrorText, u"{7F30B8D5-4E19-4c62-9AD3-C1E07B45F28A} "},
    {kTagFilesInUse, u"{C6E84F21-9A07-4d3b-85B2-6D19F0A3E7C4} files in use "},
    {kTagRequireServices, u"{3D95A0E7-B6C1-4f28-97E4-08FA2C61B5D9} require services "},
    {kTagStopDemonOperation, u"{91B7E3C0-58D2-4A4F-A6E9-E20C7D85B136} stop demon operation "},
    {kTagFatalError, u"{0E6A2B95-D347-4b81-8C5E-7F91A3D0C26B} fatal error"},
};

// The text after a tag's characters (the message is known to carry it).
std::u16string After(const std::u16string& text, int tag) {
  std::u16string_view tag_text = TagText(tag);
  return text.size() > tag_text.size() ? text.substr(tag_text.size()) : std::u16string();
}

Common::Error ReadPayloadError(Serializer& serializer, const std::u16string& text, int tag) {
  Common::Error error;
  serializer.ReadError(serializer.DecodeBase64(After(text, tag)), &error);
  return error;
}

}  // namespace

std::u16string TagText(int tag) {
  for (const Tag& t : kTags) {
    if (t.number == tag) return std::u16string(t.text);
  }
  return {};
}

int ClassifyMessage(const std::u16string& text) {
  for (const Tag& t : kTags) {
    if (std::u16string_view(text).substr(0, t.text.size()) == t.text) return t.number;
  }
  return kTagPlainInfo;
}

std::u16string ExtractPayload(Serializer& serializer, const std::u16string& text, int tag) {
  switch (tag) {
    case kTagObscuredText1:
    case kTagObscuredText2:
      return serializer.DeobscureText(After(text, tag));
    case kTagErrorText:
    case kTagFilesInUse:
    case kTagRequireServices:
    case kTagStopDemonOperation:
    case kTagFatalError:
      return After(text, tag);
    default:
      return {};
  }
}

Common::Error ReadErrorPayload(Serializer& serializer, const std::u16string& text) {
  return ReadPayloadError(serializer, text, kTagErrorObject);
}

Common::Error ReadFatalErrorPayload(Serializer& serializer, const std::u16string& text) {
  return ReadPayloadError(serializer, text, kTagFatalError);
}

std::vector<std::uint8_t> SerializerImpl::ObscureData(const std::vector<std::uint8_t>& data) {
  return Serialization::ObscureData(data);
}

std::u16string SerializerImpl::ObscureText(const std::u16string& text) { return Serialization::ObscureText(text); }

std::vector<std::uint8_t> SerializerImpl::DeobscureData(const std::vector<std::uint8_t>& data) {
  return Serialization::DeobscureData(data);
}

std::u16string SerializerImpl::DeobscureText(const std::u16string& text) {
  return Serialization::DeobscureText(text);
}

std::vector<std::uint8_t> SerializerImpl::DecodeBase64(const std::u16string& text) {
  if (text.size() <= 3) return {};
  std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(text.size()));
  std::uint8_t* end = Base64DecodeText(bytes.data(), text.data(), text.data() + text.size());
  if (end == nullptr) return {};
  bytes.resize(static_cast<std::size_t>(end - bytes.data()));
  return bytes;
}

void SerializerImpl::ReadError(const std::vector<std::uint8_t>& bytes, Common::Error* error) {
  auto reader = Serialization::CreateXMLPacketDeserializer(bytes.data(), bytes.size(), 0);
  reader->ReadError(Serialization::PacketItem("SerializedObject"), error);
}

}  // namespace instmsi
