// A heap that never has memory, for the build that proves the out-of-memory report.

#include "platform/platform.h"

namespace os {

void* HeapAlloc(std::uint32_t) { return nullptr; }

void HeapFree(void*) {}

}  // namespace os
