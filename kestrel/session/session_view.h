// What an update session shows, independent of any toolkit: the two status lines, the two
// progress bars and the home-page check box. Every call returns once the view has applied it.
#pragma once

#include <string>

enum class StatusLine { First = 1006, Second = 1005 };
enum class ProgressBar { Overall = 1003, Current = 1004 };

class ISessionView {
public:
    virtual ~ISessionView() = default;
    // Replaces the whole text of a status line.
    virtual void SetLine(StatusLine line, const std::string& text) = 0;
    // The four progress-bar requests. A range's maximum is taken modulo 65536, as a bar keeps
    // its limits in 16 bits.
    virtual void SetRange(ProgressBar bar, unsigned maximum) = 0;
    virtual void SetPosition(ProgressBar bar, unsigned position) = 0;
    virtual void SetStep(ProgressBar bar, unsigned step) = 0;
    virtual void StepIt(ProgressBar bar) = 0;
    // Ticks or clears the home-page check box and repaints it at once.
    virtual void SetHomePageChecked(bool checked) = 0;
};
