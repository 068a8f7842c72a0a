#include "dispatch/dispatch.h"

#include "arguments/command_line.h"
#include "arguments/integer.h"
#include "platform/platform.h"

namespace {

// Where the conversion of argument 1 stopped; 0 once it read a whole number.
std::int32_t ErrorPosition = 0;

CommandId LowBits(std::int32_t value) { return static_cast<CommandId>(static_cast<std::uint32_t>(value)); }

}  // namespace

void SendPlayerCommand(CommandId command) {
    const os::WindowHandle player = os::FindWindowA(PlayerWindowClass, nullptr);
    if (player == nullptr) return;
    // Zero-extended: the upper half of wParam stays 0 whatever the sign of the number.
    os::SendMessageA(player, WmCommand, command, 0);
}

void Dispatch() {
    const ArgumentText argument = GetArgument(1);
    const std::int32_t value = ConvertInteger(argument, ErrorPosition);
    if (ErrorPosition == 0) SendPlayerCommand(LowBits(value));
    ReleaseArgument(argument);
}
