// Corvane's sync manager as a COM object.
#include "comproxy/corvane_classes.h"

namespace Corvane {

// CSyncManager.

HRESULT CSyncManager::QueryOwn(REFIID iid, void** object) {
  return AnswerOwn<ISyncManager>(this, iid, kIidSyncManager, object);
}
HRESULT CSyncManager::QuerySyncInfo(BSTR, ISyncInfo** info) {
  // The pointer is checked before it is written, and cleared before the failure so that a caller
  // never finds an old value in it.
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  return E_NOTIMPL;
}
HRESULT CSyncManager::IsPaused(BSTR) { return E_NOTIMPL; }
HRESULT CSyncManager::Pause(BSTR) { return E_NOTIMPL; }
HRESULT CSyncManager::Resume(BSTR) { return E_NOTIMPL; }
HRESULT CSyncManager::SyncNow(BSTR) { return E_NOTIMPL; }
HRESULT CSyncManager::Unsync(BSTR) { return E_NOTIMPL; }
HRESULT CSyncManager::RemoveSync(BSTR) { return E_NOTIMPL; }
HRESULT CSyncManager::GetPublicLink(BSTR) { return E_NOTIMPL; }
// A null pointer is reported ahead of E_NOTIMPL; a valid one is left unwritten.
HRESULT CSyncManager::GetBrowseBoxLink(BSTR, BSTR* link) { return link == nullptr ? E_POINTER : E_NOTIMPL; }
// One null pointer of the two is enough to refuse the call.
HRESULT CSyncManager::GetSyncNamesToJoin(SAFEARRAY** names, SAFEARRAY** ids) {
  return names == nullptr || ids == nullptr ? E_POINTER : E_NOTIMPL;
}
// Only the feed id is required; a null folder name still gets E_NOTIMPL.
HRESULT CSyncManager::JoinFeed(BSTR feedId, BSTR) { return feedId == nullptr ? E_INVALIDARG : E_NOTIMPL; }

}  // namespace Corvane
