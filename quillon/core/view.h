// What the downloader's logic needs from whatever presents it: the window (later) or the text
// view of the console program. The logic drives the controls by number; every call returns only
// once the view has applied it, as a sent window message does, and may come from the download
// worker's thread.
#pragma once

#include <string>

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

class IQuillonView {
public:
    virtual ~IQuillonView() = default;

    virtual void SetItemText(int id, const std::string& text) = 0;
    // The text of the rate edit; the only control the logic reads.
    virtual std::string GetItemText(int id) = 0;
    virtual void EnableItem(int id, bool enabled) = 0;
    virtual void SetProgress(int percent) = 0;
    // One display update of a download (size, percentage, speed, time left) is complete; it
    // comes at most about once a second, and once when an attempt ends.
    virtual void OnFiguresShown() {}

    // From the worker, exactly once per run, as its last action: the owner then calls
    // OnWorkerDone(result) on its own thread.
    virtual void PostWorkerDone(int result) = 0;
    // A failed run: a window that sits in the tray shows itself again.
    virtual void RestoreFromTray() {}
    // The program is done (package complete, missing on the server, or the user's exit).
    virtual void Quit() = 0;
};
