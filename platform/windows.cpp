// The real operating-system calls, passed straight through.

#include <windows.h>

#include "platform/platform.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace os {

const char* GetCommandLineA() { return ::GetCommandLineA(); }

std::uint32_t GetModuleFileNameA(void* module, char* buffer, std::uint32_t size) {
    return ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
}

WindowHandle FindWindowA(const char* className, const char* windowName) {
    return ::FindWindowA(className, windowName);
}

std::intptr_t SendMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    return ::SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, std::uint32_t type) {
    return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

void ExitProcess(std::uint32_t exitCode) { ::ExitProcess(exitCode); }

const void* ImageBase() { return &__ImageBase; }

}  // namespace os
