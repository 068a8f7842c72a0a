#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_numbers.h"
#include "tests/support/fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

const Calls Sends = {"HeapAlloc", "GetCommandLineA", "FindWindowA", "SendMessageA", "HeapFree"};
const Calls LooksNoFurther = {"HeapAlloc", "GetCommandLineA", "HeapFree"};
const Calls FindsNoPlayer = {"HeapAlloc", "GetCommandLineA", "FindWindowA", "HeapFree"};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { fake::Reset(); }
};

// Runs the dispatch once on "playercmd.exe ARGUMENTS", with or without a player window.
fake::Platform& Dispatched(const std::string& arguments, bool playerRunning) {
    fake::Reset();
    fake::Platform& os = fake::Current();
    os.commandLine = "playercmd.exe " + arguments;
    os.window = playerRunning ? fake::Window(1) : nullptr;
    Dispatch();
    EXPECT_TRUE(os.liveBlocks.empty()) << "the argument text was not released";
    for (const fake::FindWindowCall& lookup : os.lookups) {
        EXPECT_EQ(lookup.className, "Winamp v1.x");
        EXPECT_FALSE(lookup.windowNameGiven);
    }
    return os;
}

TEST_F(DispatchTest, SendsTheLowSixteenBitsOfTheNumberToThePlayer) {
    for (const CommandNumber& row : CommandNumbers) {
        SCOPED_TRACE(std::string("arguments ") + row.arguments);
        const fake::Platform& os = Dispatched(row.arguments, true);
        EXPECT_EQ(os.calls, Sends);
        ASSERT_EQ(os.sent.size(), 1u);
        EXPECT_EQ(os.sent[0].window, fake::Window(1));
        EXPECT_EQ(os.sent[0].message, 0x0111u);
        EXPECT_EQ(os.sent[0].wParam, row.command);  // the whole wParam: its upper 16 bits are 0
        EXPECT_EQ(os.sent[0].lParam, 0);
    }
}

TEST_F(DispatchTest, SendsNothingWithoutANumberOrAPlayer) {
    const struct {
        std::string arguments;
        bool playerRunning;
        const Calls* calls;
    } rows[] = {
        // Anything that is not one whole number is not sent, and no window is looked for.
        {"", true, &LooksNoFurther},
        {"abc", true, &LooksNoFurther},
        {"12abc", true, &LooksNoFurther},
        {"2147483648", true, &LooksNoFurther},
        {"\"\"", true, &LooksNoFurther},

        // No player: nothing to send to.
        {"12345", false, &FindsNoPlayer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("arguments \"" + row.arguments + "\"" + (row.playerRunning ? "" : ", no player"));
        const fake::Platform& os = Dispatched(row.arguments, row.playerRunning);
        EXPECT_EQ(os.calls, *row.calls);
        EXPECT_TRUE(os.sent.empty());
    }
}

TEST_F(DispatchTest, RefusedMemoryReportsAndSendsNothing) {
    fake::Platform& os = fake::Current();
    os.commandLine = "playercmd.exe 12345";
    os.window = fake::Window(1);
    os.refuseMemory = true;

    try {
        Dispatch();
        ADD_FAILURE() << "Dispatch returned without memory for the argument";
    } catch (const fake::ProcessExit& exit) {
        EXPECT_EQ(exit.exitCode, 203u);
    }
    EXPECT_EQ(os.calls, (Calls{"HeapAlloc", "MessageBoxA", "ExitProcess"}));
    EXPECT_TRUE(os.sent.empty());
}

}  // namespace
