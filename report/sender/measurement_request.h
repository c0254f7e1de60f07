// One usage event in the Measurement Protocol: an "event" hit posted as an
// HTTP form to the analytics service's collection endpoint.
//
//   auto request = Mivo::Measurement::CreateRequest(u"UA-1", "");   // client id from the registry
//   Common::Error result;
//   request->Build(&result, event);
//   request->Send(&result);
//
// The endpoints are the resource strings "measurement_collect_url" (plain
// HTTP) and "measurement_collect_secure_url" (HTTPS). HTTPS is the default;
// the program picks plain HTTP only when its settings say so. Form values
// are escaped so that "&", "=" and "+" cannot change the form, and the whole
// request is bounded in time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"

namespace Mivo {

struct MeasurementEvent {
  std::u16string category;
  std::u16string action;
};

namespace Measurement {

// Time limits of the request, in seconds.
inline constexpr long kConnectTimeout = 30;
inline constexpr long kTotalTimeout = 120;

class Request {
 public:
  virtual ~Request() = default;
  virtual Common::Error& Build(Common::Error* result, const MeasurementEvent& event) = 0;
  virtual Common::Error& Send(Common::Error* result) = 0;
  virtual void SetUseHttps(bool on) = 0;
  virtual void SetVerbose(bool on) = 0;
};

class RequestImpl : public Request {
 public:
  RequestImpl(std::u16string property_id, std::string client_id);
  Common::Error& Build(Common::Error* result, const MeasurementEvent& event) override;
  Common::Error& Send(Common::Error* result) override;
  void SetUseHttps(bool on) override { use_https_ = on; }
  void SetVerbose(bool on) override { verbose_ = on; }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::u16string property_id_;
  std::string client_id_;
  bool use_https_ = false;
  bool verbose_ = false;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// An empty client id takes the shared one from the registry (made and
// stored when there is none yet).
std::unique_ptr<Request> CreateRequest(const std::u16string& property_id, const std::string& client_id);

std::string EncodeFormFields(const std::vector<std::pair<std::string, std::string>>& fields);
// The product name, build, locale and an empty text through
// "{0}/{1} ({2};{3})", narrowed.
std::string FormatUserAgent();
// Raises a module-100 error of code 1000 + status, with the body as its
// text, unless the status is 2xx.
void CheckHttpStatus(long status, const std::string& body);

}  // namespace Measurement
}  // namespace Mivo
