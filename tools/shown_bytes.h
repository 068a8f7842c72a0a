// How the tests and scripts/try show a command line: a printable ASCII byte (0x20 to 0x7E) as
// it is, every other byte as \xNN, so that control bytes and bytes whose look depends on the
// code page are seen for what they are. The rule stands here alone; everything that prints a
// command line calls it.
#pragma once

#include <string>

inline std::string ShowBytes(const std::string& bytes) {
    constexpr char HexDigits[] = "0123456789ABCDEF";
    std::string shown;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value <= 0x7E) {
            shown += byte;
        } else {
            shown += "\\x";
            shown += HexDigits[value >> 4];
            shown += HexDigits[value & 0xF];
        }
    }
    return shown;
}
