// The start of the command executor, Ostrel, for a synced item's public
// link: the two texts that name the item to it (its feed's box and its
// path in the feed), where Ostrel is installed, the command line and the
// start through the shell. Ostrel signs in, asks the sync agent for the
// link and leaves it on the clipboard; the start is not waited for.
//
//   bool started = Harborline::LaunchPublicLinkCommand(
//       Harborline::FeedBoxName(feed.id), Harborline::SyncPathKey(u"Docs/a.txt"), false);
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

namespace Harborline {

// The public folder of the default feed, after its local folder.
inline constexpr char16_t kPublicFolder[] = u"\\Public\\";

// The feed id's 16 bytes in memory order as 32 upper-case hexadecimal digits.
std::u16string FeedBoxName(const GUID& feed_id);
// "SYNC:" and the relative path with '\' separators, starting with one.
std::u16string SyncPathKey(const std::u16string& relative_path);
// The product's main program, from the settings key of the 32-bit
// registry view; empty when not recorded.
std::u16string GetProductMainExePath();
// Ostrel in the main program's folder; empty when the main program's path
// is not recorded, so that no program of that name is looked for elsewhere.
std::u16string GetExecutorPath();
// The get_public_link command's parameters; the path is quoted by the rules
// Windows programs split their command lines with.
std::u16string BuildExecutorCommandLine(const std::u16string& box, const std::u16string& path, bool folder);
// Whether the shell started the program; nothing is started for an empty path.
bool InvokeExecutorCommand(const std::u16string& program, const std::u16string& parameters);
// Whether Ostrel was started for the item.
bool LaunchPublicLinkCommand(const std::u16string& box, const std::u16string& path, bool folder);

}  // namespace Harborline
