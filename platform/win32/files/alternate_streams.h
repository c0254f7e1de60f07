// Alternate data streams of files, kept in side files under the system root.
//
// Extended attributes are small and not on every file system, so a named
// stream "C:\x.txt:extra" is a file of its own in
// "$PLATFORM_ROOT/objects/streams/<device>-<inode>/", named by the stream's
// name in hexadecimal. CreateFileW opens it like any file; deleting the last
// name of the main file removes its streams.
//
//   HANDLE s = CreateFileW(u"C:\\x.txt:extra", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace platform {

// Splits "path:name" or "path:name:$DATA" into the main path and the stream
// name; false for a path without a stream (or the main stream, "::$DATA").
bool SplitStreamName(std::u16string_view path, std::u16string* main, std::u16string* stream);
// CreateFileW of a named stream.
HANDLE OpenAlternateStream(const std::u16string& main, const std::u16string& stream, DWORD access, DWORD share,
                           DWORD disposition, DWORD flags);
// The named streams of a host entry: name and side file, in name order.
std::vector<std::pair<std::u16string, std::string>> AlternateStreamsOf(const std::string& main_host);
// The side file of a stream (its folder made when `create`); empty when the
// entry cannot be found.
std::string AlternateStreamFile(const std::string& main_host, const std::u16string& stream, bool create);
// The folder of an entry's streams when deleting it removes them (its last
// name), else empty; then removing it after the deletion.
std::string AlternateStreamFolderToDrop(const std::string& main_host);
void DropAlternateStreams(const std::string& folder);

}  // namespace platform
