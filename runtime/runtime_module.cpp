// Runtime shutdown.
#include "runtime/runtime_module.h"

#include "foundation/trace.h"
#include "runtime/meta_class.h"
#include "runtime/ref_object.h"
#include "runtime/singleton.h"

namespace Processor {

void ShutdownRuntime() {
  if (CollectorContext() != 0) {
    Common::SetTraceLevel(6);  // nothing is traced from here on
    SingletonBase::ShutdownAll();
    DetachCollector();
  }
  DeleteMetaClasses();
}

}  // namespace Processor
