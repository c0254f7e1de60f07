// The rules of what may stand where in an XML-RPC document, and the values
// built from what stands there.
#include "xmlrpc/internal/document_builder.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "xmlrpc/base64.h"
#include "xmlrpc/binary_data.h"
#include "xmlrpc/integer8.h"
#include "xmlrpc/internal/utf8_text.h"

namespace ulxr::parser_internal {
namespace {

// The same reason is passed twice, once inside a full sentence and once bare for getErrorString.
// The line is 0 because nothing at this level knows a position in the input.
[[noreturn]] void ThrowInvalidDocument(const std::string& what) {
  throw XmlException(InvalidXmlRpcError, "Invalid XML-RPC document: " + what + ".", 0, what);
}

// Empty text counts as blank, which lets callers pass whatever they have gathered, including
// nothing.
bool IsDocumentBlank(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r' && data[i] != '\n') return false;
  }
  return true;
}

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  // The search from the end cannot fail here, since a non-blank character was found from the
  // front. For " 42 " first is 1, the last is 2, and the length is 2 - 1 + 1 = 2.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The text as it may appear in a message: quoted, cut short when long, and
// what is not printable text escaped.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += text_internal::InputExcerpt(text);
  return quoted += '"';
}

// Above this, the text buffer's memory goes back once a text is consumed.
constexpr std::size_t kKeptTextCapacity = 4096;

// Lists the elements that may stand directly in a value. startElement uses it to admit them and
// characters uses it to find the elements that gather text, so a new type has to be added here as
// well as in ScalarValue.
bool IsTypeElement(RpcElement e) {
  switch (e) {
    case RpcElement::Array:
    case RpcElement::Struct:
    case RpcElement::Boolean:
    case RpcElement::Int:
    case RpcElement::I4:
    case RpcElement::Double:
    case RpcElement::String:
    case RpcElement::Base64:
    case RpcElement::DateTime:
    case RpcElement::ExInteger8:
    case RpcElement::BinaryData:
      return true;
    default:
      return false;
  }
}

// The text between an optional "+" and the end, when what follows the "+"
// may start a number; from_chars itself takes a "-" but no "+".
bool NumberDigits(const std::string& trimmed, const char** begin, const char** end) {
  const bool plus = !trimmed.empty() && trimmed[0] == '+';
  // Without this test "+-5" would lose its plus and be read as -5. Empty text is let through, and
  // from_chars then reports it as invalid.
  if (plus && (trimmed.size() == 1 || trimmed[1] == '-')) return false;
  *begin = trimmed.data() + (plus ? 1 : 0);
  *end = trimmed.data() + trimmed.size();
  return true;
}

// A decimal integer of type T: blanks around it, an optional sign, digits.
template <typename T>
T ParseDecimal(RpcElement element, const std::string& text) {
  const std::string trimmed = TrimBlanks(text);
  const char* begin = nullptr;
  const char* end = nullptr;
  T value{};
  // Starts out as a failure, so text that NumberDigits refuses falls into the same error branch as
  // text from_chars cannot read.
  std::from_chars_result result{nullptr, std::errc::invalid_argument};
  if (NumberDigits(trimmed, &begin, &end)) result = std::from_chars(begin, end, value, 10);
  // Tested before the general failure so that a well-formed number too large for T is reported as
  // out of range and not as bad text.
  if (result.ec == std::errc::result_out_of_range) {
    ThrowInvalidDocument(std::string("<") + elementName(element) + "> value out of range: " + Quoted(trimmed));
  }
  // The second condition refuses trailing characters: "12abc" stops at the a and is an error here,
  // while the text constructor of Integer8 would take it as 12.
  if (result.ec != std::errc() || result.ptr != end) {
    ThrowInvalidDocument(std::string("<") + elementName(element) + "> holds " + Quoted(text));
  }
  return value;
}

// A finite double in decimal or exponent notation.
double ParseDoubleText(const std::string& text) {
  const std::string trimmed = TrimBlanks(text);
  const char* begin = nullptr;
  const char* end = nullptr;
  double value = 0;
  std::from_chars_result result{nullptr, std::errc::invalid_argument};
  if (NumberDigits(trimmed, &begin, &end)) result = std::from_chars(begin, end, value, std::chars_format::general);
  // from_chars also reads "inf" and "nan" without an error, hence the separate test for a finite
  // value.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    ThrowInvalidDocument("<double> holds " + Quoted(text));
  }
  return value;
}

std::string Base64Bytes(const std::string& text) {
  try {
    return decodeBase64(text);
  } catch (const ParameterException& e) {
    // Turns the decoder's exception into the one for unreadable documents, so a bad base64 text
    // carries the same fault code as the other broken rules here.
    ThrowInvalidDocument("<base64> holds text that is not base64 (" + e.why() + ")");
  }
}

// Blanks are trimmed or tolerated for numbers, booleans, dates and base64, but string and binary
// data take the text untouched, because there blanks are part of the value.
ulxr::Value ScalarValue(RpcElement element, const std::string& text) {
  switch (element) {
    case RpcElement::Boolean: {
      const std::string trimmed = TrimBlanks(text);
      if (trimmed != "0" && trimmed != "1") ThrowInvalidDocument("<boolean> holds " + Quoted(text));
      return ulxr::Boolean(trimmed == "1");
    }
    case RpcElement::Int:
    case RpcElement::I4:
      return ulxr::Integer(ParseDecimal<std::int32_t>(element, text));
    case RpcElement::ExInteger8:
      // Parsed here and passed on as a number, which avoids the lenient text constructor of
      // Integer8.
      return ulxr::Integer8(ParseDecimal<std::int64_t>(element, text));
    case RpcElement::Double:
      return ulxr::Double(ParseDoubleText(text));
    case RpcElement::String:
      return ulxr::RpcString(text);
    case RpcElement::Base64:
      return ulxr::Base64(Base64Bytes(text));
    case RpcElement::DateTime:
      return ulxr::DateTime(TrimBlanks(text));
    case RpcElement::BinaryData:
      return ulxr::BinaryData(text);
    default:
      // Array and struct do not arrive here from endElement, which hands over their containers
      // itself.
      ThrowInvalidDocument(std::string("<") + elementName(element) + "> is not a value type");
  }
}

}  // namespace

const char* elementName(RpcElement element) {
  switch (element) {
    case RpcElement::MethodCall:
      return "methodCall";
    case RpcElement::MethodName:
      return "methodName";
    case RpcElement::Params:
      return "params";
    case RpcElement::Param:
      return "param";
    case RpcElement::MethodResponse:
      return "methodResponse";
    case RpcElement::Fault:
      return "fault";
    case RpcElement::Value:
      return "value";
    case RpcElement::Array:
      return "array";
    case RpcElement::Data:
      return "data";
    case RpcElement::Struct:
      return "struct";
    case RpcElement::Member:
      return "member";
    case RpcElement::Name:
      return "name";
    case RpcElement::Boolean:
      return "boolean";
    case RpcElement::Int:
      return "int";
    case RpcElement::I4:
      return "i4";
    case RpcElement::Double:
      return "double";
    case RpcElement::String:
      return "string";
    case RpcElement::Base64:
      return "base64";
    case RpcElement::DateTime:
      return "dateTime.iso8601";
    case RpcElement::ExInteger8:
      return "ex:i8";
    case RpcElement::BinaryData:
      return "binaryData";
  }
  // Reached only by a number that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new element lacks a name.
  return "?";
}

DocumentBuilder::DocumentBuilder(RpcDocument document) : document_(document) {}

void DocumentBuilder::fail(const std::string& what) const { ThrowInvalidDocument(what); }

// Clearing keeps the buffer for the next text, which saves an allocation per value. After a text
// that grew it past the limit the memory is offered back, so one huge string does not stay
// allocated for the rest of the document.
void DocumentBuilder::clearText() {
  text_.clear();
  if (text_.capacity() > kKeptTextCapacity) text_.shrink_to_fit();
}

// Checks an element against its parent and opens a frame for it. A frame's stage records how far
// its content has come, and it is mostly moved on when a child ends: a member goes from 0 to 1
// with its name and to 2 with its value. A child out of order or repeated therefore finds the
// wrong stage.
void DocumentBuilder::startElement(RpcElement element) {
  // Has to come before the test for an empty stack: after the root closes the stack is empty
  // again, and a second root would otherwise pass as the first.
  if (complete_) fail(std::string("<") + elementName(element) + "> after the end of the document");
  if (stack_.empty()) {
    const RpcElement root = document_ == RpcDocument::Value        ? RpcElement::Value
                            : document_ == RpcDocument::MethodCall ? RpcElement::MethodCall
                                                                   : RpcElement::MethodResponse;
    if (element != root) {
      fail(std::string("the document starts with <") + elementName(element) + ">, not <" + elementName(root) + ">");
    }
  } else {
    Frame& parent = stack_.back();
    bool allowed = false;
    switch (parent.element) {
      case RpcElement::MethodCall:
        // The name must come first and params may follow once. The end of methodName sets stage 1
        // and the end of params sets stage 2, at which nothing more is allowed.
        allowed = (parent.stage == 0 && element == RpcElement::MethodName) ||
                  (parent.stage == 1 && element == RpcElement::Params);
        break;
      case RpcElement::MethodResponse:
        allowed = parent.stage == 0 && (element == RpcElement::Params || element == RpcElement::Fault);
        break;
      case RpcElement::Params:
        // No stage is tested, as a call may hold several params; the limit of one for a response
        // is applied when a param ends.
        allowed = element == RpcElement::Param;
        break;
      case RpcElement::Param:
      case RpcElement::Fault:
        allowed = parent.stage == 0 && element == RpcElement::Value;
        break;
      case RpcElement::Value:
        allowed = parent.stage == 0 && IsTypeElement(element);
        if (allowed) {
          // Blanks between the value's tag and the type's tag are layout and are dropped. Other
          // text is refused, because a value is either bare text or one typed element.
          if (!IsDocumentBlank(text_.data(), text_.size())) {
            fail(std::string("text before <") + elementName(element) + "> in a value");
          }
          // Without this the layout blanks would stay in front of the typed element's own text,
          // and a string would start with them.
          clearText();
          // Set when the type opens, not when it ends, so that characters stops gathering bare
          // text for this value and a second type is refused.
          parent.stage = 1;
        }
        break;
      case RpcElement::Array:
        allowed = parent.stage == 0 && element == RpcElement::Data;
        break;
      case RpcElement::Data:
        allowed = element == RpcElement::Value;
        break;
      case RpcElement::Struct:
        allowed = element == RpcElement::Member;
        break;
      case RpcElement::Member:
        allowed = (parent.stage == 0 && element == RpcElement::Name) ||
                  (parent.stage == 1 && element == RpcElement::Value);
        break;
      default:
        break;
    }
    if (!allowed) {
      fail(std::string("<") + elementName(element) + "> where it may not stand, inside <" +
           elementName(parent.element) + ">");
    }
  }
  // Counts the value elements now open; endElement takes each one off again. As arrays and structs
  // can nest only through values, this also bounds the stack.
  if (element == RpcElement::Value && ++value_depth_ > kMaxValueDepth) {
    fail("values nested more than " + std::to_string(kMaxValueDepth) + " deep");
  }
  Frame& frame = stack_.emplace_back(element);
  // Containers are made when they open, and their items go straight in.
  if (element == RpcElement::Array) {
    frame.value = ulxr::Array();
  } else if (element == RpcElement::Struct) {
    frame.value = ulxr::Struct();
  }
}

// May be called several times for one text, since the pieces are appended until the element ends.
// Where no text belongs, blanks are skipped as layout and anything else is an error.
void DocumentBuilder::characters(const char* data, std::size_t size) {
  if (stack_.empty()) {
    if (!IsDocumentBlank(data, size)) fail("text outside the document's root element");
    return;
  }
  const Frame& top = stack_.back();
  // Text is gathered in names, in the scalar types, and in a value whose type has not opened yet.
  // Array and struct are types too but hold only elements, so they are taken out.
  const bool text_element = top.element == RpcElement::Name || top.element == RpcElement::MethodName ||
                            (top.element != RpcElement::Array && top.element != RpcElement::Struct &&
                             IsTypeElement(top.element)) ||
                            (top.element == RpcElement::Value && top.stage == 0);
  if (text_element) {
    text_.append(data, size);
  } else if (!IsDocumentBlank(data, size)) {
    fail(std::string("text inside <") + elementName(top.element) + ">");
  }
}

// Hands a finished value to whatever holds it. The value's own frame must already be gone, because
// the top of the stack is taken as the holder; an empty stack means the value was the root and the
// document is complete.
void DocumentBuilder::deliverValue(ulxr::Value&& value) {
  if (stack_.empty()) {
    value_ = std::move(value);
    complete_ = true;
    return;
  }
  Frame& parent = stack_.back();
  switch (parent.element) {
    case RpcElement::Data: {
      // A data element stands only in an array, which holds the array.
      ulxr::Array& array = stack_[stack_.size() - 2].value;
      // The item goes straight into the array two levels below the top, so the data frame itself
      // stores nothing.
      array.addItem(std::move(value));
      break;
    }
    case RpcElement::Member:
      // Kept in the member's frame until the member ends, when it joins the struct together with
      // its name.
      parent.value = std::move(value);
      parent.stage = 2;
      break;
    default:  // param, fault
      parent.value = std::move(value);
      // At stage 1 startElement refuses a second value in the same param or fault.
      parent.stage = 1;
      break;
  }
}

// Checks that the top element is whole, passes its result to the parent and closes it. Results
// climb one level at a time: a scalar or container goes into its value's frame, and the value's
// end passes it on through deliverValue.
void DocumentBuilder::endElement() {
  if (stack_.empty()) fail("the end of an element that is not open");
  Frame& frame = stack_.back();
  // Every element but the root has a parent; the start rules chose which.
  Frame* parent = stack_.size() > 1 ? &stack_[stack_.size() - 2] : nullptr;
  switch (frame.element) {
    case RpcElement::Array:
      if (frame.stage != 1) fail("<array> without <data>");
      // The parent is the value element, which already moved to stage 1 when the array opened, so
      // its end takes this instead of bare text.
      parent->value = std::move(frame.value);
      break;
    case RpcElement::Data:
      parent->stage = 1;
      break;
    case RpcElement::Struct:
      parent->value = std::move(frame.value);
      break;
    case RpcElement::Member: {
      if (frame.stage != 2) fail("<member> without <name> and <value>");
      // The struct was created in the parent's frame when it opened; the reference adds the member
      // in place.
      ulxr::Struct& members = parent->value;
      members.addMember(frame.name, std::move(frame.value));
      break;
    }
    case RpcElement::Name:
      parent->name = text_;
      parent->stage = 1;
      clearText();
      break;
    case RpcElement::Value: {
      --value_depth_;
      // A value without a typed element is a string, as XML-RPC has it: the bare text hi becomes
      // the string "hi", and an empty value becomes the empty string.
      ulxr::Value value = frame.stage == 0 ? ulxr::Value(ulxr::RpcString(text_)) : std::move(frame.value);
      clearText();
      // Popped before delivery so that the holder is on top. The result was moved out first, since
      // frame is not valid after this, and the return skips the pop at the end of the method.
      stack_.pop_back();
      deliverValue(std::move(value));
      return;
    }
    case RpcElement::Param:
      if (frame.stage != 1) fail("<param> without <value>");
      // Looks past params to the element around it. Three frames must exist, because startElement
      // allows param only inside params, and params only inside a call or a response.
      if (stack_[stack_.size() - 3].element == RpcElement::MethodCall) {
        params_.push_back(std::move(frame.value));
      } else {
        // In a response the stage of params counts its entries: the first makes it 1 and passes, a
        // second makes it 2 and fails.
        if (++parent->stage > 1) fail("a response with more than one <param>");
        value_ = std::move(frame.value);
      }
      break;
    case RpcElement::Params:
      // For a call, stage 2 closes it to further elements, as stage 1 still means that params may
      // come. For a response, stage 1 already means that its single child is there.
      parent->stage = parent->element == RpcElement::MethodCall ? 2 : 1;
      break;
    case RpcElement::Fault: {
      if (frame.stage != 1) fail("<fault> without <value>");
      const ulxr::Value& fault = frame.value;
      if (!fault.isStruct()) fail("a <fault> whose value is not a struct");
      const ulxr::Struct& members = fault;
      // Each member is tested for presence before it is fetched. Checking the types here is what
      // lets methodResponse convert both members later without tests of its own.
      if (!members.hasMember("faultCode") || !members.getMember("faultCode").isInteger() ||
          !members.hasMember("faultString") || !members.getMember("faultString").isString()) {
        fail("a <fault> without an int faultCode and a string faultString");
      }
      value_ = std::move(frame.value);
      fault_ = true;
      parent->stage = 1;
      break;
    }
    case RpcElement::MethodName:
      method_name_ = text_;
      parent->stage = 1;
      clearText();
      break;
    case RpcElement::MethodCall:
      // Stage 1 is accepted as well, so a call without params is complete.
      if (frame.stage == 0) fail("<methodCall> without <methodName>");
      complete_ = true;
      break;
    case RpcElement::MethodResponse:
      if (frame.stage == 0) fail("<methodResponse> without <params> or <fault>");
      complete_ = true;
      break;
    default:  // the scalar types
      // The text is turned into a value only now, when all its pieces are there. The parent is a
      // value element, the one place where startElement allows a type.
      parent->value = ScalarValue(frame.element, text_);
      clearText();
      break;
  }
  // Last, because frame and parent point into the stack.
  stack_.pop_back();
}

bool DocumentBuilder::isComplete() const { return complete_; }

// Withdraws completeness but keeps whatever was built; requireComplete throws from then on.
void DocumentBuilder::abandon() { complete_ = false; }

void DocumentBuilder::requireComplete() const {
  if (!complete_) throw RuntimeException(ApplicationError, "The document has not been read to its end.");
}
// Needs an open element, as the top of an empty stack may not be read; hasOpenElement tells.
RpcElement DocumentBuilder::currentElement() const { return stack_.back().element; }
bool DocumentBuilder::hasOpenElement() const { return !stack_.empty(); }

const Value& DocumentBuilder::value() const { return value_; }
// Moves the value out, so value() no longer gives the document's value afterwards.
Value DocumentBuilder::takeValue() { return std::move(value_); }

// Copies the params and leaves the builder as it was, so it can be called again with the same
// result.
MethodCall DocumentBuilder::methodCall() const {
  MethodCall call(method_name_);
  for (const ulxr::Value& param : params_) call.addParam(param);
  return call;
}

MethodCall DocumentBuilder::takeMethodCall() {
  MethodCall call(method_name_);
  for (ulxr::Value& param : params_) call.addParam(std::move(param));
  // The moved-from values are dropped, so a later call made from this builder has the name, which
  // was copied, but no params.
  params_.clear();
  return call;
}

// A fault is kept in value_ as its struct and is taken apart into code and text here; endElement
// has made sure that both members exist with these types.
MethodResponse DocumentBuilder::methodResponse() const {
  if (!fault_) return MethodResponse(value_);
  const ulxr::Struct& fault = value_;
  const ulxr::Integer& code = fault.getMember("faultCode");
  const ulxr::RpcString& text = fault.getMember("faultString");
  return MethodResponse(code.getInteger(), text.getString());
}

MethodResponse DocumentBuilder::takeMethodResponse() {
  // A fault is built by methodResponse, which reads value_, so this has to happen before the reset
  // below.
  MethodResponse response = fault_ ? methodResponse() : MethodResponse(std::move(value_));
  value_ = ulxr::Value();
  // Cleared together with the value: with the flag still set, methodResponse would look for a
  // fault struct in an empty value.
  fault_ = false;
  return response;
}

}  // namespace ulxr::parser_internal
