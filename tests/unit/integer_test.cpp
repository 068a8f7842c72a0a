#include "arguments/integer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::int32_t Failed = 0;  // no caller reads the value of a failed conversion

struct Row {
    std::string text;
    std::int32_t value;
    std::int32_t errorPosition;
};

// Laid out by hand: one row a line, and adjacent literals keep a hex escape from taking the
// byte after it.
// clang-format off
const Row Rows[] = {
    // Nothing to read.
    {"", Failed, 1},
    {"   ", Failed, 4},
    {"-", Failed, 2},
    {"+", Failed, 2},
    {"$", Failed, 2},
    {"x", Failed, 2},
    {"0x", Failed, 3},
    {"  0X", Failed, 5},

    // Decimal.
    {"0", 0, 0},
    {"-0", 0, 0},
    {"007", 7, 0},
    {"  123", 123, 0},
    {"+123", 123, 0},
    {"-123", -123, 0},
    {"65537", 65537, 0},

    // Characters out of place fail where they stand.
    {"12 ", Failed, 3},
    {"\t5", Failed, 1},
    {"-\x20" "5", Failed, 2},
    {"--5", Failed, 2},
    {"+-5", Failed, 2},
    {"-+5", Failed, 2},
    {"1.5", Failed, 2},
    {"-12a", Failed, 4},
    {"12F", Failed, 3},
    {"-$10", Failed, 2},
    {"-x10", Failed, 2},
    {"-0x10", Failed, 3},
    {"00x10", Failed, 3},
    {"0y", Failed, 2},
    {"1\xB9", Failed, 2},

    // Hexadecimal, every prefix, either case of letter.
    {"$1F", 31, 0},
    {"x1F", 31, 0},
    {"X1f", 31, 0},
    {"0x1F", 31, 0},
    {"0X1f", 31, 0},
    {" $ff", 255, 0},
    {"$aBcDeF", 0xABCDEF, 0},
    {"0XABCDEF", 11259375, 0},
    {"$AAAA", 43690, 0},

    // Both ends of every digit range, and the bytes just outside them.
    {"$0", 0, 0},
    {"$9", 9, 0},
    {"$A", 10, 0},
    {"$F", 15, 0},
    {"$a", 10, 0},
    {"$f", 15, 0},
    {"$/", Failed, 2},
    {"$:", Failed, 2},
    {"$@", Failed, 2},
    {"$G", Failed, 2},
    {"$`", Failed, 2},
    {"$g", Failed, 2},
    {"9", 9, 0},
    {"/", Failed, 1},
    {":", Failed, 1},
    {"1A", Failed, 2},
    {"$ 1", Failed, 2},
    {"$1G", Failed, 3},
    {"$-1", Failed, 2},
    {"$$1", Failed, 2},
    {"0x 1", Failed, 3},

    // Every 32-bit pattern in hexadecimal, at most 8 significant digits.
    {"$7FFFFFFF", 2147483647, 0},
    {"$80000000", -2147483647 - 1, 0},
    {"$FFFFFFFF", -1, 0},
    {"$0000000000FFFFFFFF", -1, 0},
    {"$FFFFFFFFF", Failed, 10},
    {"$100000000", Failed, 10},
    {"0x10000000Z", Failed, 11},

    // The decimal range is -2147483648 to 2147483647.
    {"2147483647", 2147483647, 0},
    {"00000000002147483647", 2147483647, 0},
    {"-2147483648", -2147483647 - 1, 0},
    {"+2147483647", 2147483647, 0},
    {"2147483648", Failed, 11},
    {"2147483649", Failed, 11},
    {"-2147483649", Failed, 12},
    {"2147483650", Failed, 10},
    {"4294967295", Failed, 10},
    {"21474836470", Failed, 11},
    {"99999999999a", Failed, 10},

    // A NUL ends the text.
    {std::string("12\0" "34", 5), 12, 0},
    {std::string("\0" "1", 2), Failed, 1},
};
// clang-format on

TEST(ConvertIntegerTest, ReadsTheWholeTextAsOneNumber) {
    for (const Row& row : Rows) {
        std::string bytes = row.text;
        const ArgumentText text{bytes.data(), static_cast<std::int32_t>(bytes.size())};
        std::int32_t errorPosition = -12345;  // must be overwritten on every call
        const std::int32_t value = ConvertInteger(text, errorPosition);

        EXPECT_EQ(errorPosition, row.errorPosition) << "text \"" << row.text << "\"";
        if (row.errorPosition == 0) {
            EXPECT_EQ(value, row.value) << "text \"" << row.text << "\"";
        }
    }
}

// The text's length bounds it even when the bytes go on.
TEST(ConvertIntegerTest, StopsAtTheLength) {
    char bytes[] = "12345";
    std::int32_t errorPosition = -1;
    EXPECT_EQ(ConvertInteger(ArgumentText{bytes, 3}, errorPosition), 123);
    EXPECT_EQ(errorPosition, 0);
    ConvertInteger(ArgumentText{bytes, 0}, errorPosition);
    EXPECT_EQ(errorPosition, 1);
}

}  // namespace
