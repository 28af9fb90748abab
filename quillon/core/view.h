// What the downloader's logic needs from whatever presents it: the window or the text view of a
// terminal. Every call returns only once the view has applied it, as a sent window message does,
// and may come from the download worker's thread; the view formats nothing of its own (the texts
// come ready, see quillon/core/texts.h).
#pragma once

#include <optional>
#include <string>

#include "quillon/core/texts.h"

// The controls of the downloader's window.
enum QuillonControl : int {
    kIdExit = 1000,   // button: "Thoát ra" (exit), "Dừng lại" (stop) while a run is under way
    kIdRetry = 1001,  // button: "Thử lại" (retry)
    kIdProgress = 1002,    // progress bar, 0 to 100
    kIdStatus = 1003,      // status line
    kIdTotal = 1004,       // total size
    kIdSpeed = 1005,       // current speed
    kIdRemaining = 1006,   // time left
    kIdPercent = 1007,     // percentage text
    kIdRate = 1011,        // the rate limit the user typed (KB/s), at most 4 digits
    kIdDownloaded = 1012,  // bytes downloaded
};

// The buttons as the logic wants them shown.
struct QuillonButtons {
    std::string exitText = quillon_texts::kExit;  // button 1000
    bool retryEnabled = true;                     // button 1001
};

// One display update of a download, at most about once a second and once when an attempt ends.
struct QuillonFigures {
    std::string downloaded;  // 1012: the byte-size text of what the package holds
    int percent = 0;         // the bar 1002 and its label 1007
    // 1005 ("<size>/s") and 1006 ("hh:mm:ss"); unset: the control keeps its text.
    std::optional<std::string> speed;
    std::optional<std::string> remaining;
};

class IQuillonView {
public:
    virtual ~IQuillonView() = default;

    // The status line 1003.
    virtual void ShowStatus(const std::string& text) = 0;
    // The total size 1004, once the server announced it.
    virtual void ShowTotal(const std::string& text) = 0;
    virtual void ShowFigures(const QuillonFigures& figures) = 0;
    // The bar and its label alone, while the package is checked.
    virtual void ShowPercent(int percent) = 0;
    virtual void ShowButtons(const QuillonButtons& buttons) = 0;
    // The rate edit's text, once at the start: the limit the state file holds.
    virtual void ShowRateLimit(const std::string& text) = 0;
    // Whether the window is to be seen: false at the start in hide mode (the tray icon shows
    // instead), true when a failed run brings it back from the tray.
    virtual void ShowWindow(bool shown) = 0;

    // From the worker, exactly once per run, as its last action: the owner then calls
    // OnWorkerDone(result) on its own thread.
    virtual void PostWorkerDone(int result) = 0;
    // The program is done (package complete, missing on the server, or the user's exit).
    virtual void Quit() = 0;
};
