// sends_later COUNT [MESSAGE]: sends the player window COUNT messages, WM_COMMAND 40045 or the
// message number MESSAGE (hexadecimal) with the same wParam, the first at once and each next
// 100 ms later, from a program that the judge's command has started and left running: a second
// message that comes after the first, once the command itself has ended, or a message of
// another kind.
// sends_later broadcast: broadcasts WM_SETTINGCHANGE to every top-level window, as Windows does
// when a setting changes.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    constexpr DWORD Gap = 100, BroadcastLimit = 5000;
    if (argc == 2 && std::strcmp(argv[1], "broadcast") == 0) {
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                                   SMTO_ABORTIFHUNG, BroadcastLimit, &result) != 0
                   ? 0
                   : 1;
    }
    const int count = argc >= 2 ? std::atoi(argv[1]) : 0;
    const UINT message = argc == 3 ? std::strtoul(argv[2], nullptr, 16) : WM_COMMAND;
    HWND player = FindWindowA("Winamp v1.x", nullptr);
    if (player == nullptr || count < 1) return 1;
    for (int sent = 0; sent < count; ++sent) {
        if (sent > 0) Sleep(Gap);
        SendMessageA(player, message, 40045, 0);
    }
    return 0;
}
