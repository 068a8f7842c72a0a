#include "tests/support/integrity_verdict.h"

#include <gtest/gtest.h>

namespace {

using integrity::ProbeVerdict;
using integrity::Verdict;

struct Row {
    const char* what;
    std::uint32_t level;
    bool found;
    bool delivered;
    std::uint32_t error;
    Verdict want;
};

constexpr std::uint32_t High = 0x3000;
constexpr std::uint32_t Timeout = 1460;  // ERROR_TIMEOUT: a hung player

const Row Rows[] = {
    // the one pass
    {"Medium, refused across levels", integrity::Medium, true, false, integrity::AccessDenied, integrity::Refused},
    // a send that failed for another reason is no pass
    {"Medium, timed out", integrity::Medium, true, false, Timeout, integrity::OtherFailure},
    {"Medium, refused with no error set", integrity::Medium, true, false, 0, integrity::OtherFailure},
    // delivered whatever the level: UIPI let it through
    {"Medium, delivered", integrity::Medium, true, true, 0, integrity::Delivered},
    {"High, delivered", High, true, true, 0, integrity::Delivered},
    {"delivered with a stale error", integrity::Medium, true, true, integrity::AccessDenied, integrity::Delivered},
    // not at Medium: the child was not started below the player
    {"High, refused", High, true, false, integrity::AccessDenied, integrity::AnotherLevel},
    {"no level read, refused", 0, true, false, integrity::AccessDenied, integrity::AnotherLevel},
    // no window: nothing was sent
    {"Medium, no window", integrity::Medium, false, false, 0, integrity::NoWindow},
    {"High, no window", High, false, false, 0, integrity::NoWindow},
};

TEST(IntegrityVerdictTest, PassesOnlyARefusedSendAtMedium) {
    for (const Row& row : Rows) {
        EXPECT_EQ(ProbeVerdict(row.level, row.found, row.delivered, row.error), row.want) << row.what;
    }
}

}  // namespace
