#pragma once

#include <cstdint>

// An argument is at most this many bytes; a longer word is cut and its rest becomes the next
// argument.
constexpr std::int32_t MaxArgumentLength = 4096;

// One argument taken from the command line: its bytes copied unchanged, counted rather than
// terminated. Taken from the command line, it never holds a NUL or a double quote. Index 0 is
// the program's file path instead, and a path too long for its buffer comes back cut, with
// the NUL that ends the cut path as its last byte. Empty text means there was no argument.
struct ArgumentText {
    char* bytes;
    std::int32_t length;
};
