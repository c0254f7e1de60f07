// Writing element trees as indented UTF-8 XML.
#include "cmdexec/xml_document_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/utf.h"

namespace QStorage {
namespace {

// Both refusals carry kErrorXmlNotWritable; the tag and the message tell a bad text from a bad
// name.
constexpr Common::LineTag kTagTextNotWritable = 0x3C7E91A400000001;
constexpr Common::LineTag kTagNameNotWritable = 0x3C7E91A400000002;

constexpr const char* kTextNotWritable = "The XML document holds a text that XML cannot carry.";
constexpr const char* kNameNotWritable = "The XML document holds a name that is no XML name.";
// XML readers turn CR LF into a single line feed, so a line feed written this way inside a CDATA
// section reads back unchanged.
constexpr const char* kLineBreak = "\r\n";
// An element of this name stands for a comment. It is no XML name, so Element looks for it before
// checking names.
constexpr const char* kCommentName = "!--";

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool IsNonCharacter(char32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }
// Below 32, only these three can stand in XML 1.0, and then only as they
// are or as references.
bool IsAllowedControl(char32_t cp) { return cp == u'\t' || cp == u'\n' || cp == u'\r'; }

// NextCodePoint has joined valid pairs already, so a surrogate that arrives here is unpaired.
bool CanCarry(char32_t cp) {
  if (cp < 32) return IsAllowedControl(cp);
  return !IsSurrogate(cp) && !IsNonCharacter(cp);
}

// Scans the whole text ahead of any output, which lets EscapeXmlText refuse without having touched
// its target.
bool AllCarried(std::u16string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!CanCarry(NextCodePoint(text, &pos))) return false;
  }
  return true;
}

void AppendReference(std::string* out, char32_t cp) {
  *out += "&#";
  *out += std::to_string(static_cast<std::uint32_t>(cp));
  *out += ';';
}

// Bytes from 0x80 up are accepted without decoding, so UTF-8 names pass. Digits, "-" and "." may
// follow but not lead: "a1" is a name, "1a" is not.
bool IsNameByte(unsigned char c, bool first) {
  if (c >= 0x80 || c == '_' || c == ':' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!IsNameByte(static_cast<unsigned char>(name[i]), i == 0)) return false;
  }
  return true;
}

void AppendIndent(std::string* out, std::size_t depth) { out->append(depth, '\t'); }

// The comment form: line feeds as line breaks, a "-" after a "-" kept apart
// by U+200B (a comment may not hold "--"), what XML cannot carry of the
// surrogates and non-characters as U+FFFD.
bool AppendComment(std::string* out, std::u16string_view text) {
  std::size_t pos = 0;
  bool after_dash = false;
  while (pos < text.size()) {
    char32_t cp = NextCodePoint(text, &pos);
    if (IsSurrogate(cp) || IsNonCharacter(cp)) cp = platform::kReplacementChar;
    // Earlier characters may already be in the output at this point. FormatXmlElement builds in a
    // buffer of its own and drops it on refusal.
    if (cp < 32 && !IsAllowedControl(cp)) return false;
    if (cp == u'\n') {
      *out += kLineBreak;
    } else {
      // "a--b" becomes "a-", U+200B, "-b". The flag follows the source text and not the output, so
      // "---" gets a separator before its second and its third dash.
      if (cp == u'-' && after_dash) platform::AppendUtf8(out, 0x200B);
      platform::AppendUtf8(out, cp);
    }
    after_dash = cp == u'-';
  }
  return true;
}

// Writes a subtree by recursion into a string it borrows. A refusal leaves the part written so far
// in that string, so the caller passes a scratch buffer and discards it.
class ElementFormatter {
 public:
  explicit ElementFormatter(std::string* out) : out_(out) {}

  Common::Error Element(const xml_element& e, std::size_t depth) {
    const auto texts = e.texts();
    // A comment carries just its first text; attributes and children of such an element are not
    // written. Without a text the element falls through to IsXmlName, which refuses the "!".
    if (e.name() == kCommentName && !texts.empty()) {
      *out_ += "<!-- ";
      // The blank on either side of the text also keeps a final "-" from running into the closing
      // "-->".
      if (!AppendComment(out_, texts.front())) return Common::Error(kTagTextNotWritable, kErrorXmlNotWritable, kTextNotWritable);
      *out_ += " -->";
      return {};
    }
    if (!IsXmlName(e.name())) return Common::Error(kTagNameNotWritable, kErrorXmlNotWritable, kNameNotWritable);
    *out_ += '<';
    *out_ += e.name();
    for (const xml_attribute& a : e.attributes()) {
      if (!IsXmlName(a.name())) return Common::Error(kTagNameNotWritable, kErrorXmlNotWritable, kNameNotWritable);
      *out_ += ' ';
      *out_ += a.name();
      *out_ += "=\"";
      if (!EscapeXmlText(out_, a.value(), true)) return TextRefused();
      *out_ += '"';
    }
    const std::size_t children = e.children().size();
    // A childless element below the root stays on one line, as <ProxyPort>80</ProxyPort>. The root
    // takes the long form even when empty, so its two tags stand on separate lines.
    if (depth > 0 && children == 0) {
      if (texts.front().empty()) {
        *out_ += " />";
        return {};
      }
      *out_ += '>';
      if (!EscapeXmlText(out_, texts.front(), false)) return TextRefused();
      *out_ += "</";
      *out_ += e.name();
      *out_ += '>';
      return {};
    }
    *out_ += '>';
    // Text i stands before child i, and the text at index `children` follows the last child, hence
    // the "<=". The loop breaks before it would index a child for that final text.
    for (std::size_t i = 0; i <= children; ++i) {
      std::u16string_view segment = i < texts.size() ? texts[i] : std::u16string_view();
      // The line break written before the child takes the place of one blank. "lead " becomes
      // "lead", and a lone " " disappears without a line of its own.
      if (i < children && !segment.empty() && segment.back() == u' ') segment.remove_suffix(1);
      if (!segment.empty()) {
        // Likewise for one blank after the previous child, so " mid " between two children becomes
        // "mid". A segment that is down to a single blank is kept and comes out as &#32;.
        if (i > 0 && segment.size() > 1 && segment.front() == u' ') segment.remove_prefix(1);
        *out_ += kLineBreak;
        AppendIndent(out_, depth + 1);
        if (!EscapeXmlText(out_, segment, false)) return TextRefused();
      }
      *out_ += kLineBreak;
      if (i == children) break;
      AppendIndent(out_, depth + 1);
      if (Common::Error refused = Element(*e.children()[i], depth + 1)) return refused;
    }
    AppendIndent(out_, depth);
    *out_ += "</";
    *out_ += e.name();
    *out_ += '>';
    return {};
  }

 private:
  static Common::Error TextRefused() { return Common::Error(kTagTextNotWritable, kErrorXmlNotWritable, kTextNotWritable); }

  std::string* out_;
};

void WriteAll(o_file* file, const std::string& bytes) {
  std::size_t done = 0;
  // WriteExact takes 32-bit lengths; a settings file never nears that, but
  // the loop keeps a larger tree whole all the same.
  while (done < bytes.size() && !file->error_pending()) {
    // Pieces of at most 1 GiB fit the 32-bit length, so the cast loses nothing; 2.5 GiB would go
    // out as 1, 1 and 0.5 GiB.
    std::size_t piece = std::min<std::size_t>(bytes.size() - done, 0x40000000);
    WriteExact(file, bytes.data() + done, static_cast<std::uint32_t>(piece));
    done += piece;
  }
}

}  // namespace

// *position must be below text.size() on entry, as the first unit is read without a check.
char32_t NextCodePoint(std::u16string_view text, std::size_t* position) {
  char16_t unit = text[*position];
  ++*position;
  if (unit >= 0xD800 && unit <= 0xDBFF && *position < text.size()) {
    char16_t low = text[*position];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*position;
      // Each half supplies ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return unit;
}

bool EscapeXmlText(std::string* out, std::u16string_view text, bool in_attribute) {
  if (!AllCarried(text)) return false;
  // A CDATA section cannot hold "]]>", which would end it early, nor keep a carriage return, which
  // a reader would fold into a line feed. Such texts are escaped below. Attribute values cannot
  // hold a section at all.
  if (!in_attribute && text.find(u'\n') != std::u16string_view::npos && text.find(u"]]>") == std::u16string_view::npos &&
      text.find(u'\r') == std::u16string_view::npos) {
    *out += "<![CDATA[";
    std::size_t pos = 0;
    while (pos < text.size()) {
      char32_t cp = NextCodePoint(text, &pos);
      if (cp == u'\n') {
        *out += kLineBreak;
      } else {
        platform::AppendUtf8(out, cp);
      }
    }
    *out += "]]>";
    return true;
  }
  std::size_t pos = 0;
  bool plain_blank_before = false;
  char32_t before1 = 0, before2 = 0;  // the two code points before this one
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t cp = NextCodePoint(text, &pos);
    bool plain_blank = false;
    if (cp == u' ') {
      // Only a blank just written plainly forces a reference for the next one, so a run
      // alternates: "a   b" becomes "a", blank, &#32;, blank, "b".
      if (at == 0 || plain_blank_before || pos == text.size()) {
        AppendReference(out, cp);
      } else {
        *out += ' ';
        plain_blank = true;
      }
    } else if (cp < 32) {
      // AllCarried has left only tab, line feed and carriage return below 32. As references they
      // escape the reader's line-end and attribute normalisation.
      AppendReference(out, cp);
    } else if (cp == u'<') {
      *out += "&lt;";
    } else if (cp == u'&') {
      *out += "&amp;";
    } else if (cp == u'"' && in_attribute) {
      *out += "&quot;";
    } else if (cp == u'>' && before1 == u']' && before2 == u']') {
      // "]]>" may not stand in text outside a CDATA section.
      *out += "&gt;";
    } else {
      platform::AppendUtf8(out, cp);
    }
    plain_blank_before = plain_blank;
    // The order matters: before1 moves on before it is overwritten. In "x]]>y" both hold "]" when
    // ">" arrives, while in "x]>y" before2 is still "x" and ">" stays plain.
    before2 = before1;
    before1 = cp;
  }
  return true;
}

Common::Error FormatXmlElement(const xml_element& element, std::size_t depth, std::string* out) {
  // The subtree is built apart and appended once complete, so a refusal deep inside leaves `out`
  // as it was.
  std::string built;
  ElementFormatter formatter(&built);
  if (Common::Error refused = formatter.Element(element, depth)) return refused;
  *out += built;
  return {};
}

Common::Error FormatXmlDocument(const xml_document& document, std::string* out) {
  // A document without a root counts as success and adds nothing, not even the byte-order mark.
  if (document.root() == nullptr) return {};
  std::string built = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  if (Common::Error refused = FormatXmlElement(*document.root(), 0, &built)) return refused;
  built += kLineBreak;
  *out += built;
  return {};
}

Common::Error WriteXmlElement(const xml_element& element, o_file* file, std::size_t depth) {
  std::string bytes;
  // Formatting ends before the first byte goes to the file, so a refused element leaves the file
  // untouched.
  if (Common::Error refused = FormatXmlElement(element, depth, &bytes)) return refused;
  WriteAll(file, bytes);
  return {};
}

Common::Error WriteXmlDocument(const xml_document& document, o_file* file) {
  if (document.root() == nullptr) return {};
  std::string bytes;
  if (Common::Error refused = FormatXmlDocument(document, &bytes)) return refused;
  WriteAll(file, bytes);
  // Reached even when WriteAll stopped at a file error. The returned value speaks only of
  // refusals, so callers must also ask error_pending().
  file->flush();
  return {};
}

}  // namespace QStorage
