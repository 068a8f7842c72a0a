// A stand-in for the operating system: serves a command line and windows set up by the test,
// records every call, and can refuse memory. os::ExitProcess throws ProcessExit, so a test
// sees the end of a run as an exception it can catch and inspect.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct ProcessExit {
    std::uint32_t exitCode;
};

struct SentMessage {
    os::WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

struct MessageBox {
    os::WindowHandle owner;
    std::string text;
    std::string caption;
    std::uint32_t type;
};

struct FindWindowCall {
    std::string className;
    bool windowNameGiven;
};

struct Platform {
    // What the test sets up. The command line is served as a heap block of exactly its bytes
    // and the NUL, so that AddressSanitizer stops any read past the end; from poisonFrom on,
    // the served bytes may not be read at all.
    std::string commandLine;
    std::size_t poisonFrom = std::string::npos;
    std::string moduleFileName;
    bool refuseMemory = false;
    os::WindowHandle window = nullptr;  // what FindWindowA finds

    // What the code under test did, in order.
    std::vector<std::string> calls;
    std::vector<FindWindowCall> lookups;
    std::vector<SentMessage> sent;
    std::vector<MessageBox> messageBoxes;
    std::set<void*> liveBlocks;
    std::vector<std::vector<char>> servedCommandLines;
};

// The one platform the os:: functions act on; Reset gives a fresh one.
Platform& Current();
void Reset();

// A window handle that stands for a player window; the fake never dereferences it.
os::WindowHandle Window(std::uintptr_t id);

// The test program's executable segment lies in [CodeStart, CodeEnd) relative to
// os::ImageBase().
std::uintptr_t CodeStart();
std::uintptr_t CodeEnd();

}  // namespace fake
