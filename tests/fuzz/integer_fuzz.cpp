// Any text through ConvertInteger: the error position stays in range, leading blanks only
// shift it, and every 32-bit value survives the trip through its decimal and hexadecimal
// spellings.

#include <cstdint>
#include <cstring>
#include <string>

#include "arguments/integer.h"
#include "tests/fuzz/require.h"

namespace {

struct Converted {
    std::int32_t value;
    std::int32_t errorPosition;
};

Converted Convert(std::string text) {
    Converted result{};
    result.value = ConvertInteger(ArgumentText{text.data(), static_cast<std::int32_t>(text.size())},
                                  result.errorPosition);
    return result;
}

// "$", some leading zeros, then exactly 8 digits, each letter in the case the bits pick.
std::string HexSpelling(std::uint32_t pattern, std::size_t zeros, std::uint8_t cases) {
    std::string text = "$" + std::string(zeros, '0');
    for (int shift = 28; shift >= 0; shift -= 4) {
        const char* digits = (cases >> (shift / 4)) & 1 ? "0123456789abcdef" : "0123456789ABCDEF";
        text += digits[(pattern >> shift) & 0xF];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = text.find('\0') == std::string::npos ? text.size() : text.find('\0');

    const Converted plain = Convert(text);
    Require(plain.errorPosition >= 0 && static_cast<std::size_t>(plain.errorPosition) <= end + 1,
            "the error position is 0 or within the text, its end included");

    const Converted blanked = Convert("   " + text);
    if (plain.errorPosition == 0) {
        Require(blanked.errorPosition == 0 && blanked.value == plain.value,
                "leading blanks do not change a number");
    } else {
        Require(blanked.errorPosition == plain.errorPosition + 3,
                "leading blanks only shift the error position");
    }

    if (size < 6) return 0;
    std::uint32_t pattern;
    std::memcpy(&pattern, data, sizeof pattern);
    const auto value = static_cast<std::int32_t>(pattern);

    const Converted decimal = Convert(std::to_string(value));
    Require(decimal.errorPosition == 0 && decimal.value == value, "a decimal spelling converts back");

    const Converted hex = Convert(HexSpelling(pattern, data[4] % 16, data[5]));
    Require(hex.errorPosition == 0 && hex.value == value, "a hexadecimal spelling converts back");
    return 0;
}
