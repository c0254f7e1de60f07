// Table-description singletons: one instance per description class, got
// from Msi::Singleton<Class>; once exit has destroyed it, asking for it is an
// error. The start-up step
// Msi::CreateTableDescriptions (table_descriptions.h) makes all of them in a
// fixed order before the program runs.
//
//   const Msi::FeatureTableDescription& d = Msi::Singleton<Msi::FeatureTableDescription>::Instance();
//   Msi::TableName<Msi::FeatureTableDescription>();            // u"Feature"
//   auto copy = Msi::OpenTable<Msi::PropertyTableDescription>(db);   // read-only
//   Msi::RowField<Msi::PropertyTableDescription>(row, 1);      // the row's Value
//
// Instance after the destruction raises Msi::Error code 2 (one line tag for
// every description). There are no locks: creation happens while start-up is
// still single-threaded, and the MSI model is never used by two threads at
// once.
#pragma once

#include <memory>
#include <string>

#include "msi/core/error.h"
#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_row.h"
#include "msi/core/msi_table.h"

namespace Msi {

template <class TD>
class Singleton {
 public:
  static TD& Instance() {
    if (destroyed_) throw Error(0x9FA539F5393E5A02, 2);
    if (instance_ == nullptr) Create();
    return *instance_;
  }

  // Builds the instance on the first call. If the constructor throws,
  // nothing is kept and a later call retries. Instances go away at exit,
  // last built first destroyed.
  static void Create() {
    static TD object;
    instance_ = &object;
  }

  // Only the one object's end marks the class destroyed: another object of
  // the class (a test's own) comes and goes without touching the flag, and
  // nothing clears it again, so a dead object is never handed out.
  virtual ~Singleton() {
    if (instance_ != nullptr && static_cast<Singleton*>(instance_) == this) destroyed_ = true;
  }

 protected:
  Singleton() = default;
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 private:
  static inline TD* instance_ = nullptr;
  static inline bool destroyed_ = false;
};

// The description's table name, copied once on first use.
template <class TD>
const std::u16string& TableName() {
  static const std::u16string name = Singleton<TD>::Instance().Name();
  return name;
}

// Gives the caller its own read-only copy of the database interface's table
// object for TD's table.
template <class TD>
std::unique_ptr<MsiTable> OpenTable(MsiDatabaseInterface& database) {
  return std::make_unique<MsiTable>(database.GetTable(TableName<TD>()));
}

// The row's value in the column the description has at that index.
template <class TD>
std::u16string& RowField(MsiRow& row, std::int32_t index) {
  return row.Value(Singleton<TD>::Instance().GetColumn(index).name);
}

}  // namespace Msi
