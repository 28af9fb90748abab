// The downloader as a windowed program on Windows: the window, the tray icon and the message loop.
#pragma once

#include <functional>
#include <string>

// Runs the downloader in its window until it ends and returns the exit status the console
// program would (0: the package is complete or gone from the server, 1: anything else), or
// kQuillonNoWindow when no window could be made (nothing was started then). The
// caller's `setStopHandler` is given what a stop request from outside must call, from any thread,
// and an empty function before this returns.
int RunQuillonWindow(int& argc, char** argv, const std::string& commandLine,
                     const std::function<void(std::function<void()>)>& setStopHandler);
