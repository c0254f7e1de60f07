// Builds values, calls and responses from the element events of a reader.
//
// Both readers, text XML over expat and binary XML, turn their input into
// the same events (an element starts, the innermost one ends, character
// data) and hand them to one builder, so both forms obey the same rules of
// what may stand where. The builder throws XmlException (InvalidXmlRpcError)
// at the first event that breaks them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xmlrpc/method_call.h"
#include "xmlrpc/method_response.h"
#include "xmlrpc/value.h"

namespace ulxr::parser_internal {

enum class RpcElement {
  MethodCall,
  MethodName,
  Params,
  Param,
  MethodResponse,
  Fault,
  Value,
  Array,
  Data,
  Struct,
  Member,
  Name,
  Boolean,
  Int,
  I4,
  Double,
  String,
  Base64,
  DateTime,
  ExInteger8,
  BinaryData,
};

enum class RpcDocument { Value, MethodCall, MethodResponse };

// The element's name in text XML ("binaryData", which has no text form,
// only for messages).
const char* elementName(RpcElement element);

// Values nest at most this deep (a value directly in a param counts 1), so
// that hostile input cannot exhaust the stack of the writers and destructors,
// which recurse.
constexpr std::size_t kMaxValueDepth = 200;

// Every value moves from the element that made it into the one around it,
// so that reading costs the same per value at any depth.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(RpcDocument document);

  void startElement(RpcElement element);
  void endElement();
  void characters(const char* data, std::size_t size);

  // The root element has ended.
  bool isComplete() const;
  // The innermost open element; only while one is open.
  RpcElement currentElement() const;
  bool hasOpenElement() const;

  // The reader met an error: the document is not complete, whatever was read.
  void abandon();
  // Throws RuntimeException unless complete.
  void requireComplete() const;
  // The results, once complete: copies, or handed over (after which the
  // builder holds a void value, no parameters and no fault).
  const Value& value() const;
  Value takeValue();
  MethodCall methodCall() const;
  MethodCall takeMethodCall();
  MethodResponse methodResponse() const;
  MethodResponse takeMethodResponse();

 private:
  struct Frame {
    explicit Frame(RpcElement e) : element(e) {}
    RpcElement element;
    // Which child comes next (see startElement); for params of a response,
    // how many param elements it has held.
    int stage = 0;
    // What the element has made so far: the value of a value, param, fault
    // or member, the (growing) array or struct of an array or struct.
    ulxr::Value value;
    std::string name;  // a member's name
  };

  [[noreturn]] void fail(const std::string& what) const;
  void deliverValue(ulxr::Value&& value);
  // Empties text_, giving back the memory of a long text.
  void clearText();

  RpcDocument document_;
  std::vector<Frame> stack_;
  // The character data of the innermost open element. Only elements without
  // child elements keep theirs (a value keeps its own until a type element
  // starts in it), so one buffer serves them all.
  std::string text_;
  std::size_t value_depth_ = 0;
  bool complete_ = false;

  ulxr::Value value_;
  std::string method_name_;
  std::vector<ulxr::Value> params_;
  bool fault_ = false;
};

}  // namespace ulxr::parser_internal
