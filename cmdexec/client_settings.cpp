// The settings store over "config.xml".
#include "cmdexec/client_settings.h"

#include <cstring>
#include <limits>
#include <type_traits>
#include <map>
#include <string_view>

#include "cmdexec/settings_text.h"
#include "cmdexec/xml_document_writer.h"
#include "foundation/catalogue_ids.h"
#include "foundation/format_message.h"
#include "foundation/message_catalogue.h"
#include "fs/winnt_dir.h"
#include "platform/win32/modules/win32.h"

namespace QStorage {
namespace {

constexpr Common::LineTag kTagNoRoot = 0xAA145495CA4E42F8;
constexpr Common::LineTag kTagNoKey = 0xAA145495CA4E42FF;
constexpr Common::LineTag kTagSyntax = 0xAA145495CA4E4361;
constexpr Common::LineTag kTagFolder = 0xAA145495CA4E4271;
constexpr Common::LineTag kTagFile = 0xAA145495CA4E4286;
constexpr Common::LineTag kTagNotAFile = 0xAA145495CA4E4347;
constexpr Common::LineTag kTagNoFile = 0xAA145495CA4E434D;
constexpr Common::LineTag kTagReadOnly = 0xAA145495CA4E4371;
constexpr Common::LineTag kTagNotANumber = 0xAA145495000000A1;
constexpr Common::LineTag kTagWriteRefused = 0xAA145495000000A2;

constexpr std::uint32_t kFileNoSuchFile = Common::MakeErrorCode(4, 0x11);

struct IntDefault {
  const char* key;
  std::int32_t value;
};
constexpr IntDefault kIntDefaults[] = {
    {kProxyPort, 80},
    {kUseProxy, 0},
    {kRequestTimeout, 300},
    {kKeepConnectionTime, 100},
    {kMaxReconnectTries, 10},
    {kReconnectDelayInSeconds, 30},
    {kMaxRapidReconnectTries, 20},
    {kRapidReconnectDelayInSeconds, 2},
    {kMaxConnectionSpeed, 1048576},
    {kMaxConnectionSpeedChecked, 0},
    {kDataCacheSize, 64},
    {kArchiveDataUnitFlushFrequency, 50},
    {kMaxCertificateCount, 100},
    {kPeriodsBeforeDeleteOlderVersions, 6},
    {kDaysInPeriodForDeleteOlderVersions, 30},
    {kDeleteOlderVersionsChecked, 1},
    {kMaxStoredVersions, 20},
    {kMaxStoredVersionsChecked, 1},
    {kSyncMaxVersionCount, 10},
    {kQuotaWarningEnabled, 0},
    {kQuotaWarningInBytes, 0},
    {kExpirationWarningEnabled, 0},
    {kExpirationWarningThresholdValue, 0},
};

struct UInt64Default {
  const char* key;
  std::uint64_t value;
};
constexpr UInt64Default kUInt64Defaults[] = {
    {kArchiveDataUnitFlushFrequency, 50},
    {kDatacenterId, 0},
    {kSyncMaxVersionLifeTime, 2592000000ull},
    {kDataSizeQuota, 0},
    {kQuotaWarningThresholdValue, 0},
};

bool IsKey(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool IsStreamBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal number the way a classic-locale stream reads one: leading white
// space, an optional sign, the digits up to the first other character. No
// digit at all, a minus sign before an unsigned number or a value beyond
// the type is no number.
template <typename T>
bool ReadDecimal(const std::string& text, T* value) {
  std::size_t pos = 0;
  while (pos < text.size() && IsStreamBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (negative && !std::is_signed_v<T>) return false;
  std::uint64_t limit = std::is_signed_v<T>
                            ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0)
                            : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
    std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (digits == 0) return false;
  if constexpr (std::is_signed_v<T>) {
    *value = negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude)) : static_cast<T>(magnitude);
  } else {
    *value = static_cast<T>(magnitude);
  }
  return true;
}

template <typename T>
T ParseNumberOrThrow(const char* key, const std::u16string& text) {
  T value{};
  if (!ReadDecimal(SettingTextToUtf8(text), &value)) {
    std::string message = std::string("The setting \"") + key + "\" holds no number.";
    throw Common::Error(kTagNotANumber, kErrorSettingNotANumber, message.c_str());
  }
  return value;
}

Common::Error OpenFileError(Common::LineTag tag, const std::u16string& path, Common::Error cause) {
  Fdisk::FormatMessage message(Common::CatalogueText(Common::TextId::ConfigurationFileOpenError));
  message.AddWideString(path);
  Common::Error error(tag, kErrorSettingsFile, message.c_str());
  if (cause) error.SetCause(cause);
  return error;
}

std::unique_ptr<xml_document> EmptySettingsDocument() {
  auto document = std::make_unique<xml_document>();
  document->SetRoot(std::make_unique<xml_element>(kSettingsRootName));
  return document;
}

void WriteDocumentOrThrow(const xml_document& document, rio_file* file) {
  if (Common::Error refused = WriteXmlDocument(document, file)) throw refused;
}

}  // namespace

ClientSettingsImpl::ClientSettingsImpl(std::u16string path) : path_(std::move(path)) { Load(); }

ClientSettingsImpl::ClientSettingsImpl(std::unique_ptr<rio_file> file) : file_(std::move(file)), read_only_(true) {
  Load();
}

ClientSettingsImpl::~ClientSettingsImpl() = default;

void ClientSettingsImpl::Load() {
  Common::CriticalSectionGuard guard(&lock_);
  changed_ = false;
  document_.reset();
  std::unique_ptr<rio_file> opened;
  rio_file* file = file_.get();
  if (file == nullptr) {
    opened = OpenFile();
    DWORD attributes = GetFileAttributesW(path_.c_str());
    bool is_file = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!is_file) {
      throw Common::Error(kTagNotAFile, kErrorSettingsFile, Common::CatalogueText(Common::TextId::ConfigurationFileMissing));
    }
    if (!opened) {
      throw Common::Error(kTagNoFile, kErrorSettingsFile, Common::CatalogueText(Common::TextId::ConfigurationFileMissing));
    }
    file = opened.get();
  }
  if (file->error_pending()) throw file->error();
  file->rewind();
  std::uint64_t size = file->size();
  if (file->error_pending()) throw file->error();
  if (size == 0) {
    document_ = EmptySettingsDocument();
    return;
  }
  auto document = std::make_unique<xml_document>();
  int line = 0, column = 0;
  if (!document->Load(file, &line, &column)) {
    if (file->error_pending()) throw file->error();
    std::string message =
        "XML parsing error: line: " + std::to_string(line) + ", column: " + std::to_string(column) + "\n";
    throw Common::Error(kTagSyntax, kErrorSettingsXml, message.c_str());
  }
  document_ = std::move(document);
}

std::unique_ptr<rio_file> ClientSettingsImpl::OpenFile() {
  // A read-only store works on the file it was given and nothing else.
  if (read_only_) throw OpenFileError(kTagFile, path_, Common::Error());
  std::unique_ptr<winnt_dir> current(create_current_dir());
  const char16_t* name = path_.c_str();
  std::unique_ptr<i_dir> folder(current ? current->open_parent(&name) : nullptr);
  rio_dir* writable = dynamic_cast<rio_dir*>(folder.get());
  if (writable == nullptr) {
    Common::Error cause = folder ? folder->TakeError() : (current ? current->TakeError() : Common::Error());
    throw OpenFileError(kTagFolder, path_, cause);
  }
  std::unique_ptr<rio_file> file(writable->open_file_rw(name, true));
  if (file) return file;
  if (folder->error().GetCode() != kFileNoSuchFile) throw OpenFileError(kTagFile, path_, folder->TakeError());
  folder->clear_error();
  file.reset(writable->create_file_rw(name, true, nullptr));
  if (!file) throw OpenFileError(kTagFile, path_, folder->TakeError());
  std::unique_ptr<xml_document> fresh = EmptySettingsDocument();
  WriteDocumentOrThrow(*fresh, file.get());
  document_ = std::move(fresh);
  return file;
}

std::unique_ptr<xml_element> ClientSettingsImpl::GetNode(const char* key) {
  Common::CriticalSectionGuard guard(&lock_);
  xml_element* root = document_ ? document_->root() : nullptr;
  if (root == nullptr) throw Common::Error(kTagNoRoot, kErrorSettingsXml, "Can't get XML root tag!");
  xml_element* node = root->FindChild(key);
  if (node == nullptr) {
    std::string message = std::string("Can't get \"") + key + "\" XML tag!\n";
    throw Common::Error(kTagNoKey, kErrorSettingsXml, message.c_str());
  }
  return node->Clone();
}

Common::Error ClientSettingsImpl::ReadValue(const char* key, std::u16string& value) {
  try {
    std::unique_ptr<xml_element> node = GetNode(key);
    value = std::u16string(node->texts().front());
    return {};
  } catch (const Common::Error& error) {
    return error;
  }
}

bool ClientSettingsImpl::GetString(const char* key, std::u16string& value) {
  Common::CriticalSectionGuard guard(&lock_);
  std::u16string text;
  if (ReadValue(key, text)) {
    DefaultString(key, value);
    return false;
  }
  value = std::move(text);
  return true;
}

bool ClientSettingsImpl::GetInt(const char* key, std::int32_t& value) {
  Common::CriticalSectionGuard guard(&lock_);
  std::u16string text;
  if (ReadValue(key, text)) {
    DefaultInt(key, value);
    return false;
  }
  value = ParseNumberOrThrow<std::int32_t>(key, text);
  if (value == 0 && (IsKey(key, kMaxReconnectTries) || IsKey(key, kMaxRapidReconnectTries))) value = 1;
  return true;
}

bool ClientSettingsImpl::GetUInt64(const char* key, std::uint64_t& value) {
  Common::CriticalSectionGuard guard(&lock_);
  std::u16string text;
  if (ReadValue(key, text)) {
    DefaultUInt64(key, value);
    return false;
  }
  value = ParseNumberOrThrow<std::uint64_t>(key, text);
  return true;
}

void ClientSettingsImpl::SetString(const char* key, const std::u16string& value) {
  Common::CriticalSectionGuard guard(&lock_);
  SetStringIfChanged(key, value);
}

void ClientSettingsImpl::SetInt(const char* key, std::int32_t value) {
  SetString(key, SettingTextFromUtf8(std::to_string(value)));
}

void ClientSettingsImpl::SetUInt64(const char* key, std::uint64_t value) {
  SetString(key, SettingTextFromUtf8(std::to_string(value)));
}

void ClientSettingsImpl::SetStringIfChanged(const char* key, const std::u16string& value) {
  std::u16string current;
  if (!ReadValue(key, current) && current == value) return;
  WriteValue(key, value);
}

void ClientSettingsImpl::WriteValue(const char* key, const std::u16string& value) {
  xml_element* root = document_ ? document_->root() : nullptr;
  if (root == nullptr) throw Common::Error(kTagNoRoot, kErrorSettingsXml, "Can't get XML root tag!");
  xml_element* node = root->FindChild(key);
  if (node == nullptr) node = root->AppendChild(key);
  node->SetText(0, value);
  changed_ = true;
}

void ClientSettingsImpl::Remove(const char* key) {
  Common::CriticalSectionGuard guard(&lock_);
  xml_element* root = document_ ? document_->root() : nullptr;
  if (root == nullptr) return;
  if (xml_element* node = root->FindChild(key)) {
    root->RemoveChild(node);
    changed_ = true;
  }
}

void ClientSettingsImpl::Save() {
  Common::CriticalSectionGuard guard(&lock_);
  if (!changed_ || !document_) return;
  if (read_only_) {
    throw Common::Error(kTagReadOnly, kErrorSettingsReadOnly, Common::CatalogueText(Common::TextId::FileReadOnly));
  }
  // The tree is formatted first, so a tree the writer refuses leaves the
  // file as it was instead of cut to nothing.
  std::string bytes;
  if (Common::Error refused = FormatXmlDocument(*document_, &bytes)) {
    Common::Error error(kTagWriteRefused, kErrorSettingsFile, Common::CatalogueText(Common::TextId::FileWriteFailed));
    error.SetCause(refused);
    throw error;
  }
  std::unique_ptr<xml_document> kept = std::move(document_);
  std::unique_ptr<rio_file> file;
  try {
    file = OpenFile();
  } catch (...) {
    document_ = std::move(kept);
    throw;
  }
  // OpenFile put a fresh tree in place when it created the file; the
  // store's own tree is the one to write.
  document_ = std::move(kept);
  file->set_end(0);
  WriteExact(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->flush();
  if (file->error_pending()) throw file->TakeError();
  changed_ = false;
}

void ClientSettingsImpl::DefaultInt(const char* key, std::int32_t& value) {
  value = 0;
  for (const IntDefault& entry : kIntDefaults) {
    if (IsKey(key, entry.key)) value = entry.value;
  }
}

void ClientSettingsImpl::DefaultUInt64(const char* key, std::uint64_t& value) {
  value = 0;
  for (const UInt64Default& entry : kUInt64Defaults) {
    if (IsKey(key, entry.key)) value = entry.value;
  }
}

void ClientSettingsImpl::DefaultString(const char* key, std::u16string& value) {
  value.clear();
  if (IsKey(key, kLoginServer)) value = kDefaultLoginServer;
  if (IsKey(key, kCertificatePath)) value = u"client.crt";
}

std::shared_ptr<ClientSettings> GetClientSettings(const std::u16string& path) {
  static Common::CriticalSection lock;
  static std::map<std::u16string, std::weak_ptr<ClientSettingsImpl>> stores;
  Common::CriticalSectionGuard guard(&lock);
  std::weak_ptr<ClientSettingsImpl>& entry = stores[path];
  std::shared_ptr<ClientSettingsImpl> store = entry.lock();
  if (!store) {
    store = std::make_shared<ClientSettingsImpl>(path);
    entry = store;
  }
  return store;
}

}  // namespace QStorage
