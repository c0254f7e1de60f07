// The engine's thin layer over Windows Installer: the handler interface that
// every user-interface message of an install reaches, the two external
// callbacks that feed it, the process's current handler, the late-bound
// entry point of msi.dll, scope holders for the internal user-interface
// level and the handler, and the product queries.
//
//   class Handler : public instmsi::InstallHandler { ... };
//   Handler handler;
//   instmsi::InstallHandlerHolder previous(instmsi::SetCurrentInstallHandler(&handler));
//   instmsi::UILevelHolder level(instmsi::SetInternalUiLevel(1));
//   UINT result = MsiInstallProductW(package, command_line);  // messages reach `handler`
//
// Replies are Windows dialog result codes: 0 not handled, 1 OK, 2 Cancel,
// 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No. The callbacks never throw back
// into Windows Installer. One handler is current per process, so one
// install at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "platform/msi/msi.h"
#include "platform/win32/modules/system_modules.h"

namespace instmsi {

// What a message of Windows Installer turns into. Texts are the message's
// text; each operation answers a dialog result code.
class InstallHandler {
 public:
  virtual ~InstallHandler() = default;
  virtual std::int32_t FatalExit(const std::u16string& text) = 0;
  // An error message whose text carries a serialized error.
  virtual std::int32_t ErrorObject(const Common::Error& error) = 0;
  virtual std::int32_t ErrorText(const std::u16string& text) = 0;
  virtual std::int32_t Warning(const std::u16string& text) = 0;
  virtual std::int32_t OutOfDiskSpace(const std::u16string& text) = 0;
  virtual std::int32_t FilesInUse(const std::u16string& text) = 0;
  virtual std::int32_t User(const std::u16string& text) = 0;
  virtual std::int32_t Info(const std::u16string& text) = 0;
  // Action starts, and progress messages of type 1 without per-action steps.
  virtual std::int32_t ActionStart(const std::u16string& text) = 0;
  virtual std::int32_t Initialize() = 0;
  virtual std::int32_t Terminate() = 0;
  virtual std::int32_t ShowDialog() = 0;
  // Its answer is not used.
  virtual std::int32_t ResolveSource(const std::u16string& text) = 0;
  virtual std::int32_t ActionData(const std::u16string& text) = 0;
  virtual std::int32_t Language(std::uint32_t language, std::uint32_t code_page) = 0;
  // Never called: the common-data parser refuses captions.
  virtual std::int32_t Caption(std::uint32_t caption) = 0;
  virtual std::int32_t CancelButton(bool show) = 0;
  virtual std::int32_t ProgressReset(std::int32_t total, bool forward) = 0;
  virtual std::int32_t ProgressActionInfo(std::int32_t ticks) = 0;
  virtual std::int32_t ProgressReport(std::int32_t ticks) = 0;
};

// 0 to 7 pass unchanged; every other answer becomes 1.
int MapDialogResult(std::int32_t answer);

// Makes `handler` current (null: none) and answers the one it replaces.
// A handler gets every message kind through the string callback and
// files-in-use records through the record callback, with itself as their
// context; null takes both callbacks away.
InstallHandler* SetCurrentInstallHandler(InstallHandler* handler);

// The internal user-interface level as 0 (INSTALLUILEVEL_DEFAULT) or 1
// (INSTALLUILEVEL_NONE); any other level throws a code-0 error (which the
// engine's wrappers turn into "Installation has failed.").
int GetInternalUiLevel();
// Sets level 0 or 1 and answers the previous one in the same form; another
// argument throws before anything is set.
int SetInternalUiLevel(int level);

// msi.dll loaded from the system folder, with MsiSetExternalUIRecord bound
// when the installer has it.
class MsiApiProvider {
 public:
  // The process's provider, loaded on first use; it lives until exit.
  static std::shared_ptr<MsiApiProvider> Instance();
  // Drops the process's provider, so that the next Instance loads anew.
  static void ResetForTesting();

  MsiApiProvider();
  ~MsiApiProvider();
  MsiApiProvider(const MsiApiProvider&) = delete;
  MsiApiProvider& operator=(const MsiApiProvider&) = delete;

  // The bound entry point's result, or ERROR_CALL_NOT_IMPLEMENTED (120)
  // when msi.dll or the entry point is missing.
  UINT SetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD filter, LPVOID context,
                           PINSTALLUI_HANDLER_RECORD previous);
  bool HasRecordEntryPoint() const { return set_external_ui_record_ != nullptr; }

 private:
  void Load();

  HMODULE module_ = nullptr;
  UINT(WINAPI* set_external_ui_record_)(INSTALLUI_HANDLER_RECORD, DWORD, LPVOID, PINSTALLUI_HANDLER_RECORD) = nullptr;
};

// Restores the internal user-interface level it was given (0 or 1).
class UILevelHolder {
 public:
  explicit UILevelHolder(int previous) : previous_(previous) {}
  virtual ~UILevelHolder();
  UILevelHolder(const UILevelHolder&) = delete;
  UILevelHolder& operator=(const UILevelHolder&) = delete;

 private:
  int previous_;
};

// Makes the handler it was given current again.
class InstallHandlerHolder {
 public:
  explicit InstallHandlerHolder(InstallHandler* previous) : previous_(previous) {}
  virtual ~InstallHandlerHolder();
  InstallHandlerHolder(const InstallHandlerHolder&) = delete;
  InstallHandlerHolder& operator=(const InstallHandlerHolder&) = delete;

 private:
  InstallHandler* previous_;
};

// Product queries. A product counts as registered unless the installer
// answers "unknown product" or "bad configuration" for it.
bool IsProductRegistered(const std::u16string& product_code);
// The first product installed under the upgrade code; empty when none.
void GetFirstRelatedProduct(const std::u16string& upgrade_code, std::u16string* product_code);
// The codes of the patches applied to the product, in order.
void EnumeratePatches(const std::u16string& product_code, std::vector<std::u16string>* patches);

// The string callback: the message's kind (its top byte) picks the handler's
// operation; progress and common-data texts are parsed first. Null context
// or text: 0.
int WINAPI ExternalUiCallback(LPVOID context, UINT message_type, LPCWSTR message);
// The record callback: files-in-use records whose template is the product's
// marker reach FilesInUse, their texts joined by line feeds without
// duplicates; other records are answered Ignore (5).
int WINAPI FilesInUseRecordCallback(LPVOID context, UINT message_type, MSIHANDLE record);

// The template of the product's own files-in-use records.
inline constexpr const char16_t* kFilesInUseMarker = u"{B8D41F6A-2C90-4E73-9D15-A6C3E0F7825D}";
bool IsMarkedFilesInUseRecord(MSIHANDLE record);

// The error an error message's text carries: the text narrowed unit by unit,
// a leading "n: " dropped, read as URL-safe Base64 of a serialized error
// chain; empty when it is none.
Common::Error DecodeErrorText(const std::u16string& text);
// "-" as "+", "_" as "/", then standard Base64; no bytes when it fails.
std::vector<std::uint8_t> DecodeUrlSafeBase64(const std::string& text);

// The number at the start of a field's value: the characters up to the next
// blank, read as the C run-time's decimal conversion does (leading digits,
// 0 when none).
std::int32_t ReadMessageNumber(const std::u16string& text, std::size_t start);

// The fields of a progress message ("1: t 2: a 3: b 4: c "): false for an
// empty text, a type that is no digit or a field of another number.
struct ProgressFields {
  std::int32_t type = 0;
  std::int32_t value2 = 0, value3 = 0, value4 = 0;
};
bool ParseProgressMessage(const std::u16string& text, ProgressFields* fields);

// The fields of a common-data message; false for an empty text, a caption
// (type 1) or a field of another number.
struct CommonDataFields {
  std::int32_t type = 0;
  std::int32_t value2 = 0, value3 = 0;
};
bool ParseCommonDataMessage(const std::u16string& text, CommonDataFields* fields);

}  // namespace instmsi
