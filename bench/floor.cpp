// The least a program can do for the same job: find the player, send it command 12345, exit.
// It is built like playercmd.exe, so that the two differ only in what playercmd adds.

#include <windows.h>

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void FloorEntry() {
    HWND player = FindWindowA("Winamp v1.x", nullptr);
    if (player != nullptr) SendMessageA(player, WM_COMMAND, 12345, 0);
    ExitProcess(0);
}
