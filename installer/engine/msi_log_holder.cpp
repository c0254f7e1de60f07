// Turning the Windows Installer log on and off, and its summary copy.
#include "installer/engine/msi_log_holder.h"

#include <string_view>
#include <vector>

#include "foundation/format_message.h"
#include "foundation/guid_text.h"
#include "foundation/message_catalogue.h"
#include "foundation/random_bytes.h"
#include "installer/engine/engine_error.h"
#include "platform/base/le.h"
#include "platform/base/utf.h"
#include "platform/msi/msi.h"
#include "platform/win32/files/file.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/modules/shell_folders.h"
#include "startup/xml_escape.h"

namespace instmsi {

namespace {

constexpr Common::LineTag kTagEnableLog = 0x6E5A41D100000001;
constexpr Common::LineTag kTagLogMissing = 0x6E5A41D100000002;
constexpr Common::LineTag kTagCopyFailed = 0x6E5A41D100000003;

constexpr std::uint32_t kErrorEnableLog = Common::MakeErrorCode(NorvaleInstaller::kEngineErrorModule, 0x2B);
constexpr std::uint32_t kErrorLogMissing = Common::MakeErrorCode(NorvaleInstaller::kEngineErrorModule, 0x2C);
constexpr std::uint32_t kErrorCopyFailed = Common::MakeErrorCode(NorvaleInstaller::kEngineErrorModule, 0x2D);

// The product's version the summary names: major, minor and build.
constexpr std::uint32_t kProductMajor = 18, kProductMinor = 0, kProductBuild = 6036;

enum class Outcome { kSuccess, kCancelled, kFailed };

Outcome OutcomeOf(std::uint32_t result) {
  if (result == NorvaleInstaller::kExitSuccess || result == NorvaleInstaller::kExitRebootRequired) {
    return Outcome::kSuccess;
  }
  return result == NorvaleInstaller::kExitUserExit ? Outcome::kCancelled : Outcome::kFailed;
}

struct KindTexts {
  std::int32_t kind;
  Common::TextId captions[3];  // by Outcome
  Common::TextId messages[3];
  Common::TextId details;
};

// Kinds 2 (change) and 4 (uninstall) have no texts.
const KindTexts kKindTexts[] = {
    {0,
     {Common::TextId::SummaryInstallComplete, Common::TextId::SummaryInstallCancelled,
      Common::TextId::SummaryInstallFailed},
     {Common::TextId::SummaryInstallCompleteMessage, Common::TextId::SummaryInstallCancelledMessage,
      Common::TextId::SummaryInstallFailedMessage},
     Common::TextId::SummaryInstallDetails},
    {1,
     {Common::TextId::SummaryUpdateComplete, Common::TextId::UpdateCanceled, Common::TextId::SummaryUpdateFailed},
     {Common::TextId::SummaryUpdateCompleteMessage, Common::TextId::SummaryUpdateCanceledMessage,
      Common::TextId::SummaryUpdateFailedMessage},
     Common::TextId::SummaryUpdateDetails},
    {3,
     {Common::TextId::SummaryRepairComplete, Common::TextId::SummaryRepairCanceled,
      Common::TextId::SummaryRepairFailed},
     {Common::TextId::SummaryRepairCompleteMessage, Common::TextId::SummaryRepairCanceledMessage,
      Common::TextId::SummaryRepairFailedMessage},
     Common::TextId::SummaryRepairDetails},
};

const KindTexts* TextsOf(std::int32_t kind) {
  for (const KindTexts& t : kKindTexts) {
    if (t.kind == kind) return &t;
  }
  return nullptr;
}

std::u16string Formatted(Common::TextId pattern, const std::u16string& argument) {
  Fdisk::FormatMessage message(Common::CatalogueText(pattern));
  message.AddWideString(argument);
  return message;
}

// A new copy's path; the folders are not made here.
std::u16string SummaryPath() {
  WCHAR folder[MAX_PATH] = {};
  std::u16string path;
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) >= 0) path = folder;
  path += u"\\";
  path += Common::CatalogueText(Common::TextId::Brenmark);
  path += u"\\";
  path += Common::CatalogueText(Common::TextId::Vaultkeep);
  path += u"\\Logs\\installer-";
  GUID guid{};
  Common::GenerateGuid(&guid, 0);
  path += platform::ToUtf16(Common::GuidToString(guid));
  return path + u".log";
}

// An attribute value of the summary's element. The values hold markup of
// their own (the details' link), which must not end the attribute.
std::u16string Attribute(const std::u16string& value) {
  return platform::ToUtf16(Common::EscapeXmlAttribute(value, true));
}

void PutUtf16(std::vector<std::uint8_t>* bytes, std::u16string_view text) {
  for (char16_t c : text) platform::PutLe16(bytes, c);
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  void Close() {
    if (ok()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Common::Error ErrorWithLastError(Common::LineTag tag, std::uint32_t code, const std::u16string& text) {
  DWORD last = GetLastError();
  Common::Error error(tag, code, text.c_str());
  error.AddWin32Cause(static_cast<std::int32_t>(last));
  return error;
}

}  // namespace

std::u16string SummaryResultName(std::uint32_t result) {
  switch (result) {
    case NorvaleInstaller::kExitSuccess: return u"ERROR_SUCCESS";
    case NorvaleInstaller::kExitUserExit: return u"ERROR_INSTALL_USEREXIT";
    case NorvaleInstaller::kErrorInstallationFailed: return u"ERROR_INSTALLATION_FAILED";
    case NorvaleInstaller::kExitRebootRequired: return u"ERROR_SUCCESS_REBOOT_REQUIRED";
    default: return {};
  }
}

MsiLogHolder::MsiLogHolder(const char16_t* log_path)
    : result_(NorvaleInstaller::kErrorInstallationFailed), log_path_(log_path) {
  UINT result = MsiEnableLogW(kMsiLogMode, log_path_, INSTALLLOGATTRIBUTES_APPEND);
  if (result != ERROR_SUCCESS) {
    Common::Error error(kTagEnableLog, kErrorEnableLog, Common::CatalogueText(Common::TextId::MsiLogEnableFailed));
    error.AddWin32Cause(static_cast<std::int32_t>(result));
    WriteErrorToLog(error);
  }
}

MsiLogHolder::~MsiLogHolder() {
  MsiEnableLogW(0, nullptr, 0);
  try {
    WriteSummary();
  } catch (...) {
  }
}

void MsiLogHolder::WriteErrorToLog(const Common::Error& error) {
  if (log_path_ == nullptr) return;
  HANDLE h = CreateFileW(log_path_, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    h = CreateFileW(log_path_, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  FileHandle file(h);
  if (!file.ok()) return;
  std::u16string text = u"Error: ";
  std::u16string indent;
  for (Common::Error e = error; e; e = e.GetCause()) {
    std::u16string line;
    e.GetText(line);
    if (line.empty()) continue;
    text += indent + line + u"\r\n";
    indent += u"  ";
  }
  std::vector<std::uint8_t> bytes;
  PutUtf16(&bytes, text);
  SetFilePointer(file.get(), 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void MsiLogHolder::WriteSummary() {
  const Outcome outcome = OutcomeOf(result_);
  if (kind_ == 0 && outcome != Outcome::kSuccess) return;
  if (log_path_ == nullptr) return;
  const KindTexts* texts = TextsOf(kind_);
  const std::u16string path = SummaryPath();
  std::u16string caption, message, details;
  if (texts != nullptr) {
    Fdisk::FormatMessage version(u"{0}.{1}.{2}");
    version.AddUnsigned(kProductMajor).AddUnsigned(kProductMinor).AddUnsigned(kProductBuild);
    caption = Common::CatalogueText(texts->captions[static_cast<int>(outcome)]);
    message = Formatted(texts->messages[static_cast<int>(outcome)], version);
    details = Formatted(texts->details, path);
  }
  std::vector<std::uint8_t> buffer;
  PutUtf16(&buffer, u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\" ?>\r\n");
  PutUtf16(&buffer, u"<msi_log result=\"" + Attribute(SummaryResultName(result_)) + u"\" caption=\"" +
                        Attribute(caption) + u"\" message=\"" + Attribute(message) + u"\" details=\"" +
                        Attribute(details) + u"\">\r\n<content>\r\n\r\n");

  FileHandle log(CreateFileW(log_path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log.ok()) {
    WriteErrorToLog(ErrorWithLastError(kTagLogMissing, kErrorLogMissing,
                                       Formatted(Common::TextId::MsiLogMissing, log_path_)));
    return;
  }
  DWORD size = GetFileSize(log.get(), nullptr);
  if (size == 0 || size == INVALID_FILE_SIZE) return;
  FileHandle copy(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy.ok()) {
    Common::Error error = ErrorWithLastError(kTagCopyFailed, kErrorCopyFailed,
                                             Formatted(Common::TextId::MsiLogCopyFailed, path));
    // The error goes into the log, which takes no second opener.
    log.Close();
    WriteErrorToLog(error);
    return;
  }
  const std::size_t header = buffer.size();
  buffer.resize(header + size);
  DWORD read = 0;
  if (!ReadFile(log.get(), buffer.data() + header, size, &read, nullptr) || read == 0) return;
  buffer.resize(header + read);
  PutUtf16(&buffer, u"</content>");
  DWORD written = 0;
  WriteFile(copy.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr);
}

}  // namespace instmsi
