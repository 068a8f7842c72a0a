#include "arguments/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override {
        EXPECT_TRUE(fake::Current().liveBlocks.empty()) << "an argument text was never released";
        fake::Reset();
    }

public:
    static std::string Argument(const std::string& commandLine, std::int32_t index) {
        fake::Current().commandLine = commandLine;
        const ArgumentText text = GetArgument(index);
        std::string result(text.bytes, static_cast<std::size_t>(text.length));
        ReleaseArgument(text);
        return result;
    }
};

const std::string Word4096(4096, 'w');

using Arguments = std::vector<std::string>;

struct SplitRow {
    const char* name;
    std::string commandLine;
    Arguments arguments;  // every argument after the program name, in order
};

// Laid out by hand: one row a line, and adjacent literals keep a hex escape from taking the
// byte after it.
// clang-format off
const SplitRow SplitRows[] = {
    // Plain words and the program name.
    {"one argument", "x.exe 12", {"12"}},
    {"program name alone", "x.exe", {}},
    {"program name and blanks", "x.exe   ", {}},
    {"empty command line", "", {}},
    {"blanks only", "   ", {}},
    {"quoted program path with a blank", "\"C:\\Program Files\\x.exe\" 12", {"12"}},
    {"unquoted program path with a blank", "C:\\Program Files\\x.exe 12", {"Files\\x.exe", "12"}},
    {"further arguments", "x.exe 1 2 3", {"1", "2", "3"}},
    {"many arguments", "x.exe a b c d e f", {"a", "b", "c", "d", "e", "f"}},

    // Quoted runs join the pieces they touch and are dropped.
    {"quoted run then a piece", "x.exe   \"a b\"c  d", {"a bc", "d"}},
    {"pieces around a quoted run", "x.exe a\"b c\"d e", {"ab cd", "e"}},
    {"empty pair before an argument", "x.exe \"\" 5", {"5"}},
    {"empty pairs only", "x.exe \"\" \"\"", {}},
    {"empty pair joined to a word", "x.exe \"\"x y", {"x", "y"}},
    {"empty pair inside a word", "x.exe a\"\"b", {"ab"}},
    {"empty pair ending a word", "x.exe a\"\" b", {"a", "b"}},
    {"empty pairs between arguments", "x.exe a \"\" \"\" b \"\"", {"a", "b"}},
    {"two runs back to back", "x.exe \"a\"\"b\"", {"ab"}},
    {"three quotes before a word", "x.exe \"\"\"x\"", {"x"}},
    {"unclosed run takes the rest", "x.exe \"a b", {"a b"}},
    {"unclosed run of blanks", "x.exe \"   ", {"   "}},
    {"single quote as the last byte", "x.exe \"", {}},
    {"quote after a word", "x.exe 5\"", {"5"}},
    {"backslash is no escape", "x.exe a\\\"b c\"", {"a\\b c"}},

    // Every byte from 0x01 to 0x20 separates; 0x21, 0x7F and the upper half do not, and NUL
    // ends the command line.
    {"byte 0x21 after a digit", "x.exe 1!2", {"1!2"}},
    {"byte 0x21 inside a word", "x.exe a!b", {"a!b"}},
    {"bytes 0x20 and 0x21 side by side", "x.exe !\x20!", {"!", "!"}},
    {"NUL ends the command line", std::string("x.exe 1\0 2", 10), {"1"}},
    {"NUL right after the program name", std::string("x.exe\0 2", 8), {}},
    {"tab", "x.exe\t5", {"5"}},
    {"carriage return and line feed", "x.exe\r\n5", {"5"}},
    {"bytes 0x01 and 0x1F", "x.exe\x01\x1F" "7", {"7"}},
    {"separators between arguments", "x.exe 1\x01\x02\x1F" "2\x20" "3", {"1", "2", "3"}},
    {"byte 0x7F", "x.exe \x7F" "1", {"\x7F" "1"}},
    {"byte 0xA0", "x.exe \xA0x", {"\xA0x"}},
    {"byte 0xFF", "x.exe \xFF \xFF", {"\xFF", "\xFF"}},

    // At most 4096 bytes an argument; outside quotes the rest of the word comes next.
    {"word of 4096 bytes", "x.exe " + Word4096, {Word4096}},
    {"word of 4097 bytes", "x.exe " + Word4096 + "z", {Word4096, "z"}},
    {"word of 8193 bytes", "x.exe " + Word4096 + Word4096 + "z 1", {Word4096, Word4096, "z", "1"}},
    {"quoted 4096 bytes", "x.exe \"" + Word4096 + "\" 2", {Word4096, "2"}},
    {"quoted 4090 then 10 more", "x.exe \"" + std::string(4090, 'q') + "\"abcdef0123",
     {std::string(4090, 'q') + "abcdef", "0123"}},

    // A quoted run that goes on past 4096 bytes is cut there too, and the next scan starts on
    // the first byte not taken, with no byte skipped.
    {"quoted run cut at 4096", "x.exe \"" + std::string(4096, '0') + "7\"", {std::string(4096, '0'), "7"}},
    {"quoted run cut, then a quote", "x.exe \"" + Word4096 + "z\"", {Word4096, "z"}},
    {"quoted run cut before a blank", "x.exe \"" + Word4096 + " z\" y", {Word4096, "z y"}},
    {"program name cut inside its quoted run", "\"" + std::string(4096, 'p') + "9 7", {"9", "7"}},
};
// clang-format on

// Every argument of the command line after the program name, taken one index at a time until
// the text comes back empty, which only happens past the last one.
Arguments Split(const std::string& commandLine) {
    Arguments arguments;
    for (std::int32_t index = 1; index <= 64; ++index) {
        std::string argument = CommandLineTest::Argument(commandLine, index);
        if (argument.empty()) break;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

TEST_F(CommandLineTest, SplitsByItsOwnRules) {
    for (const SplitRow& row : SplitRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Split(row.commandLine), row.arguments);
    }
}

TEST_F(CommandLineTest, GivesEmptyTextPastTheLastArgumentAndBelowZero) {
    const struct {
        std::string commandLine;
        std::int32_t index;
    } rows[] = {
        {"x.exe a b", 3},
        {"x.exe a b", 1000},
        {"x.exe a b", -1},
        {"x.exe", -1},
        {"", -1},
        {"x.exe a b", -2147483647 - 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.commandLine + " index " + std::to_string(row.index));
        EXPECT_EQ(Argument(row.commandLine, row.index), "");
    }
}

TEST_F(CommandLineTest, ReadsTheCommandLineAfreshForEveryCall) {
    EXPECT_EQ(Argument("x.exe a b", 1), "a");
    EXPECT_EQ(Argument("x.exe c d", 2), "d");
    const std::vector<std::string> once = {"HeapAlloc", "GetCommandLineA", "HeapFree"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(fake::Current().calls, twice);
}

TEST_F(CommandLineTest, IndexZeroIsTheProgramFileWhateverTheCommandLineSays) {
    const struct {
        const char* name;
        std::string moduleFileName;
        std::string want;
    } rows[] = {
        {"ordinary path", "C:\\Program Files\\playercmd\\playercmd.exe", "C:\\Program Files\\playercmd\\playercmd.exe"},
        {"path of 260 bytes", std::string(260, 'p'), std::string(260, 'p')},
        // The call reports the whole buffer, the cut path and its terminator.
        {"path too long for the buffer", std::string(300, 'p'), std::string(260, 'p') + '\0'},
        {"the call fails", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake::Reset();
        fake::Current().moduleFileName = row.moduleFileName;
        EXPECT_EQ(Argument("elsewhere.exe 1", 0), row.want);
        EXPECT_EQ(fake::Current().calls,
                  (std::vector<std::string>{"HeapAlloc", "GetModuleFileNameA", "HeapFree"}));
    }
}

// Argument 1 must not cost more for a long command line: the scan may not look past the
// separator that ends it. The bytes after that separator are poisoned, so any read of them
// stops the test.
TEST_F(CommandLineTest, StopsReadingOnceItHasTheArgument) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string head = "x.exe 12 ";
    fake::Current().commandLine = head + std::string(32 * 1024, '9');
    fake::Current().poisonFrom = head.size();

    const ArgumentText text = GetArgument(1);
    EXPECT_EQ(std::string(text.bytes, static_cast<std::size_t>(text.length)), "12");
    ReleaseArgument(text);
#else
    GTEST_SKIP() << "needs AddressSanitizer to see the reads";
#endif
}

TEST_F(CommandLineTest, RefusedMemoryEndsTheRunWithTheHeapOverflowReport) {
    for (const std::int32_t index : {0, 1, 2}) {
        SCOPED_TRACE("index " + std::to_string(index));
        fake::Reset();
        fake::Platform& os = fake::Current();
        os.commandLine = "x.exe 12345";
        os.moduleFileName = "C:\\x.exe";
        os.refuseMemory = true;

        try {
            GetArgument(index);
            ADD_FAILURE() << "GetArgument returned without memory for the text";
        } catch (const fake::ProcessExit& exit) {
            EXPECT_EQ(exit.exitCode, 203u);
        }
        // Nothing is read once memory is refused.
        EXPECT_EQ(os.calls, (std::vector<std::string>{"HeapAlloc", "MessageBoxA", "ExitProcess"}));
        ASSERT_EQ(os.messageBoxes.size(), 1u);
        const fake::MessageBox& box = os.messageBoxes[0];
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.type, 0u);
        ASSERT_EQ(box.text.size(), 29u) << box.text;
        EXPECT_EQ(box.text.substr(0, 21), "Runtime error 203 at ");
        // The offset names a place in this program's code, which does not start at the image.
        ASSERT_GT(fake::CodeStart(), 0u);
        const std::string hex = box.text.substr(21);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << box.text;
        const unsigned long offset = std::stoul(hex, nullptr, 16);
        EXPECT_GE(offset, fake::CodeStart()) << box.text;
        EXPECT_LT(offset, fake::CodeEnd()) << box.text;
    }
}

}  // namespace
