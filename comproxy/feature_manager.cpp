// The feature-manager class.
#include "comproxy/feature_manager.h"

#include "comproxy/tallowmere_imports.h"
#include "foundation/wide_string.h"

namespace Corvane {

HRESULT CFeatureManager::QueryOwn(REFIID iid, void** object) {
  return AnswerOwn<IFeatureManager>(this, iid, kIidFeatureManager, object);
}

// The object is made whether or not the managers are ready.
HRESULT CFeatureManager::FinalConstruct() {
  try {
    // The result is an error that tests true on failure, hence the negation. A throw skips the
    // assignment and leaves the flag false.
    initialized_ = !Managers::InitializeManagers(0x01000000);
  } catch (...) {
  }
  return S_OK;
}

void CFeatureManager::FinalRelease() {
  if (!initialized_) return;
  // Cleared before the call, so even a throwing uninitialise is not tried twice.
  initialized_ = false;
  try {
    Managers::UninitializeManagers();
  } catch (...) {
  }
}

HRESULT CFeatureManager::IsFeatureEnabled(BSTR featureId) {
  return Guarded([&] {
    // Taking the length from the BSTR keeps embedded null characters in the id.
    const std::u16string id = featureId != nullptr ? std::u16string(featureId, SysStringLen(featureId)) : u"";
    return Managers::GetFeatureManager().IsFeatureEnabled(Common::NarrowLowBytes(id)) ? S_OK : S_FALSE;
  });
}

}  // namespace Corvane
