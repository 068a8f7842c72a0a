#pragma once

#include <cstdint>

#include "arguments/argument_text.h"

// Reads the whole text as one 32-bit integer: leading blanks, then a decimal number with an
// optional sign, or a hexadecimal one after "$", "x", "X", "0x" or "0X". Stores into
// errorPosition 0 on success, otherwise the 1-based position at which reading stopped (one
// past the end when the text ran out too early). The result means nothing unless
// errorPosition is 0.
std::int32_t ConvertInteger(const ArgumentText& text, std::int32_t& errorPosition);
