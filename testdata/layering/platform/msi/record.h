#pragma once
#include "platform/win32/file.h"
