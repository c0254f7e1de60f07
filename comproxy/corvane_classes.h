// Corvane's sync manager as a COM object: its interface, dispatch and
// aggregation. What its methods do over Mossbridge comes with that
// library's binding; until then they answer E_NOTIMPL.
#pragma once

#include "comproxy/corvane_object.h"

namespace Corvane {

// Questions and commands about synced files and folders.
class CSyncManager final : public platform::com::ServerObject<CSyncManager>,
                           public platform::com::DualDispatch<ISyncManager> {
 public:
  static constexpr bool kAggregatable = true;
  CSyncManager() : DualDispatch(TheModule(), kIidSyncManager) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);

  HRESULT QuerySyncInfo(BSTR fileName, ISyncInfo** info) override;
  HRESULT IsPaused(BSTR fileName) override;
  HRESULT Pause(BSTR fileName) override;
  HRESULT Resume(BSTR fileName) override;
  HRESULT SyncNow(BSTR fileName) override;
  HRESULT Unsync(BSTR folderName) override;
  HRESULT RemoveSync(BSTR folderName) override;
  HRESULT GetPublicLink(BSTR folderName) override;
  HRESULT GetBrowseBoxLink(BSTR folderName, BSTR* link) override;
  HRESULT GetSyncNamesToJoin(SAFEARRAY** syncNames, SAFEARRAY** syncIds) override;
  HRESULT JoinFeed(BSTR feedId, BSTR folderName) override;
};

}  // namespace Corvane
