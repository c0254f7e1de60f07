// The usage event's form and its POST through libcurl.
#include "report/sender/measurement_request.h"

#include <curl/curl.h>

#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "foundation/text_conversion.h"
#include "report/sender/client_id.h"
#include "report/sender/report_builder.h"
#include "report/sender/report_settings.h"
#include "report/sender/uri_escape.h"
#include "startup/resource_xml.h"

namespace Mivo {
namespace Measurement {

namespace {

// Form values: every reserved character escaped, "&", "=" and "+" too, so
// that a value cannot add a field or change another.
constexpr std::uint32_t kFormKeepFlags = 0;

std::string Escape(const std::u16string& text) { return WideToUtf8(EscapeUri(text, kFormKeepFlags)); }

size_t CurlBufferWriteCallback(char* data, size_t size, size_t count, void* buffer) {
  static_cast<std::string*>(buffer)->append(data, size * count);
  return size * count;
}

[[noreturn]] void RaiseCurl(CURLcode code) {
  throw Common::Error(0x4D1F88B600000001, 0x02260000u | static_cast<std::uint32_t>(code),
                      NorvaleInstaller::WidenBytes(curl_easy_strerror(code)).c_str());
}

void Check(CURLcode code) {
  if (code != CURLE_OK) RaiseCurl(code);
}

}  // namespace

RequestImpl::RequestImpl(std::u16string property_id, std::string client_id)
    : property_id_(std::move(property_id)), client_id_(std::move(client_id)) {}

Common::Error& RequestImpl::Build(Common::Error* result, const MeasurementEvent& event) {
  fields_.emplace_back("v", "1");
  fields_.emplace_back("tid", Escape(property_id_));
  fields_.emplace_back("cid", client_id_);
  fields_.emplace_back("ul", Common::CatalogueTextA(Common::TextId::LocaleNameNarrow));
  fields_.emplace_back("t", "event");
  fields_.emplace_back("ec", Escape(event.category));
  fields_.emplace_back("ea", Escape(event.action));
  return *result = Common::Error();
}

Common::Error& RequestImpl::Send(Common::Error* result) {
  *result = Common::Error();
  CURL* h = curl_easy_init();
  try {
    if (h == nullptr) {
      throw Common::Error(0x4D1F88B600000002, 0x02260000u | CURLE_FAILED_INIT,
                          NorvaleInstaller::WidenBytes(curl_easy_strerror(CURLE_FAILED_INIT)).c_str());
    }
    const char16_t* endpoint = GetResourceString(use_https_ ? "measurement_collect_secure_url" : "measurement_collect_url");
    std::string url = NorvaleInstaller::NarrowLowBytes(endpoint == nullptr ? u"" : endpoint);
    std::string body = EncodeFormFields(fields_);
    std::string user_agent = FormatUserAgent();
    std::string trusted = NorvaleInstaller::ReadReportSetting(NorvaleInstaller::kSettingTrustedCertificates);
    std::string response;
    Check(curl_easy_setopt(h, CURLOPT_VERBOSE, verbose_ ? 1L : 0L));
    Check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    Check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeout));
    Check(curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeout));
    Check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    Check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (use_https_ && !trusted.empty()) {
      curl_blob blob{trusted.data(), trusted.size(), CURL_BLOB_COPY};
      Check(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    }
    Check(curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()));
    Check(curl_easy_setopt(h, CURLOPT_POST, 1L));
    Check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()));
    Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlBufferWriteCallback));
    Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &response));
    Check(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
    Check(curl_easy_perform(h));
    long status = 0;
    Check(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status));
    CheckHttpStatus(status, response);
  } catch (const Common::Error& error) {
    *result = error;
  }
  if (h != nullptr) curl_easy_cleanup(h);
  return *result;
}

std::unique_ptr<Request> CreateRequest(const std::u16string& property_id, const std::string& client_id) {
  return std::make_unique<RequestImpl>(property_id,
                                       client_id.empty() ? NorvaleInstaller::GetMeasurementClientId() : client_id);
}

std::string EncodeFormFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string form;
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form += '&';
    form += name + "=" + value;
  }
  return form;
}

std::string FormatUserAgent() {
  Fdisk::FormatMessage text(u"{0}/{1} ({2};{3})");
  text.AddWideText(Common::CatalogueText(Common::TextId::BrenmarkHarborline2015));
  text.AddUnsigned(6036);
  text.AddWideString(NorvaleInstaller::WidenBytes(Common::CatalogueTextA(Common::TextId::LocaleNameNarrow)));
  text.AddWideString(u"");
  return NorvaleInstaller::NarrowLowBytes(text);
}

void CheckHttpStatus(long status, const std::string& body) {
  if (status / 100 == 2) return;
  std::u16string text;
  Common::Utf8ToUtf16(text, body.data(), body.size());
  throw Common::Error(0x4D1F88B600000003, Common::MakeErrorCode(0x64, static_cast<std::uint32_t>(1000 + status)),
                      text.c_str());
}

}  // namespace Measurement
}  // namespace Mivo
