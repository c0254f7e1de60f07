// Merge modules merged through the system's merge-module automation object
// ("Msm.Merge2.1", served by mergemod.dll): six plain operations over its
// late-bound calls, and its error collection read back as records.
//
//   Msi::MergeManager merge;   // COM is initialised on this thread while it lives
//   if (!merge.OpenDatabase(package_path) || !merge.OpenModule(module_path, 1033) ||
//       !merge.Merge(u"Main", u"INSTALLDIR")) {
//     for (Msi::MergeError& e : merge.Errors()) report(e.Text());
//   }
//   merge.CloseModule();
//   merge.CloseDatabase();   // commits
//
// Nothing here raises: a failure prints one line that begins "MSI Merge
// Module error" to standard output and the operation answers false. When
// the object's ProgID is not registered, mergemod.dll of the system folder
// registers it; no copy of the library is taken from elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Msi {

struct MergeError {
  std::u16string database_table;
  std::vector<std::u16string> database_keys;
  std::u16string module_table;
  std::vector<std::u16string> module_keys;
  std::uint16_t language = 0;
  std::uint32_t type = 0;
  std::u16string path;

  // The error's lines, each opened by a blank: " Type = <name>" (types 1 and
  // up), " DatabaseTable = ", " ModuleTable = " (when not empty),
  // " Language = <decimal>", " Path = " (when not empty). Made once.
  const std::u16string& Text();

 private:
  std::optional<std::u16string> text_;
};

// The automation calls; MergeManager owns one.
class MergeManagerImpl {
 public:
  // Finds (or registers) and makes the merge object; a failure is printed
  // and leaves every operation failing.
  MergeManagerImpl();
  virtual ~MergeManagerImpl();
  MergeManagerImpl(const MergeManagerImpl&) = delete;
  MergeManagerImpl& operator=(const MergeManagerImpl&) = delete;

  virtual bool OpenDatabase(const std::u16string& path);
  virtual bool OpenModule(const std::u16string& path, std::uint16_t language);
  virtual bool Merge(const std::u16string& feature, const std::u16string& redirect_directory);
  // Closes the package, committing it.
  virtual bool CloseDatabase();
  virtual bool CloseModule();
  virtual std::vector<MergeError> Errors();

  bool IsInitialized() const { return initialized_; }

 private:
  // The merge object, the errors collection, the error item and the string
  // collection of the calls, each a counted reference.
  struct Objects;
  // Reads the merge object's errors into records; a step that fails prints
  // its message and ends the reading.
  void CollectErrors();

  std::vector<MergeError> errors_;
  bool initialized_ = false;
  std::unique_ptr<Objects> objects_;
};

class MergeManager {
 public:
  // Initialises COM on the calling thread, then makes the implementation.
  MergeManager();
  // Deletes the implementation, then uninitialises COM.
  virtual ~MergeManager();
  MergeManager(const MergeManager&) = delete;
  MergeManager& operator=(const MergeManager&) = delete;

  bool OpenDatabase(const std::u16string& path) { return impl_->OpenDatabase(path); }
  bool OpenModule(const std::u16string& path, std::uint16_t language) { return impl_->OpenModule(path, language); }
  bool Merge(const std::u16string& feature, const std::u16string& redirect_directory) {
    return impl_->Merge(feature, redirect_directory);
  }
  bool CloseDatabase() { return impl_->CloseDatabase(); }
  bool CloseModule() { return impl_->CloseModule(); }
  std::vector<MergeError> Errors() { return impl_->Errors(); }
  // The collected error at the index; an empty record (after the message
  // naming the index and the count) outside the list.
  MergeError Error(int index);

 private:
  std::unique_ptr<MergeManagerImpl> impl_;
};

// Writes a line of the merge's own to standard output.
void PrintMergeMessage(const std::u16string& text);

}  // namespace Msi
