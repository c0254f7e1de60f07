// The feature-manager class.
#include "comproxy/feature_manager.h"

namespace Corvane {

HRESULT CFeatureManager::QueryOwn(REFIID iid, void** object) {
  return AnswerOwn<IFeatureManager>(this, iid, kIidFeatureManager, object);
}
HRESULT CFeatureManager::IsFeatureEnabled(BSTR) { return E_NOTIMPL; }

}  // namespace Corvane
