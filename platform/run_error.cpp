#include "platform/run_error.h"

#include "platform/platform.h"

namespace {

constexpr char RunErrorTemplate[RunErrorTextSize] = "Runtime error     at 00000000";
// The number ends on the fourth of the five blanks after "error", the offset on the last zero.
constexpr std::int32_t LastNumberDigit = 16;
constexpr std::int32_t LastOffsetDigit = 28;
constexpr char HexDigits[] = "0123456789ABCDEF";

}  // namespace

void FormatRunError(char (&text)[RunErrorTextSize], std::uint32_t errorNumber,
                    std::uint32_t codeOffset) {
    for (std::int32_t i = 0; i < RunErrorTextSize; ++i) text[i] = RunErrorTemplate[i];

    // Both numbers are right-aligned; digits they do not need keep the template's blank or zero.
    std::int32_t at = LastNumberDigit;
    do {
        text[at--] = static_cast<char>('0' + errorNumber % 10);
        errorNumber /= 10;
    } while (errorNumber != 0);

    for (at = LastOffsetDigit; codeOffset != 0; codeOffset >>= 4) text[at--] = HexDigits[codeOffset & 0xF];
}

// Kept out of line so that its return address is the place that raised the error.
__attribute__((noinline)) void RaiseRunError(std::uint32_t errorNumber) {
    const auto location = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const auto imageBase = reinterpret_cast<std::uintptr_t>(os::ImageBase());

    char text[RunErrorTextSize];
    FormatRunError(text, errorNumber, static_cast<std::uint32_t>(location - imageBase));
    os::MessageBoxA(nullptr, text, "Error", 0);
    os::ExitProcess(errorNumber);
}
