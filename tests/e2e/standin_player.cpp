// standin_player [SECONDS]: a player window for trying playercmd by hand. It prints "ready"
// once its window is open, then a line for every message it gets, and quits after SECONDS
// (default 60) or when closed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tests/e2e/player_window.h"

namespace {

void Print(const ReceivedMessage& got) {
    if (got.message == WM_COMMAND) {
        std::printf("received WM_COMMAND id %u (wParam 0x%08X, lParam %ld)\n",
                    static_cast<unsigned>(LOWORD(got.wParam)), static_cast<unsigned>(got.wParam),
                    static_cast<long>(got.lParam));
    } else {
        std::printf("received message 0x%04X (wParam 0x%08X, lParam %ld)\n", got.message,
                    static_cast<unsigned>(got.wParam), static_cast<long>(got.lParam));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const DWORD lifetime = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60) * 1000;
    HWND window = OpenPlayerWindow();
    if (window == nullptr) return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    const DWORD start = GetTickCount();
    while (IsWindow(window) && GetTickCount() - start < lifetime) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        for (const ReceivedMessage& got : TakeReceivedMessages()) {
            Print(got);
            if (got.message == WM_CLOSE) ClosePlayerWindow(window);
        }
        std::fflush(stdout);
    }
    return 0;
}
