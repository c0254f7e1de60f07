// Copies named files out of the program's resource package on a thread of
// its own, into the installer's private temporary folder, and removes the
// copies again when the program ends.
//
//   FileCopier& copier = NorvaleInstaller::FileCopier::Instance();
//   copier.Start({u"license.rtf", u"qcep.rtf"});
//   copier.Wait();
//   if (!copier.GetLastError()) Load(copier.GetCopyPath(u"license.rtf"));
//
// Nothing is raised to the caller: an error ends the run and stays in the
// copier as its last error. The copies never go to the current folder, and at
// exit only the files this copier wrote are deleted, so a file of the same
// name that was there before is left alone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/event.h"
#include "foundation/thread.h"

namespace NorvaleInstaller {

class FileCopier {
 public:
  // Each block read and written at a time.
  static constexpr std::uint32_t kBlockSize = 102400;

  // The process-wide copier, made on first use; it cancels, waits for its
  // copy and removes its copies when the process ends.
  static FileCopier& Instance();

  // Copies the resources of these names, in order, on a new thread.
  void Start(const std::vector<std::u16string>& names);
  // Waits without time limit for the run to end.
  void Wait();
  // The error that ended the last run; empty when it succeeded. Read it after
  // Wait.
  Common::Error GetLastError() const;
  // Where the copy of a resource of that name is (or would be) written;
  // empty when the temporary folder cannot be made.
  static std::u16string GetCopyPath(const std::u16string& name);

  // Runs the exit clean-up now and forgets the copier: the next Instance
  // makes a new one.
  static void ResetForTesting();

  ~FileCopier();
  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;

 private:
  FileCopier();

  static std::uint32_t RunThread(void* copier);
  void Run(const std::vector<std::u16string>& names);
  Common::Error CopyOne(const std::u16string& name);

  std::vector<std::u16string> names_;
  std::unique_ptr<Common::ThreadAccessor> worker_;
  // Set by the destructor while the worker may be reading it.
  std::atomic<bool> cancel_{false};
  Common::Event finished_{false, false};
  mutable std::mutex mutex_;
  Common::Error last_error_;
  // Full paths of the files this copier created.
  std::set<std::u16string> written_;
};

}  // namespace NorvaleInstaller
