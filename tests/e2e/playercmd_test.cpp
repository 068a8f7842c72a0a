// playercmd.exe started for real, with exact raw command lines, against stand-in player
// windows in this process. What counts is what the windows received and the exit code.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/player_window.h"

namespace {

// Set from the command line: the program, and a build of it whose memory is always refused.
std::string PlayerCmd;
std::string RefusingPlayerCmd;

constexpr DWORD RunTimeLimit = 20000;

struct Outcome : ChildRun {
    std::vector<ReceivedMessage> received;
};

// Starts program with commandLine exactly as given; whileRunning is called every few
// milliseconds until it exits.
Outcome Start(
    const std::string& program, const std::string& commandLine,
    const std::function<void()>& whileRunning = [] {}) {
    const ChildRun run = RunServingWindows(program, commandLine, RunTimeLimit, whileRunning);
    if (!run.started) ADD_FAILURE() << "cannot start " << program << ": error " << run.startError;
    return {run, TakeReceivedMessages()};
}

std::string Show(const std::string& commandLine) {
    std::string shown;
    for (const unsigned char c : commandLine) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            wsprintfA(hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return "command line [" + shown + "]";
}

std::string Describe(const std::vector<ReceivedMessage>& received) {
    std::string text = std::to_string(received.size()) + " messages arrived:";
    for (const ReceivedMessage& got : received) {
        char line[96];
        wsprintfA(line, " [0x%04X wParam 0x%08X lParam %d]", got.message, static_cast<unsigned>(got.wParam),
                  static_cast<int>(got.lParam));
        text += line;
    }
    return text;
}

// One command, delivered by SendMessage to player before playercmd exited, and exit code 0.
void ExpectDelivered(const Outcome& run, HWND player, WPARAM command) {
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.received.size(), 1u) << Describe(run.received);
    const ReceivedMessage& got = run.received[0];
    EXPECT_EQ(got.window, player);
    EXPECT_EQ(got.message, 0x0111u);
    EXPECT_EQ(got.wParam, command);  // the whole wParam: its upper 16 bits are 0
    EXPECT_EQ(got.lParam, 0);
    EXPECT_TRUE(got.sentByAnotherThread) << "the command was posted, not sent";
    EXPECT_TRUE(got.watchedProcessRunning) << "playercmd exited before the command was handled";
}

void ExpectNothingSent(const Outcome& run) {
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.received.empty()) << Describe(run.received);
}

class PlayerCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        player = OpenPlayerWindow();
        ASSERT_NE(player, nullptr);
        TakeReceivedMessages();
    }
    void TearDown() override {
        SetCommandHandlingTime(0);
        ClosePlayerWindow(player);
        TakeReceivedMessages();
    }
    HWND player = nullptr;
};

TEST_F(PlayerCmdTest, SendsTheLowSixteenBitsOfTheNumber) {
    const struct {
        const char* arguments;
        WPARAM command;
    } rows[] = {
        {"12345", 12345},
        {"0", 0},
        {"40001", 40001},
        {"-1", 0xFFFF},
        {"65535", 0xFFFF},
        {"65536", 0},
        {"65537", 1},
        {"$FFFF", 0xFFFF},
        {"$10001", 1},
        {"$AAAA", 43690},
        {"0x9C41", 40001},
        {"2147483647", 0xFFFF},
        {"-2147483648", 0},
        {"1 2", 1},
    };
    for (const auto& row : rows) {
        const std::string line = std::string("playercmd.exe ") + row.arguments;
        SCOPED_TRACE(Show(line));
        ExpectDelivered(Start(PlayerCmd, line), player, row.command);
    }
}

TEST_F(PlayerCmdTest, SendsNothingForAnythingButOneWholeNumber) {
    for (const char* line : {"playercmd.exe", "playercmd.exe ", "playercmd.exe abc",
                             "playercmd.exe 12abc", "playercmd.exe 1.5", "playercmd.exe 2147483648",
                             "playercmd.exe $", "playercmd.exe 0x", "playercmd.exe \"12 \"",
                             "playercmd.exe \"\" \"\""}) {
        SCOPED_TRACE(Show(line));
        ExpectNothingSent(Start(PlayerCmd, line));
    }
}

TEST_F(PlayerCmdTest, SplitsTheRawCommandLineByItsOwnRules) {
    // Laid out by hand: adjacent literals keep a hex escape from taking the byte after it.
    // clang-format off
    const struct {
        std::string line;
        std::optional<WPARAM> command;
    } rows[] = {
        {"\"C:\\Program Files\\playercmd.exe\" 12345", 12345},
        {"C:\\Program Files\\playercmd.exe 12345", std::nullopt},  // argument 1 is "Files\..."
        {"C:\\Program 7 Files", 7},
        {"x.exe\t5", 5},
        {"x.exe\r\n5", 5},
        {"x.exe\x01" "7", 7},
        {"x.exe \x1F\x20\x01" "8 9", 8},
        {"x.exe 1\"23\"4", 1234},
        {"x.exe \"40\"\"001\"", 40001},
        {"x.exe \"\" 5", 5},
        {"x.exe \"\"\"6\"", 6},
        {"x.exe \"40001", 40001},
        {"x.exe 5\"", 5},
        {"x.exe \"5 \"", std::nullopt},
        {"x.exe \\\"5", std::nullopt},
        {"x.exe \xA0" "5", std::nullopt},
        {"x.exe 1!2", std::nullopt},  // 0x21 is the first byte that does not separate
        {"x.exe \"" + std::string(4096, '0') + "7\"", 0},  // a quoted run is cut at 4096 bytes too
        {"\"" + std::string(4096, 'p') + "9 7", 9},  // and the next scan starts right there
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(Show(row.line));
        const Outcome run = Start(PlayerCmd, row.line);
        if (row.command) {
            ExpectDelivered(run, player, *row.command);
        } else {
            ExpectNothingSent(run);
        }
    }
}

TEST_F(PlayerCmdTest, SendsToTheOneWindowTheLookupFinds) {
    HWND second = OpenPlayerWindow();
    ASSERT_NE(second, nullptr);
    HWND found = FindWindowA("Winamp v1.x", nullptr);
    ASSERT_TRUE(found == player || found == second);

    ExpectDelivered(Start(PlayerCmd, "playercmd.exe 40045"), found, 40045);
    ClosePlayerWindow(second);
}

TEST_F(PlayerCmdTest, WaitsUntilThePlayerHasHandledTheCommand) {
    SetCommandHandlingTime(300);
    const Outcome run = Start(PlayerCmd, "playercmd.exe 40046");
    ExpectDelivered(run, player, 40046);
    EXPECT_GE(run.milliseconds, 300.0);
}

TEST(PlayerCmdWithoutPlayerTest, ExitsQuietly) {
    ASSERT_EQ(FindWindowA("Winamp v1.x", nullptr), nullptr);
    const Outcome run = Start(PlayerCmd, "playercmd.exe 12345");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr) << "a dialog is left open";
}

// Where the image's code lies, relative to the image start, as the file's headers say.
struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

Range CodeSection(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
    Range code;
    if (image.size() < sizeof(IMAGE_DOS_HEADER)) return code;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image.data(), sizeof dos);
    IMAGE_NT_HEADERS32 nt;
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
    const std::size_t sections =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, image.data() + sections + i * sizeof section, sizeof section);
        if (section.Characteristics & IMAGE_SCN_CNT_CODE) {
            code.start = section.VirtualAddress;
            code.end = section.VirtualAddress + section.Misc.VirtualSize;
        }
    }
    return code;
}

bool IsUpperHex(const std::string& digits) {
    return digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST_F(PlayerCmdTest, RefusedMemoryShowsTheRunErrorAndEndsWith203) {
    std::string text;
    bool ownerless = false;
    int dialogs = 0;
    std::string caption;
    const Outcome run = Start(RefusingPlayerCmd, "playercmd.exe 12345", [&] {
        // Once it shows, the box has its caption and its text.
        HWND dialog = FindWindowA("#32770", nullptr);
        if (dialog == nullptr || !IsWindowVisible(dialog) || dialogs > 0) return;
        ++dialogs;
        char shown[128] = "";
        GetWindowTextA(dialog, shown, sizeof shown);
        caption = shown;
        GetDlgItemTextA(dialog, 0xFFFF, shown, sizeof shown);
        text = shown;
        ownerless = GetWindow(dialog, GW_OWNER) == nullptr;
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    });

    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 203u);
    EXPECT_TRUE(run.received.empty()) << "a command was sent without its argument";
    ASSERT_EQ(dialogs, 1) << "no dialog was shown";
    EXPECT_EQ(caption, "Error");  // exactly: the window lookup would ignore case
    EXPECT_TRUE(ownerless);
    ASSERT_EQ(text.size(), 29u) << text;
    EXPECT_EQ(text.substr(0, 21), "Runtime error 203 at ");
    const std::string hex = text.substr(21);
    ASSERT_TRUE(IsUpperHex(hex)) << text;
    const std::uint32_t offset = std::stoul(hex, nullptr, 16);
    const Range code = CodeSection(RefusingPlayerCmd);
    EXPECT_GE(offset, code.start) << text;
    EXPECT_LT(offset, code.end) << text;
}

// Under Wine the Unix root is drive Z:.
std::string WindowsPath(std::string path) {
    if (path.empty() || path[0] != '/') return path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLAYERCMD_EXE REFUSING_PLAYERCMD_EXE\n", argv[0]);
        return 2;
    }
    PlayerCmd = WindowsPath(argv[1]);
    RefusingPlayerCmd = WindowsPath(argv[2]);
    return RUN_ALL_TESTS();
}
