// The Windows Installer layer: callbacks, registration, levels, the
// late-bound entry point and the product queries.
#include "installer/engine/msi_api.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "foundation/base64.h"
#include "foundation/critical_section.h"
#include "foundation/error_serialization.h"
#include "foundation/wide_string.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/processes/process_settings.h"

namespace instmsi {

namespace {

// Turns Windows Installer's user-interface messages into calls on one InstallHandler.
// SetCurrentInstallHandler registers two callbacks with the handler as context: ExternalUiCallback
// switches on the message kind and parses progress, common-data and error texts first, while
// FilesInUseRecordCallback joins a record's fields into one text. Answers return through Reply,
// which stops exceptions and maps stray values. The current handler is guarded by RegistrationLock
// and the loaded msi.dll by ProviderMutex, taken in that order. The holders put back the previous
// level or handler when destroyed.
constexpr Common::LineTag kTagLevelNotSupported = 0x6E5A41D000000001;
constexpr Common::LineTag kTagLevelArgument = 0x6E5A41D000000002;

// Guards the current handler and the callbacks' registration.
Common::CriticalSection& RegistrationLock() {
  // The lock covers the swap of the handler and both registrations together, so that they keep
  // naming the same handler.
  static Common::CriticalSection lock;
  return lock;
}

InstallHandler*& CurrentHandler() {
  // Touched only by SetCurrentInstallHandler under RegistrationLock; the callbacks take their
  // handler from the context argument instead.
  static InstallHandler* handler = nullptr;
  return handler;
}

[[noreturn]] void ThrowLevelNotSupported(Common::LineTag tag) {
  // Code 0: the engine's wrappers make "Installation has failed." of it.
  throw Common::Error(tag, 0, "Install level not supported!");
}

int FromUiLevel(INSTALLUILEVEL level) {
  if (level == INSTALLUILEVEL_DEFAULT) return 0;
  if (level == INSTALLUILEVEL_NONE) return 1;
  ThrowLevelNotSupported(kTagLevelNotSupported);
}

// One field of a message formatted without template: its number and where
// its value lies. False at the end of the text.
struct Field {
  int number = -1;  // -1 when the character there is no digit
  std::size_t value = 0;
};
// A field is a digit, a colon, a blank and a value, hence the offset of 3. In "1: 0 2: 1000 " the
// first call gives number 1 with its value at 3 and moves the position to 5; the second gives
// number 2 with its value at 8 and moves it to 13, the end of the text.
bool NextField(const std::u16string& text, std::size_t* position, Field* field) {
  if (*position >= text.size()) return false;
  char16_t c = text[*position];
  field->number = c >= u'0' && c <= u'9' ? c - u'0' : -1;
  // A text cut short, such as "1:", gets an empty value at its end, which DigitAt rejects and
  // ReadMessageNumber reads as 0.
  field->value = std::min(text.size(), *position + 3);
  std::size_t blank = text.find(u' ', field->value);
  *position = blank == std::u16string::npos ? text.size() : blank + 1;
  return true;
}

bool DigitAt(const std::u16string& text, std::size_t at) {
  return at < text.size() && text[at] >= u'0' && text[at] <= u'9';
}

// The reply of a handler's operation, whatever it throws: Windows
// Installer must always get one.
template <typename Call>
int Reply(Call call) {
  // An exception becomes 0, not handled, because it must not unwind through Windows Installer's
  // frames.
  try {
    return MapDialogResult(call());
  } catch (...) {
    return 0;
  }
}

int DispatchProgress(InstallHandler* handler, const std::u16string& text) {
  ProgressFields f;
  // A text that does not parse is answered 1 without a call, as are types outside 0 to 2.
  if (!ParseProgressMessage(text, &f)) return 1;
  switch (f.type) {
    // Field 2 is the total and a 0 in field 3 means forward: "1: 0 2: 1000 3: 1 4: 0 " becomes
    // ProgressReset(1000, false).
    case 0: return Reply([&] { return handler->ProgressReset(f.value2, f.value3 == 0); });
    case 1:
      // "1: 1 2: 500 3: 1 " gives ProgressActionInfo(500); with "3: 0 " the whole text goes to
      // ActionStart.
      if (f.value3 != 0) return Reply([&] { return handler->ProgressActionInfo(f.value2); });
      return Reply([&] { return handler->ActionStart(text); });
    case 2: return Reply([&] { return handler->ProgressReport(f.value2); });
    default: return 1;
  }
}

int DispatchCommonData(InstallHandler* handler, const std::u16string& text) {
  CommonDataFields f;
  if (!ParseCommonDataMessage(text, &f)) return 1;
  switch (f.type) {
    case 0:
      return Reply([&] {
        return handler->Language(static_cast<std::uint32_t>(f.value2), static_cast<std::uint32_t>(f.value3));
      });
    case 2: return Reply([&] { return handler->CancelButton(f.value2 != 0); });
    default: return 1;
  }
}

int DispatchError(InstallHandler* handler, const std::u16string& text) {
  // An ordinary error text decodes to an empty error. That case and a chain whose code is 0 both
  // go to ErrorText with the text unchanged.
  Common::Error error = DecodeErrorText(text);
  if (error && error.GetCode() != 0) return Reply([&] { return handler->ErrorObject(error); });
  return Reply([&] { return handler->ErrorText(text); });
}

// A record field's text; empty when it cannot be read.
std::u16string RecordText(MSIHANDLE record, UINT field, DWORD size) {
  // MsiRecordDataSize does not count the terminator, so the buffer holds one character more.
  std::u16string text(static_cast<std::size_t>(size) + 1, u'\0');
  DWORD length = size + 1;
  UINT result = MsiRecordGetStringW(record, field, text.data(), &length);
  // The length reported with ERROR_MORE_DATA leaves out the terminator too, so the buffer and the
  // length passed again are both raised by one.
  if (result == ERROR_MORE_DATA) {
    text.assign(static_cast<std::size_t>(length) + 1, u'\0');
    ++length;
    result = MsiRecordGetStringW(record, field, text.data(), &length);
  }
  if (result != ERROR_SUCCESS) return {};
  text.resize(length);
  return text;
}

std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Used under ProviderMutex. Callers hold shared copies, so a provider dropped from this slot lives
// on until its last copy is gone.
std::shared_ptr<MsiApiProvider>& ProviderSlot() {
  static std::shared_ptr<MsiApiProvider> provider;
  return provider;
}

}  // namespace

// 7 stays 7, while 12 and -1 both become 1.
int MapDialogResult(std::int32_t answer) { return answer >= 0 && answer <= 7 ? answer : 1; }

InstallHandler* SetCurrentInstallHandler(InstallHandler* handler) {
  Common::CriticalSectionGuard guard(&RegistrationLock());
  InstallHandler* previous = CurrentHandler();
  CurrentHandler() = handler;
  // Instance takes ProviderMutex while RegistrationLock is held; taking the two in the opposite
  // order elsewhere could deadlock.
  std::shared_ptr<MsiApiProvider> provider = MsiApiProvider::Instance();
  if (handler != nullptr) {
    // 0x7FFF sets fifteen bits, one for each kind from 0 to 14 that ExternalUiCallback handles.
    // The handler is registered as a raw pointer and must outlive its registration.
    MsiSetExternalUIW(&ExternalUiCallback, 0x7FFF, handler);
    // The result is not checked: without the entry point, files-in-use messages still arrive as
    // text through the string callback.
    provider->SetExternalUIRecord(&FilesInUseRecordCallback, INSTALLLOGMODE_FILESINUSE, handler, nullptr);
  } else {
    MsiSetExternalUIW(nullptr, 0, nullptr);
    provider->SetExternalUIRecord(nullptr, 0, nullptr, nullptr);
  }
  return previous;
}

// INSTALLUILEVEL_NOCHANGE reads the level without altering it.
int GetInternalUiLevel() { return FromUiLevel(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr)); }

int SetInternalUiLevel(int level) {
  if (level != 0 && level != 1) ThrowLevelNotSupported(kTagLevelArgument);
  // MsiSetInternalUI answers the level it replaced. If that was neither default nor none,
  // FromUiLevel throws when the new level is already in force.
  return FromUiLevel(MsiSetInternalUI(level == 0 ? INSTALLUILEVEL_DEFAULT : INSTALLUILEVEL_NONE, nullptr));
}

std::shared_ptr<MsiApiProvider> MsiApiProvider::Instance() {
  // Held during loading as well, so threads that ask at the same time share one provider.
  std::lock_guard lock(ProviderMutex());
  if (!ProviderSlot()) ProviderSlot() = std::make_shared<MsiApiProvider>();
  return ProviderSlot();
}

void MsiApiProvider::ResetForTesting() {
  std::lock_guard lock(ProviderMutex());
  ProviderSlot().reset();
}

MsiApiProvider::MsiApiProvider() { Load(); }

MsiApiProvider::~MsiApiProvider() {
  // A null module is below 32 too, so a failed load frees nothing.
  if (reinterpret_cast<std::uintptr_t>(module_) >= 32) FreeLibrary(module_);
}

void MsiApiProvider::Load() {
  WCHAR folder[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length written. Each early return
  // leaves the members null, which SetExternalUIRecord answers with ERROR_CALL_NOT_IMPLEMENTED.
  if (length == 0 || length >= MAX_PATH) return;
  std::u16string path(folder, length);
  if (path.back() != u'\\') path += u'\\';
  path += u"msi.dll";
  // The full path picks the system folder's copy, whatever the loader's search order would find
  // first.
  HMODULE module = LoadLibraryW(path.c_str());
  // Handles below 32 are the failure codes of the oldest loaders.
  if (reinterpret_cast<std::uintptr_t>(module) < 32) return;
  module_ = module;
  set_external_ui_record_ =
      platform::ExportAs<decltype(set_external_ui_record_)>(GetProcAddress(module_, "MsiSetExternalUIRecord"));
}

UINT MsiApiProvider::SetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD filter, LPVOID context,
                                         PINSTALLUI_HANDLER_RECORD previous) {
  if (module_ == nullptr || set_external_ui_record_ == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  return set_external_ui_record_(handler, filter, context, previous);
}

UILevelHolder::~UILevelHolder() {
  // SetInternalUiLevel throws when the level it replaces is neither default nor none, and a
  // destructor must not let that out. A previous level of 0 or 1 has been set by then.
  try {
    SetInternalUiLevel(previous_);
  } catch (...) {
  }
}

// Nested holders unwind in reverse, so the handler that was current before the outermost one is
// registered again, with both callbacks.
InstallHandlerHolder::~InstallHandlerHolder() { SetCurrentInstallHandler(previous_); }

bool IsProductRegistered(const std::u16string& product_code) {
  DWORD length = 0;
  // Only the result matters, so no buffer is passed. A malformed code fails with some other error
  // and therefore counts as registered.
  UINT result = MsiGetProductInfoW(product_code.c_str(), u"ProductID", nullptr, &length);
  return result != ERROR_UNKNOWN_PRODUCT && result != ERROR_BAD_CONFIGURATION;
}

void GetFirstRelatedProduct(const std::u16string& upgrade_code, std::u16string* product_code) {
  product_code->clear();
  // A braced product code has 38 characters, and the terminator makes 39.
  WCHAR buffer[39] = {};
  if (MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, 0, buffer) == ERROR_SUCCESS) *product_code = buffer;
}

void EnumeratePatches(const std::u16string& product_code, std::vector<std::u16string>* patches) {
  // Codes are appended, so entries already in the vector stay.
  for (DWORD index = 0;; ++index) {
    WCHAR patch[39] = {};
    // A one-character buffer: the transforms are not wanted, so a patch with
    // any answers ERROR_MORE_DATA, which still names it.
    WCHAR transforms[1] = {};
    DWORD transforms_length = 1;
    UINT result = MsiEnumPatchesW(product_code.c_str(), index, patch, transforms, &transforms_length);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return;
    patches->push_back(patch);
  }
}

int WINAPI ExternalUiCallback(LPVOID context, UINT message_type, LPCWSTR message) {
  auto* handler = static_cast<InstallHandler*>(context);
  if (handler == nullptr || message == nullptr) return 0;
  // Reply covers the handler's calls; this outer try covers copying and parsing the text, which
  // can run out of memory.
  try {
    const std::u16string text(message);
    // The lower bits carry button and icon flags: a warning with 0x31 is 0x02000031, and the shift
    // leaves 2.
    switch (message_type >> 24) {
      case 0: return Reply([&] { return handler->FatalExit(text); });
      case 1: return DispatchError(handler, text);
      case 2: return Reply([&] { return handler->Warning(text); });
      case 3: return Reply([&] { return handler->User(text); });
      case 4: return Reply([&] { return handler->Info(text); });
      case 5: return Reply([&] { return handler->FilesInUse(text); });
      case 6:
        // The reply is dropped and 0 goes back, which leaves finding the source to Windows
        // Installer.
        Reply([&] { return handler->ResolveSource(text); });
        return 0;
      case 7: return Reply([&] { return handler->OutOfDiskSpace(text); });
      case 8: return Reply([&] { return handler->ActionStart(text); });
      case 9: return Reply([&] { return handler->ActionData(text); });
      case 10: return DispatchProgress(handler, text);
      case 11: return DispatchCommonData(handler, text);
      case 12: return Reply([&] { return handler->Initialize(); });
      case 13: return Reply([&] { return handler->Terminate(); });
      case 14: return Reply([&] { return handler->ShowDialog(); });
      default: return 0;
    }
  } catch (...) {
    return 0;
  }
}

bool IsMarkedFilesInUseRecord(MSIHANDLE record) {
  // Field 0 of a record is its template. The comparison is exact, so the marker in lower case does
  // not match.
  DWORD size = MsiRecordDataSize(record, 0);
  std::u16string text(static_cast<std::size_t>(size) + 1, u'\0');
  DWORD length = size + 1;
  if (MsiRecordGetStringW(record, 0, text.data(), &length) != ERROR_SUCCESS) return false;
  text.resize(length);
  return text == kFilesInUseMarker;
}

int WINAPI FilesInUseRecordCallback(LPVOID context, UINT message_type, MSIHANDLE record) {
  auto* handler = static_cast<InstallHandler*>(context);
  if (handler == nullptr || (message_type >> 24) != (INSTALLMESSAGE_FILESINUSE >> 24)) return 0;
  try {
    UINT count = MsiRecordGetFieldCount(record);
    // MsiRecordGetFieldCount answers -1 for an invalid handle; used as a count, it would run the
    // loop below over four billion fields.
    if (count == static_cast<UINT>(-1)) return 0;
    if (!IsMarkedFilesInUseRecord(record)) return 5;
    std::vector<std::u16string> texts;
    for (UINT field = 1; field <= count; ++field) {
      DWORD size = MsiRecordDataSize(record, field);
      if (size == 0) continue;
      std::u16string text = RecordText(record, field, size);
      // The first occurrence keeps its place: a.exe, a.exe, b.exe becomes a.exe, b.exe.
      if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
    }
    std::u16string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? u"" : u"\n") + texts[i];
    return Reply([&] { return handler->FilesInUse(joined); });
  } catch (...) {
    return 0;
  }
}

std::vector<std::uint8_t> DecodeUrlSafeBase64(const std::string& text) {
  std::string standard = text;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  // Sized for the most the text can hold, then cut to what was decoded.
  std::vector<std::uint8_t> bytes(Common::Base64DecodedCapacity(standard.size()));
  std::uint8_t* end = Common::Base64Decode(bytes.data(), standard.data(), standard.data() + standard.size());
  if (end == nullptr) return {};
  bytes.resize(static_cast<std::size_t>(end - bytes.data()));
  return bytes;
}

Common::Error DecodeErrorText(const std::u16string& text) {
  // Any text may come here, so the bytes go only to the bounded reader of
  // error chains, and nothing it meets leaves this function.
  try {
    std::string narrow = Common::NarrowLowBytes(text);
    // "1: AQsA" loses its first three characters. "1: " becomes empty, yields no bytes and so
    // gives an empty error.
    if (narrow.size() > 2 && narrow[1] == ':') narrow.erase(0, 3);
    std::vector<std::uint8_t> bytes = DecodeUrlSafeBase64(narrow);
    if (bytes.empty()) return Common::Error();
    return Common::DeserializeErrorChain(bytes.data(), bytes.size());
  } catch (...) {
    return Common::Error();
  }
}

std::int32_t ReadMessageNumber(const std::u16string& text, std::size_t start) {
  // Without a further blank, find answers npos, and min turns that into the end of the text.
  std::size_t end = std::min(text.find(u' ', start), text.size());
  std::size_t i = start;
  while (i < end && (text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\v' || text[i] == u'\f' ||
                     text[i] == u'\r')) {
    ++i;
  }
  bool negative = false;
  if (i < end && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Stopping at 2147483648 keeps long digit runs from overflowing, yet leaves room for INT_MIN:
    // "99999999999" ends as 2147483647, and with a minus sign as -2147483648.
    value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), std::int64_t{INT_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

bool ParseProgressMessage(const std::u16string& text, ProgressFields* fields) {
  if (text.empty()) return false;
  *fields = ProgressFields{};
  std::size_t position = 0;
  Field f;
  while (NextField(text, &position, &f)) {
    switch (f.number) {
      case 1:
        if (!DigitAt(text, f.value)) return false;
        fields->type = ReadMessageNumber(text, f.value);
        break;
      case 2:
        fields->value2 = ReadMessageNumber(text, f.value);
        // For these types nothing after field 2 is read: "1: 2 2: 100 3: 7 " stops at 100. The
        // type has to come first for this to work.
        if (fields->type == 2 || fields->type == 3) return true;
        break;
      case 3:
        fields->value3 = ReadMessageNumber(text, f.value);
        if (fields->type == 1) return true;
        break;
      case 4:
        fields->value4 = ReadMessageNumber(text, f.value);
        return true;
      default:
        return false;
    }
  }
  // Running out of text is no failure; fields that did not come stay 0.
  return true;
}

bool ParseCommonDataMessage(const std::u16string& text, CommonDataFields* fields) {
  if (text.empty()) return false;
  *fields = CommonDataFields{};
  std::size_t position = 0;
  Field f;
  while (NextField(text, &position, &f)) {
    switch (f.number) {
      case 1:
        if (!DigitAt(text, f.value)) return false;
        // Takes one digit only, where ParseProgressMessage reads a whole number.
        fields->type = text[f.value] - u'0';
        // A caption's text may contain blanks, which NextField would take for the ends of fields.
        if (fields->type == 1) return false;
        break;
      case 2:
        fields->value2 = ReadMessageNumber(text, f.value);
        break;
      case 3:
        fields->value3 = ReadMessageNumber(text, f.value);
        return true;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace instmsi
