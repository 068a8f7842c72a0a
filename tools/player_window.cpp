#include "tools/player_window.h"

namespace {

constexpr char PlayerWindowClass[] = "Winamp v1.x";

std::vector<ReceivedMessage> received;
DWORD commandHandlingTime = 0;
HANDLE watchedProcess = nullptr;
// Messages of a window's own making, while it is being opened or closed, are not recorded.
bool recording = false;

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!recording) return DefWindowProcA(window, message, wParam, lParam);

    ReceivedMessage got{window, message, wParam, lParam,
                        (InSendMessageEx(nullptr) & ISMEX_SEND) != 0, false};
    if (message == WM_COMMAND && commandHandlingTime != 0) Sleep(commandHandlingTime);
    got.watchedProcessRunning =
        watchedProcess != nullptr && WaitForSingleObject(watchedProcess, 0) == WAIT_TIMEOUT;
    received.push_back(got);
    return message == WM_COMMAND ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

void RegisterPlayerClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PlayerWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = PlayerWindowClass;
    registered = RegisterClassA(&windowClass) != 0;
}

}  // namespace

HWND OpenPlayerWindow() {
    RegisterPlayerClass();
    // Hidden, so that nothing paints or activates it behind the test's back.
    recording = false;
    HWND window = CreateWindowExA(0, PlayerWindowClass, "Stand-in player", WS_OVERLAPPEDWINDOW, 0, 0,
                                  200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    recording = true;
    return window;
}

void ClosePlayerWindow(HWND window) {
    recording = false;
    DestroyWindow(window);
    recording = true;
}

std::vector<ReceivedMessage> TakeReceivedMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    std::vector<ReceivedMessage> taken;
    taken.swap(received);
    return taken;
}

void SetCommandHandlingTime(DWORD milliseconds) { commandHandlingTime = milliseconds; }

void WatchProcess(HANDLE process) { watchedProcess = process; }
