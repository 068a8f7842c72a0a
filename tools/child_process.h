// Starting a program with an exact raw command line and serving this thread's windows until
// it exits: a program that sends to them waits for this thread to handle its messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct ChildRun {
    bool started = false;
    bool exited = false;  // within the time limit; otherwise it was ended
    DWORD exitCode = 0;
    DWORD startError = 0;
    double milliseconds = 0;  // from just before the start until the exit was seen
};

// An empty program is found from the command line's first token, as Windows searches for it.
// whileRunning is called every few milliseconds while the program runs, with its process id.
ChildRun RunServingWindows(
    const std::string& program, const std::string& commandLine,
    DWORD timeLimit, const std::function<void(DWORD processId)>& whileRunning = [](DWORD) {});

// The first top-level dialog window (class "#32770") of the process processId, or null. Other
// programs' dialogs on the same desktop are never taken for it.
HWND FindDialogOf(DWORD processId);
