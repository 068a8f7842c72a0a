// The argument text comes from the process heap, where a refusal shows as null.

#include <windows.h>

#include "platform/platform.h"

namespace os {

void* HeapAlloc(std::uint32_t size) { return ::HeapAlloc(::GetProcessHeap(), 0, size); }

void HeapFree(void* block) { ::HeapFree(::GetProcessHeap(), 0, block); }

}  // namespace os
