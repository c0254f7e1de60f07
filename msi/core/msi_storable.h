// The persistence frame of row objects: the root interface every row object
// and the package are deleted through, the load/save protocol of one table
// row, and the storable part that writes a registered (changed) object back.
//
//   class MsiProperty : public IMsiProperty,
//                       public Msi::MsiStorable<PropertyTableDescription, MsiProperty> { ... };
//   property.Register();   // a setter marks the object changed
//   property.Save(false);  // stores its row in the table cache; Commit writes it
//
// Registration lives in the database interface's set of registered objects;
// a storable leaves that set when it is destroyed, so the set never names a
// dead object.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "msi/core/msi_database_interface.h"
#include "msi/core/msi_row.h"
#include "msi/core/msi_singleton.h"
#include "msi/core/msi_statistics.h"
#include "msi/core/msi_table.h"

namespace Msi {

class IMsiObject {
 public:
  virtual ~IMsiObject();
};

class IMsiStorable {
 public:
  virtual void Save(bool write_now) = 0;
  // True when the row is this object's row (its key columns are the object's).
  virtual bool MatchesRow(MsiRow& row) = 0;

 protected:
  ~IMsiStorable() = default;
};

// TD is the table description of the row's table, S the class whose live
// count the object counts in (the row class itself, or the class whose
// statistics a kind shares).
template <class TD, class S>
class MsiStorable : public IMsiStorable, public Statistics<S> {
 public:
  // Writes the row when the object is registered, then runs OnSaved in every
  // case. The object stays registered: the next Save writes it again.
  void Save(bool write_now) override {
    if (IsRegistered()) {
      MsiTable& table = database_->GetTable(TableName<TD>());
      MsiRow* row = table.NewRow();
      WriteRow(*row);
      table.Store(row, write_now);
    }
    OnSaved(write_now);
  }

  virtual void Register() {
    if (database_ != nullptr) database_->Register(this);
  }
  virtual void Unregister() {
    if (database_ != nullptr) database_->Unregister(this);
  }
  virtual bool IsRegistered() { return database_ != nullptr && database_->IsRegistered(this); }
  virtual void OnLoaded() {}
  virtual void WriteRow(MsiRow& row) = 0;
  virtual void ReadRow(MsiRow& row) = 0;
  virtual std::u16string Key() = 0;
  virtual void OnSaved(bool /*write_now*/) {}

  std::u16string GetKey() { return Key(); }
  MsiDatabaseInterface* Database() const { return database_; }

 protected:
  // A null database interface makes an object outside any package (a
  // prototype that only reads and matches rows): it never registers.
  explicit MsiStorable(MsiDatabaseInterface* database) : database_(database) {}
  MsiStorable(const MsiStorable&) = delete;
  MsiStorable& operator=(const MsiStorable&) = delete;
  virtual ~MsiStorable() {
    if (database_ != nullptr) database_->Unregister(this);
  }

  // An object the row class gives its storable part to keep: it dies with
  // the row (or when another replaces it). None unless the class sets one.
  void SetAuxiliary(std::unique_ptr<IMsiObject> object) { auxiliary_ = std::move(object); }
  IMsiObject* Auxiliary() const { return auxiliary_.get(); }

 private:
  MsiDatabaseInterface* database_;
  std::unique_ptr<IMsiObject> auxiliary_;
};

// The key of any storable, for code that holds it by its storable part.
template <class TD, class S>
std::u16string GetKey(MsiStorable<TD, S>& storable) {
  return storable.Key();
}

}  // namespace Msi
