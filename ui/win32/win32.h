// The Win32 headers of the front ends, in the order they need, and the conversions between the
// system's UTF-16 and the UTF-8 used everywhere inside (the platform layer's own).
#pragma once

#include "common/platform/win32/wide.h"
// wide.h brings windows.h; the common controls and the shell come after it.
#include <commctrl.h>
#include <shellapi.h>

namespace win32ui {

using platform::win32::Narrow;
using platform::win32::Wide;

}  // namespace win32ui
