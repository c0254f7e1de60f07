// The console-information class.
#include "comproxy/console_info.h"

#include "platform/win32/guid.h"

namespace Corvane {

HRESULT CConsoleInfo::QueryOwn(REFIID iid, void** object) {
  if (iid == IID_IMarshal && marshaler_) {
    HRESULT hr = marshaler_->QueryInterface(iid, object);
    // The caller adds the reference the answer carries.
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(*object)->Release();
    return hr;
  }
  return AnswerOwn<IConsoleInfo>(this, iid, kIidConsoleInfo, object);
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

}  // namespace Corvane
