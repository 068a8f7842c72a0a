// Any text through ConvertInteger: the error position stays in range, leading blanks only
// shift it, every 32-bit value survives the trip through its decimal and hexadecimal
// spellings, and the plain forms read as the standard library reads them.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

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

bool AllDigits(const std::string& text, std::size_t from, int base) {
    const char* digits = base == 16 ? "0123456789ABCDEFabcdef" : "0123456789";
    return from < text.size() && text.find_first_not_of(digits, from) == std::string::npos;
}

struct PlainForm {
    std::size_t digitsFrom;  // where std::from_chars starts reading
    int base;
};

// An optional "-" and decimal digits, or a hexadecimal prefix and hex digits, and nothing else.
std::optional<PlainForm> PlainFormOf(const std::string& text) {
    if (AllDigits(text, text.starts_with('-') ? 1 : 0, 10)) return PlainForm{0, 10};  // "-" read too
    const bool longPrefix = text.starts_with("0x") || text.starts_with("0X");
    const bool shortPrefix = text.starts_with('$') || text.starts_with('x') || text.starts_with('X');
    const std::size_t prefix = longPrefix ? 2 : shortPrefix ? 1
                                                            : 0;
    if (prefix != 0 && AllDigits(text, prefix, 16)) return PlainForm{prefix, 16};
    return std::nullopt;
}

// A second reading of the plain forms, by std::from_chars: where it applies, it must agree
// with ConvertInteger on success, on the value, and on where the range ends.
void RequireAgreesWithFromChars(const std::string& text, const Converted& converted) {
    const std::optional<PlainForm> form = PlainFormOf(text);
    if (!form) return;
    const char* const begin = text.data() + form->digitsFrom;
    const char* const end = text.data() + text.size();
    std::int32_t value = 0;
    std::errc error;
    if (form->base == 10) {
        error = std::from_chars(begin, end, value).ec;
    } else {
        std::uint32_t pattern = 0;  // any 32-bit pattern, taken as two's complement
        error = std::from_chars(begin, end, pattern, 16).ec;
        value = static_cast<std::int32_t>(pattern);
    }
    Require(error == std::errc{} || error == std::errc::result_out_of_range, "a plain form always reads");
    if (error == std::errc::result_out_of_range) {
        Require(converted.errorPosition != 0, "a number out of range is refused");
    } else {
        Require(converted.errorPosition == 0 && converted.value == value,
                "a plain number reads as std::from_chars reads it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = text.find('\0') == std::string::npos ? text.size() : text.find('\0');

    const Converted plain = Convert(text);
    Require(plain.errorPosition >= 0 && static_cast<std::size_t>(plain.errorPosition) <= end + 1,
            "the error position is 0 or within the text, its end included");
    RequireAgreesWithFromChars(text.substr(0, end), plain);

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
