// Whether a product feature is enabled, as a COM class over the managers
// library.
#pragma once

#include "comproxy/corvane_object.h"

namespace Corvane {

// Cannot be aggregated. It initialises the library's feature manager when
// it is made (whatever the answer) and uninitialises it at its end, only
// when that initialisation succeeded: the library counts initialisations,
// and one given back that was never taken would end another user's.
class CFeatureManager final : public platform::com::ServerObject<CFeatureManager>,
                              public platform::com::DualDispatch<IFeatureManager> {
 public:
  static constexpr bool kAggregatable = false;
  CFeatureManager() : DualDispatch(TheModule(), kIidFeatureManager) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  HRESULT FinalConstruct();
  void FinalRelease();

  // S_OK when the feature is enabled, S_FALSE when not, E_FAIL when the
  // library cannot be reached. The id is passed as 8-bit text, each UTF-16
  // unit's low byte.
  HRESULT IsFeatureEnabled(BSTR featureId) override;

 private:
  bool initialized_ = false;
};

}  // namespace Corvane
