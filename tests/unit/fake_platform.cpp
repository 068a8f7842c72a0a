#include "tests/unit/fake_platform.h"

#include <cstdlib>
#include <cstring>

// Set by the linker: where this ELF image and its code start and where the code ends.
extern "C" const char __executable_start[];
extern "C" const char etext[];

namespace fake {

namespace {
Platform platform;
}

Platform& Current() { return platform; }

void Reset() {
    for (void* block : platform.liveBlocks) std::free(block);
    platform = Platform{};
}

os::WindowHandle Window(std::uintptr_t id) { return reinterpret_cast<os::WindowHandle>(id * 0x10); }

std::uintptr_t CodeStart() { return 0; }
std::uintptr_t CodeEnd() { return static_cast<std::uintptr_t>(etext - __executable_start); }

}  // namespace fake

namespace os {

using fake::platform;

const char* GetCommandLineA() {
    platform.calls.push_back("GetCommandLineA");
    return platform.commandLine.c_str();
}

std::uint32_t GetModuleFileNameA(void* module, char* buffer, std::uint32_t size) {
    platform.calls.push_back("GetModuleFileNameA");
    if (module != nullptr || platform.moduleFileName.empty()) return 0;
    // As Windows does: a path that does not fit is cut to leave room for the NUL, and the
    // buffer's size is reported.
    const std::size_t length = platform.moduleFileName.size();
    const std::size_t copied = length < size ? length : size - 1;
    std::memcpy(buffer, platform.moduleFileName.data(), copied);
    buffer[copied] = '\0';
    return static_cast<std::uint32_t>(length < size ? length : size);
}

void* HeapAlloc(std::uint32_t size) {
    platform.calls.push_back("HeapAlloc");
    if (platform.refuseMemory) return nullptr;
    // Exactly the size asked for, so that the sanitizer catches a write past it.
    void* block = std::malloc(size == 0 ? 1 : size);
    platform.liveBlocks.insert(block);
    return block;
}

void HeapFree(void* block) {
    if (platform.liveBlocks.erase(block) == 0) {
        platform.calls.push_back("HeapFree of a block never handed out");
        return;
    }
    platform.calls.push_back("HeapFree");
    std::free(block);
}

WindowHandle FindWindowA(const char* className, const char* windowName) {
    platform.calls.push_back("FindWindowA");
    platform.lookups.push_back({className, windowName != nullptr});
    return platform.window;
}

std::intptr_t SendMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    platform.calls.push_back("SendMessageA");
    platform.sent.push_back({window, message, wParam, lParam});
    return 0;
}

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, std::uint32_t type) {
    platform.calls.push_back("MessageBoxA");
    platform.messageBoxes.push_back({owner, text, caption, type});
    return 1;  // IDOK
}

void ExitProcess(std::uint32_t exitCode) {
    platform.calls.push_back("ExitProcess");
    throw fake::ProcessExit{exitCode};
}

const void* ImageBase() { return __executable_start; }

}  // namespace os
