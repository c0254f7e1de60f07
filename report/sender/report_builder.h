// The install report: "report.json" and the attached files in a zip
// archive built in memory, then handed to the uploader the request's
// source picks (report_upload.h).
//
//   NorvaleInstaller::ReportRequest request;
//   request.attachments = {u"C:\\Windows\\Temp\\setup.log"};
//   request.source = NorvaleInstaller::kSourceInstaller;
//   Common::Error error = NorvaleInstaller::SendReport(request, verbose);
//
// The upload's credentials, client certificate and key, trusted
// authorities and the feedback server's host key are owner-only settings
// of the system root (report_settings.h); the URLs come from "resource.xml".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "fs/zipped_o_directory.h"

class i_file;

namespace NorvaleInstaller {

// The value of the Source option: only 1 sends by HTTPS, the others by SFTP.
enum ReportSource : int { kSourceOther = 0, kSourceInstaller = 1, kSourceFeedback = 2 };

struct ReportRequest {
  std::u16string summary;
  std::u16string description;
  std::vector<std::u16string> attachments;
  std::u16string attachments_dir;
  std::u16string reporter_email;
  std::u16string reporter;
  int source = kSourceOther;
};

struct UploadCredentials {
  std::u16string user;
  std::u16string password;
};

// Builds the archive and uploads it; the first failure, or no error.
Common::Error SendReport(const ReportRequest& request, bool verbose);

// The "report.json" entry on the archive's root.
Common::Error AppendReportJson(const ReportRequest& request, FileZ::ZippedODirectory* root, bool verbose);
// Its text: one JSON object of sixteen escaped string members in the byte
// order of their names, ending in a line feed.
std::string BuildReportJson(const ReportRequest& request);
// One entry per attachment that can be read, under unique names; always
// succeeds (an attachment that cannot be read is left out).
Common::Error CollectAttachments(const ReportRequest& request, FileZ::ZippedODirectory* root, bool verbose);
// Reads the whole input first and writes the entry only once it is all
// there, so a read that fails half-way leaves no entry at all.
Common::Error CopyAttachment(FileZ::ZippedODirectory* root, i_file* input, const std::u16string& name);
// The name, or the name with "_1", "_2"... before its last "." (or at its
// end) until it is not among the used ones; the result joins them.
std::u16string MakeUniqueEntryName(std::set<std::u16string>* used, const std::u16string& name);

// Facts about the machine, as report.json holds them (before escaping).
std::u16string FormatSentDate();
std::u16string FormatProductVersion();
std::u16string FormatHostOSVersion();
std::u16string FormatHostOSBitness();
std::u16string FormatHostResolution();
std::u16string GetHostDpi();

// A stored credential: its Base64 text decoded; empty when the text is not
// Base64.
std::string DecodeCredentials(const std::string& stored);

// Wide texts made narrow by keeping each unit's low byte, and narrow ones
// wide byte by byte, as URLs and credentials cross between them.
std::string NarrowLowBytes(const std::u16string& text);
std::u16string WidenBytes(const std::string& text);

}  // namespace NorvaleInstaller
