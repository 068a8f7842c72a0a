#include "tools/player_window.h"

namespace {

constexpr char PlayerWindowClass[] = "Winamp v1.x";

std::vector<ReceivedMessage> received;
DWORD commandHandlingTime = 0;
HANDLE watchedProcess = nullptr;
// Messages of a window's own making, while it is being opened or closed, are not recorded.
bool recording = false;

// What Windows broadcasts to every top-level window when a setting, the time, a device, the
// power state, the theme, the display or the taskbar changes: it comes whatever a command
// does (a runner's first logon brings several), so it is no part of the record.
bool IsBroadcastByWindows(UINT message) {
    constexpr UINT ThemeChanged = 0x031A, CompositionChanged = 0x031E;
    static const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    switch (message) {
        case WM_SETTINGCHANGE:
        case WM_DEVMODECHANGE:
        case WM_FONTCHANGE:
        case WM_TIMECHANGE:
        case WM_SYSCOLORCHANGE:
        case WM_SPOOLERSTATUS:
        case WM_DISPLAYCHANGE:
        case WM_POWERBROADCAST:
        case WM_DEVICECHANGE:
        case WM_PALETTECHANGED:
        case ThemeChanged:
        case CompositionChanged:
            return true;
        default:
            return message == taskbarCreated;
    }
}

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!recording || IsBroadcastByWindows(message)) return DefWindowProcA(window, message, wParam, lParam);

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
