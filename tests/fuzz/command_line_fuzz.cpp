// Any command line, split by ScanArgument and GetArgument: what comes out must always be a
// well-formed argument, every scan must move on or end, and GetArgument must agree with a
// plain scan of the whole line.

#include <cstdint>
#include <string>
#include <vector>

#include "arguments/command_line.h"
#include "tests/fuzz/require.h"
#include "tests/unit/fake_platform.h"

namespace {

void RequireWellFormed(const char* bytes, std::int32_t length) {
    Require(length >= 0 && length <= MaxArgumentLength, "an argument holds at most 4096 bytes");
    for (std::int32_t i = 0; i < length; ++i) {
        Require(bytes[i] != '\0', "an argument never holds a NUL");
        Require(bytes[i] != '"', "an argument never holds a double quote");
    }
}

// Every argument of the line, the program name first, by scanning it to the end.
std::vector<std::string> ScanWholeLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::vector<char> text(MaxArgumentLength);
    const char* position = line.c_str();
    const char* const end = position + line.size();
    for (;;) {
        const char* const before = position;
        const std::int32_t length = ScanArgument(position, text.data());
        RequireWellFormed(text.data(), length);
        Require(position >= before && position <= end, "a scan stays within the line");
        if (length == 0) {
            Require(position == end, "empty text comes only at the end of the line");
            return arguments;
        }
        Require(position > before, "a scan that takes an argument moves on");
        arguments.emplace_back(text.data(), static_cast<std::size_t>(length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));

    const std::vector<std::string> arguments = ScanWholeLine(line);

    fake::Reset();
    fake::Current().commandLine = line;
    fake::Current().moduleFileName = "C:\\playercmd.exe";
    for (std::int32_t index = -1; index <= 3; ++index) {
        const ArgumentText text = GetArgument(index);
        RequireWellFormed(text.bytes, text.length);
        const std::string got(text.bytes, static_cast<std::size_t>(text.length));
        ReleaseArgument(text);

        if (index == 0) {
            Require(got == "C:\\playercmd.exe", "index 0 is the program file");
        } else if (index < 0 || static_cast<std::size_t>(index) >= arguments.size()) {
            Require(got.empty(), "past the last argument, or below 0, the text is empty");
        } else {
            Require(got == arguments[static_cast<std::size_t>(index)], "GetArgument agrees with a whole scan");
        }
    }
    Require(fake::Current().liveBlocks.empty(), "every text is released");
    return 0;
}
