// The layer's system message table and FormatMessageW.
#include "platform/win32/modules/system_message.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/utf.h"
#include "platform/win32/kernel/error_codes.h"
#include "platform/win32/kernel/last_error.h"
#include "platform/win32/kernel/memory.h"
#include "platform/win32/modules/system_modules.h"

namespace platform {
namespace {

// The text points to a string literal, so it lives as long as the program and nobody frees it.
struct MessageEntry {
  DWORD code;
  const char16_t* text;
};

// Sorted by code. Every line ends with "\r\n", as system texts do.
constexpr MessageEntry kMessages[] = {
    {0, u"The operation finished without error.\r\n"},
    {1, u"The function requested is not valid here.\r\n"},
    {2, u"The file named could not be found.\r\n"},
    {3, u"The path named could not be found.\r\n"},
    {4, u"Too many files are open at once.\r\n"},
    {5, u"Access to the object was refused.\r\n"},
    {6, u"The handle given is not valid.\r\n"},
    {8, u"There is not enough memory to carry out this command.\r\n"},
    {13, u"The data given is not valid.\r\n"},
    {14, u"There is not enough memory to finish this operation.\r\n"},
    {15, u"The drive named could not be found.\r\n"},
    {17, u"The file cannot be moved to another disk drive.\r\n"},
    {18, u"No more files are left.\r\n"},
    {19, u"The medium is write-protected.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {31, u"A device attached to the system is not working.\r\n"},
    {32, u"The file is being used by another process.\r\nClose the other program and try again.\r\n"},
    {33, u"A part of the file is locked by another process.\r\n"},
    {38, u"The end of the file has been reached.\r\n"},
    {39, u"The disk is full.\r\n"},
    {50, u"This request is not supported.\r\n"},
    {53, u"The network path could not be found.\r\n"},
    {67, u"The network name could not be found.\r\n"},
    {80, u"The file already exists.\r\n"},
    {87, u"A parameter is not correct.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {110, u"The system cannot open the device or file named.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The file name, directory name or volume label syntax is not correct.\r\n"},
    {126, u"The module named could not be found.\r\n"},
    {127, u"The procedure named could not be found.\r\n"},
    {144, u"The directory is not a subdirectory of the root directory.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {161, u"The path given is not valid.\r\n"},
    {170, u"The resource requested is in use.\r\n"},
    {183, u"A file cannot be created when it already exists.\r\n"},
    {193, u"The file is not a program image this system can run.\r\n"},
    {206, u"The file name or extension is too long.\r\n"},
    {231, u"All pipe instances are busy.\r\n"},
    {232, u"The pipe is being closed.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {267, u"The directory name is not valid.\r\n"},
    {995, u"The I/O operation was aborted because a thread exited or an application asked for it.\r\n"},
    {996, u"The overlapped I/O event is not in a signalled state.\r\n"},
    {997, u"An overlapped I/O operation is in progress.\r\n"},
    {1005, u"The volume does not hold a recognised file system.\r\n"},
    {1008, u"An attempt was made to use a token that does not exist.\r\n"},
    {1009, u"The configuration registry database is damaged.\r\n"},
    {1010, u"The configuration registry key is not valid.\r\n"},
    {1011, u"The configuration registry key could not be opened.\r\n"},
    {1012, u"The configuration registry key could not be read.\r\n"},
    {1013, u"The configuration registry key could not be written.\r\n"},
    {1018, u"The registry key has been marked for deletion.\r\n"},
    {1053, u"The service did not answer the start or control request in time.\r\n"},
    {1056, u"An instance of the service is already running.\r\n"},
    {1060, u"The service named is not installed.\r\n"},
    {1061, u"The service cannot accept control messages now.\r\n"},
    {1062, u"The service has not been started.\r\n"},
    {1113, u"No mapping for the Unicode character exists in the target code page.\r\n"},
    {1117, u"The request could not be carried out because of a device I/O error.\r\n"},
    {1168, u"The element was not found.\r\n"},
    {1201, u"The device is not connected now but is a remembered connection.\r\n"},
    {1203, u"No network provider accepted the network path given.\r\n"},
    {1219, u"Several connections to a server by the same user with different credentials are not allowed.\r\n"},
    {1223, u"The operation was cancelled by the user.\r\n"},
    {1225, u"The remote computer refused the network connection.\r\n"},
    {1231, u"The network location cannot be reached.\r\n"},
    {1232, u"The network location cannot be reached from this host.\r\n"},
    {1246, u"The operation should go on.\r\n"},
    {1271, u"The machine is locked and cannot be shut down without the force option.\r\n"},
    {1300, u"Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1307, u"This security ID may not be assigned as the owner of this object.\r\n"},
    {1308, u"This security ID may not be assigned as the primary group of an object.\r\n"},
    {1312, u"A specified logon session does not exist.\r\n"},
    {1313, u"A specified privilege does not exist.\r\n"},
    {1314, u"A required privilege is not held by the client.\r\n"},
    {1326, u"The user name or password is not correct.\r\n"},
    {1336, u"The access control list structure is not valid.\r\n"},
    {1337, u"The security ID structure is not valid.\r\n"},
    {1338, u"The security descriptor structure is not valid.\r\n"},
    {1346, u"Either a required impersonation level was not provided, or it is not valid.\r\n"},
    {1450, u"System resources are not sufficient to finish the requested service.\r\n"},
    {1453, u"The quota is not sufficient to finish the requested service.\r\n"},
    {1459, u"This operation requires an interactive window station: no display shows this session's windows "
           u"(DISPLAY is unset or names no X display that answers).\r\n"},
    {1460, u"This operation returned because the time-out period expired.\r\n"},
    {1602, u"The user cancelled the installation.\r\n"},
    {1603, u"A fatal error occurred during the installation.\r\n"},
    {1604, u"The installation was suspended and is incomplete.\r\n"},
    {1605, u"This action is only valid for products that are installed now.\r\n"},
    {1606, u"The feature identifier is not registered.\r\n"},
    {1607, u"The component identifier is not registered.\r\n"},
    {1608, u"The property is not known.\r\n"},
    {1609, u"The handle is in a state that is not valid.\r\n"},
    {1610, u"The configuration data for this product is damaged.\r\n"},
    {1612, u"The installation source for this product is not available.\r\n"},
    {1613, u"This installation package cannot be installed by the Windows Installer service present.\r\n"},
    {1614, u"The product is uninstalled.\r\n"},
    {1615, u"The SQL query syntax is not valid or not supported.\r\n"},
    {1616, u"The record field does not exist.\r\n"},
    {1617, u"The device has been removed.\r\n"},
    {1618, u"Another installation is already in progress. Finish that installation before going on with this one.\r\n"},
    {1619, u"The installation package could not be opened.\r\n"},
    {1620, u"The installation package could not be opened because it is not a valid package.\r\n"},
    {1622, u"The installation log file could not be opened for writing.\r\n"},
    {1627, u"The function failed during execution.\r\n"},
    {1628, u"A table given is not valid or not known.\r\n"},
    {1629, u"The data supplied is of the wrong type.\r\n"},
    {1631, u"The Windows Installer service failed to start.\r\n"},
    {1633, u"This installation package is not supported by this processor type.\r\n"},
    {1638, u"Another version of this product is already installed.\r\n"},
    {1639, u"The command line argument is not valid.\r\n"},
    {1640, u"Only administrators may install over a remote desktop session.\r\n"},
    {1641, u"The installer has started a restart to finish the operation.\r\n"},
    {1647, u"The patch is not applied to this product.\r\n"},
    {1804, u"The data type given is not valid.\r\n"},
    {2202, u"The user name given is not valid.\r\n"},
    {2250, u"This network connection does not exist.\r\n"},
    {3010, u"A restart is needed to finish the requested operation.\r\n"},
};

}  // namespace

// Finds a code's text by binary search, which is why the table must stay sorted and a new entry
// has to go in at its place. The view returned points into the static table, so it stays valid
// without a copy. The prefix is stripped first: 0x80070005 is looked up as 5, while a code with
// another upper half is searched for whole.
std::optional<std::u16string_view> SystemMessageText(DWORD code) {
  // As on Windows, an HRESULT of the Win32 facility has the Win32 code's text.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  // lower_bound gives the first entry whose code is not below the one wanted. Code 7 is not in the
  // table, so the search stops at 8.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const MessageEntry& e, DWORD c) { return e.code < c; });
  // The end check has to come first, because a code above the last entry yields an iterator that
  // must not be read. The second test turns a near hit, such as 8 for 7, into no result.
  if (it == std::end(kMessages) || it->code != code) return std::nullopt;
  return std::u16string_view(it->text);
}

}  // namespace platform

namespace platform {
namespace {

constexpr DWORD kResourceTypeNotFound = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
constexpr DWORD kResourceLangNotFound = 15100;  // ERROR_RESOURCE_LANG_NOT_FOUND

// The arguments of the inserts, by insert number from 1.
class InsertArguments {
 public:
  // Keeps only the caller's pointer, so the arguments must outlive this object.
  InsertArguments(void* arguments, bool array) : arguments_(arguments), array_(array) {}
  // Reads the values up to insert `count` once; a va_list is walked in order
  // and each of its arguments taken as pointer-sized, as Windows takes them.
  bool Get(unsigned number, std::uintptr_t* value) {
    // Without arguments every insert fails, and the caller turns that into an invalid-parameter
    // error. Insert numbers start at 1, so 0 has no slot.
    if (arguments_ == nullptr || number == 0) return false;
    // The array form has random access and needs no cache. Its length is not known here, so the
    // caller must supply a value for each insert the text uses.
    if (array_) {
      *value = static_cast<const std::uintptr_t*>(arguments_)[number - 1];
      return true;
    }
    // The pointer leads to the caller's va_list, so reading moves that list forward. A va_list
    // cannot go back, so each value passed on the way is kept: when %3 comes first, three values
    // are read, and a later %1 is answered from values_.
    auto* list = static_cast<va_list*>(arguments_);
    while (values_.size() < number) values_.push_back(va_arg(*list, std::uintptr_t));
    *value = values_[number - 1];
    return true;
  }

 private:
  void* arguments_;
  bool array_;
  // Values already taken from the va_list, insert 1 at index 0; the array form leaves it empty.
  std::vector<std::uintptr_t> values_;
};

// One insert's value by its printf-style form ("s", "d", "08X", "hs"...).
bool FormatInsert(std::u16string_view spec, std::uintptr_t value, std::u16string* out) {
  // An empty form, as in "%1!!", names no conversion. Each failure in this function returns before
  // anything is added to the output.
  if (spec.empty()) return false;
  const char16_t conversion = spec.back();
  std::string flags_and_width;
  bool narrow_text = false, wide64 = false;
  // The last character is the conversion itself, so the loop stops before it and sees only flags,
  // width, precision and size prefixes.
  for (std::size_t i = 0; i + 1 < spec.size(); ++i) {
    char16_t c = spec[i];
    if (c == u'h') {
      narrow_text = true;
    } else if (c == u'l' || c == u'w') {
      // long is 32 bits, and "ls"/"ws" name wide text, as in a wide call
    } else if (spec.substr(i, 3) == u"I64" || spec.substr(i, 2) == u"ll") {
      wide64 = true;
      // Steps over the rest of the prefix; the loop's own increment takes the last step. For
      // "I64d" the index goes from 0 to 2 and then to 3.
      i += spec[i] == u'I' ? 2 : 1;
    } else if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'.') {
      // Only these characters reach the snprintf pattern, so it holds one conversion that reads
      // one value. A '*' is refused, since it would ask for a further argument.
      flags_and_width.push_back(static_cast<char>(c));
    } else {
      return false;
    }
  }
  // Text is padded and cut here by hand, because snprintf writes narrow characters and the message
  // is UTF-16.
  if (conversion == u's' || conversion == u'S') {
    std::u16string text;
    if (value == 0) {
      // A null string argument prints as a marker instead of being read.
      text = u"(null)";
    } else if (narrow_text || conversion == u'S') {
      text = ToUtf16(reinterpret_cast<const char*>(value));
    } else {
      text = reinterpret_cast<const char16_t*>(value);
    }
    // Width and precision apply to the text as printf applies them.
    bool left = flags_and_width.find('-') != std::string::npos;
    // Digits before the dot are the width and those after it the precision: "-10.3" gives 10 and
    // 3, with '-' asking for left alignment.
    std::size_t dot = flags_and_width.find('.');
    std::string width_digits, precision_digits;
    for (std::size_t k = 0; k < flags_and_width.size(); ++k) {
      char d = flags_and_width[k];
      if (d < '0' || d > '9') continue;
      (dot != std::string::npos && k > dot ? precision_digits : width_digits).push_back(d);
    }
    // Precision can only shorten: the minimum keeps resize() from lengthening the text with nulls.
    // A dot without digits reads as 0 and empties the text, as in printf.
    if (dot != std::string::npos) text.resize(std::min<std::size_t>(text.size(), std::strtoul(precision_digits.c_str(), nullptr, 10)));
    std::size_t width = std::strtoul(width_digits.c_str(), nullptr, 10);
    // The comparison guards the unsigned subtraction, which would wrap for a text longer than the
    // width. With form "-10.3s", "abcdef" is cut to "abc" and followed by 7 spaces.
    std::u16string pad(width > text.size() ? width - text.size() : 0, u' ');
    *out += left ? text + pad : pad + text;
    return true;
  }
  const char* length = wide64 ? "ll" : "";
  // Rebuilds a narrow printf pattern: "08X" gives "%08X", and "I64d" gives "%lld" because the
  // 64-bit prefix is written in its standard form.
  std::string pattern = "%" + flags_and_width + length + static_cast<char>(conversion);
  char buffer[128];
  int n = 0;
  switch (conversion) {
    case u'd':
    case u'i':
      // The cast has to match the pattern's length, or snprintf would read the wrong type. Without
      // the 64-bit prefix only the low 32 bits of the pointer-sized value count.
      n = wide64 ? std::snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<long long>(value))
                 : std::snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<int>(value));
      break;
    case u'u':
    case u'x':
    case u'X':
    case u'o':
      n = wide64 ? std::snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<unsigned long long>(value))
                 : std::snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<unsigned>(value));
      break;
    case u'c':
      // One UTF-16 unit is taken from the low 16 bits; any width given is ignored.
      out->push_back(static_cast<char16_t>(value));
      return true;
    default:
      return false;
  }
  // snprintf returns the length it needed, so a result of 128 or more means the text was cut. A
  // width of 200 therefore fails instead of giving a shortened number.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  // The formatted digits are ASCII, so each byte widens to one UTF-16 unit.
  for (int i = 0; i < n; ++i) out->push_back(static_cast<char16_t>(buffer[i]));
  return true;
}

// Expands a message's inserts and escapes; 0 or the error.
DWORD ExpandMessage(std::u16string_view text, DWORD flags, InsertArguments& arguments, std::u16string* out) {
  // Walks the text once, copying plain characters and replacing line breaks, inserts and escapes.
  // On an error the output may already hold part of the message, so the caller must discard it.
  const bool ignore = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  const bool one_line = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      // Regular line breaks stay, unless the caller asked for one line.
      if (one_line) {
        // A "\r\n" pair counts as one break and gives one space; a lone '\r' or '\n' gives one as
        // well.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        out->push_back(u' ');
      } else {
        out->push_back(c);
      }
      continue;
    }
    // A '%' that ends the text has nothing to escape and is copied as it is.
    if (c != u'%' || i + 1 == text.size()) {
      out->push_back(c);
      continue;
    }
    char16_t next = text[i + 1];
    if (next >= u'1' && next <= u'9') {
      std::size_t end = i + 2;
      // An insert number has at most two digits, so "%123" is insert 12 followed by a plain "3".
      if (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
      // An insert without a form between exclamation marks is taken as wide text.
      std::u16string_view spec = u"s";
      // This becomes the index just past the whole insert. For "%1!08X!" at index 0, end is 2, the
      // closing mark is at 6, the form is "08X" and after is 7.
      std::size_t after = end;
      if (end < text.size() && text[end] == u'!') {
        std::size_t close = text.find(u'!', end + 1);
        // An opening mark without a closing one fails the whole message, even when inserts are to
        // be ignored, because this check comes before that choice.
        if (close == std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
        spec = text.substr(end + 1, close - end - 1);
        after = close + 1;
      }
      if (ignore) {
        // An ignored insert is copied with its number and form, so the caller can format the
        // result in a second pass.
        out->append(text.substr(i, after - i));
      } else {
        unsigned number = 0;
        // Builds the number from its one or two digits: "12" gives 1 * 10 + 2.
        for (std::size_t k = i + 1; k < end; ++k) number = number * 10 + (text[k] - u'0');
        std::uintptr_t value = 0;
        // A missing argument and a form that cannot be served both end the expansion; no insert is
        // skipped silently.
        if (!arguments.Get(number, &value) || !FormatInsert(spec, value, out)) return ERROR_INVALID_PARAMETER;
      }
      // One less than the next index, because the loop adds one before it goes on.
      i = after - 1;
      continue;
    }
    // Steps onto the character after '%', so that the loop does not copy it again. These escapes
    // are expanded even when inserts are ignored.
    ++i;
    switch (next) {
      // Whatever follows "%0" is dropped, and what was expanded so far is a success.
      case u'0': return 0;  // ends the text, without a line break
      // An escaped break is written out as it is, so it stays a line break even when the caller
      // asked for one line.
      case u'n': out->append(u"\r\n"); break;
      case u'r': out->push_back(u'\r'); break;
      case u't': out->push_back(u'\t'); break;
      default: out->push_back(next); break;  // "%%", "%.", "%!", "% "
    }
  }
  return 0;
}

}  // namespace
}  // namespace platform

// Picks the text, expands it into a string of its own, and only then writes to the caller. A call
// that fails at any check leaves the caller's buffer untouched. The result is the length in
// characters without the terminator; 0 marks a failure, but a text that expands to nothing gives 0
// too, with the last error set to success.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                            DWORD size, void* arguments) {
  using namespace platform;
  if (auto fault = CheckFault("FormatMessageW")) {
    SetLastErrorInternal(*fault);
    return 0;
  }
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // The width bits allow two values: none set keeps the line breaks, and all set joins the text
  // into one line.
  if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) {
    // Wrapping at a width is not served.
    SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  // The buffer is needed in both forms, since the allocating one stores the new pointer through
  // it.
  if (buffer == nullptr) {
    SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view text;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    // A caller's string excludes the table sources. The message id and the language are not looked
    // at in this branch.
    if (source == nullptr || (flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM))) {
      SetLastErrorInternal(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const auto* pattern = static_cast<const char16_t*>(source);
    // The view refers to the caller's string without copying it, so that string must stay
    // unchanged until the expansion is done.
    text = std::u16string_view(pattern, WideLength(pattern));
  } else {
    if (!(flags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE))) {
      SetLastErrorInternal(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The table has one set of texts, so the language is only checked against the accepted ids and
    // does not influence the lookup.
    if (language_id != LANG_NEUTRAL_DEFAULT && language_id != LANG_USER_DEFAULT &&
        language_id != LANG_SYSTEM_DEFAULT && language_id != 0x0409) {
      SetLastErrorInternal(kResourceLangNotFound);
      return 0;
    }
    // A module's own table: the system's modules hold the system texts, ours
    // have none; the system's texts then serve when they are also asked for.
    bool from_system = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
    // A module that is not one of the system's fails here unless the system texts were also asked
    // for. A null module passes and is answered from the system table.
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source != nullptr &&
        !IsSystemModule(static_cast<HMODULE>(const_cast<void*>(source))) && !from_system) {
      SetLastErrorInternal(kResourceTypeNotFound);
      return 0;
    }
    // A code without an entry, such as 7, fails below with ERROR_MR_MID_NOT_FOUND; no substitute
    // text is made up.
    auto found = SystemMessageText(message_id);
    if (!found) {
      SetLastErrorInternal(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    text = *found;
  }
  std::u16string expanded;
  // The flag tells whether the argument pointer is an array of values or a va_list. It is not read
  // until an insert asks for a value.
  InsertArguments inserts(arguments, (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0);
  if (DWORD error = ExpandMessage(text, flags, inserts, &expanded)) {
    SetLastErrorInternal(error);
    return 0;
  }
  DWORD count = static_cast<DWORD>(expanded.size());
  WCHAR* out;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In the allocating form, size is a minimum and not a limit: 10 characters with size 0 give
    // room for 11, and with size 64 for 64.
    DWORD chars = std::max<DWORD>(count + 1, size);
    // The block passes to the caller, who frees it with LocalFree. LocalAlloc counts bytes, hence
    // the multiplication.
    out = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
    if (out == nullptr) return 0;
    *reinterpret_cast<LPWSTR*>(buffer) = out;
  } else {
    // Both numbers are in characters, and one is kept for the terminator: a text of 10 needs a
    // size of at least 11. A text that does not fit is refused whole, not cut.
    if (size < count + 1) {
      SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    out = buffer;
  }
  std::memcpy(out, expanded.data(), count * sizeof(WCHAR));
  // memcpy moved only the text itself, so the terminator is written here; both branches above made
  // room for it.
  out[count] = 0;
  // Clears an older error, so a result of 0 for an empty text can be told from a failure.
  SetLastErrorInternal(ERROR_SUCCESS);
  return count;
}
