// Holds the summary-information properties the MSI model works with (author,
// subject, package code, template, page count, word count). It is loaded
// from an open database, changed in memory, and for a new database written
// out as its complete summary stream.
//
//   Msi::MsiSummary summary;
//   summary.SetAuthor(u"Maker");
//   summary.SetSubject(u"Tool");
//   summary.WriteNew(db);   // title "Maker Tool Installation Database", page count 200...
//   db.Commit();
//
// Failures raise Msi::Error with the summary source id, the installer's
// message for the result code as text, and code 1160 (opening for write
// failed), 1161 (setting a property failed), 1162 (persisting failed) or
// 1173 (reading a property failed).
#pragma once

#include <cstdint>
#include <string>

namespace Msi {

class MsiDatabaseInterface;

class IMsiSummary {
 public:
  virtual const std::u16string& Author() const = 0;
  virtual const std::u16string& Subject() const = 0;
  virtual const std::u16string& PackageCode() const = 0;
  virtual void SetAuthor(const std::u16string& text) = 0;
  virtual void SetSubject(const std::u16string& text) = 0;
  virtual void SetPackageCode(const std::u16string& text) = 0;
  virtual ~IMsiSummary();
};

class IMsiSummaryEx : public IMsiSummary {
 public:
  virtual const std::u16string& Template() const = 0;
  virtual void SetTemplate(const std::u16string& text) = 0;
  virtual std::int32_t WordCount() const = 0;
  virtual void SetWordCount(std::int32_t value) = 0;
  virtual std::int32_t PageCount() const = 0;
  virtual void SetPageCount(std::int32_t value) = 0;
};

class MsiSummary : public IMsiSummaryEx {
 public:
  const std::u16string& Author() const override { return author_; }
  const std::u16string& Subject() const override { return subject_; }
  const std::u16string& PackageCode() const override { return package_code_; }
  void SetAuthor(const std::u16string& text) override { author_ = text; }
  void SetSubject(const std::u16string& text) override { subject_ = text; }
  void SetPackageCode(const std::u16string& text) override { package_code_ = text; }
  const std::u16string& Template() const override { return template_; }
  void SetTemplate(const std::u16string& text) override { template_ = text; }
  std::int32_t WordCount() const override { return word_count_; }
  void SetWordCount(std::int32_t value) override { word_count_ = value; }
  std::int32_t PageCount() const override { return page_count_; }
  void SetPageCount(std::int32_t value) override { page_count_ = value; }

  // Fills the six fields from the database's summary; a database that gives
  // no summary leaves them as they are.
  void Read(MsiDatabaseInterface& database);
  // Writes the whole summary of a new database from author, subject and
  // package code (the revision number only when there is a package code).
  void WriteNew(MsiDatabaseInterface& database);

 private:
  std::u16string author_;
  std::u16string subject_;
  std::u16string package_code_;
  std::u16string template_;
  std::int32_t page_count_ = 0;
  std::int32_t word_count_ = 0;
};

}  // namespace Msi
