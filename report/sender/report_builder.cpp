// The install report: report.json, the attachments, and the choice of the
// upload.
#include "report/sender/report_builder.h"

#include <json/json.h>

#include <cstdio>
#include <memory>

#include "foundation/base64.h"
#include "foundation/date_time.h"
#include "foundation/format_message.h"
#include "foundation/guid_text.h"
#include "foundation/message_catalogue.h"
#include "foundation/random_bytes.h"
#include "fs/winnt_dir.h"
#include "platform/win32/kernel/system_info.h"
#include "platform/win32/modules/screen.h"
#include "platform/win32/modules/system_modules.h"
#include "platform/win32/window/gdi.h"
#include "report/sender/client_id.h"
#include "report/sender/memory_file.h"
#include "report/sender/report_settings.h"
#include "report/sender/report_upload.h"
#include "report/sender/uri_escape.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller {

namespace {

// What report.json's values keep unescaped: "&", "=" and "+".
constexpr std::uint32_t kJsonKeepFlags = kUriKeepAmpersand | kUriKeepEquals | kUriKeepPlus;
constexpr std::uint32_t kCopyBlock = 4096;

void Say(bool verbose, const char* line) {
  if (!verbose) return;
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
}

std::u16string Resource(const char* key) {
  const char16_t* text = GetResourceString(key);
  return text == nullptr ? std::u16string() : std::u16string(text);
}

std::u16string Format(const char16_t* pattern, std::initializer_list<std::u16string> arguments) {
  Fdisk::FormatMessage message(pattern);
  for (const std::u16string& argument : arguments) message.AddWideString(argument);
  return message;
}

std::u16string Decimal(std::uint32_t value) { return WidenBytes(std::to_string(value)); }

BOOL CALLBACK AppendMonitorResolution(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* text = reinterpret_cast<std::u16string*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoA(monitor, &info)) {
    if (!text->empty()) *text += u' ';
    *text += Format(u"{0}x{1}", {Decimal(static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left)),
                                 Decimal(static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top))});
  }
  return TRUE;
}

}  // namespace

std::string NarrowLowBytes(const std::u16string& text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

std::u16string WidenBytes(const std::string& text) {
  std::u16string out(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

std::string DecodeCredentials(const std::string& stored) {
  std::string out(Common::Base64DecodedCapacity(stored.size()), '\0');
  auto* first = reinterpret_cast<std::uint8_t*>(out.data());
  std::uint8_t* end = Common::Base64Decode(first, stored.data(), stored.data() + stored.size());
  if (end == nullptr) return {};
  out.resize(static_cast<std::size_t>(end - first));
  return out;
}

std::u16string FormatSentDate() {
  Common::DateTime utc = Common::DateTime::NowLocal().ToUtc();
  SYSTEMTIME t = utc.Time();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d(+000)", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return WidenBytes(text);
}

std::u16string FormatProductVersion() { return Format(u"{0}.{1}.{2}", {u"18", u"0", u"6036"}); }

std::u16string FormatHostOSVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExA(&info);
  return Format(u"{0}.{1}", {Decimal(info.dwMajorVersion), Decimal(info.dwMinorVersion)});
}

std::u16string FormatHostOSBitness() {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64)) return {};
  return wow64 ? u"x64" : u"x86";
}

std::u16string FormatHostResolution() {
  std::u16string text;
  EnumDisplayMonitors(nullptr, nullptr, &AppendMonitorResolution, reinterpret_cast<LPARAM>(&text));
  return text;
}

std::u16string GetHostDpi() {
  if (HMODULE user32 = LoadLibraryA("User32.dll")) {
    using DpiAware = BOOL(WINAPI*)();
    if (auto aware = reinterpret_cast<DpiAware>(GetProcAddress(user32, "SetProcessDPIAware"))) aware();
  }
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return Decimal(static_cast<std::uint32_t>(dpi));
}

std::string BuildReportJson(const ReportRequest& request) {
  // Computed in this order: the monitors are measured before the process
  // declares itself DPI-aware.
  const std::pair<const char*, std::u16string> members[] = {
      {"SentDate", FormatSentDate()},
      {"Project", u"Zevra"},
      {"IssueType", u"BetaReport"},
      {"Summary", request.summary.empty() ? u"<no title>" : request.summary},
      {"Priority", u"MED"},
      {"Components", u"Generic"},
      {"Reporter", request.reporter.empty() ? u"Default" : request.reporter},
      {"Description", request.description.empty() ? u"<no description>" : request.description},
      {"ReporterEmail", request.reporter_email},
      {"ClientId", WidenBytes(GetMeasurementClientId())},
      {"ProductVersion", FormatProductVersion()},
      {"ProductLocale", WidenBytes(Common::CatalogueTextA(Common::TextId::LocaleNameNarrow))},
      {"HostOSVersion", FormatHostOSVersion()},
      {"HostOSBitness", FormatHostOSBitness()},
      {"HostResolution", FormatHostResolution()},
      {"HostDPI", GetHostDpi()},
  };
  Json::Value report(Json::objectValue);
  for (const auto& [name, value] : members) report[name] = WideToUtf8(EscapeUri(value, kJsonKeepFlags));
  // The compact form, members in the byte order of their names, non-ASCII
  // characters as \u escapes, and one line feed at the end.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, report) + "\n";
}

Common::Error AppendReportJson(const ReportRequest& request, FileZ::ZippedODirectory* root, bool verbose) {
  Say(verbose, "Start appending json");
  std::unique_ptr<o_file> entry = root->CreateFile({u"report.json"});
  if (!entry) return root->TakeError();
  if (entry->error_pending()) return entry->TakeError();
  std::string json = BuildReportJson(request);
  WriteExact(entry.get(), json.data(), static_cast<std::uint32_t>(json.size()));
  if (entry->error_pending()) return entry->TakeError();
  entry->flush();
  return entry->TakeError();
}

std::u16string MakeUniqueEntryName(std::set<std::u16string>* used, const std::u16string& name) {
  std::u16string candidate = name;
  std::size_t dot = name.rfind(u'.');
  for (std::uint32_t counter = 1; used->count(candidate) != 0; ++counter) {
    std::u16string pattern = name;
    pattern.insert(dot == std::u16string::npos ? pattern.size() : dot, u"_{0}");
    Fdisk::FormatMessage message(pattern.c_str());
    message.AddUnsigned(counter);
    candidate = message;
  }
  used->insert(candidate);
  return candidate;
}

Common::Error CopyAttachment(FileZ::ZippedODirectory* root, i_file* input, const std::u16string& name) {
  if (input->error_pending()) return input->TakeError();
  std::vector<std::uint8_t> bytes;
  for (;;) {
    std::uint8_t block[kCopyBlock];
    std::uint32_t count = 0;
    input->read(block, sizeof block, &count);
    if (input->error_pending()) return input->TakeError();
    bytes.insert(bytes.end(), block, block + count);
    // The archive lives in a memory file of 1 GiB at most.
    if (bytes.size() > Common::kMemoryFileLimit) return MakeFileError(0x3E5B7A0200000001, file_error::kWrite);
    if (count < sizeof block) break;
  }
  std::unique_ptr<o_file> entry = root->CreateFile({name});
  if (!entry) return root->TakeError();
  if (entry->error_pending()) return entry->TakeError();
  for (std::size_t at = 0; at < bytes.size() && !entry->error_pending(); at += kCopyBlock) {
    WriteExact(entry.get(), bytes.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(kCopyBlock, bytes.size() - at)));
  }
  if (entry->error_pending()) return entry->TakeError();
  entry->flush();
  return entry->TakeError();
}

Common::Error CollectAttachments(const ReportRequest& request, FileZ::ZippedODirectory* root, bool verbose) {
  Say(verbose, "Start collecting attachments");
  std::set<std::u16string> used;
  std::unique_ptr<winnt_dir> current(create_current_dir());
  if (!current) return Common::Error();
  for (const std::u16string& attachment : request.attachments) {
    std::u16string path = request.attachments_dir.empty() ? attachment : request.attachments_dir + u"/" + attachment;
    std::unique_ptr<rio_file> input(current->open_file(path.c_str(), true));
    if (!input) continue;
    std::size_t separator = path.rfind(current->separator());
    std::u16string name = separator == std::u16string::npos ? path : path.substr(separator);
    CopyAttachment(root, input.get(), MakeUniqueEntryName(&used, name));
  }
  return Common::Error();
}

Common::Error SendReport(const ReportRequest& request, bool verbose) {
  try {
    std::unique_ptr<Common::MemoryFile> archive = Common::NewMemoryFile();
    Common::Error error;
    std::unique_ptr<FileZ::ZippedORootDirectoryImpl> root = FileZ::CreateZipArchive(archive.get(), 10, nullptr, &error);
    if (!root) return error;
    error = AppendReportJson(request, root.get(), verbose);
    if (error) {
      Say(verbose, "Failed to append json");
      return error;
    }
    error = CollectAttachments(request, root.get(), verbose);
    if (error) {
      Say(verbose, "Failed to collect attachments");
      return error;
    }
    // An archive whose end did not reach the memory file is not worth
    // sending.
    root->Finish();
    if (root->error_pending()) return root->TakeError();
    if (archive->error_pending()) return archive->TakeError();
    root.reset();
    archive->seek(0);

    GUID guid;
    Common::GenerateGuid(&guid, 0);
    const std::string guid_text = Common::GuidToString(guid);
    Common::Error result;
    if (request.source == kSourceInstaller) {
      std::string url = NarrowLowBytes(Resource("installation_problem_report_url")) + guid_text;
      UploadCredentials credentials{WidenBytes(DecodeCredentials(ReadReportSetting(kSettingReportUser))),
                                    WidenBytes(DecodeCredentials(ReadReportSetting(kSettingReportPassword)))};
      CurlFileUploader put;
      SplitReportFileUploader split(&put);
      split.Upload(&result, url, credentials, archive.get(), verbose);
    } else {
      std::string url = NarrowLowBytes(Resource("feedback_report_url")) +
                        NarrowLowBytes(Common::CatalogueText(Common::TextId::Norvale2015)) + "_" + guid_text;
      UploadCredentials credentials{WidenBytes(DecodeCredentials(ReadReportSetting(kSettingFeedbackUser))),
                                    WidenBytes(DecodeCredentials(ReadReportSetting(kSettingFeedbackPassword)))};
      SftpFileUploader sftp;
      sftp.Upload(&result, url, credentials, archive.get(), verbose);
    }
    return result;
  } catch (const Common::Error& error) {
    return error;
  }
}

}  // namespace NorvaleInstaller
