// What the integrity probe saw, as its exit code: the one pass of the administrator rule is a
// send refused with error 5 (ERROR_ACCESS_DENIED) to a Medium process that found the player's
// window. Plain C++, so that the verdict is held natively to its table, where Wine, which runs
// every process at one level, cannot show it.
#pragma once

#include <cstdint>

namespace integrity {

constexpr std::uint32_t Medium = 0x2000;
constexpr std::uint32_t AccessDenied = 5;

enum Verdict : int {
    Refused = 0,
    NoWindow = 3,
    AnotherLevel = 4,
    Delivered = 5,
    OtherFailure = 6,
};

// delivered is whether the send succeeded, whatever the last error says: a failed send may
// leave it at 0.
constexpr Verdict ProbeVerdict(std::uint32_t level, bool found, bool delivered, std::uint32_t error) {
    if (!found) return NoWindow;
    if (delivered) return Delivered;
    if (level != Medium) return AnotherLevel;
    return error == AccessDenied ? Refused : OtherFailure;
}

}  // namespace integrity
