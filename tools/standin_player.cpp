// standin_player LOG STOP [SECONDS]: a player window for trying playercmd by hand. It writes
// "ready" to LOG once its window is open, then a line for every message it gets, and quits
// once the file STOP exists, after SECONDS (default 60), or when closed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tools/player_window.h"

namespace {

constexpr DWORD PollInterval = 20;

void Print(std::FILE* log, const ReceivedMessage& got) {
    if (got.message == WM_COMMAND) {
        std::fprintf(log, "received WM_COMMAND id %u (wParam 0x%08X, lParam %ld)\n",
                     static_cast<unsigned>(LOWORD(got.wParam)), static_cast<unsigned>(got.wParam),
                     static_cast<long>(got.lParam));
    } else {
        std::fprintf(log, "received message 0x%04X (wParam 0x%08X, lParam %ld)\n", got.message,
                     static_cast<unsigned>(got.wParam), static_cast<long>(got.lParam));
    }
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: standin_player LOG STOP [SECONDS]\n");
        return 2;
    }
    std::FILE* log = std::fopen(argv[1], "wb");
    const char* stop = argv[2];
    const DWORD lifetime = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 60) * 1000;
    HWND window = OpenPlayerWindow();
    if (log == nullptr || window == nullptr) return 1;
    std::fprintf(log, "ready\n");
    std::fflush(log);

    // A message is printed in the round that handles it, before the stop file is looked for:
    // whatever was handled before STOP was made is in the log.
    const DWORD start = GetTickCount();
    while (IsWindow(window) && GetTickCount() - start < lifetime) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, PollInterval, QS_ALLINPUT);
        for (const ReceivedMessage& got : TakeReceivedMessages()) {
            Print(log, got);
            if (got.message == WM_CLOSE) ClosePlayerWindow(window);
        }
        std::fflush(log);
        if (Exists(stop)) break;
    }
    std::fclose(log);
    return 0;
}
