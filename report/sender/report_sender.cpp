// Wendlow's entry and options.
#include "report/sender/report_sender.h"

#include <memory>

#include "foundation/format_message.h"
#include "platform/win32/files/directory.h"
#include "platform/win32/modules/module.h"
#include "report/sender/arguments/arguments.h"
#include "report/sender/measurement_request.h"
#include "startup/resource_xml.h"

namespace NorvaleInstaller {

namespace {

bool UsePlainHttp() {
  const char16_t* setting = GetResourceString("measurement_plain_http");
  return setting != nullptr && std::u16string(setting) == u"1";
}

int RunMeasurementPath(const Mivo::Arguments& arguments) {
  Mivo::MeasurementEvent event;
  event.category = arguments.Get("Measure", u"");
  Fdisk::FormatMessage action(u"{0}_b{1}_{2}");
  action.AddWideString(arguments.Get("InstallerName", u""));
  action.AddWideString(arguments.Get("InstallerVersion", u""));
  action.AddWideString(arguments.Get("InstallerLocale", u""));
  event.action = action;
  std::unique_ptr<Mivo::Measurement::Request> request =
      Mivo::Measurement::CreateRequest(arguments.Get("TrackingId", u""), "");
  request->SetVerbose(true);
  request->SetUseHttps(!UsePlainHttp());
  Common::Error result;
  request->Build(&result, event);
  request->Send(&result);
  return result ? 1 : 0;
}

int RunReportPath(const Mivo::Arguments& arguments, bool verbose) {
  ReportRequest request;
  request.summary = arguments.Get("Summary", u"");
  request.description = arguments.Get("Description", u"");
  request.reporter_email = arguments.Get("ReporterEmail", u"");
  request.reporter = arguments.Get("Reporter", u"");
  request.attachments_dir = arguments.Get("AttachmentsDir", u"");
  arguments.GetAll("Attachment", request.attachments);
  request.source = ParseReportSource(arguments.Get("Source", u""));
  return SendReport(request, verbose) ? 1 : 0;
}

}  // namespace

int ParseReportSource(const std::u16string& text) {
  if (text == u"SourceFeedback") return kSourceFeedback;
  if (text == u"SourceInstaller") return kSourceInstaller;
  return kSourceOther;
}

void ScheduleSelfDelete() {
  char16_t path[260] = {};
  if (GetModuleFileNameW(nullptr, path, 260) == 0) return;
  MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

int RunReportSender(int argc, char** argv) {
  if (argc == 0) return 1;
  auto arguments = std::make_shared<Mivo::Arguments>();
  Mivo::ArgvScript script(arguments);
  if (!script.Parse(argc, argv)) return 1;
  // Debug would show an empty message box first; this program runs hidden,
  // where nobody could dismiss it, so it only makes the report verbose.
  bool verbose = arguments->Has("Debug");
  int result = arguments->Has("Measure") && arguments->Has("TrackingId") ? RunMeasurementPath(*arguments)
                                                                          : RunReportPath(*arguments, verbose);
  if (!arguments->Has("Persisitent")) ScheduleSelfDelete();
  return result;
}

}  // namespace NorvaleInstaller
