// The backup archives that hold versions of a local path, as a COM class
// over the managers library.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "comproxy/corvane_object.h"
#include "comproxy/tallowmere_imports.h"

namespace Corvane {

// A search fills a list of archives, which the caller walks with two
// cursors that only move forward: the current archive, and within it the
// current revision. With no current archive (before a search, after the
// list's end) every cursor method and getter answers E_FAIL; a getter's
// null out pointer is E_INVALIDARG after that check. One lock guards the
// list and the cursors in every method, so a walk never sees a list that
// another thread's search is replacing.
class CVersionsFinder final : public platform::com::ServerObject<CVersionsFinder>,
                              public platform::com::DualDispatch<IVersionsFinder> {
 public:
  static constexpr bool kAggregatable = true;
  CVersionsFinder() : DualDispatch(TheModule(), kIidVersionsFinder) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  // One more module lock for the object's life; the managers initialised,
  // or the creation fails with E_FAIL.
  HRESULT FinalConstruct();
  void FinalRelease();

  // S_OK when at least one archive holds versions of the path, S_FALSE for
  // none, E_FAIL on an error. The whole BSTR is the path (null: empty).
  HRESULT FindVersions(BSTR localPath) override;
  // S_OK on the next archive (its first revision current), S_FALSE past the last.
  HRESULT NextArchive() override;
  // S_OK on the next revision, S_FALSE past the archive's last.
  HRESULT NextRevisionForCurrentArchive() override;
  HRESULT GetCurrentArchiveType(ULONG* pBackupType) override;
  HRESULT GetCurrentArchivePath(BSTR* pArchivePath) override;
  HRESULT GetCurrentRevision(ULONGLONG* pRevision) override;
  HRESULT GetCurrentArchiveName(BSTR* pArchivename) override;

 private:
  // The current archive, or none (lock held).
  const Managers::VersionsInfo* Current() const;
  // The current archive's getter: E_FAIL without one, E_INVALIDARG for no out pointer.
  template <typename T, typename F>
  HRESULT ReadCurrent(T* out, F field);

  bool locked_module_ = false;
  bool initialized_ = false;
  std::mutex lock_;
  std::vector<Managers::VersionsInfo> found_;
  std::size_t archive_ = 0;   // found_.size(): no current archive
  std::size_t revision_ = 0;  // in the current archive's revisions
};

}  // namespace Corvane
