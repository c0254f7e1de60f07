// Whether a product feature is enabled, as a COM class.
#pragma once

#include "comproxy/corvane_object.h"

namespace Corvane {

// Whether a product feature is enabled. Cannot be aggregated.
class CFeatureManager final : public platform::com::ServerObject<CFeatureManager>,
                              public platform::com::DualDispatch<IFeatureManager> {
 public:
  static constexpr bool kAggregatable = false;
  CFeatureManager() : DualDispatch(TheModule(), kIidFeatureManager) {}
  PLATFORM_COM_SERVER_UNKNOWN()
  HRESULT QueryOwn(REFIID iid, void** object);
  HRESULT IsFeatureEnabled(BSTR featureId) override;
};

}  // namespace Corvane
