// The backup archives that hold versions of a local path, as a COM class.
#pragma once

#include "comproxy/corvane_object.h"

namespace Corvane {

// The archives holding versions of a local path, walked with two cursors.
class CVersionsFinder final : public platform::com::ServerObject<CVersionsFinder>,
                              public platform::com::DualDispatch<IVersionsFinder> {
 public:
  static constexpr bool kAggregatable = true;
  CVersionsFinder() : DualDispatch(TheModule(), kIidVersionsFinder) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  // One more module lock for the object's life.
  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT FindVersions(BSTR localPath) override;
  HRESULT NextArchive() override;
  HRESULT NextRevisionForCurrentArchive() override;
  HRESULT GetCurrentArchiveType(ULONG* pBackupType) override;
  HRESULT GetCurrentArchivePath(BSTR* pArchivePath) override;
  HRESULT GetCurrentRevision(ULONGLONG* pRevision) override;
  HRESULT GetCurrentArchiveName(BSTR* pArchivename) override;

 private:
  bool locked_module_ = false;
};

}  // namespace Corvane
