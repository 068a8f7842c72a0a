// Numbers as they are written after the program name, and the command identifier that each
// must send: the low 16 bits, zero-extended. The unit tests of the dispatch and the e2e tests
// of the program both go through this one table.
#pragma once

#include <cstdint>

struct CommandNumber {
    const char* arguments;
    std::uint16_t command;
};

inline constexpr CommandNumber CommandNumbers[] = {
    {"12345", 12345},
    {"0", 0},
    {"40001", 40001},
    {"-1", 0xFFFF},
    {"65535", 0xFFFF},
    {"65536", 0},
    {"65537", 1},
    {"$FFFF", 0xFFFF},
    {"$10001", 1},
    {"$AAAA", 43690},
    {"0x9C41", 40001},
    {"2147483647", 0xFFFF},
    {"-2147483648", 0},
    {"$FFFFFFFF", 0xFFFF},
    {"1 2", 1},
    {"\"40001\"", 40001},
};
