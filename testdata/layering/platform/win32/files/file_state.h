#pragma once
#include "platform/win32/kernel/handles.h"
