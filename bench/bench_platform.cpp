// The operating system as the argument benchmarks need it: a fixed command line and the
// C heap, with nothing recorded, so that only the code under test is timed.

#include <cstdlib>

#include "bench/bench_platform.h"
#include "platform/platform.h"

namespace {
const char* commandLine = "";
}

void SetBenchCommandLine(const char* line) { commandLine = line; }

namespace os {

const char* GetCommandLineA() { return commandLine; }
std::uint32_t GetModuleFileNameA(void*, char*, std::uint32_t) { return 0; }
void* HeapAlloc(std::uint32_t size) { return std::malloc(size); }
void HeapFree(void* block) { std::free(block); }
WindowHandle FindWindowA(const char*, const char*) { return nullptr; }
std::intptr_t SendMessageA(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }
int MessageBoxA(WindowHandle, const char*, const char*, std::uint32_t) { return 1; }
void ExitProcess(std::uint32_t exitCode) { std::exit(static_cast<int>(exitCode)); }
const void* ImageBase() { return nullptr; }

}  // namespace os
