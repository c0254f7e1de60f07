// The shared base of the row classes: one text per column, read and written
// by column index through the table description, the key made by the class's
// key policy, typed access to integer columns and to the rows that foreign-key
// columns name, and child-key lists that load once.
//
//   class MsiProperty : public TextRow<MsiProperty> {   // RowTraits<MsiProperty> says the rest
//    public:
//     const std::u16string& Name() const { return Text(kName); }
//     void SetValue(const std::u16string& v) { SetText(kValue, v); }   // registers the row
//   };
//
// Everything a class adds is its interface, its constructors and what its
// rows do beyond plain columns (OnLoaded, OnSaved, stream columns).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msi/core/digest_key.h"
#include "msi/core/msi_row.h"
#include "msi/core/msi_singleton.h"
#include "msi/core/msi_storable.h"
#include "msi/core/msi_text.h"
#include "msi/tables/msi_formatted_string.h"
#include "msi/tables/msi_package.h"
#include "msi/tables/row_traits.h"

namespace Msi {

// A list of related keys that is read the first time it is asked for.
class LazyKeyList {
 public:
  template <class Load>
  std::vector<std::u16string>& Get(Load&& load) {
    if (!loaded_) {
      std::vector<std::u16string> keys;
      load(keys);
      keys_.insert(keys_.begin(), keys.begin(), keys.end());
      loaded_ = true;
    }
    return keys_;
  }
  // The keys as they stand, loaded or not (an authored child is appended here).
  std::vector<std::u16string>& Keys() { return keys_; }
  bool IsLoaded() const { return loaded_; }

 private:
  std::vector<std::u16string> keys_;
  bool loaded_ = false;
};

// The interface is a virtual base, so a class of kinds (a base row class
// and kinds that add interfaces of their own over the same interface) holds
// one copy of it.
template <class T>
class TextRow : public virtual RowTraits<T>::Interface,
                public MsiStorable<typename RowTraits<T>::Description, typename RowTraits<T>::StatisticsOf> {
 public:
  using Traits = RowTraits<T>;
  using Description = typename Traits::Description;
  static constexpr const RowLayout& kLayout = Traits::kLayout;

  bool MatchesRow(MsiRow& row) override {
    for (int column = 0; column < kLayout.column_count; ++column) {
      if (InColumnSet(kLayout.key_columns, column) && RowField<Description>(row, column) != fields_[column]) {
        return false;
      }
    }
    return true;
  }

  void ReadRow(MsiRow& row) override {
    for (int column = 0; column < kLayout.column_count; ++column) {
      if (!InColumnSet(kLayout.stream_columns, column)) {
        fields_[column] = RowField<Description>(row, column);
      }
    }
  }

  void WriteRow(MsiRow& row) override {
    for (int column = 0; column < kLayout.column_count; ++column) {
      if (!InColumnSet(kLayout.stream_columns, column)) {
        RowField<Description>(row, column) = fields_[column];
      }
    }
  }

  std::u16string Key() override {
    if (kLayout.key_policy == KeyPolicy::Column) return fields_[FirstKeyColumn()];
    if (!digest_) {
      std::vector<DigestPart> parts;
      for (int column = 0; column < kLayout.column_count; ++column) {
        if (!InColumnSet(kLayout.key_columns, column)) continue;
        const std::u16string& text = fields_[column];
        if (text.empty() && kLayout.key_policy == KeyPolicy::DigestWhenComplete) return {};
        if (InColumnSet(kLayout.integer_columns, column)) {
          // An empty integer is the database's null integer.
          parts.push_back(DigestPart::Integer(text.empty() ? kNullInteger : StringToInt(text)));
        } else {
          parts.push_back(DigestPart::Text(text));
        }
      }
      digest_ = DigestKey(parts);
    }
    return *digest_;
  }

  MsiPackage* Package() const { return package_; }

 protected:
  // For a package, or without one (null) for a prototype that only reads and
  // matches rows. Every column starts empty; nothing is registered.
  explicit TextRow(MsiPackage* package)
      : MsiStorable<Description, typename Traits::StatisticsOf>(package != nullptr ? &package->Database() : nullptr),
        package_(package),
        fields_(static_cast<std::size_t>(kLayout.column_count)) {}
  // The other row's columns, for a package.
  TextRow(const TextRow& other, MsiPackage* package) : TextRow(package) { fields_ = other.fields_; }

  const std::u16string& Text(int column) const { return fields_[static_cast<std::size_t>(column)]; }
  // Assigns and marks the row dirty.
  void SetText(int column, const std::u16string& value) {
    fields_[static_cast<std::size_t>(column)] = value;
    this->Register();
  }
  // Assigns without registering: for constructors and loaders.
  void AssignText(int column, const std::u16string& value) { fields_[static_cast<std::size_t>(column)] = value; }

  // The column parsed as a number; Msi::Error 5 if it is not numeric.
  std::int32_t Integer(int column) const { return StringToInt(Text(column)); }
  void SetInteger(int column, std::int32_t value) { SetText(column, IntToString(value, 10)); }
  // The same for a column that may be null: an empty text reads as 0.
  std::int32_t NullableInteger(int column) const { return Text(column).empty() ? 0 : Integer(column); }
  // The same, with a null column given as no number.
  std::optional<std::int32_t> OptionalInteger(int column) const {
    if (Text(column).empty()) return std::nullopt;
    return Integer(column);
  }

  // Checks the integer columns of a row just read: each must be a number
  // (Msi::Error 5), except an empty text in a column of `nullable`; each
  // number is then kept as its decimal text, as a write would give it.
  void CheckIntegers(std::uint32_t nullable) {
    for (int column = 0; column < kLayout.column_count; ++column) {
      if (!InColumnSet(kLayout.integer_columns, column)) continue;
      std::u16string& text = fields_[static_cast<std::size_t>(column)];
      if (text.empty() && InColumnSet(nullable, column)) continue;
      text = IntToString(StringToInt(text), 10);
    }
  }

  // Fixes the key of a digest-keyed row before its first request: for rows
  // authored into a package before their key columns are known.
  void KeepKey(std::u16string key) { digest_ = std::move(key); }

  // The row object a foreign-key column names, through the package's typed
  // lookup; null when the column is empty or names no row.
  template <class R>
  R* Related(int column) const {
    return package_ == nullptr ? nullptr : package_->template Lookup<R>(Text(column));
  }

  // The keys of the rows of R's table whose column `owner_column` holds this
  // row's key, read once.
  template <class R>
  std::vector<std::u16string>& Children(LazyKeyList& list, std::int32_t owner_column) {
    return list.Get([&](std::vector<std::u16string>& keys) {
      if (package_ != nullptr) package_->template LoadChildren<R>(owner_column, Key(), keys);
    });
  }

  // Formatted columns: the column's text evaluated against the package by a
  // new evaluator (MsiFormattedStringExt for the columns that take its
  // references), a new text on every call; the evaluator's errors pass out
  // unchanged and the stored text stays as it is.
  template <class Evaluator = MsiFormattedString>
  std::u16string Formatted(int column) const {
    return Evaluator(package_, Text(column)).Value();
  }

 private:
  static constexpr std::int32_t kNullInteger = INT32_MIN;

  static constexpr int FirstKeyColumn() {
    for (int column = 0; column < kLayout.column_count; ++column) {
      if (InColumnSet(kLayout.key_columns, column)) return column;
    }
    return 0;
  }

  MsiPackage* package_;
  std::vector<std::u16string> fields_;
  std::optional<std::u16string> digest_;
};

}  // namespace Msi
