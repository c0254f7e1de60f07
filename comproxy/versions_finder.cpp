// The versions-finder class.
#include "comproxy/versions_finder.h"

#include <string>

#include "delayload/delay_load_controller.h"

namespace Corvane {

HRESULT CVersionsFinder::QueryOwn(REFIID iid, void** object) {
  return AnswerOwn<IVersionsFinder>(this, iid, kIidVersionsFinder, object);
}

HRESULT CVersionsFinder::FinalConstruct() {
  TheModule().Lock();
  // Noted at once, so that FinalRelease gives this lock back exactly once, also when the steps
  // below fail.
  locked_module_ = true;
  return Guarded([&] {
    // Registered before the first call, whatever they answer.
    Windows::DelayLoadController* controller = Windows::GetDelayLoadController();
    controller->FindModule(u"Tallowmere.dll");
    controller->FindModule(u"Larkspan.dll");
    // A result that tests true is an error. The flag is set only after success, so a failed
    // creation does not uninitialise what it never got.
    if (Managers::InitializeManagers(0xFFEFFFFF)) return E_FAIL;
    initialized_ = true;
    return S_OK;
  });
}

// Also after a failed creation; the managers are given back only when they
// were taken.
void CVersionsFinder::FinalRelease() {
  {
    // The inner block lets go of the lock before the call into the managers.
    std::lock_guard lock(lock_);
    found_.clear();
    archive_ = 0;
  }
  if (initialized_) {
    initialized_ = false;
    // An exception must not escape the release, or the module lock below would never be given
    // back.
    try {
      Managers::UninitializeManagers();
    } catch (...) {
    }
  }
  if (locked_module_) TheModule().Unlock();
  locked_module_ = false;
}

HRESULT CVersionsFinder::FindVersions(BSTR localPath) {
  return Guarded([&] {
    std::lock_guard lock(lock_);
    // Emptied before the search, so the earlier list is gone whatever the search answers.
    found_.clear();
    Common::Error error;
    bool thrown = false;
    // Caught here and not left to the outer guard, so that the cursors are reset below in this
    // case too.
    try {
      const std::u16string path = localPath != nullptr ? std::u16string(localPath, SysStringLen(localPath)) : u"";
      error = Managers::GetVersionsByLocalPath(path, 5, found_);
    } catch (...) {
      thrown = true;
    }
    // On the new list's start also after an error, so that the cursors never
    // refer to an earlier list.
    archive_ = 0;
    revision_ = 0;
    if (thrown || error) return E_FAIL;
    return found_.empty() ? S_FALSE : S_OK;
  });
}

const Managers::VersionsInfo* CVersionsFinder::Current() const {
  // The pointer is good only while the lock is held, since a search empties the list.
  return archive_ < found_.size() ? &found_[archive_] : nullptr;
}

HRESULT CVersionsFinder::NextArchive() {
  std::lock_guard lock(lock_);
  // Refusing at the end keeps `archive_` from passing the list's size. With two archives the calls
  // answer S_OK, S_FALSE and then E_FAIL.
  if (Current() == nullptr) return E_FAIL;
  ++archive_;
  revision_ = 0;
  return Current() != nullptr ? S_OK : S_FALSE;
}

HRESULT CVersionsFinder::NextRevisionForCurrentArchive() {
  std::lock_guard lock(lock_);
  const Managers::VersionsInfo* archive = Current();
  // An archive without revisions fails here at once, while running out of revisions leaves the
  // archive current.
  if (archive == nullptr || revision_ >= archive->revisions.size()) return E_FAIL;
  ++revision_;
  return revision_ < archive->revisions.size() ? S_OK : S_FALSE;
}

template <typename T, typename F>
HRESULT CVersionsFinder::ReadCurrent(T* out, F field) {
  return Guarded([&] {
    std::lock_guard lock(lock_);
    const Managers::VersionsInfo* archive = Current();
    if (archive == nullptr) return E_FAIL;
    if (out == nullptr) return E_INVALIDARG;
    return field(*archive, out);
  });
}

HRESULT CVersionsFinder::GetCurrentArchiveType(ULONG* p) {
  return ReadCurrent(p, [](const Managers::VersionsInfo& a, ULONG* o) {
    *o = a.type;
    return S_OK;
  });
}

HRESULT CVersionsFinder::GetCurrentArchivePath(BSTR* p) {
  // Cleared before any check, so that a failing call leaves null and not the caller's old pointer.
  if (p != nullptr) *p = nullptr;
  return ReadCurrent(p, [](const Managers::VersionsInfo& a, BSTR* o) { return NewText(a.path, o); });
}

HRESULT CVersionsFinder::GetCurrentArchiveName(BSTR* p) {
  if (p != nullptr) *p = nullptr;
  return ReadCurrent(p, [](const Managers::VersionsInfo& a, BSTR* o) { return NewText(a.name, o); });
}

HRESULT CVersionsFinder::GetCurrentRevision(ULONGLONG* p) {
  std::lock_guard lock(lock_);
  const Managers::VersionsInfo* archive = Current();
  // Needs a current revision as well as an archive, hence its own checks in place of ReadCurrent.
  if (archive == nullptr || revision_ >= archive->revisions.size()) return E_FAIL;
  if (p == nullptr) return E_INVALIDARG;
  *p = archive->revisions[revision_].revision;
  return S_OK;
}

}  // namespace Corvane
