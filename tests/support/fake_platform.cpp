/*
 * Answers the os:: calls from memory, so that code written for Windows can run in a Linux test.
 * Each call adds a line to one shared log and takes its answer from fields that a test sets
 * through Current(). Messages, window lookups and live heap blocks are kept there too, for the
 * test to check afterwards. Reset() must come between tests, since all of them share this state.
 */
#include "tests/support/fake_platform.h"

#include <link.h>
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>

// Set by the linker: where this ELF image starts.
extern "C" const char __executable_start[];

namespace fake {

namespace {
Platform platform;
}

Platform& Current() { return platform; }

// Frees what the tested code leaked and invalidates every command line pointer handed out before.
// The poison is lifted while the vectors still own their bytes, before the assignment destroys
// them.
void Reset() {
    for (void* block : platform.liveBlocks) std::free(block);
    for (std::vector<char>& line : platform.servedCommandLines) {
        ASAN_UNPOISON_MEMORY_REGION(line.data(), line.size());
    }
    platform = Platform{};
}

// Id 0 gives the null handle; any other small id gives a distinct one, as 3 gives 0x30. The handle
// is only compared, never followed.
os::WindowHandle Window(std::uintptr_t id) { return reinterpret_cast<os::WindowHandle>(id * 0x10); }

namespace {

struct Range {
    std::uintptr_t start = 0, end = 0;
};

// The main program's executable segment, as the loader mapped it.
Range ExecutableSegment() {
    Range code;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                // With no executable segment the range stays 0 to 0; with several, the last one
                // wins.
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                auto& range = *static_cast<Range*>(found);
                range.start = info->dlpi_addr + segment.p_vaddr;
                range.end = range.start + segment.p_memsz;
            }
            return 1;  // the first object is the program itself
        },
        &code);
    return code;
}

// Offsets do not depend on where the loader put the program, and ImageBase() returns the same
// base.
std::uintptr_t FromImageBase(std::uintptr_t address) {
    return address - reinterpret_cast<std::uintptr_t>(__executable_start);
}

}  // namespace

std::uintptr_t CodeStart() { return FromImageBase(ExecutableSegment().start); }
std::uintptr_t CodeEnd() { return FromImageBase(ExecutableSegment().end); }

}  // namespace fake

namespace os {

using fake::platform;

const char* GetCommandLineA() {
    platform.calls.push_back("GetCommandLineA");
    const std::string& line = platform.commandLine;
    std::vector<char>& served =
        platform.servedCommandLines.emplace_back(line.c_str(), line.c_str() + line.size() + 1);
    // With "a b" served as 4 bytes and poisonFrom 2, reading the "b" or the NUL is reported.
    if (platform.poisonFrom < served.size()) {
        ASAN_POISON_MEMORY_REGION(served.data() + platform.poisonFrom, served.size() - platform.poisonFrom);
    }
    return served.data();
}

std::uint32_t GetModuleFileNameA(void* module, char* buffer, std::uint32_t size) {
    platform.calls.push_back("GetModuleFileNameA");
    if (module != nullptr || platform.moduleFileName.empty()) return 0;
    // As Windows does: a path that does not fit is cut to leave room for the NUL, and the
    // buffer's size is reported.
    const std::size_t length = platform.moduleFileName.size();
    // A path of 8 bytes fits a buffer of 9 and returns 8; with a buffer of 8, 7 bytes are copied
    // and 8 is returned.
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
    // An unknown or already freed block is logged and left alone, so the test sees it in the log
    // instead of dying in free.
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

// Throwing keeps the rest of the caller from running, as a real exit would, yet lets the test
// catch the exit code. Unlike a real exit, it runs destructors on the way.
void ExitProcess(std::uint32_t exitCode) {
    platform.calls.push_back("ExitProcess");
    throw fake::ProcessExit{exitCode};
}

const void* ImageBase() { return __executable_start; }

}  // namespace os
