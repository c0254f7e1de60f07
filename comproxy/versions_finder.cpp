// The versions-finder class.
#include "comproxy/versions_finder.h"

namespace Corvane {

HRESULT CVersionsFinder::QueryOwn(REFIID iid, void** object) {
  return AnswerOwn<IVersionsFinder>(this, iid, kIidVersionsFinder, object);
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

}  // namespace Corvane
