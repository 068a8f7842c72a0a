#include "platform/run_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatRunErrorTest, FillsTheTemplateRightAligned) {
    const struct {
        std::uint32_t errorNumber;
        std::uint32_t codeOffset;
        std::string want;
    } rows[] = {
        {203, 0x00000000, "Runtime error 203 at 00000000"},
        {203, 0x0000104A, "Runtime error 203 at 0000104A"},
        {203, 0x00ABCDEF, "Runtime error 203 at 00ABCDEF"},
        {203, 0xFFFFFFFF, "Runtime error 203 at FFFFFFFF"},
        {203, 0x00000001, "Runtime error 203 at 00000001"},
        // The number's last digit always takes the fourth of the five blanks.
        {0, 0x10, "Runtime error   0 at 00000010"},
        {7, 0x10, "Runtime error   7 at 00000010"},
        {42, 0x10, "Runtime error  42 at 00000010"},
        {1234, 0x10, "Runtime error1234 at 00000010"},
    };
    for (const auto& row : rows) {
        char text[RunErrorTextSize];
        FormatRunError(text, row.errorNumber, row.codeOffset);
        EXPECT_EQ(std::string(text), row.want)
            << "error " << row.errorNumber << ", offset " << std::hex << row.codeOffset;
    }
}

}  // namespace
