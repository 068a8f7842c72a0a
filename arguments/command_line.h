#pragma once

#include <cstdint>

#include "arguments/argument_text.h"

// Copies the argument that starts at or after position into text (room for MaxArgumentLength
// bytes), returns its length and leaves position where the following scan starts. Returns 0
// only when nothing but separators and empty quote pairs is left, with at most one lone
// double quote at the very end.
std::int32_t ScanArgument(const char*& position, char* text);

// Argument index of the process command line: 0 is the program's own file path, 1 the first
// argument after the program name. Past the last argument, or below 0, the text is empty.
// The text lives on the heap until ReleaseArgument; when no memory can be had, the run ends
// with the heap-overflow error and this does not return.
ArgumentText GetArgument(std::int32_t index);
void ReleaseArgument(ArgumentText text);
