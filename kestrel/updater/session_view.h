// What an update session shows, independent of any toolkit: the two status lines, the two
// progress bars and the home-page check box. Every call returns once the view has applied it.
// The updater's stages and the pre-download coordination show themselves through it too, so it
// lies below the session, with the session's result codes.
#pragma once

#include <string>

// Session results.
enum : int {
    UPDATE_RESULT_RESTART = 16,  // a program that replaces the launcher's files runs: quit now
    UPDATE_RESULT_FAILED = 17,   // a stage failed, or the user stopped the session
    UPDATE_RESULT_DONE = 18,     // up to date, just updated, or the game is running
};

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
