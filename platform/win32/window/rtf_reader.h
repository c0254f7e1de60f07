// A reader of the Rich Text Format that the rich-edit control shows: groups,
// paragraphs (\par, \pard, spacing before and after), bold, italic and
// underline, font sizes (\fs), colours (\colortbl and \cf), \tab, \line,
// escaped characters (\'hh in the document's code page, \uN with its \uc
// replacement count, \\ \{ \}) and a few named characters; font tables,
// style sheets, pictures and other destinations are skipped.
//
//   std::optional<platform::rtf::Document> d = platform::rtf::Read(u"{\\rtf1 Hello \\b world\\b0\\par}");
//   // d->paragraphs[0].runs: "Hello " plain, "world" bold
//
// A text that is no RTF document (no "{\rtf" opening, a group left open, a
// stray closing brace) reads as nothing: the caller shows it as plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform::rtf {

struct Run {
  std::u16string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int half_points = 0;  // \fs; 0: the control's own font size
  bool has_colour = false;
  DWORD colour = 0;  // a COLORREF, when has_colour
  bool operator==(const Run&) const = default;
};

struct Paragraph {
  std::vector<Run> runs;
  int space_before = 0;  // twips
  int space_after = 0;   // twips
  // The paragraph's characters, run after run.
  std::u16string Text() const;
};

struct Document {
  std::vector<Paragraph> paragraphs;
};

// True when the text opens as an RTF document does.
bool LooksLikeRtf(std::u16string_view text);
std::optional<Document> Read(std::u16string_view text);

}  // namespace platform::rtf
