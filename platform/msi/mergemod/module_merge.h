// The merge of a merge module (.msm) into an installation package: the work
// behind the merge-module automation object. A module is a database like a
// package; merging copies its tables into the package (creating those the
// package lacks), links its components to a feature, numbers its files after
// the package's, hangs its directories below a directory of the package,
// schedules its actions in the package's sequence tables, and puts the files
// of its cabinet (the stream "MergeModule.CABinet") into a cabinet of the
// package. A module whose File rows have no cabinet, or whose cabinet lacks
// one of them, is a FILE_CREATE error naming the stream.
//
//   platform::msi::ModuleMerge merge;
//   merge.OpenDatabase(u"C:\\out\\product.msi");
//   merge.OpenModule(u"C:\\mods\\runtime.msm", 1033);
//   if (FAILED(merge.Merge(u"Main", u"INSTALLDIR"))) report(merge.Errors());
//   merge.CloseModule();
//   merge.CloseDatabase(true);   // commits the package
//
// Each operation answers an HRESULT. A row of the module whose key the
// package holds with other values is not merged and is reported as a
// TABLE_MERGE error; the other rows still are. Errors of an operation replace
// those of the one before. Nothing reaches the package's file before
// CloseDatabase commits, whether the merge succeeded or not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace platform::msi {

struct MergeError {
  enum Type : std::int32_t {
    kLanguageUnsupported = 1,
    kLanguageFailed = 2,
    kExclusion = 3,
    kTableMerge = 4,
    kResequenceMerge = 5,
    kFileCreate = 6,
    kDirCreate = 7,
    kFeatureRequired = 8,
  };
  std::int32_t type = 0;
  // The file or folder a FILE_CREATE or DIR_CREATE error is about.
  std::u16string path;
  std::int16_t language = 0;
  std::u16string database_table;
  std::vector<std::u16string> database_keys;
  std::u16string module_table;
  std::vector<std::u16string> module_keys;
};

class ModuleMerge {
 public:
  ModuleMerge();
  ~ModuleMerge();
  ModuleMerge(const ModuleMerge&) = delete;
  ModuleMerge& operator=(const ModuleMerge&) = delete;

  // Opens the package for update. E_INVALIDARG for a path the machine has
  // no file at or that is no database; E_UNEXPECTED when one is open.
  HRESULT OpenDatabase(const std::u16string& path);
  // Opens the module read-only for the language: a module whose signature
  // names another language (0 serves every language) is refused with a
  // LANGUAGE_UNSUPPORTED error.
  HRESULT OpenModule(const std::u16string& path, std::int16_t language);
  // Merges the open module into the open package under the feature, with
  // the module's root directory taken as `redirect_directory` (none: the
  // module's directories stay below TARGETDIR). E_FAIL when the merge
  // reported errors, E_UNEXPECTED without a package or a module.
  HRESULT Merge(const std::u16string& feature, const std::u16string& redirect_directory);
  // Closes the package, committing what the merges wrote when asked to.
  HRESULT CloseDatabase(bool commit);
  HRESULT CloseModule();

  const std::vector<MergeError>& Errors() const { return errors_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<MergeError> errors_;
};

}  // namespace platform::msi
