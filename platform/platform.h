// The operating-system calls playercmd makes, as plain functions.
//
// The shipped program links the real ones (windows.cpp, windows_heap.cpp); the native unit
// tests link a fake that records every call and can refuse memory. The seam is resolved by the
// linker, so it costs the shipped program nothing. A function named after a Windows call keeps
// that call's meaning; the types are portable stand-ins. The exceptions are the program's own:
// HeapAlloc and HeapFree always act on the process heap and take no heap handle, and
// ImageBase stands for no Windows call at all.
#pragma once

#include <cstdint>

namespace os {

using WindowHandle = void*;

// The raw process command line, NUL-terminated, exactly as the starting process wrote it.
const char* GetCommandLineA();

// Writes the path of the given module (null: the program's own executable file) into buffer
// and returns the count of bytes written without the terminating NUL, or 0 on failure. A path
// that does not fit is cut to size bytes and size is returned: the whole buffer, whose last
// byte is the NUL on newer Windows and the path's own on XP.
std::uint32_t GetModuleFileNameA(void* module, char* buffer, std::uint32_t size);

// A block from the process heap, or null when none of that size can be had.
void* HeapAlloc(std::uint32_t size);
void HeapFree(void* block);

// The first top-level window of the class (and, when windowName is not null, of that title),
// or null.
WindowHandle FindWindowA(const char* className, const char* windowName);

// Delivers the message and returns once the window has handled it.
std::intptr_t SendMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam);

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, std::uint32_t type);

[[noreturn]] void ExitProcess(std::uint32_t exitCode);

// Where the program's image starts in memory: code addresses are reported relative to it.
const void* ImageBase();

}  // namespace os
