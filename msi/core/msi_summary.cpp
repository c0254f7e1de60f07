// Summary information: reading the model's six properties, writing a new summary.
#include "msi/core/msi_summary.h"

#include "msi/core/error.h"
#include "msi/core/internal/msi_handles.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_text.h"

namespace Msi {

using internal::MsiHandle;
using internal::Succeeded;

namespace {

// Moves a fixed set of summary properties between MsiSummary's fields and a database's summary
// stream through the Windows Installer calls. Both directions open a summary handle with this
// update count; the get and set helpers each handle one property and turn a failed result into an
// Error. Reading collects its values before touching a field, while writing sets the properties on
// the handle and then persists them once. The nine updates match the nine properties WriteNew sets
// when there is a package code.
constexpr UINT kUpdateCount = 9;

// The tag tells call sites apart where they share a code: both calls in ReadString raise 1173.
[[noreturn]] void Raise(Common::LineTag tag, std::uint32_t code, UINT result) {
  throw Error(tag, code, FormatSystemMessage(result));
}

// Asks for the length first, then fetches the text. The length leaves out the terminator, so
// "Tool" gives size 4, a buffer of 5 and, with 4 reported back, a text of 4.
std::u16string ReadString(MSIHANDLE summary, UINT property) {
  UINT type = 0;
  INT number = 0;
  FILETIME time{};
  DWORD size = 0;
  UINT r = MsiSummaryInfoGetPropertyW(summary, property, &type, &number, &time, nullptr, &size);
  if (!Succeeded(r)) Raise(0x03A0845A00001173, 1173, r);
  std::u16string text(static_cast<std::size_t>(size) + 1, u'\0');
  DWORD capacity = size + 1;
  r = MsiSummaryInfoGetPropertyW(summary, property, &type, &number, &time, text.data(), &capacity);
  if (!Succeeded(r)) Raise(0x03A0845A00002173, 1173, r);
  // Keeps the result within the buffer less its terminator, even if the second call reports a
  // larger size.
  text.resize(capacity < text.size() ? capacity : text.size() - 1);
  return text;
}

std::int32_t ReadInteger(MSIHANDLE summary, UINT property) {
  UINT type = 0;
  // Stays 0 when the call succeeds without giving a number.
  INT number = 0;
  FILETIME time{};
  DWORD size = 0;
  UINT r = MsiSummaryInfoGetPropertyW(summary, property, &type, &number, &time, nullptr, &size);
  if (!Succeeded(r)) Raise(0x03A0845A00003173, 1173, r);
  return number;
}

void SetString(MSIHANDLE summary, UINT property, const std::u16string& value) {
  UINT r = MsiSummaryInfoSetPropertyW(summary, property, VT_LPSTR, 0, nullptr, value.c_str());
  if (!Succeeded(r)) Raise(0x03A0845A00001161, 1161, r);
}

void SetInteger(MSIHANDLE summary, UINT property, std::int32_t value) {
  UINT r = MsiSummaryInfoSetPropertyW(summary, property, VT_I4, value, nullptr, nullptr);
  if (!Succeeded(r)) Raise(0x03A0845A00002161, 1161, r);
}

}  // namespace

IMsiSummary::~IMsiSummary() = default;

void MsiSummary::Read(MsiDatabaseInterface& database) {
  MsiHandle summary;
  // A missing summary is not an error here, unlike in WriteNew, which raises 1160.
  if (!Succeeded(MsiGetSummaryInformationW(database.Handle(), nullptr, kUpdateCount, summary.out()))) return;
  // Read into locals first: a failing property leaves every field as it was.
  std::u16string subject = ReadString(summary.get(), PID_SUBJECT);
  std::u16string author = ReadString(summary.get(), PID_AUTHOR);
  std::u16string package_code = ReadString(summary.get(), PID_REVNUMBER);
  std::u16string template_text = ReadString(summary.get(), PID_TEMPLATE);
  std::int32_t page_count = ReadInteger(summary.get(), PID_PAGECOUNT);
  std::int32_t word_count = ReadInteger(summary.get(), PID_WORDCOUNT);
  subject_ = subject;
  author_ = author;
  package_code_ = package_code;
  template_ = template_text;
  page_count_ = page_count;
  word_count_ = word_count;
}

// Uses only author_, subject_ and package_code_. The template and the two counts are written as
// fixed values, and the fields for them are neither used nor updated.
void MsiSummary::WriteNew(MsiDatabaseInterface& database) {
  MsiHandle summary;
  UINT r = MsiGetSummaryInformationW(database.Handle(), nullptr, kUpdateCount, summary.out());
  if (!Succeeded(r)) Raise(0x03A0845A00001160, 1160, r);
  const std::u16string name = author_ + u" " + subject_;
  SetString(summary.get(), PID_TITLE, name + u" Installation Database");
  SetString(summary.get(), PID_SUBJECT, subject_);
  SetString(summary.get(), PID_AUTHOR, author_);
  SetString(summary.get(), PID_KEYWORDS, author_ + u",Install,MSI," + subject_);
  SetString(summary.get(), PID_COMMENTS,
            u"This installer database contains the logic and data required to install " + name + u".");
  SetString(summary.get(), PID_TEMPLATE, u"Intel;1033");
  if (!package_code_.empty()) SetString(summary.get(), PID_REVNUMBER, package_code_);
  SetInteger(summary.get(), PID_PAGECOUNT, 200);
  SetInteger(summary.get(), PID_WORDCOUNT, 4);
  // Until this call the values exist only on the summary handle, so a failure above leaves the
  // database's summary as it was. The caller still has to commit the database.
  r = MsiSummaryInfoPersist(summary.get());
  if (!Succeeded(r)) Raise(0x03A0845A00001162, 1162, r);
}

}  // namespace Msi
