// The two error types of the MSI layers: Msi::Error when the model's own
// logic fails, Msi::DbError when the failure comes from a Windows Installer
// database call or breaks a rule of the database.
//
// Both are Common::Error values, so a handler of Common::Error catches them
// too; one of Msi::Error catches both. A raise names its site with a line
// tag whose high half is the raising component's source id and whose low
// half is the site within it; the code is module 0 with a number shared by
// every component for the same condition (1111 a failed open, 1135 a
// duplicate...). A DbError carries the Windows Installer's text of the
// thread's last error, taken when it is made:
//
//   if (UINT r = MsiDatabaseCommit(db); r != ERROR_SUCCESS)
//     throw Msi::DbError(site_low, source_id, 1112, Msi::FormatSystemMessage(r));
//
// An operation that fails because something it called failed raises its own
// error and links the caught one underneath as the cause (Msi::Wrap).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/error.h"

namespace Msi {

class Error : public Common::Error {
 public:
  Error(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code);
  Error(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code, const std::u16string& text);
  // The same with the whole line tag as one literal.
  Error(Common::LineTag tag, std::uint32_t code);
  Error(Common::LineTag tag, std::uint32_t code, const std::u16string& text);

 protected:
  struct FromText {};
  Error(FromText, Common::LineTag tag, std::uint32_t code, const std::u16string& text);
};

class DbError : public Error {
 public:
  DbError(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code);
  DbError(std::uint32_t line_tag_low, std::uint32_t line_tag_high, std::uint32_t code, const std::u16string& detail);
  DbError(Common::LineTag tag, std::uint32_t code);
  DbError(Common::LineTag tag, std::uint32_t code, const std::u16string& detail);

  // The text of the calling thread's Windows Installer last-error record,
  // formatted without a session: empty when there is none (the detail is
  // then dropped too); with a detail, the detail, "\nError detailes: " and
  // the record's text, or the detail alone when that text is empty. Never
  // throws.
  static std::u16string LastErrorText(const std::u16string* detail = nullptr);
};

// Raises a new error of type E (Msi::Error or Msi::DbError) from the site,
// with the caught error as its cause: how an operation that calls others
// hands on what it caught.
//
//   catch (const Msi::Error& e) { Msi::Wrap<Msi::DbError>(site_tag, 1114, e); }
template <class E>
[[noreturn]] void Wrap(Common::LineTag tag, std::uint32_t code, const Common::Error& cause) {
  static_assert(std::is_base_of_v<Error, E>, "wraps raise MSI errors");
  E wrapped(tag, code);
  wrapped.SetCause(cause);
  throw wrapped;
}

// Splits a line tag into the halves the constructors above take.
constexpr std::uint32_t LineTagLow(Common::LineTag tag) { return static_cast<std::uint32_t>(tag); }
constexpr std::uint32_t LineTagHigh(Common::LineTag tag) { return static_cast<std::uint32_t>(tag >> 32); }

}  // namespace Msi
