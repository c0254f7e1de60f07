// Msi::Error and Msi::DbError, and the text of the installer's last error.
#include "msi/core/error.h"

#include <new>

#include "platform/msi/msi.h"
#include "platform/win32/kernel/error_codes.h"

namespace Msi {

namespace {
// Builds the errors by passing a line tag, a code and a text down to Common::Error. Join puts the
// two tag halves together: low 0x152CC837 and high 0x82848B4A give 0x82848B4A152CC837. The DbError
// constructors first call LastErrorText, which takes the thread's last-error record, and then go
// through the FromText constructor of Error.
Common::LineTag Join(std::uint32_t low, std::uint32_t high) {
  return (static_cast<Common::LineTag>(high) << 32) | low;
}
}  // namespace

Error::Error(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code)
    : Common::Error(Join(line_tag_low, line_tag_high), code) {}

Error::Error(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code, const std::u16string& text)
    : Common::Error(Join(line_tag_low, line_tag_high), code, text.c_str()) {}

Error::Error(Common::LineTag tag, std::uint32_t code) : Common::Error(tag, code) {}

Error::Error(Common::LineTag tag, std::uint32_t code, const std::u16string& text)
    : Common::Error(tag, code, text.c_str()) {}

Error::Error(FromText, Common::LineTag tag, std::uint32_t code, const std::u16string& text)
    : Common::Error(tag, code, text.c_str()) {}

DbError::DbError(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code)
    : Error(FromText{}, Join(line_tag_low, line_tag_high), code, LastErrorText()) {}

DbError::DbError(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code,
                 const std::u16string& detail)
    : Error(FromText{}, Join(line_tag_low, line_tag_high), code, LastErrorText(&detail)) {}

DbError::DbError(Common::LineTag tag, std::uint32_t code) : Error(FromText{}, tag, code, LastErrorText()) {}

DbError::DbError(Common::LineTag tag, std::uint32_t code, const std::u16string& detail)
    : Error(FromText{}, tag, code, LastErrorText(&detail)) {}

std::u16string DbError::LastErrorText(const std::u16string* detail) {
  std::u16string text;
  MSIHANDLE record = MsiGetLastErrorRecord();
  if (record == 0) return text;
  try {
    char16_t empty[1] = {0};
    DWORD length = 0;
    // The zero-length buffer makes this call only measure: ERROR_MORE_DATA brings back the length
    // without the terminator. With any other result the record's text stays empty.
    if (MsiFormatRecordW(0, record, empty, &length) == ERROR_MORE_DATA) {
      // length + 1 must not wrap: an overflowing size fails like an allocation.
      if (length != static_cast<DWORD>(-1)) {
        std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
        // On input size counts the terminator, on output it does not, so the resize below cuts the
        // trailing zero off.
        DWORD size = length + 1;
        if (MsiFormatRecordW(0, record, buffer.data(), &size) == ERROR_SUCCESS) {
          buffer.resize(size);
          text = std::move(buffer);
        }
      }
    }
    if (detail != nullptr) {
      // Both inserts go to the front, so the separator must go in before the detail to end up
      // between detail and record text.
      if (!text.empty()) text.insert(0, u"\nError detailes: ");
      text.insert(0, *detail);
    }
  } catch (const std::bad_alloc&) {
    // Building the text never throws: a failed allocation leaves it shorter.
  }
  // Stands after the try block so that the record is closed after a failed allocation as well.
  MsiCloseHandle(record);
  return text;
}

}  // namespace Msi
