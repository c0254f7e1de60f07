// The uploads of an install report: one HTTPS PUT with a client
// certificate, the same cut into numbered parts of at most 5 MiB, and one
// file over SFTP.
//
//   NorvaleInstaller::CurlFileUploader put;
//   NorvaleInstaller::SplitReportFileUploader split(&put);
//   Common::Error result;
//   split.Upload(&result, "https://reports.example.com/r/" + guid, credentials, archive, verbose);
//
// Each reads its source from the current position to the end. A PUT counts
// as done only when the server answered "HTTP/1.1 201 Created"; one failed
// part ends the upload. The PUT speaks HTTP/1.1 only, verifies the server
// against the trusted authorities of the settings (the system's when there
// are none), and never writes the Authorization header into its verbose
// trace.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "report/sender/memory_file.h"
#include "report/sender/report_builder.h"

namespace NorvaleInstaller {

// Blocks of the split and of the SFTP copy, and blocks per part.
inline constexpr std::uint32_t kUploadBlock = 65536;
inline constexpr int kBlocksPerPart = 80;

class Uploader {
 public:
  virtual ~Uploader() = default;
  virtual Common::Error& Upload(Common::Error* result, const std::string& url, const UploadCredentials& credentials,
                                Common::MemoryFile* source, bool verbose) = 0;
};

class CurlFileUploader : public Uploader {
 public:
  Common::Error& Upload(Common::Error* result, const std::string& url, const UploadCredentials& credentials,
                        Common::MemoryFile* source, bool verbose) override;
};

class SplitReportFileUploader : public Uploader {
 public:
  // The inner uploader stays the caller's.
  explicit SplitReportFileUploader(Uploader* inner) : inner_(inner) {}
  Common::Error& Upload(Common::Error* result, const std::string& url, const UploadCredentials& credentials,
                        Common::MemoryFile* source, bool verbose) override;

 private:
  Uploader* inner_;
};

// Verbose, a failure prints one line that names its cause.
class SftpFileUploader : public Uploader {
 public:
  Common::Error& Upload(Common::Error* result, const std::string& url, const UploadCredentials& credentials,
                        Common::MemoryFile* source, bool verbose) override;

 private:
  Common::Error& Transfer(Common::Error* result, const std::string& url, const UploadCredentials& credentials,
                          Common::MemoryFile* source);
};

// The name of a part: the URL, "-", the number (from 1) and ".zip".
std::string PartName(const std::string& url, int number);

// libcurl's process-wide set-up and clean-up, once each, before and after
// every other use of it.
void InitializeCurl();
void CleanUpCurl();

}  // namespace NorvaleInstaller
