// The text scanner and tree builder, the two binary readers, and the tree.
#include "fs/xml_document.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/base64.h"
#include "platform/base/digit_run.h"
#include "platform/base/utf.h"

namespace {

// --- strict UTF-8 ----------------------------------------------------------

bool IsAllowedControl(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r'; }

// Decodes one character at *pos; false for anything the strict rules refuse.
bool DecodeStrict(const std::uint8_t* data, std::size_t size, std::size_t* pos, char32_t* out) {
  std::uint8_t b = data[*pos];
  if (b < 0x80) {
    if (b < 0x20 && !IsAllowedControl(b)) return false;
    *out = b;
    ++*pos;
    return true;
  }
  int length;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    cp = b & 0x07;
  } else {
    return false;
  }
  if (*pos + length > size) return false;
  for (int i = 1; i < length; ++i) {
    std::uint8_t c = data[*pos + i];
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  *out = cp;
  *pos += length;
  return true;
}

bool DecodeAll(const std::uint8_t* data, std::size_t size, std::u16string* out) {
  std::size_t pos = 0;
  while (pos < size) {
    char32_t cp;
    if (!DecodeStrict(data, size, &pos, &cp)) return false;
    platform::AppendUtf16(out, cp);
  }
  return true;
}

// --- the text scanner and builder -------------------------------------------

bool IsSpace(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
bool IsLetter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool IsNameStart(std::uint8_t b) { return IsLetter(b) || b == '_' || b == ':'; }
bool IsNameChar(std::uint8_t b) {
  return IsNameStart(b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

class TextReader {
 public:
  TextReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Reads the document into `doc`; true when it is one well-formed root.
  bool ReadDocument(xml_document* doc) {
    if (Starts("\xEF\xBB\xBF")) Advance(3);
    // Before the root: white space, comments, processing instructions and a
    // DOCTYPE; the first token must be the root's start tag.
    if (!SkipMisc()) return false;
    if (!(Peek(0) == '<' && IsNameStart(Peek(1)))) return false;
    Advance(1);
    auto root = std::make_unique<xml_element>(ReadName());
    xml_element* built = root.get();
    doc->SetRoot(std::move(root));
    if (!BuildElement(built, false, 1)) return false;
    if (!SkipMisc()) return false;
    return pos_ == size_;
  }

  // Where reading stopped: lines counted from 1, columns from 0 with tabs
  // to the next multiple of 8 and every byte of a character counted.
  // Worked out from the bytes read, once, instead of along the way.
  int line() const {
    int line = 1;
    const std::uint8_t* end = data_ + pos_;
    for (const std::uint8_t* at = data_; at < end; ++at) {
      at = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (at == nullptr) break;
      ++line;
    }
    return line;
  }
  int column() const {
    std::size_t start = pos_;
    while (start > 0 && data_[start - 1] != '\n') --start;
    int column = 0;
    for (std::size_t i = start; i < pos_; ++i) column = data_[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
    return column;
  }

 private:
  std::uint8_t Peek(std::size_t ahead) const { return pos_ + ahead < size_ ? data_[pos_ + ahead] : 0; }
  bool AtEnd() const { return pos_ >= size_; }
  bool Starts(const char* text) const {
    std::size_t n = std::strlen(text);
    return size_ - pos_ >= n && std::memcmp(data_ + pos_, text, n) == 0;
  }
  void Advance(std::size_t n) { pos_ = n < size_ - pos_ ? pos_ + n : size_; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek(0))) Advance(1);
  }
  std::string ReadName() {
    const std::size_t start = pos_;
    while (pos_ < size_ && IsNameChar(data_[pos_])) ++pos_;
    return std::string(reinterpret_cast<const char*>(data_ + start), pos_ - start);
  }
  // Appends the run of plain ASCII characters at the position (none that
  // `stop` names, no controls, no blanks) and moves past it.
  template <typename Stop>
  void AppendAsciiRun(std::u16string* out, Stop stop) {
    const std::size_t start = pos_;
    while (pos_ < size_) {
      const std::uint8_t b = data_[pos_];
      if (b <= ' ' || b >= 0x80 || stop(b)) break;
      ++pos_;
    }
    out->append(data_ + start, data_ + pos_);
  }
  // Skips up to and past `terminator`; false when the input ends first.
  bool SkipPast(const char* terminator) {
    while (!AtEnd()) {
      if (Starts(terminator)) {
        Advance(std::strlen(terminator));
        return true;
      }
      Advance(1);
    }
    return false;
  }

  // White space, comments, processing instructions and DOCTYPEs outside
  // the root; false for a malformed one.
  bool SkipMisc() {
    for (;;) {
      SkipSpace();
      if (Starts("<!--")) {
        if (!SkipComment()) return false;
      } else if (Starts("<?")) {
        Advance(2);
        if (!SkipPast("?>")) return false;
      } else if (Starts("<!DOCTYPE") && IsSpace(Peek(9))) {
        if (!SkipDoctype()) return false;
      } else {
        return true;
      }
    }
  }
  bool SkipComment() {
    Advance(4);
    return SkipPast("-->");
  }
  bool SkipDoctype() {
    while (!AtEnd() && Peek(0) != '>') {
      if (Peek(0) == '[') return false;  // no internal subset
      Advance(1);
    }
    if (AtEnd()) return false;
    Advance(1);
    return true;
  }

  // A reference after its "&": one character appended; false when invalid.
  bool ReadReference(std::u16string* out) {
    Advance(1);
    if (Peek(0) == '#') {
      Advance(1);
      bool hex = Peek(0) == 'x';
      if (hex) Advance(1);
      std::uint32_t value = 0;
      int digits = 0;
      for (;; Advance(1), ++digits) {
        std::uint8_t b = Peek(0);
        int d;
        if (b >= '0' && b <= '9') {
          d = b - '0';
        } else if (hex && b >= 'a' && b <= 'f') {
          d = b - 'a' + 10;
        } else if (hex && b >= 'A' && b <= 'F') {
          d = b - 'A' + 10;
        } else {
          break;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF) return false;
      }
      if (digits == 0 || Peek(0) != ';') return false;
      Advance(1);
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF) return false;
      if (value < 0x20 && !IsAllowedControl(static_cast<std::uint8_t>(value))) return false;
      platform::AppendUtf16(out, value);
      return true;
    }
    static const struct {
      const char* name;
      char16_t c;
    } kNamed[] = {{"amp;", u'&'}, {"apos;", u'\''}, {"gt;", u'>'}, {"lt;", u'<'}, {"quot;", u'"'}};
    for (const auto& n : kNamed) {
      if (Starts(n.name)) {
        Advance(std::strlen(n.name));
        out->push_back(n.c);
        return true;
      }
    }
    return false;
  }

  // Reads an attribute value (positioned after its opening quote) and
  // normalises its white space: trimmed at both ends, each inner run made a
  // single blank.
  bool ReadAttributeValue(std::uint8_t quote, std::u16string* value) {
    bool pending = false;
    for (;;) {
      if (AtEnd()) return false;
      std::uint8_t b = Peek(0);
      if (b == quote) {
        Advance(1);
        return true;
      }
      if (b == '<') return false;
      if (IsSpace(b)) {
        pending = !value->empty();
        Advance(1);
        continue;
      }
      if (pending) value->push_back(u' ');
      pending = false;
      if (b == '&') {
        if (!ReadReference(value)) return false;
        continue;
      }
      if (b > ' ' && b < 0x80) {
        AppendAsciiRun(value, [quote](std::uint8_t c) { return c == quote || c == '<' || c == '&'; });
        continue;
      }
      std::size_t start = pos_;
      char32_t cp;
      std::size_t at = pos_;
      if (!DecodeStrict(data_, size_, &at, &cp)) return false;
      Advance(at - start);
      platform::AppendUtf16(value, cp);
    }
  }

  // The rest of an element after its name: attributes, then content up to
  // the matching end tag.
  bool BuildElement(xml_element* element, bool preserve, std::size_t depth) {
    if (depth > kMaxXmlDepth) return false;
    for (;;) {
      SkipSpace();
      if (AtEnd()) return false;
      if (Starts("/>")) {
        Advance(2);
        return true;
      }
      if (Peek(0) == '>') {
        Advance(1);
        break;
      }
      if (!IsNameStart(Peek(0))) return false;
      std::string name = ReadName();
      SkipSpace();
      if (Peek(0) != '=') return false;
      Advance(1);
      SkipSpace();
      std::uint8_t quote = Peek(0);
      if (quote != '"' && quote != '\'') return false;
      Advance(1);
      std::u16string value;
      if (!ReadAttributeValue(quote, &value)) return false;
      if (!element->AddAttribute(name, value)) return false;
      if (name == "xml:space" && value == u"preserve") preserve = true;
    }
    return BuildContent(element, preserve, depth);
  }

  bool BuildContent(xml_element* element, bool preserve, std::size_t depth) {
    bool after_start = true;  // nothing since the start tag's ">"
    bool pending = false;     // one blank waits for the next token
    auto flush_pending = [&] {
      if (pending) element->AppendText(u" ");
      pending = false;
    };
    for (;;) {
      if (AtEnd()) return false;
      std::uint8_t b = Peek(0);
      if (IsSpace(b)) {
        std::size_t start = pos_;
        SkipSpace();
        if (preserve) {
          std::u16string run;
          for (std::size_t i = start; i < pos_; ++i) run.push_back(data_[i]);
          element->AppendText(run);
        } else if (!after_start) {
          pending = true;
        }
        continue;
      }
      if (Starts("<!--")) {
        if (!SkipComment()) return false;
        continue;
      }
      if (Starts("<?")) {
        Advance(2);
        if (!SkipPast("?>")) return false;
        continue;
      }
      if (Starts("<!DOCTYPE") && IsSpace(Peek(9))) {
        if (!SkipDoctype()) return false;
        continue;
      }
      if (Starts("<![CDATA[")) {
        Advance(9);
        std::size_t start = pos_;
        while (!AtEnd() && !Starts("]]>")) Advance(1);
        if (AtEnd()) return false;
        std::size_t end = pos_;
        Advance(3);
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = start; i < end; ++i) {
          std::uint8_t c = data_[i];
          if (c == '\r') continue;
          bytes.push_back(c);
        }
        std::u16string text;
        if (!DecodeAll(bytes.data(), bytes.size(), &text)) return false;
        flush_pending();
        element->AppendText(text);
        after_start = false;
        continue;
      }
      if (Starts("</")) {
        Advance(2);
        std::string name = ReadName();
        if (name != element->name()) return false;
        SkipSpace();
        if (Peek(0) != '>') return false;
        Advance(1);
        return true;  // a blank pending before an end tag is dropped
      }
      if (b == '<') {
        if (!IsNameStart(Peek(1))) return false;
        Advance(1);
        flush_pending();
        xml_element* child = element->AppendChild(ReadName());
        if (!BuildElement(child, preserve, depth + 1)) return false;
        after_start = false;
        continue;
      }
      std::u16string text;
      if (b == '&') {
        if (!ReadReference(&text)) return false;
      } else {
        while (!AtEnd() && !IsSpace(Peek(0)) && Peek(0) != '<' && Peek(0) != '&') {
          if (Peek(0) > ' ' && Peek(0) < 0x80) {
            AppendAsciiRun(&text, [](std::uint8_t c) { return c == '<' || c == '&'; });
            continue;
          }
          std::size_t at = pos_;
          char32_t cp;
          if (!DecodeStrict(data_, size_, &at, &cp)) return false;
          Advance(at - pos_);
          platform::AppendUtf16(&text, cp);
        }
      }
      flush_pending();
      element->AppendText(text);
      after_start = false;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

// --- the tree ---------------------------------------------------------------

xml_element* xml_element::FindChild(const char* name) const {
  for (const auto& child : children_) {
    if (child->name_ == name) return child.get();
  }
  return nullptr;
}

std::u16string xml_element::GetAttribute(const char* name, const std::u16string& fallback) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? fallback : it->second;
}

std::uint32_t xml_element::GetAttributeNumber(const char* name, std::uint32_t fallback) const {
  auto it = attributes_.find(name);
  if (it == attributes_.end()) return fallback;
  // strtoul's reading, in 32 bits: blanks, a sign, decimal digits; an
  // overflow saturates; a minus negates in unsigned arithmetic.
  const std::u16string& text = it->second;
  std::size_t i = 0;
  auto low = [&](std::size_t k) { return static_cast<unsigned char>(text[k] & 0xFF); };
  while (i < text.size() && (low(i) == ' ' || (low(i) >= '\t' && low(i) <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (low(i) == '+' || low(i) == '-')) {
    negative = low(i) == '-';
    ++i;
  }
  std::string digits;
  for (; i < text.size() && low(i) >= '0' && low(i) <= '9'; ++i) digits.push_back(static_cast<char>(low(i)));
  platform::DigitRun run = platform::ReadDigitRun(std::string_view(digits), 0xFFFFFFFFu);
  if (run.overflow) return 0xFFFFFFFFu;
  auto value = static_cast<std::uint32_t>(run.value);
  return negative ? 0u - value : value;
}

void xml_element::AddChild(std::size_t position, std::unique_ptr<xml_element> child) {
  if (position >= texts_.size()) position = texts_.size() - 1;
  child->parent_ = this;
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
  texts_.insert(texts_.begin() + static_cast<std::ptrdiff_t>(position) + 1, std::u16string());
}

xml_element* xml_element::AppendChild(std::string name) {
  auto child = std::make_unique<xml_element>(std::move(name));
  xml_element* raw = child.get();
  AddChild(texts_.size() - 1, std::move(child));
  return raw;
}

void xml_element::SetText(std::size_t index, std::u16string text) {
  if (index < texts_.size()) texts_[index] = std::move(text);
}

std::unique_ptr<xml_element> xml_element::Clone() const {
  auto copy = std::make_unique<xml_element>(name_);
  copy->attributes_ = attributes_;
  copy->texts_ = texts_;
  copy->children_.reserve(children_.size());
  for (const auto& child : children_) {
    std::unique_ptr<xml_element> child_copy = child->Clone();
    child_copy->parent_ = copy.get();
    copy->children_.push_back(std::move(child_copy));
  }
  return copy;
}

std::unique_ptr<xml_element> xml_element::RemoveChild(const xml_element* child) {
  std::size_t index = 0;
  while (index < children_.size() && children_[index].get() != child) ++index;
  if (index == children_.size()) return nullptr;
  std::unique_ptr<xml_element> removed = std::move(children_[index]);
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  std::u16string before = std::move(texts_[index]);
  std::u16string after = std::move(texts_[index + 1]);
  texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  if (!before.empty() && before.back() == u' ' && (after.empty() || after.front() == u' ')) {
    before.pop_back();
  } else if (index == 0 && before.empty() && !after.empty() && after.front() == u' ') {
    after.erase(0, 1);
  }
  texts_[index] = before + after;
  removed->parent_ = nullptr;
  return removed;
}

bool xml_element::AddAttribute(const std::string& name, const std::u16string& value) {
  return attributes_.emplace(name, value).second;
}

bool xml_element::DecodeBase64Bytes(std::vector<std::uint8_t>* bytes) const {
  const std::u16string& text = texts_.front();
  bytes->assign(Common::Base64DecodedCapacity(text.size()), 0);
  std::uint8_t* end = Base64DecodeText(bytes->data(), text.data(), text.data() + text.size());
  if (end == nullptr) {
    bytes->clear();
    return false;
  }
  bytes->resize(static_cast<std::size_t>(end - bytes->data()));
  return true;
}

// --- the event builder ----------------------------------------------------------

void binary_reader::reset() {
  document_->SetRoot(nullptr);
  current_ = nullptr;
}

void binary_reader::start_element(const std::string& name) {
  if (current_ == nullptr) {
    document_->SetRoot(std::make_unique<xml_element>(name));
    current_ = document_->root();
  } else {
    current_ = current_->AppendChild(name);
  }
}

void binary_reader::end_element() {
  if (current_ != nullptr && current_->parent() != nullptr) current_ = current_->parent();
}

void binary_reader::attribute(const std::string& name, const std::u16string& value) {
  if (current_ != nullptr) current_->AddAttribute(name, value);
}

void binary_reader::text(const std::u16string& text) {
  if (current_ != nullptr) current_->AppendText(text);
}

// --- the binary readers -----------------------------------------------------------

bool xml_reader_core::read_byte(std::uint8_t* byte) {
  if (failed_ || position_ >= size_) {
    failed_ = true;
    return false;
  }
  *byte = data_[position_++];
  return true;
}

std::uint32_t xml_reader_core::read_varuint() {
  std::uint32_t value = 0;
  for (int group = 0; group < 5; ++group) {
    std::uint8_t b;
    if (!read_byte(&b)) return 0;
    if (group == 4 && (b & 0xF0) != 0) {  // a sixth group, or bits beyond 32
      fail();
      return 0;
    }
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * group);
    if ((b & 0x80) == 0) return value;
  }
  fail();
  return 0;
}

bool xml_reader_core::read_bytes(std::uint32_t count, std::string* bytes) {
  if (failed_ || count > size_ - position_) {
    failed_ = true;
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(data_ + position_), count);
  position_ += count;
  return true;
}

bool xml_reader_core::read_utf8(std::uint32_t count, std::u16string* text) {
  std::string bytes;
  if (!read_bytes(count, &bytes)) return false;
  if (!DecodeAll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), text)) {
    fail();
    return false;
  }
  return true;
}

bool xml_reader_core::read_name(std::uint32_t id, std::string* name) {
  if (failed_) return false;
  auto it = names_.find(id);
  if (it != names_.end()) {
    *name = it->second;
    return true;
  }
  std::uint32_t length = read_varuint();
  if (failed_ || !read_bytes(length, name)) return false;
  names_[id] = *name;
  return true;
}

bool xml_reader_binary_old::read(std::size_t depth) {
  if (depth > kMaxXmlDepth) {
    fail();
    return false;
  }
  std::string name;
  std::uint32_t id = read_varuint();
  if (failed_ || !read_name(id, &name)) return false;
  sink_->start_element(name);
  std::uint8_t attributes;
  if (!read_byte(&attributes)) return false;
  for (unsigned i = 0; i < attributes; ++i) {
    std::string attribute;
    std::uint32_t attribute_id = read_varuint();
    if (failed_ || !read_name(attribute_id, &attribute)) return false;
    std::u16string value;
    std::uint32_t length = read_varuint();
    if (failed_ || !read_utf8(length, &value)) return false;
    sink_->attribute(attribute, value);
  }
  std::uint32_t content = read_varuint();
  if (failed_) return false;
  if (content == 0) {  // the count includes the first text: 0 is malformed
    fail();
    return false;
  }
  for (std::uint32_t i = 0; i < content; ++i) {
    if (i > 0 && !read(depth + 1)) return false;
    std::u16string text;
    std::uint32_t length = read_varuint();
    if (failed_ || !read_utf8(length, &text)) return false;
    sink_->text(text);
  }
  sink_->end_element();
  return true;
}

bool xml_reader_binary_new::read_content_item() {
  std::uint32_t v = read_varuint();
  if (failed_) return false;
  if ((v & 1) == 0) {
    std::u16string text;
    if (!read_utf8(v >> 1, &text)) return false;
    sink_->text(text);
  } else {
    std::string raw;
    if (!read_bytes(v >> 1, &raw)) return false;
    sink_->raw(raw);
  }
  return true;
}

bool xml_reader_binary_new::read_element(std::uint32_t id, std::size_t depth) {
  if (depth > kMaxXmlDepth) {
    fail();
    return false;
  }
  std::string name;
  if (!read_name(id, &name)) return false;
  sink_->start_element(name);
  for (;;) {
    std::uint32_t attribute_id = read_varuint();
    if (failed_) return false;
    if (attribute_id == 0) break;
    std::string attribute;
    if (!read_name(attribute_id, &attribute)) return false;
    std::uint32_t v = read_varuint();  // the kind bit does not matter for values
    std::u16string value;
    if (failed_ || !read_utf8(v >> 1, &value)) return false;
    sink_->attribute(attribute, value);
  }
  if (!read_content_item()) return false;
  for (;;) {
    std::uint32_t child = read_varuint();
    if (failed_) return false;
    if (child == 0) break;
    if (!read_element(child, depth + 1) || !read_content_item()) return false;
  }
  sink_->end_element();
  return true;
}

bool xml_reader_binary_new::read(std::size_t depth) {
  std::uint32_t id = read_varuint();
  if (failed_ || id == 0) return false;
  return read_element(id, depth);
}

// --- loading ----------------------------------------------------------------------

bool xml_document::LoadBytes(const std::uint8_t* data, std::size_t size, int* line, int* column) {
  root_.reset();
  // "BXML" counts only as the very first bytes; after a byte-order mark it is
  // text content.
  if (size >= 4 && std::memcmp(data, "BXML", 4) == 0) {
    *line = 1;
    *column = 5;
    if (size < 6) return false;
    std::uint8_t version = data[4];
    if (version != 1 && version != 2) return false;
    binary_reader sink(this);
    std::unique_ptr<xml_reader_core> reader;
    if (version == 1) {
      reader = std::make_unique<xml_reader_binary_old>(data + 6, size - 6, &sink);
    } else {
      reader = std::make_unique<xml_reader_binary_new>(data + 6, size - 6, &sink);
    }
    bool ok = reader->read(1);
    *column = static_cast<int>(6 + reader->position() + 1);
    return ok && !reader->failed();
  }
  TextReader reader(data, size);
  bool ok = reader.ReadDocument(this);
  *line = reader.line();
  *column = reader.column() + 1;
  return ok;
}
