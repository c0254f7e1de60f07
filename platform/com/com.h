// The COM stand-in: include this where a Windows program would include the
// COM, OLE Automation and WMI headers.
#pragma once

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_runtime.h"
#include "platform/com/hresult.h"
#include "platform/com/marshal.h"
#include "platform/com/oleauto.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/com/wbem.h"
