// The report sender's settings that must not ship with the program: the
// upload and feedback credentials (Base64 texts, as the resource strings
// would hold them), the client certificate (DER) and its private key (PEM)
// of the report upload, the certificate authorities HTTPS trusts (PEM;
// when absent, the system's), and the feedback server's host key (Base64 of
// its public blob). Each is a file of the system root's settings folder
// that only its owner may read.
//
//   std::string key = NorvaleInstaller::ReadReportSetting(NorvaleInstaller::kSettingFeedbackHostKey);
#pragma once

#include <string>
#include <string_view>

namespace NorvaleInstaller {

inline constexpr std::string_view kSettingReportUser = "installation_problem_report_username";
inline constexpr std::string_view kSettingReportPassword = "installation_problem_report_password";
inline constexpr std::string_view kSettingFeedbackUser = "feedback_report_username";
inline constexpr std::string_view kSettingFeedbackPassword = "feedback_report_password";
inline constexpr std::string_view kSettingClientCertificate = "report_client_certificate";
inline constexpr std::string_view kSettingClientKey = "report_client_key";
inline constexpr std::string_view kSettingTrustedCertificates = "report_trusted_certificates";
inline constexpr std::string_view kSettingFeedbackHostKey = "feedback_host_key";

// The setting's bytes; empty when it is missing or not readable (a
// setting others may read counts as missing).
std::string ReadReportSetting(std::string_view name);

}  // namespace NorvaleInstaller
