// The public-link command ("get_public_link"): signs in to the online
// storage with the session credentials of the client's settings, asks the
// sync agent's library for the public link of one synced item and leaves the
// link on the clipboard.
//
// Arguments: `box` (the feed's identifier), `path` (the item's sync path),
// `type` ("file" for a file; anything else, or none, is a folder). Every
// failure is a thrown `Common::Error`; nothing is put on the clipboard then.
#pragma once

#include <string>

#include "cmdexec/command_suite.h"

namespace ZevraShell {

inline constexpr char16_t kPublicLinkCommandName[] = u"get_public_link";
inline constexpr char kBoxArgument[] = "box";
inline constexpr char kPathArgument[] = "path";
inline constexpr char kTypeArgument[] = "type";

class PublicLinkCommand : public Command {
 public:
  void Execute(const Mivo::Arguments& arguments) override;
};

// Puts the text (up to its first zero unit) on the clipboard for the desktop
// window, as CF_UNICODETEXT and as CF_TEXT in the ANSI code page, replacing
// what was there. A clipboard another window holds open is tried again a
// few times over about a second. False when it could not: the clipboard is
// then left empty
// (when it could be emptied) and closed, with no block left behind.
bool CopyTextToClipboard(const std::u16string& text);

}  // namespace ZevraShell
