// A stand-in for the player: hidden top-level windows of the player's class that record every
// message they get but those that Windows broadcasts to every top-level window, so that a test
// can see exactly what playercmd delivered.
#pragma once

#include <windows.h>

#include <vector>

struct ReceivedMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool sentByAnotherThread;    // sent, not posted, and not by the window's own thread
    bool watchedProcessRunning;  // once handled: the process named by WatchProcess still runs
};

HWND OpenPlayerWindow();
void ClosePlayerWindow(HWND window);

// Every message the player windows got since the last call, oldest first.
std::vector<ReceivedMessage> TakeReceivedMessages();

// How long a player window takes to handle WM_COMMAND, and the process whose state it notes
// once it has.
void SetCommandHandlingTime(DWORD milliseconds);
void WatchProcess(HANDLE process);
