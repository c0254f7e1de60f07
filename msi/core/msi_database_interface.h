// The MSI core's hold on one open installation database: open, commit and
// close, the table object of each table name (made to match its description
// first), and the set of row objects registered for saving.
//
//   Msi::MsiDatabaseInterface db;
//   db.Open(u"C:\\setup\\product.msi", false);   // transacted
//   Msi::MsiTable& property = db.GetTable(u"Property");
//   ... rows ...
//   db.Commit();                                 // flushes every table, then commits
//   db.Close();
//
// Raises Msi::DbError with the database-interface source id: 1111 open, 1112
// commit, 1113 close; GetTable wraps what fails into 1114, EnsureTable into
// 1115. Table flushes that fail during Commit propagate unchanged.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "msi/core/msi_table_description.h"
#include "platform/msi/msi_types.h"

namespace Msi {

class IMsiStorable;
class MsiTable;

class MsiDatabaseInterface {
 public:
  MsiDatabaseInterface();
  // Deletes the cached tables; a database still open is closed.
  virtual ~MsiDatabaseInterface();
  MsiDatabaseInterface(const MsiDatabaseInterface&) = delete;
  MsiDatabaseInterface& operator=(const MsiDatabaseInterface&) = delete;

  void Open(const std::u16string& path, bool read_only);
  // Flushes every cached table in name order, then commits the database.
  void Commit();
  // The cached tables stay and run on the next Open's database. A second
  // Close without an Open in between does nothing.
  void Close();
  MSIHANDLE Handle() const { return handle_; }

  // The table object of a name, made on first use (the interface keeps it).
  // A table that has a description is first made to match it, and gets only
  // the columns the description knows.
  MsiTable& GetTable(const std::u16string& table_name);
  // Creates the described table when it is missing, or adds the described
  // columns it lacks (one ALTER per column).
  void EnsureTable(const MsiTableDescription& description);

  void Register(IMsiStorable* storable) { storables_.insert(storable); }
  void Unregister(IMsiStorable* storable) { storables_.erase(storable); }
  bool IsRegistered(IMsiStorable* storable) const { return storables_.count(storable) != 0; }

 private:
  void BuildTable(const std::u16string& table_name, MsiTable& table, const MsiTableDescription* description);

  std::map<std::u16string, std::unique_ptr<MsiTable>> tables_;
  std::set<IMsiStorable*> storables_;
  MSIHANDLE handle_ = 0;
  bool open_ = false;
};

}  // namespace Msi
