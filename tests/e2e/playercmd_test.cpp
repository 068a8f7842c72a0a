// playercmd.exe started for real, with exact raw command lines, against stand-in player
// windows in this process. What counts is what the windows received and the exit code.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_numbers.h"
#include "tools/child_process.h"
#include "tools/player_window.h"
#include "tools/shown_bytes.h"

namespace {

// Set from the command line: the program, and builds of it whose memory is always refused,
// each with the linker map that says where its functions lie.
struct RefusingBuild {
    std::string exe;
    std::string map;
};
std::string PlayerCmd;
std::vector<RefusingBuild> RefusingBuilds;
// Beside this program: the program's real heap calls, run on their own.
std::string RealHeap;

constexpr DWORD RunTimeLimit = 20000;

struct Outcome : ChildRun {
    std::vector<ReceivedMessage> received;
};

// Starts program with commandLine exactly as given; whileRunning is called every few
// milliseconds until it exits, with the program's process id.
Outcome Start(
    const std::string& program, const std::string& commandLine,
    const std::function<void(DWORD processId)>& whileRunning = [](DWORD) {}) {
    const ChildRun run = RunServingWindows(program, commandLine, RunTimeLimit, whileRunning);
    if (!run.started) ADD_FAILURE() << "cannot start " << program << ": error " << run.startError;
    return {run, TakeReceivedMessages()};
}

std::string Show(const std::string& commandLine) { return "command line [" + ShowBytes(commandLine) + "]"; }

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

// The command delivered when there is one, nothing sent otherwise.
void ExpectOutcome(const Outcome& run, HWND player, std::optional<WPARAM> command) {
    if (command) {
        ExpectDelivered(run, player, *command);
    } else {
        ExpectNothingSent(run);
    }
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
        if (second != nullptr) ClosePlayerWindow(second);
        TakeReceivedMessages();
    }
    HWND player = nullptr;
    HWND second = nullptr;  // a second player window, for the tests that open one
};

TEST_F(PlayerCmdTest, SendsTheLowSixteenBitsOfTheNumber) {
    for (const CommandNumber& row : CommandNumbers) {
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
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(Show(row.line));
        ExpectOutcome(Start(PlayerCmd, row.line), player, row.command);
    }
}

// The arguments that fill the whole 4096-byte text; run once more under Wine's heap checking.
TEST_F(PlayerCmdTest, TakesTheLongestArguments) {
    const struct {
        std::string line;
        std::optional<WPARAM> command;
    } rows[] = {
        {"x.exe " + std::string(4092, '0') + "1234", 1234},
        {"x.exe " + std::string(4096, '0') + "7", 0},      // cut: the first 4096 bytes are the number
        {"x.exe \"" + std::string(4096, '0') + "7\"", 0},  // a quoted run is cut at 4096 bytes too
        {"\"" + std::string(4096, 'p') + "9 7", 9},        // and the next scan starts right there
        {"x.exe " + std::string(4095, '0') + "x", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Show(row.line.substr(0, 12)) + " and on, " + std::to_string(row.line.size()) + " bytes");
        ExpectOutcome(Start(PlayerCmd, row.line), player, row.command);
    }
}

TEST_F(PlayerCmdTest, SendsToTheOneWindowTheLookupFinds) {
    second = OpenPlayerWindow();
    ASSERT_NE(second, nullptr);
    HWND found = FindWindowA("Winamp v1.x", nullptr);
    ASSERT_TRUE(found == player || found == second);

    ExpectDelivered(Start(PlayerCmd, "playercmd.exe 40045"), found, 40045);
}

TEST_F(PlayerCmdTest, WaitsUntilThePlayerHasHandledTheCommand) {
    SetCommandHandlingTime(300);
    const Outcome run = Start(PlayerCmd, "playercmd.exe 40046");
    ExpectDelivered(run, player, 40046);
    EXPECT_GE(run.milliseconds, 300.0);
}

// Another program's dialog captioned "Error" on the same desktop, as a real desktop may show
// one: only the child's own dialogs may be taken for playercmd's.
struct DecoyDialog {
    DecoyDialog()
        : window(CreateWindowExA(0, "#32770", "Error", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr)) {}
    ~DecoyDialog() { DestroyWindow(window); }
    HWND window;
};

// A dialog would hold the run open: it is looked for while the program runs, and closed so
// that the run can end.
TEST(PlayerCmdWithoutPlayerTest, ExitsQuietly) {
    ASSERT_EQ(FindWindowA("Winamp v1.x", nullptr), nullptr);
    const DecoyDialog decoy;
    ASSERT_NE(decoy.window, nullptr);
    int dialogs = 0;
    const Outcome run = Start(PlayerCmd, "playercmd.exe 12345", [&](DWORD processId) {
        HWND dialog = FindDialogOf(processId);
        if (dialog == nullptr) return;
        ++dialogs;
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(dialogs, 0) << "a dialog was shown";
}

TEST(RealHeapTest, RefusesWithNullAndGivesWholeBlocks) {
    const ChildRun run = RunServingWindows(RealHeap, "real_heap.exe", RunTimeLimit);
    ASSERT_TRUE(run.started) << "cannot start " << RealHeap << ": error " << run.startError;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0u) << "real_heap says what failed above; 0xC0000017 is the refusal raised as an exception";
}

// An image file as its section headers lay it out, enough to read its code by the address it
// is loaded at relative to the image start.
struct Section {
    std::uint32_t address;  // relative to the image start
    std::uint32_t size;
    std::uint32_t fileOffset;
    bool code;
};

struct Image {
    std::vector<unsigned char> bytes;
    std::vector<Section> sections;
};

Image ReadImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Image image{{std::istreambuf_iterator<char>(file), {}}, {}};
    if (image.bytes.size() < sizeof(IMAGE_DOS_HEADER)) return image;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image.bytes.data(), sizeof dos);
    IMAGE_NT_HEADERS32 nt;
    std::memcpy(&nt, image.bytes.data() + dos.e_lfanew, sizeof nt);
    const std::size_t headers =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, image.bytes.data() + headers + i * sizeof section, sizeof section);
        image.sections.push_back({section.VirtualAddress, section.Misc.VirtualSize, section.PointerToRawData,
                                  (section.Characteristics & IMAGE_SCN_CNT_CODE) != 0});
    }
    return image;
}

// The code section that holds address, if one does.
const Section* CodeAt(const Image& image, std::uint32_t address) {
    for (const Section& section : image.sections) {
        if (section.code && address >= section.address && address - section.address < section.size) return &section;
    }
    return nullptr;
}

// The four bytes at address, little-endian, from a code section.
std::uint32_t CodeWord(const Image& image, const Section& code, std::uint32_t address) {
    std::uint32_t word = 0;
    std::memcpy(&word, image.bytes.data() + code.fileOffset + (address - code.address), sizeof word);
    return word;
}

// Where a function starts relative to the image, from the linker map's line for it,
// "ADDRESS SIZE ALIGN NAME"; 0 when the map does not name it.
std::uint32_t MapAddress(const std::string& mapPath, const std::string& function) {
    std::ifstream map(mapPath);
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream fields(line);
        std::string address, size, align, name;
        fields >> address >> size >> align;
        std::getline(fields >> std::ws, name);
        if (name == function) return static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
    }
    return 0;
}

bool IsUpperHex(const std::string& digits) {
    return digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// What a message box shows: its caption and text, its owner, and how many buttons and icons
// can be seen in it.
struct ShownDialog {
    std::string caption;
    std::string text;
    bool ownerless = false;
    int buttons = 0;
    int icons = 0;
};

BOOL CALLBACK CountControl(HWND control, LPARAM found) {
    auto& shown = *reinterpret_cast<ShownDialog*>(found);
    if (!IsWindowVisible(control)) return TRUE;
    char className[32] = "";
    GetClassNameA(control, className, sizeof className);
    if (lstrcmpiA(className, "Button") == 0) ++shown.buttons;
    const bool iconStyle = (GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    if (lstrcmpiA(className, "Static") == 0 && iconStyle && SendMessageA(control, STM_GETICON, 0, 0) != 0) {
        ++shown.icons;
    }
    return TRUE;
}

ShownDialog Inspect(HWND dialog) {
    ShownDialog shown;
    char text[128] = "";
    GetWindowTextA(dialog, text, sizeof text);
    shown.caption = text;
    GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
    shown.text = text;
    shown.ownerless = GetWindow(dialog, GW_OWNER) == nullptr;
    EnumChildWindows(dialog, CountControl, reinterpret_cast<LPARAM>(&shown));
    return shown;
}

// The report names the place that raised it: the offset is a return address in the code, the
// byte 5 before it opens a call (0xE8 and a 32-bit displacement), and that call goes to the
// function that raises the report. Every build is checked, the one linked far from the usual
// image base too, so that an offset not taken from where the image was loaded shows.
TEST_F(PlayerCmdTest, RefusedMemoryShowsTheRunErrorAndEndsWith203) {
    ASSERT_FALSE(RefusingBuilds.empty());
    // A run that is meant to have Wine in another language first makes sure it has.
    if (const char* language = std::getenv("PLAYERCMD_E2E_UI_LANGUAGE")) {
        ASSERT_EQ(GetUserDefaultUILanguage(), std::strtoul(language, nullptr, 16)) << "Wine speaks another language";
    }
    const DecoyDialog decoy;
    ASSERT_NE(decoy.window, nullptr);
    for (const RefusingBuild& build : RefusingBuilds) {
        SCOPED_TRACE(build.exe);
        std::vector<ShownDialog> dialogs;
        const Outcome run = Start(build.exe, "playercmd.exe 12345", [&](DWORD processId) {
            // Once it shows, the box has its caption, its text and its controls.
            HWND dialog = FindDialogOf(processId);
            if (dialog == nullptr || !IsWindowVisible(dialog) || !dialogs.empty()) return;
            dialogs.push_back(Inspect(dialog));
            PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        });

        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 203u);
        EXPECT_TRUE(run.received.empty()) << "a command was sent without its argument";
        ASSERT_EQ(dialogs.size(), 1u) << "no dialog was shown";
        const ShownDialog& shown = dialogs[0];
        EXPECT_EQ(shown.caption, "Error");  // exactly: the window lookup would ignore case
        EXPECT_TRUE(shown.ownerless);
        EXPECT_EQ(shown.buttons, 1) << "the box has OK alone";
        EXPECT_EQ(shown.icons, 0) << "the box has no icon";
        ASSERT_EQ(shown.text.size(), 29u) << shown.text;
        EXPECT_EQ(shown.text.substr(0, 21), "Runtime error 203 at ");
        const std::string hex = shown.text.substr(21);
        ASSERT_TRUE(IsUpperHex(hex)) << shown.text;

        const std::uint32_t offset = std::stoul(hex, nullptr, 16);
        const Image image = ReadImage(build.exe);
        const Section* code = CodeAt(image, offset - 5);
        ASSERT_TRUE(code != nullptr && CodeAt(image, offset - 1) == code) << shown.text << " is no return address in the code";
        EXPECT_EQ(image.bytes[code->fileOffset + (offset - 5 - code->address)], 0xE8) << shown.text << " follows no call";
        const std::uint32_t raiser = MapAddress(build.map, "RaiseRunError(unsigned int)");
        ASSERT_NE(raiser, 0u) << build.map << " does not name the function that raises the report";
        EXPECT_EQ(offset + CodeWord(image, *code, offset - 4), raiser) << shown.text << " follows a call to another function";
    }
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
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s PLAYERCMD_EXE (REFUSING_PLAYERCMD_EXE ITS_MAP)...\n", argv[0]);
        return 2;
    }
    PlayerCmd = WindowsPath(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) RefusingBuilds.push_back({WindowsPath(argv[i]), argv[i + 1]});
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, sizeof self);
    RealHeap = std::string(self).substr(0, std::string(self).find_last_of('\\') + 1) + "real_heap.exe";
    return RUN_ALL_TESTS();
}
