// The command line is one string that the starting process wrote as it liked; playercmd
// splits it by its own fixed rules rather than by any the platform offers, so that a hotkey
// tool, a shortcut and a script starting it all get the same reading of the same bytes.
// The bytes are judged by value alone, never by code page.

#include "arguments/command_line.h"

#include "platform/platform.h"
#include "platform/run_error.h"

namespace {

constexpr char Quote = '"';
constexpr unsigned char LastSeparator = 0x20;  // blank; every control byte below it separates
// Room for a path of MAX_PATH (260) bytes and the NUL after it, the longest path the call
// gives whole. A longer one comes back cut to 260 bytes and a NUL, and all 261 are the text.
constexpr std::uint32_t ModulePathCapacity = 261;

bool IsSeparator(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value != 0 && value <= LastSeparator;
}

char* AllocateText(std::uint32_t capacity) {
    auto* bytes = static_cast<char*>(os::HeapAlloc(capacity));
    if (bytes == nullptr) RaiseRunError(HeapOverflowError);
    return bytes;
}

}  // namespace

// The rules:
// - Every byte from 0x01 to 0x20 separates arguments; NUL ends the command line.
// - A double quote opens a run that takes every byte, separators included, up to the next
//   double quote or the end; both quotes are dropped. There is no escape character.
// - Quoted and unquoted pieces that touch make one argument.
// - Empty quote pairs before an argument are skipped like separators, so "" is never an
//   argument of its own.
// - An argument ends after MaxArgumentLength bytes; the position stays on the first byte not
//   taken, in a quoted run as outside one.
std::int32_t ScanArgument(const char*& position, char* text) {
    const char* at = position;
    for (;;) {
        if (IsSeparator(*at)) {
            ++at;
        } else if (at[0] == Quote && at[1] == Quote) {
            at += 2;
        } else {
            break;
        }
    }

    std::int32_t length = 0;
    while (*at != '\0' && !IsSeparator(*at) && length < MaxArgumentLength) {
        if (*at != Quote) {
            text[length++] = *at++;
            continue;
        }
        ++at;  // the opening quote
        while (*at != '\0' && *at != Quote && length < MaxArgumentLength) text[length++] = *at++;
        // An unclosed run simply ends with the command line.
        if (*at == Quote) ++at;
    }
    position = at;
    return length;
}

ArgumentText GetArgument(std::int32_t index) {
    if (index == 0) {
        ArgumentText path{AllocateText(ModulePathCapacity), 0};
        const std::uint32_t written = os::GetModuleFileNameA(nullptr, path.bytes, ModulePathCapacity);
        path.length = static_cast<std::int32_t>(written < ModulePathCapacity ? written : ModulePathCapacity);
        return path;
    }

    ArgumentText argument{AllocateText(MaxArgumentLength), 0};
    const char* position = os::GetCommandLineA();
    // The program name is scanned like any argument. Empty text only comes at the end of the
    // command line, so stopping on it hides nothing.
    for (std::int32_t countdown = index;;) {
        argument.length = ScanArgument(position, argument.bytes);
        if (countdown == 0 || argument.length == 0) return argument;
        // A negative index never counts down to an argument: the scan runs to the end.
        if (countdown > 0) --countdown;
    }
}

void ReleaseArgument(ArgumentText text) { os::HeapFree(text.bytes); }
