// The RTF reader of the rich-edit control.
#include "platform/win32/window/rtf_reader.h"

#include <algorithm>
#include <cstdint>

#include "platform/win32/kernel/code_page.h"

namespace platform::rtf {
namespace {

// Turns RTF text into paragraphs of runs, in one forward pass over a view of the caller's text.
// Reader::Run walks the characters and keeps a stack of group states: an opening brace copies the
// top state, a closing one drops it, and the outermost closing brace ends the read. Backslashes go
// through ControlWord to ControlSymbol or Word, which change the top state, end a paragraph or
// feed Character; plain characters go there directly. Character adds to the current run, stores a
// colour entry or drops its input, depending on the group's destination.
enum class Destination { Text, FontTable, ColourTable, Skipped };

// What a group carries, and gives back when it closes.
struct GroupState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int half_points = 0;
  int colour_index = 0;
  int unicode_skip = 1;  // \uc: replacement characters after \uN
  Destination destination = Destination::Text;
};

// Destinations whose text is not part of the document.
bool IsSkippedDestination(std::u16string_view word) {
  static constexpr std::u16string_view kSkipped[] = {
      u"stylesheet", u"info",  u"pict",      u"header",  u"footer",  u"headerl",  u"headerr", u"footerl",
      u"footerr",    u"footnote", u"listtable", u"listoverridetable", u"rsidtbl", u"generator", u"xmlnstbl",
      u"themedata",  u"colorschememapping", u"latentstyles", u"datastore", u"object", u"filetbl", u"revtbl",
  };
  for (std::u16string_view s : kSkipped) {
    if (word == s) return true;
  }
  return false;
}

char16_t NamedCharacter(std::u16string_view word) {
  if (word == u"emdash") return u'\u2014';
  if (word == u"endash") return u'\u2013';
  if (word == u"bullet") return u'\u2022';
  if (word == u"lquote") return u'\u2018';
  if (word == u"rquote") return u'\u2019';
  if (word == u"ldblquote") return u'\u201C';
  if (word == u"rdblquote") return u'\u201D';
  if (word == u"tab") return u'\t';
  if (word == u"line") return u'\n';
  return 0;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  std::optional<Document> Run() {
    if (!LooksLikeRtf(text_)) return std::nullopt;
    while (at_ < text_.size()) {
      char16_t c = text_[at_++];
      if (c == u'{') {
        // The copy hands the look and the destination down to inner groups, so {\b in} leaves the
        // outer state plain, and a group nested in a font table still counts as font table.
        groups_.push_back(groups_.empty() ? GroupState{} : groups_.back());
      } else if (c == u'}') {
        if (groups_.empty()) return std::nullopt;
        groups_.pop_back();
        // The document ends with its outermost group.
        if (groups_.empty()) return Finish();
      } else if (c == u'\\') {
        if (!ControlWord()) return std::nullopt;
      } else if (c == u'\r' || c == u'\n') {
        // Line ends in the file carry no meaning.
      } else {
        Character(c);
      }
    }
    // A group is still open.
    return std::nullopt;
  }

 private:
  // Needs an open group. LooksLikeRtf has checked that the first character is a brace, and Run
  // returns as soon as the stack empties.
  GroupState& State() { return groups_.back(); }

  std::optional<Document> Finish() {
    // A text that ends in \par has already stored its last paragraph, so an empty remainder is
    // dropped instead of adding a blank one.
    if (!paragraph_.runs.empty()) document_.paragraphs.push_back(paragraph_);
    return document_;
  }

  // Text of the document, or of a destination that reads it.
  void Character(char16_t c) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    GroupState& s = State();
    if (s.destination == Destination::ColourTable) {
      // A semicolon closes an entry. In ";\red255;" the first one stores an unset entry at index 0
      // and the second stores red at index 1.
      if (c == u';') {
        colours_.push_back(entry_);
        entry_ = Entry{};
      }
      return;
    }
    if (s.destination != Destination::Text) return;
    rtf::Run look;
    look.bold = s.bold;
    look.italic = s.italic;
    look.underline = s.underline;
    look.half_points = s.half_points;
    // Index 0, an index past the table and an unset entry all leave the run without a colour.
    if (s.colour_index > 0 && static_cast<std::size_t>(s.colour_index) < colours_.size() && colours_[static_cast<std::size_t>(s.colour_index)].set) {
      const Entry& e = colours_[static_cast<std::size_t>(s.colour_index)];
      look.has_colour = true;
      // COLORREF order, red in the low byte: blue 255 alone gives 0xFF0000.
      look.colour = static_cast<DWORD>(e.red) | static_cast<DWORD>(e.green) << 8 | static_cast<DWORD>(e.blue) << 16;
    }
    auto& runs = paragraph_.runs;
    // A run starts only when a character arrives with a different look, so switches with no text
    // between them make no empty runs.
    if (runs.empty() || !SameLook(runs.back(), look)) {
      runs.push_back(look);
    }
    runs.back().text.push_back(c);
  }

  static bool SameLook(const rtf::Run& a, const rtf::Run& b) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.half_points == b.half_points &&
           a.has_colour == b.has_colour && a.colour == b.colour;
  }

  void Byte(int value) {
    char byte = static_cast<char>(value);
    char16_t wide = 0;
    // One byte is converted at a time: \'93 is 147 and gives U+201C in code page 1252. When the
    // document's code page yields no character, the system's ANSI code page is tried.
    if (MultiByteToWideChar(code_page_, 0, &byte, 1, reinterpret_cast<LPWSTR>(&wide), 1) != 1) {
      MultiByteToWideChar(CP_ACP, 0, &byte, 1, reinterpret_cast<LPWSTR>(&wide), 1);
    }
    Character(wide);
  }

  // After a backslash; false for a text that ends inside the control.
  bool ControlWord() {
    if (at_ >= text_.size()) return false;
    char16_t c = text_[at_];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter) {
      ++at_;
      return ControlSymbol(c);
    }
    std::size_t start = at_;
    while (at_ < text_.size() && ((text_[at_] >= u'a' && text_[at_] <= u'z') || (text_[at_] >= u'A' && text_[at_] <= u'Z'))) ++at_;
    std::u16string_view word = text_.substr(start, at_ - start);
    bool has_parameter = false;
    bool negative = false;
    std::int64_t parameter = 0;
    if (at_ < text_.size() && text_[at_] == u'-') {
      negative = true;
      ++at_;
    }
    while (at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9') {
      has_parameter = true;
      // Digits past the limit are still consumed, or they would show up as text; the 64-bit value
      // cannot overflow.
      if (parameter < 1000000000) parameter = parameter * 10 + (text_[at_] - u'0');
      ++at_;
    }
    if (negative) parameter = -parameter;
    // One space ends a control word and belongs to it.
    if (at_ < text_.size() && text_[at_] == u' ') ++at_;
    Word(word, has_parameter, static_cast<int>(parameter));
    return true;
  }

  bool ControlSymbol(char16_t c) {
    switch (c) {
      case u'\\':
      case u'{':
      case u'}':
        Character(c);
        return true;
      case u'\'': {
        if (at_ + 2 > text_.size()) return false;
        int high = HexValue(text_[at_]), low = HexValue(text_[at_ + 1]);
        if (high < 0 || low < 0) return false;
        at_ += 2;
        Byte(high * 16 + low);
        return true;
      }
      case u'~':
        Character(u'\u00A0');
        return true;
      case u'_':
        Character(u'\u2011');
        return true;
      case u'*':
        // The mark sits in the group's state, so closing the group brings back the enclosing
        // destination.
        State().destination = Destination::Skipped;
        return true;
      case u'\r':
      case u'\n':
        // A backslash before a line end acts as \par. For a CR LF pair the CR makes the paragraph
        // and Run ignores the LF.
        Paragraph();
        return true;
      default:
        // An optional hyphen and other symbols draw nothing.
        return true;
    }
  }

  void Paragraph() {
    if (State().destination != Destination::Text) return;
    document_.paragraphs.push_back(paragraph_);
    // Spacing carries over to the next paragraph until \pard resets it.
    int before = paragraph_.space_before, after = paragraph_.space_after;
    paragraph_ = rtf::Paragraph{};
    paragraph_.space_before = before;
    paragraph_.space_after = after;
  }

  void Word(std::u16string_view word, bool has_parameter, int parameter) {
    GroupState& s = State();
    // \b and \b1 switch on, \b0 switches off.
    bool on = !has_parameter || parameter != 0;
    // Destination words are tested first, whatever the group's current destination; the look and
    // paragraph words further down are reached only in document text.
    if (word == u"fonttbl") {
      s.destination = Destination::FontTable;
    } else if (word == u"colortbl") {
      s.destination = Destination::ColourTable;
      colours_.clear();
      entry_ = Entry{};
    } else if (IsSkippedDestination(word)) {
      s.destination = Destination::Skipped;
    } else if (s.destination == Destination::ColourTable) {
      if (word == u"red") entry_.red = parameter & 0xFF;
      if (word == u"green") entry_.green = parameter & 0xFF;
      if (word == u"blue") entry_.blue = parameter & 0xFF;
      entry_.set = true;
    } else if (s.destination != Destination::Text) {
      // Fonts and skipped destinations hold nothing the view draws.
    } else if (word == u"par") {
      Paragraph();
    } else if (word == u"pard") {
      paragraph_.space_before = 0;
      paragraph_.space_after = 0;
    } else if (word == u"sa") {
      paragraph_.space_after = std::max(parameter, 0);
    } else if (word == u"sb") {
      paragraph_.space_before = std::max(parameter, 0);
    } else if (word == u"plain") {
      int skip = s.unicode_skip;
      Destination destination = s.destination;
      s = GroupState{};
      s.unicode_skip = skip;
      s.destination = destination;
    } else if (word == u"b") {
      s.bold = on;
    } else if (word == u"i") {
      s.italic = on;
    } else if (word == u"ul") {
      s.underline = on;
    } else if (word == u"ulnone") {
      s.underline = false;
    } else if (word == u"fs") {
      s.half_points = has_parameter && parameter > 0 ? parameter : 0;
    } else if (word == u"cf") {
      s.colour_index = std::max(parameter, 0);
    } else if (word == u"uc") {
      s.unicode_skip = std::max(parameter, 0);
    } else if (word == u"ansicpg") {
      code_page_ = static_cast<UINT>(parameter);
    } else if (word == u"u" && has_parameter) {
      // Code units above 32767 are written as negative numbers: -4064 + 65536 = 61472, which is
      // U+F020.
      Character(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter));
      // Set after the character is passed on, or Character would swallow it as its own
      // replacement.
      skip_ = s.unicode_skip;
    } else if (char16_t named = NamedCharacter(word)) {
      Character(named);
    }
  }

  struct Entry {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool set = false;  // an entry of no colour words is the automatic colour
  };

  std::u16string_view text_;
  std::size_t at_ = 0;
  std::vector<GroupState> groups_;
  Document document_;
  rtf::Paragraph paragraph_;
  std::vector<Entry> colours_;
  Entry entry_;
  int skip_ = 0;
  UINT code_page_ = 1252;
};

}  // namespace

std::u16string Paragraph::Text() const {
  std::u16string text;
  for (const rtf::Run& r : runs) text += r.text;
  return text;
}

// substr shortens to what is there, so a text under five characters compares unequal and does not
// throw.
bool LooksLikeRtf(std::u16string_view text) { return text.substr(0, 5) == u"{\\rtf"; }

std::optional<Document> Read(std::u16string_view text) { return Reader(text).Run(); }

}  // namespace platform::rtf
