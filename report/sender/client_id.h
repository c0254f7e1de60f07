// The analytics client id that the installer and the report sender share:
// a text value in HKEY_LOCAL_MACHINE under the key and value named by the
// resource strings "measurement_client_id_key" and "measurement_client_id_value".
#pragma once

#include <string>

namespace NorvaleInstaller {

// The stored id; when it is missing or empty, a new one from 8 random bytes
// ("%08lu.%08lu" of the two 32-bit halves), stored there (a failed write is
// ignored). Without the two resource strings, a new id that is not stored.
std::string GetMeasurementClientId();

}  // namespace NorvaleInstaller
