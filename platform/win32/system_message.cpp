// The layer's system message table and FormatMessageW.
#include "platform/win32/system_message.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/base/fault.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/last_error.h"
#include "platform/win32/memory.h"

namespace platform {
namespace {

// Turns system error codes into texts from a constant table sorted by code. SystemMessageText
// searches the table and returns a view of the entry, and FormatMessageW copies that view, with a
// terminating null, into the caller's buffer or into a block it allocates. FormatMessageW makes
// its checks in a fixed order, and the first one that fails decides the last error and gives a
// result of 0. The table is never written, so lookups share no changing state.
struct MessageEntry {
  // The search key, a plain Win32 code and not an HRESULT. Codes must rise strictly through the
  // table: the lookup is a binary search, so an entry out of place could be missed or hide others,
  // and a second entry with the same code would never be returned.
  DWORD code;
  // A null-terminated literal, never null. Its length is measured up to the terminator at lookup,
  // so a text must not contain a null character of its own.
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
    {2250, u"This network connection does not exist.\r\n"},
    {3010, u"A restart is needed to finish the requested operation.\r\n"},
};

}  // namespace

// Returns a view into the constant table, which stays valid for the whole run and needs no
// freeing. An unknown code gives nullopt, while code 0 is an ordinary entry with a text. For
// example, 0x80070005 is reduced to 5 and gets the text for refused access, but 0x80004005 has
// another facility, stays as it is and is not found.
std::optional<std::u16string_view> SystemMessageText(DWORD code) {
  // As on Windows, an HRESULT of the Win32 facility has the Win32 code's text.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  // Finds the first entry whose code is not below the one asked for, which need not be an exact
  // match.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const MessageEntry& e, DWORD c) { return e.code < c; });
  // Code 7 has no entry and lands on 8, so the code must be compared. A code above 3010 lands on
  // the end, which has to be tested first because it cannot be dereferenced.
  if (it == std::end(kMessages) || it->code != code) return std::nullopt;
  // The view's length includes the closing "\r\n" but not the null.
  return std::u16string_view(it->text);
}

}  // namespace platform

// Returns the number of UTF-16 units written, without the terminating null, or 0 on failure. The
// source and the arguments are ignored, so a text is copied as it stands with no inserts filled
// in. With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
// which receives a block from LocalAlloc that the caller has to free with LocalFree.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                            DWORD size, void* arguments) {
  (void)source;
  (void)arguments;
  // Comes before the argument checks, so an injected fault gives its own error whatever the
  // arguments are.
  if (auto fault = platform::CheckFault("FormatMessageW")) {
    platform::SetLastErrorInternal(*fault);
    return 0;
  }
  // Only the system table can serve as a source. A request that adds a string or module source is
  // refused even when FORMAT_MESSAGE_FROM_SYSTEM is set too, instead of silently skipping the
  // other source. Flags not named in this function have no effect.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE))) {
    platform::SetLastErrorInternal(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  // The table has one text per code, so all accepted language ids give the same result. Other ids
  // are refused, not answered with a text in a language the caller did not ask for.
  if (language_id != LANG_NEUTRAL_DEFAULT && language_id != LANG_USER_DEFAULT &&
      language_id != LANG_SYSTEM_DEFAULT && language_id != 0x0409) {
    platform::SetLastErrorInternal(15100 /* ERROR_RESOURCE_LANG_NOT_FOUND */);
    return 0;
  }
  // Needed in both modes, since the allocating one stores its pointer through it. As this comes
  // before the lookup, a null buffer with an unknown id reports ERROR_INVALID_PARAMETER.
  if (buffer == nullptr) {
    platform::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto text = platform::SystemMessageText(message_id);
  // Tests whether an entry was found, not what its text or code is, so message 0 passes.
  if (!text) {
    platform::SetLastErrorInternal(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Counted in UTF-16 units without the null. For code 39 the sentence has 17 and "\r\n" adds 2,
  // so the count is 19 and 20 units are needed.
  DWORD count = static_cast<DWORD>(text->size());
  // Set by both branches below, each of which makes sure of room for count + 1 units.
  WCHAR* out;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // When allocating, the size is a minimum and not a limit: for a count of 19, a size of 0 gives
    // 20 units and a size of 256 gives 256.
    DWORD chars = std::max<DWORD>(count + 1, size);
    // LMEM_FIXED makes the returned handle the memory's own address, so it can be cast and written
    // to without a lock. The size is passed in bytes, hence the multiplication.
    out = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
    // Sets no last error of its own and leaves the caller's pointer unwritten.
    if (out == nullptr) return 0;
    *reinterpret_cast<LPWSTR*>(buffer) = out;
  } else {
    // The size is in characters, not bytes, and must cover the null: for a count of 19, a size of
    // 19 is refused and 20 is enough. A text is never cut short, and a refused buffer is left
    // untouched.
    if (size < count + 1) {
      platform::SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    out = buffer;
  }
  std::memcpy(out, text->data(), count * sizeof(WCHAR));
  // The view does not cover the table's terminator, so the copy above leaves it out and it has to
  // be written here.
  out[count] = 0;
  // Success overwrites the last error as well, so a caller that wants the text of its own failure
  // must read that code before this call or pass it in as the message id.
  platform::SetLastErrorInternal(ERROR_SUCCESS);
  // Includes the closing "\r\n", so a caller that wants a bare sentence has to trim it.
  return count;
}
