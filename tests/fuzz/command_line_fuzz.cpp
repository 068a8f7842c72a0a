// Any command line, split by ScanArgument and GetArgument: what comes out must always be a
// well-formed argument, every scan must move on or end, GetArgument must agree with a plain
// scan of the whole line, and the arguments must hold exactly the bytes that the rules keep.

#include <cstdint>
#include <string>
#include <vector>

#include "arguments/command_line.h"
#include "tests/fuzz/require.h"
#include "tests/support/fake_platform.h"

namespace {

void RequireWellFormed(const char* bytes, std::int32_t length) {
    Require(length >= 0 && length <= MaxArgumentLength, "an argument holds at most 4096 bytes");
    for (std::int32_t i = 0; i < length; ++i) {
        Require(bytes[i] != '\0', "an argument never holds a NUL");
        Require(bytes[i] != '"', "an argument never holds a double quote");
    }
}

// Every argument of the line, the program name first, by scanning it to the end. The line
// sits in a block of exactly its bytes and the NUL, so a read past the end is caught.
std::vector<std::string> ScanWholeLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::vector<char> text(MaxArgumentLength);
    const std::vector<char> bytes(line.c_str(), line.c_str() + line.size() + 1);
    const char* position = bytes.data();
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

bool IsSeparatorByte(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x01 && value <= 0x20;
}

// The bytes of the line that belong to some argument, worked out without the scanner: every
// quote is dropped, and so is every byte from 0x01 to 0x20 outside a quoted run. Only when no
// argument was cut at the bound do the arguments hold exactly these.
std::string KeptBytes(const std::string& line) {
    std::string kept;
    bool quoted = false;
    for (const char byte : line) {
        if (byte == '"') {
            quoted = !quoted;
        } else if (quoted || !IsSeparatorByte(byte)) {
            kept += byte;
        }
    }
    return kept;
}

// Every byte but the quote and the separators, in order. Such a byte is never dropped,
// wherever an argument is cut, so the arguments and the line always agree on these.
std::string Visible(const std::string& text) {
    std::string visible;
    for (const char byte : text) {
        if (byte != '"' && !IsSeparatorByte(byte)) visible += byte;
    }
    return visible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));

    const std::vector<std::string> arguments = ScanWholeLine(line);
    std::string joined;
    bool cut = false;
    for (const std::string& argument : arguments) {
        joined += argument;
        cut = cut || argument.size() == static_cast<std::size_t>(MaxArgumentLength);
    }
    if (!cut) Require(joined == KeptBytes(line), "the arguments hold exactly the bytes the rules keep");
    Require(Visible(joined) == Visible(line), "no byte but quotes and separators is ever dropped");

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
