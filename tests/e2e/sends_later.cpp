// sends_later COUNT: sends the player window COUNT commands 40045, the first at once and each
// next 100 ms later, from a program that the judge's command has started and left running: a
// second message that comes after the first, once the command itself has ended.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    constexpr DWORD Gap = 100;
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    HWND player = FindWindowA("Winamp v1.x", nullptr);
    if (player == nullptr || count < 1) return 1;
    for (int sent = 0; sent < count; ++sent) {
        if (sent > 0) Sleep(Gap);
        SendMessageA(player, WM_COMMAND, 40045, 0);
    }
    return 0;
}
