// real_heap: the program's own heap calls, os::HeapAlloc and os::HeapFree, on the real
// process heap. A request that no heap can meet must give null and raise nothing, and a block
// that can be had must hold every byte asked for. Exits 0 when both hold; otherwise it says
// what failed and exits 1, or exits with the code of the exception that was raised.

#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr std::uint32_t Impossible = 0xFFFFFFF0;  // more than a 32-bit process can address
constexpr std::uint32_t ArgumentSize = 4096;

LONG WINAPI ExitWithTheExceptionCode(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "real_heap: exception 0x%08lX raised\n", exception->ExceptionRecord->ExceptionCode);
    ExitProcess(exception->ExceptionRecord->ExceptionCode);
}

}  // namespace

int main() {
    SetUnhandledExceptionFilter(ExitWithTheExceptionCode);
    if (os::HeapAlloc(Impossible) != nullptr) {
        std::fprintf(stderr, "real_heap: a block of %lu bytes was handed out\n", static_cast<unsigned long>(Impossible));
        return 1;
    }
    void* block = os::HeapAlloc(ArgumentSize);
    const SIZE_T size = block == nullptr ? 0 : HeapSize(GetProcessHeap(), 0, block);
    if (size != ArgumentSize) {
        std::fprintf(stderr, "real_heap: asked for %lu bytes, got a block of %lu\n",
                     static_cast<unsigned long>(ArgumentSize), static_cast<unsigned long>(size));
        return 1;
    }
    os::HeapFree(block);
    return 0;
}
