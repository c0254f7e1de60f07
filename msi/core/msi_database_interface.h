// Wraps one open installation database for the MSI core: opening, commit and
// close; one table object per table name (the table is first brought in line
// with its description); the row objects waiting to be saved; and loading
// custom-action libraries out of the Binary table.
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
#include "platform/win32/kernel/types.h"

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
  // Cached table objects are kept and serve the database of the next Open.
  // Closing an already closed interface is a no-op.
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

  // Writes the Data stream of Binary row `binary_name` to a file inside a
  // freshly made, randomly named folder under the temporary folder (folder
  // and file are both created exclusively) and loads that file. Returns null
  // if the row is missing, its stream unreadable or the load fails, removing
  // the copy in that case; raises Msi::DbError 1116 if creating or writing
  // the folder or file fails.
  std::unique_ptr<CADll> OpenCADll(const std::u16string& binary_name);

 private:
  void BuildTable(const std::u16string& table_name, MsiTable& table, const MsiTableDescription* description);

  std::map<std::u16string, std::unique_ptr<MsiTable>> tables_;
  std::set<IMsiStorable*> storables_;
  MSIHANDLE handle_ = 0;
  bool open_ = false;
};

}  // namespace Msi
