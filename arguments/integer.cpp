#include "arguments/integer.h"

namespace {

constexpr char Blank = ' ';
constexpr char HexMark = '$';
constexpr std::uint32_t NoDigit = 16;
// One more digit would not fit once the magnitude is past these; testing before the multiply
// keeps the decimal magnitude at most 2147483649.
constexpr std::uint32_t MaxDecimalBeforeDigit = 214748364;  // 0x0CCCCCCC
constexpr std::uint32_t MaxHexBeforeDigit = 0x0FFFFFFF;
constexpr std::uint32_t MaxPositive = 2147483647;
constexpr std::uint32_t MaxNegative = 2147483648;

// The text ends at its length or at a NUL, whichever comes first.
char At(const ArgumentText& text, std::int32_t index) {
    return index < text.length ? text.bytes[index] : '\0';
}

bool IsHexLetterX(char c) { return c == 'x' || c == 'X'; }

std::uint32_t DigitValue(char c, std::uint32_t base) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (base == 16 && c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    if (base == 16 && c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return NoDigit;
}

std::int32_t Fail(std::int32_t index, std::int32_t& errorPosition) {
    errorPosition = index + 1;
    return 0;
}

}  // namespace

std::int32_t ConvertInteger(const ArgumentText& text, std::int32_t& errorPosition) {
    std::int32_t i = 0;
    while (At(text, i) == Blank) ++i;

    // The form is chosen by what follows the blanks; only digits may follow a sign or prefix.
    std::uint32_t base = 10;
    bool negative = false;
    const char first = At(text, i);
    if (first == HexMark || IsHexLetterX(first)) {
        base = 16;
        i += 1;
    } else if (first == '0' && IsHexLetterX(At(text, i + 1))) {
        base = 16;
        i += 2;
    } else if (first == '-' || first == '+') {
        negative = first == '-';
        i += 1;
    }

    if (At(text, i) == '\0') return Fail(i, errorPosition);

    const std::uint32_t maxBeforeDigit = base == 16 ? MaxHexBeforeDigit : MaxDecimalBeforeDigit;
    std::uint32_t magnitude = 0;
    for (; At(text, i) != '\0'; ++i) {
        const std::uint32_t digit = DigitValue(At(text, i), base);
        if (digit == NoDigit || magnitude > maxBeforeDigit) return Fail(i, errorPosition);
        magnitude = magnitude * base + digit;
    }

    // Hexadecimal takes any 32-bit pattern as two's complement; decimal must fit its sign.
    if (base == 10 && magnitude > (negative ? MaxNegative : MaxPositive)) return Fail(i, errorPosition);
    errorPosition = 0;
    return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}
