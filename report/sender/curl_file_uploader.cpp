// The HTTPS PUT of a report part through libcurl, with the deployment's
// client certificate. libcurl's headers declare the host's socket
// functions, so this file is compiled on its own, apart from the layer's
// Winsock.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fs/file_object.h"
#include "report/sender/report_settings.h"
#include "report/sender/report_upload.h"

namespace NorvaleInstaller {

namespace {

constexpr char kUserAgent[] = "Mozilla/5.0 (Windows; U; MSIE 9.0; WIndows NT 9.0; en-US)";
// The bounds of a PUT: the connection with its TLS handshake, and a
// transfer that stops moving (under 1 byte a second for a minute). There
// is no bound on the whole: an upload that moves is never cut.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr char kCreated[] = "HTTP/1.1 201 Created";

// What the TLS context callback installs: the deployment's client
// certificate (DER) and private key (PEM).
struct ClientIdentity {
  std::string certificate;
  std::string key;
};

size_t CurlReadCallback(char* buffer, size_t size, size_t count, void* source) {
  auto* file = static_cast<Common::MemoryFile*>(source);
  std::uint32_t read = 0;
  std::size_t wanted = size * count;
  file->read(buffer, static_cast<std::uint32_t>(wanted > 0x40000000 ? 0x40000000 : wanted), &read);
  if (file->error_pending()) return CURL_READFUNC_ABORT;
  return size == 0 ? 0 : read / size;
}

size_t CurlDiscardCallback(char*, size_t size, size_t count, void*) { return size * count; }

size_t CurlHeaderCallback(char* line, size_t size, size_t count, void* success) {
  std::size_t length = size * count;
  if (length >= sizeof kCreated - 1 && std::memcmp(line, kCreated, sizeof kCreated - 1) == 0) {
    *static_cast<bool*>(success) = true;
  }
  return length;
}

bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// libcurl's verbose trace on the standard error stream, as libcurl writes
// it itself, except that no credential ever appears in it.
int CurlTraceCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  const char* mark = type == CURLINFO_TEXT ? "* " : type == CURLINFO_HEADER_IN ? "< " : type == CURLINFO_HEADER_OUT ? "> " : nullptr;
  if (mark == nullptr) return 0;
  std::size_t start = 0;
  while (start < size) {
    std::size_t end = start;
    while (end < size && data[end] != '\n') ++end;
    if (end < size) ++end;
    std::fputs(mark, stderr);
    if (StartsWithNoCase(data + start, end - start, "authorization:") ||
        StartsWithNoCase(data + start, end - start, "proxy-authorization:")) {
      const char* colon = static_cast<const char*>(std::memchr(data + start, ':', end - start));
      std::fwrite(data + start, 1, static_cast<std::size_t>(colon - (data + start)) + 1, stderr);
      std::fputs(" [redacted]\n", stderr);
    } else {
      std::fwrite(data + start, 1, end - start, stderr);
    }
    start = end;
  }
  return 0;
}

bool LoadClientPrivateKey(SSL_CTX* context, const std::string& pem) {
  // The text with its terminating zero byte, read-only.
  BIO* bio = BIO_new_mem_buf(pem.c_str(), static_cast<int>(pem.size() + 1));
  if (bio == nullptr) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  bool installed = false;
  if (PEM_read_bio(bio, &name, &header, &data, &length) == 1) {
    const unsigned char* at = data;
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &at, length);
    if (key == nullptr) {
      ERR_raise_data(ERR_LIB_SSL, ERR_R_PEM_LIB, "curl_file_uploader");
    } else {
      installed = SSL_CTX_use_PrivateKey(context, key) == 1;
      EVP_PKEY_free(key);
    }
    OPENSSL_cleanse(data, static_cast<std::size_t>(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return installed;
}

CURLcode CurlSslContextCallback(CURL*, void* context, void* identity_data) {
  auto* tls = static_cast<SSL_CTX*>(context);
  const auto* identity = static_cast<const ClientIdentity*>(identity_data);
  const auto* at = reinterpret_cast<const unsigned char*>(identity->certificate.data());
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(identity->certificate.size()));
  bool ok = certificate != nullptr && SSL_CTX_use_certificate(tls, certificate) == 1 &&
            LoadClientPrivateKey(tls, identity->key);
  X509_free(certificate);
  if (!ok) return CURLE_SSL_CERTPROBLEM;
  SSL* connection = SSL_new(tls);
  if (connection == nullptr) return CURLE_SSL_CERTPROBLEM;
  if (X509* own = SSL_get_certificate(connection)) {
    EVP_PKEY* public_key = X509_get_pubkey(own);
    EVP_PKEY_copy_parameters(public_key, SSL_get_privatekey(connection));
    EVP_PKEY_free(public_key);
  }
  SSL_free(connection);
  return CURLE_OK;
}

struct CurlEasy {
  CURL* handle = curl_easy_init();
  ~CurlEasy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

Common::Error CurlError(CURLcode code) {
  return Common::Error(0x6A91C3E700000001, file_error::kWrite, WidenBytes(curl_easy_strerror(code)).c_str());
}

}  // namespace

Common::Error& CurlFileUploader::Upload(Common::Error* result, const std::string& url,
                                        const UploadCredentials& credentials, Common::MemoryFile* source,
                                        bool verbose) {
  *result = Common::Error();
  CurlEasy curl;
  if (curl.handle == nullptr) return *result = MakeFileError(0x6A91C3E700000002, file_error::kOpen);
  std::string user_password = NarrowLowBytes(credentials.user) + ":" + NarrowLowBytes(credentials.password);
  ClientIdentity identity{ReadReportSetting(kSettingClientCertificate), ReadReportSetting(kSettingClientKey)};
  std::string trusted = ReadReportSetting(kSettingTrustedCertificates);
  bool success = false;
  std::uint64_t position = source->tell(0);
  std::uint64_t size = source->size();
  CURL* h = curl.handle;
  // Every option is checked: a TLS option libcurl did not take would send
  // the report unprotected or to anyone.
  CURLcode code = CURLE_OK;
  auto set = [&code](CURLcode answer) {
    if (code == CURLE_OK) code = answer;
  };
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_USERPWD, user_password.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
  set(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_READFUNCTION, &CurlReadCallback));
  set(curl_easy_setopt(h, CURLOPT_READDATA, source));
  set(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size > position ? size - position : 0)));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlDiscardCallback));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &success));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds));
  if (!verbose) set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!trusted.empty()) {
    curl_blob blob{trusted.data(), trusted.size(), CURL_BLOB_COPY};
    set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  }
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlSslContextCallback));
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &identity));
  if (verbose) {
    set(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));
    set(curl_easy_setopt(h, CURLOPT_HEADER, 1L));
    set(curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CurlTraceCallback));
  }
  if (code == CURLE_OK) {
    auto start = std::chrono::steady_clock::now();
    code = curl_easy_perform(h);
    if (verbose) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("Seconds elapsed: %f\n", seconds);
      std::fflush(stdout);
    }
  }
  OPENSSL_cleanse(user_password.data(), user_password.size());
  OPENSSL_cleanse(identity.key.data(), identity.key.size());
  if (code != CURLE_OK) return *result = CurlError(code);
  if (!success) return *result = MakeFileError(0x6A91C3E700000003, file_error::kWrite);
  return *result;
}

void InitializeCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }
void CleanUpCurl() { curl_global_cleanup(); }

}  // namespace NorvaleInstaller
