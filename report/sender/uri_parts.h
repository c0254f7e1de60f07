// A URL or a file path taken apart: scheme, user name, host, port, path,
// query and fragment, decoded.
//
//   UriParts parts(u"scp://feedback.example.com:2222/incoming");
//   parts.GetHost();  // u"feedback.example.com"
//   parts.GetPort();  // 2222 (-1 when the text names none)
//   parts.GetPath();  // u"/incoming"
//
// Local and UNC paths become "file:" URIs first ("C:\a b\c" has the path
// "C:\a b\c", "\\server\share\x" the host "server" and the path "\share\x");
// "ftp:", "smb:", "http:" and "https:" URLs are escaped before the scan, other
// schemes are scanned as they stand. The scheme and the host are kept in
// lower case; of the user information only the user name is kept, never a
// password. Failures are Common::Error values of module 0x26, thrown:
// 0x00260001 for an empty text, 0x00260002 for a text the grammar refuses,
// 0x00260003 when a part is not valid UTF-8, 0x00260005 for a bad escape.
//
// All scans of the process take turns under one lock; a UriParts object
// itself belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class URIParser;

class UriParts {
 public:
  explicit UriParts(const std::u16string& text);

  const std::u16string& GetScheme() const { return scheme_; }
  const std::u16string& GetUserInfo() const { return user_info_; }
  std::u16string GetHost() const { return host_; }
  std::int32_t GetPort() const { return port_; }
  std::u16string GetPath() const { return path_; }
  const std::u16string& GetQuery() const { return query_; }
  const std::u16string& GetFragment() const { return fragment_; }

 private:
  std::u16string scheme_;
  std::u16string user_info_;
  std::u16string host_;
  std::int32_t port_ = -1;
  std::u16string path_;
  std::u16string query_;
  std::u16string fragment_;
};

// Normalises and scans the text and copies the seven parts out, in this
// order; raises what ParseUri raises.
void SplitUri(const std::u16string& text, std::u16string& scheme, std::u16string& user_info, std::u16string& host,
              std::int32_t& port, std::u16string& path, std::u16string& query, std::u16string& fragment);

// A scanner that has read the normalised text and holds its parts (the
// scanner's stream lives as long as it does).
std::unique_ptr<URIParser> ParseUri(const std::u16string& text);
