#pragma once

#include <cstdint>

#include "arguments/argument_text.h"

// Reads the whole text as one 32-bit integer: leading blanks, then a decimal number with an
// optional sign, or a hexadecimal one after "$", "x", "X", "0x" or "0X". Stores into
// errorPosition 0 on success, otherwise the 1-based position at which reading stopped: a byte
// that is no digit of the form; a digit that follows a value already past 214748364 (decimal)
// or 0x0FFFFFFF (hexadecimal), which no 32-bit number can hold; or one past the end, when the
// text ran out too early or when a decimal number read whole is over its sign's range
// ("2147483648" stops at 11). The result means nothing unless errorPosition is 0.
std::int32_t ConvertInteger(const ArgumentText& text, std::int32_t& errorPosition);
