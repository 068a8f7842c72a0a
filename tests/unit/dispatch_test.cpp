#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/fake_platform.h"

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

struct Row {
    std::string arguments;  // after the program name
    bool playerRunning;
    const Calls* calls;
    std::uintptr_t wParam;  // when sent
};

const Row Rows[] = {
    // Numbers go out as their low 16 bits, zero-extended.
    {"12345", true, &Sends, 12345},
    {"0", true, &Sends, 0},
    {"-1", true, &Sends, 0xFFFF},
    {"65535", true, &Sends, 0xFFFF},
    {"65536", true, &Sends, 0},
    {"65537", true, &Sends, 1},
    {"$FFFF", true, &Sends, 0xFFFF},
    {"$10001", true, &Sends, 1},
    {"0x9C41", true, &Sends, 40001},
    {"2147483647", true, &Sends, 0xFFFF},
    {"-2147483648", true, &Sends, 0},
    {"$FFFFFFFF", true, &Sends, 0xFFFF},
    {"1 2", true, &Sends, 1},
    {"\"40001\"", true, &Sends, 40001},

    // Anything that is not one whole number is not sent, and no window is looked for.
    {"", true, &LooksNoFurther, 0},
    {"abc", true, &LooksNoFurther, 0},
    {"12abc", true, &LooksNoFurther, 0},
    {"2147483648", true, &LooksNoFurther, 0},
    {"\"\"", true, &LooksNoFurther, 0},

    // No player: nothing to send to.
    {"12345", false, &FindsNoPlayer, 0},
};

TEST_F(DispatchTest, SendsOneCommandOnlyForANumberAndARunningPlayer) {
    const os::WindowHandle player = fake::Window(1);
    for (const Row& row : Rows) {
        SCOPED_TRACE("arguments \"" + row.arguments + "\"" + (row.playerRunning ? "" : ", no player"));
        fake::Reset();
        fake::Platform& os = fake::Current();
        os.commandLine = "playercmd.exe " + row.arguments;
        os.window = row.playerRunning ? player : nullptr;

        Dispatch();

        EXPECT_EQ(os.calls, *row.calls);
        EXPECT_TRUE(os.liveBlocks.empty()) << "the argument text was not released";
        for (const fake::FindWindowCall& lookup : os.lookups) {
            EXPECT_EQ(lookup.className, "Winamp v1.x");
            EXPECT_FALSE(lookup.windowNameGiven);
        }
        if (*row.calls != Sends) continue;
        ASSERT_EQ(os.sent.size(), 1u);
        EXPECT_EQ(os.sent[0].window, player);
        EXPECT_EQ(os.sent[0].message, 0x0111u);
        EXPECT_EQ(os.sent[0].wParam, row.wParam);
        EXPECT_EQ(os.sent[0].lParam, 0);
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
