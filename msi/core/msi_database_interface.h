// The MSI core's hold on one open installation database: open, commit and
// close, the table object of each table name (made to match its description
// first), the set of row objects registered for saving, and the custom-action
// libraries stored in the Binary table.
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
#include "platform/win32/types.h"

namespace Msi {

class IMsiStorable;
class MsiTable;

// A loaded custom-action library; destroying it unloads the library and
// removes its extracted file.
class CADll {
 public:
  virtual ~CADll();
  HMODULE module = nullptr;
};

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
  // Whether the database has the table (a table object made here has it).
  bool HasTable(const std::u16string& table_name);
  // Creates the described table when it is missing, or adds the described
  // columns it lacks (one ALTER per column).
  void EnsureTable(const MsiTableDescription& description);

  void Register(IMsiStorable* storable) { storables_.insert(storable); }
  void Unregister(IMsiStorable* storable) { storables_.erase(storable); }
  bool IsRegistered(IMsiStorable* storable) const { return storables_.count(storable) != 0; }

  // Extracts the Data stream of the Binary row of that name into a file of
  // its own, in a new folder of a random name in the temporary folder (both
  // created exclusively), and loads it. None when there is no such row, its
  // stream cannot be read or it does not load (the copy is removed then);
  // Msi::DbError code 1116 when the folder or the file cannot be made or
  // written.
  std::unique_ptr<CADll> OpenCADll(const std::u16string& binary_name);

 private:
  void BuildTable(const std::u16string& table_name, MsiTable& table, const MsiTableDescription* description);

  std::map<std::u16string, std::unique_ptr<MsiTable>> tables_;
  std::set<IMsiStorable*> storables_;
  MSIHANDLE handle_ = 0;
  bool open_ = false;
};

}  // namespace Msi
