// Zip entry names to and from the OEM code page.
#include "fs/codepage_converter.h"

#include <climits>

#include "fs/file_object.h"
#include "fs/function_error.h"
#include "platform/win32/modules/win32.h"

namespace FileZ {
namespace {

constexpr Common::LineTag kTagTooLongForArchive = 0x4C2D93B100000001;
constexpr Common::LineTag kTagTooLongFromArchive = 0x4C2D93B100000004;
constexpr Common::LineTag kTagToArchive = 0x4C2D93B100000002;
constexpr Common::LineTag kTagFromArchive = 0x4C2D93B100000003;

}  // namespace

// Converts in two passes: the first call, with no buffer, only measures, and the second fills a
// string resized to that measure. A failure in either pass takes the same exit with `bytes` empty,
// so the caller does not see a half-converted name.
Common::Error CodepageConverterOem::ToArchive(const std::u16string& name, std::string* bytes) {
  bytes->clear();
  // The system refuses an empty text; an empty name is simply no bytes.
  if (name.empty()) return {};
  // The system counts in int. Stopping at a quarter of INT_MAX leaves room for four output bytes
  // per UTF-16 unit before the returned count could overflow.
  if (name.size() > INT_MAX / 4) return MakeFileError(kTagTooLongForArchive, file_error::kCreate);
  const int length = static_cast<int>(name.size());
  int needed = WideCharToMultiByte(CP_OEMCP, 0, name.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed > 0) {
    bytes->resize(static_cast<std::size_t>(needed));
    needed = WideCharToMultiByte(CP_OEMCP, 0, name.data(), length, bytes->data(), needed, nullptr, nullptr);
  }
  if (needed <= 0) {
    bytes->clear();
    return MakeFunctionError(kTagToArchive, "WideCharToMultiByte", file_error::kCreate,
                             FileErrorText(file_error::kCreate));
  }
  bytes->resize(static_cast<std::size_t>(needed));
  return {};
}

// Works in the same two passes as ToArchive. The length is passed explicitly, so the result
// carries no terminator and a zero byte inside the name is converted like the others.
Common::Error CodepageConverterOem::FromArchive(const std::string& bytes, std::u16string* name) {
  name->clear();
  if (bytes.empty()) return {};
  if (bytes.size() > INT_MAX) return MakeFileError(kTagTooLongFromArchive, file_error::kRead);
  const int length = static_cast<int>(bytes.size());
  int needed = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, nullptr, 0);
  if (needed > 0) {
    name->resize(static_cast<std::size_t>(needed));
    needed = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, name->data(), needed);
  }
  if (needed <= 0) {
    name->clear();
    return MakeFunctionError(kTagFromArchive, "MultiByteToWideChar", file_error::kRead,
                             FileErrorText(file_error::kRead));
  }
  // The count from the second call has replaced the measured one and sets the final length.
  name->resize(static_cast<std::size_t>(needed));
  return {};
}

}  // namespace FileZ
