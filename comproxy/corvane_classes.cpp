// Corvane's classes as COM objects.
#include "comproxy/corvane_classes.h"

#include "platform/win32/guid.h"

namespace Corvane {
namespace {

template <typename I, typename Self>
HRESULT Answer(Self* self, REFIID iid, REFIID own, void** object) {
  if (iid == own || iid == IID_IDispatch) {
    *object = static_cast<I*>(self);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT NewText(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

// CConsoleInfo.

HRESULT CConsoleInfo::QueryOwn(REFIID iid, void** object) {
  if (iid == IID_IMarshal && marshaler_) {
    HRESULT hr = marshaler_->QueryInterface(iid, object);
    // The caller adds the reference the answer carries.
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(*object)->Release();
    return hr;
  }
  return Answer<IConsoleInfo>(this, iid, kIidConsoleInfo, object);
}

HRESULT CConsoleInfo::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(ControllingUnknown(), marshaler_.Put());
}

void CConsoleInfo::FinalRelease() { marshaler_.Reset(); }

template <typename T, typename F>
HRESULT CConsoleInfo::Read(T* out, F field) {
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard lock(cache_lock_);
  return field(out);
}

HRESULT CConsoleInfo::IsImageBackupExist(LONG* p) {
  return Read(p, [&](LONG* o) { *o = image_.exists ? 1 : 0; return S_OK; });
}
HRESULT CConsoleInfo::GetImageBackupID(BSTR* p) {
  return Read(p, [&](BSTR* o) {
    char text[platform::kGuidTextLength + 1] = {};
    platform::WriteGuidText(image_.id, text, platform::HexCase::kUpper);
    return NewText(std::u16string(text, text + platform::kGuidTextLength), o);
  });
}
HRESULT CConsoleInfo::GetImageBackupName(BSTR* p) { return Read(p, [&](BSTR* o) { return NewText(image_.name, o); }); }
HRESULT CConsoleInfo::GetImageBackupPath(BSTR* p) { return Read(p, [&](BSTR* o) { return NewText(image_.path, o); }); }
HRESULT CConsoleInfo::GetImageBackupSize(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) { *o = image_.size; return S_OK; });
}
HRESULT CConsoleInfo::GetImageBackupVersions(ULONG* p) {
  return Read(p, [&](ULONG* o) { *o = image_.versions; return S_OK; });
}
HRESULT CConsoleInfo::GetImageBackupLastBackup(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) { *o = image_.last_backup; return S_OK; });
}
HRESULT CConsoleInfo::IsCDPBackupExist(LONG* p) {
  return Read(p, [&](LONG* o) { *o = cdp_.exists ? 1 : 0; return S_OK; });
}
HRESULT CConsoleInfo::GetCDPBackupName(BSTR* p) { return Read(p, [&](BSTR* o) { return NewText(cdp_.name, o); }); }
HRESULT CConsoleInfo::GetCDPBackupPath(BSTR* p) { return Read(p, [&](BSTR* o) { return NewText(cdp_.path, o); }); }
HRESULT CConsoleInfo::GetCDPBackupSize(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) { *o = cdp_.size; return S_OK; });
}
HRESULT CConsoleInfo::GetCDPBackupVersions(ULONG* p) {
  return Read(p, [&](ULONG* o) { *o = cdp_.versions; return S_OK; });
}
HRESULT CConsoleInfo::GetCDPBackupLastBackup(ULONGLONG* p) {
  return Read(p, [&](ULONGLONG* o) { *o = cdp_.last_backup; return S_OK; });
}
HRESULT CConsoleInfo::IsCDPBackupRunning(LONG* p) {
  return Read(p, [&](LONG* o) { *o = cdp_.flag ? 1 : 0; return S_OK; });
}
HRESULT CConsoleInfo::IsFactoryImage(LONG* p) {
  return Read(p, [&](LONG* o) { *o = image_.flag ? 1 : 0; return S_OK; });
}
// No job observer exists before the managers library is bound.
HRESULT CConsoleInfo::IsImageBackupRunning(LONG* p) { return Read(p, [](LONG* o) { *o = 0; return S_OK; }); }
HRESULT CConsoleInfo::GetImageBackupProgress(ULONG* p) { return Read(p, [](ULONG* o) { *o = 0; return S_OK; }); }
HRESULT CConsoleInfo::GetImageBackupProgressText(BSTR* p) {
  return Read(p, [](BSTR* o) { *o = nullptr; return S_OK; });
}
HRESULT CConsoleInfo::GetImageBackupProgressSeconds(ULONGLONG* p) {
  return Read(p, [](ULONGLONG* o) { *o = 0; return S_OK; });
}
HRESULT CConsoleInfo::StartCDP() { return E_NOTIMPL; }
HRESULT CConsoleInfo::StopCDP() { return E_NOTIMPL; }
HRESULT CConsoleInfo::StartImageBackup() { return E_NOTIMPL; }
HRESULT CConsoleInfo::StopImageBackup() { return E_NOTIMPL; }
HRESULT CConsoleInfo::FillTasks() { return E_NOTIMPL; }

// CFeatureManager.

HRESULT CFeatureManager::QueryOwn(REFIID iid, void** object) {
  return Answer<IFeatureManager>(this, iid, kIidFeatureManager, object);
}
HRESULT CFeatureManager::IsFeatureEnabled(BSTR) { return E_NOTIMPL; }

// CVersionsFinder.

HRESULT CVersionsFinder::QueryOwn(REFIID iid, void** object) {
  return Answer<IVersionsFinder>(this, iid, kIidVersionsFinder, object);
}

HRESULT CVersionsFinder::FinalConstruct() {
  TheModule().Lock();
  locked_module_ = true;
  return S_OK;
}

void CVersionsFinder::FinalRelease() {
  if (locked_module_) TheModule().Unlock();
  locked_module_ = false;
}

HRESULT CVersionsFinder::FindVersions(BSTR) { return E_NOTIMPL; }

// No search has found an archive yet, so there is no current archive.
HRESULT CVersionsFinder::NextArchive() { return E_FAIL; }
HRESULT CVersionsFinder::NextRevisionForCurrentArchive() { return E_FAIL; }
HRESULT CVersionsFinder::GetCurrentArchiveType(ULONG*) { return E_FAIL; }
HRESULT CVersionsFinder::GetCurrentArchivePath(BSTR*) { return E_FAIL; }
HRESULT CVersionsFinder::GetCurrentRevision(ULONGLONG*) { return E_FAIL; }
HRESULT CVersionsFinder::GetCurrentArchiveName(BSTR*) { return E_FAIL; }

// CSyncManager.

HRESULT CSyncManager::QueryOwn(REFIID iid, void** object) {
  return Answer<ISyncManager>(this, iid, kIidSyncManager, object);
}
HRESULT CSyncManager::QuerySyncInfo(BSTR, ISyncInfo** info) {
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
HRESULT CSyncManager::GetBrowseBoxLink(BSTR, BSTR* link) { return link == nullptr ? E_POINTER : E_NOTIMPL; }
HRESULT CSyncManager::GetSyncNamesToJoin(SAFEARRAY** names, SAFEARRAY** ids) {
  return names == nullptr || ids == nullptr ? E_POINTER : E_NOTIMPL;
}
HRESULT CSyncManager::JoinFeed(BSTR feedId, BSTR) { return feedId == nullptr ? E_INVALIDARG : E_NOTIMPL; }

}  // namespace Corvane
