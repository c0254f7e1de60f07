// libmsi result translation, log routing and the string buffer rules.
#include "platform/msi/internal/libmsi_bridge.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/host_error.h"

namespace platform::msi {

namespace {

// Indexed by LibmsiResultError.
constexpr UINT kResultCodes[] = {
    ERROR_SUCCESS,            // LIBMSI_RESULT_SUCCESS
    ERROR_ACCESS_DENIED,      // LIBMSI_RESULT_ACCESS_DENIED
    ERROR_INVALID_HANDLE,     // LIBMSI_RESULT_INVALID_HANDLE
    ERROR_NOT_ENOUGH_MEMORY,  // LIBMSI_RESULT_NOT_ENOUGH_MEMORY
    ERROR_INVALID_DATA,       // LIBMSI_RESULT_INVALID_DATA
    ERROR_OUTOFMEMORY,        // LIBMSI_RESULT_OUTOFMEMORY
    ERROR_INVALID_PARAMETER,  // LIBMSI_RESULT_INVALID_PARAMETER
    ERROR_OPEN_FAILED,        // LIBMSI_RESULT_OPEN_FAILED
    ERROR_CALL_NOT_IMPLEMENTED,
    ERROR_MORE_DATA,
    ERROR_NOT_FOUND,
    ERROR_CONTINUE,
    ERROR_UNKNOWN_PROPERTY,
    ERROR_BAD_QUERY_SYNTAX,
    ERROR_INVALID_FIELD,
    ERROR_FUNCTION_FAILED,
    ERROR_INVALID_TABLE,
    ERROR_DATATYPE_MISMATCH,
    ERROR_INVALID_DATATYPE,
};

void LogToLayer(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  std::string line = "libmsi";
  if (domain != nullptr) {
    line += " [";
    line += domain;
    line += "]";
  }
  line += (level & G_LOG_LEVEL_WARNING) ? " warning: " : ": ";
  line += message != nullptr ? message : "";
  LayerLog(line);
}

}  // namespace

UINT ResultFromGError(const GError* error, std::string_view call, std::string_view object) {
  UINT code = ERROR_FUNCTION_FAILED;
  std::string raw = "none";
  if (error != nullptr) {
    raw = std::string(g_quark_to_string(error->domain)) + ":" + std::to_string(error->code);
    if (error->domain == LIBMSI_RESULT_ERROR && error->code >= 0 &&
        static_cast<std::size_t>(error->code) < std::size(kResultCodes)) {
      code = kResultCodes[error->code];
      // A libmsi failure that calls itself success is still a failure.
      if (code == ERROR_SUCCESS) code = ERROR_FUNCTION_FAILED;
    }
  }
  std::string line = "libmsi error: ";
  line.append(call);
  line += " raw=" + raw + " result=" + std::to_string(code) + " object=";
  line.append(object);
  if (error != nullptr && error->message != nullptr) {
    line += " message=";
    line += error->message;
  }
  LayerLog(line);
  return code;
}

void RouteLibmsiLogOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                              G_LOG_LEVEL_DEBUG);
    g_log_set_handler(nullptr, levels, LogToLayer, nullptr);
    g_log_set_handler("libmsi", levels, LogToLayer, nullptr);
  });
}

UINT CopyOut(std::u16string_view text, LPWSTR buffer, DWORD* size) {
  if (size == nullptr) return buffer != nullptr ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD length = static_cast<DWORD>(text.size());
  UINT result = ERROR_SUCCESS;
  if (buffer != nullptr) {
    if (*size > 0) {
      DWORD n = std::min<DWORD>(length, *size - 1);
      if (n > 0) std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
      buffer[n] = 0;
    }
    if (*size <= length) result = ERROR_MORE_DATA;
  }
  *size = length;
  return result;
}

std::u16string_view WideArg(LPCWSTR text) {
  if (text == nullptr) return {};
  return std::u16string_view(text, WideLength(text));
}

}  // namespace platform::msi
