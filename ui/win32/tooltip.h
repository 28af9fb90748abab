// Tooltips over controls: one tool covering the control, which the tooltip watches itself
// (TTF_SUBCLASS), so it shows whatever loop runs the messages, a dialog's modal one included; its
// text in the dialog face, which shows Vietnamese.
#pragma once

#include "ui/win32/win32.h"

#include <string>

namespace win32ui {

// A tooltip for `tool` with `text`; null when the system cannot make one.
HWND CreateToolTip(HWND tool, const std::wstring& text);
// Replaces the text of the tooltip's tool over `tool`.
void SetToolTipText(HWND tip, HWND tool, const std::wstring& text);
// The text it shows now (tests, assistive programs).
std::wstring ToolTipText(HWND tip, HWND tool);

}  // namespace win32ui
