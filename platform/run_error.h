// The one way a run can fail loudly: a message box in the classic runtime-error form, then
// the process ends with the error's number as its exit code.
#pragma once

#include <cstdint>

// The heap could not give memory for the argument text.
constexpr std::uint32_t HeapOverflowError = 203;

// "Runtime error     at 00000000" with the error number and the code offset filled in.
constexpr std::int32_t RunErrorTextSize = 30;
void FormatRunError(char (&text)[RunErrorTextSize], std::uint32_t errorNumber,
                    std::uint32_t codeOffset);

// Shows the report for the code location that called it and ends the process with
// errorNumber as the exit code.
[[noreturn]] void RaiseRunError(std::uint32_t errorNumber);
