// The split of a report into parts, and its SFTP upload through our SSH
// client.
#include "report/sender/report_upload.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/text_conversion.h"
#include "fs/file_object.h"
#include "report/sender/report_settings.h"
#include "report/sender/uri_parts.h"
#include "report/ssh/sftp_login.h"
#include "report/ssh/wire.h"

namespace NorvaleInstaller {

std::string PartName(const std::string& url, int number) {
  std::vector<char> name(url.size() + 32);
  std::snprintf(name.data(), name.size(), "%s-%d%s", url.c_str(), number, ".zip");
  return name.data();
}

Common::Error& SplitReportFileUploader::Upload(Common::Error* result, const std::string& url,
                                               const UploadCredentials& credentials, Common::MemoryFile* source,
                                               bool verbose) {
  *result = Common::Error();
  std::vector<std::uint8_t> block(kUploadBlock);
  bool exhausted = false;
  for (int number = 1; !exhausted; ++number) {
    std::unique_ptr<Common::MemoryFile> part = Common::NewMemoryFile();
    for (int blocks = 0; blocks < kBlocksPerPart; ++blocks) {
      std::uint32_t read = 0;
      source->read(block.data(), kUploadBlock, &read);
      if (source->error_pending()) return *result = source->TakeError();
      WriteExact(part.get(), block.data(), read);
      if (part->error_pending()) return *result = part->TakeError();
      if (read < kUploadBlock) {
        exhausted = true;
        break;
      }
    }
    part->seek(0);
    std::string name = PartName(url, number);
    if (verbose) std::printf("Start sending url: %s\n", name.c_str());
    Common::Error part_result;
    inner_->Upload(&part_result, name, credentials, part.get(), verbose);
    if (part_result) return *result = part_result;
  }
  return *result;
}

namespace {

// The verbose line of a failed SFTP upload: the cause the SSH client gave
// (host key mismatch, authentication refused, connection lost, a server
// status and its text), else the error's own text. Nothing secret is in
// either.
void SayFailure(const Common::Error& error) {
  std::u16string text;
  if (Common::Error cause = error.GetCause()) cause.GetText(text);
  if (text.empty()) error.GetText(text);
  std::string line;
  Common::Utf16ToUtf8(line, text.data(), text.size());
  std::printf("SFTP upload failed: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

Common::Error& SftpFileUploader::Upload(Common::Error* result, const std::string& url,
                                        const UploadCredentials& credentials, Common::MemoryFile* source,
                                        bool verbose) {
  Transfer(result, url, credentials, source);
  if (*result && verbose) SayFailure(*result);
  return *result;
}

Common::Error& SftpFileUploader::Transfer(Common::Error* result, const std::string& url,
                                          const UploadCredentials& credentials, Common::MemoryFile* source) {
  *result = Common::Error();
  UriParts parts(WidenBytes(url));
  std::string host = NarrowLowBytes(parts.GetHost());
  std::string user = NarrowLowBytes(credentials.user);
  std::string password = NarrowLowBytes(credentials.password);
  std::string host_key = ReadReportSetting(kSettingFeedbackHostKey);
  SSH::LoginInfo login;
  login.host = host.c_str();
  login.port = parts.GetPort() == -1 ? 0 : static_cast<std::uint32_t>(parts.GetPort());
  login.host_key = host_key.c_str();
  login.user = user.c_str();
  login.password = password.c_str();
  Common::Error error;
  std::unique_ptr<SSH::Directory> dir(SSH::OpenSftpDirectory(&login, &error));
  SSH::WipeSecret(&password);
  if (error) return *result = error;
  if (!dir || dir->error_pending()) return *result = MakeFileError(0x2F64B81C00000001, file_error::kOpen);
  std::unique_ptr<SSH::File> file(dir->CreateFile(parts.GetPath().c_str()));
  if (!file) {
    *result = MakeFileError(0x2F64B81C00000002, file_error::kWrite);
    if (Common::Error cause = dir->error().GetCause()) result->SetCause(cause);
    return *result;
  }
  std::vector<std::uint8_t> block(kUploadBlock);
  for (;;) {
    std::uint32_t read = 0;
    source->read(block.data(), kUploadBlock, &read);
    if (source->error_pending()) return *result = source->TakeError();
    if (read == 0) break;
    WriteExact(file.get(), block.data(), read);
    if (file->error_pending()) return *result = file->TakeError();
  }
  // The server's verdict on the close is the upload's: a file it could not
  // keep is not a report that arrived.
  return *result = file->Close();
}

}  // namespace NorvaleInstaller
