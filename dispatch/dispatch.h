#pragma once

#include <cstdint>

// The player's main window is found by this class alone; its title varies with the song.
constexpr char PlayerWindowClass[] = "Winamp v1.x";
constexpr std::uint32_t WmCommand = 0x0111;  // WM_COMMAND

// What the player receives: the low 16 bits of the number given, so -1 arrives as 65535.
using CommandId = std::uint16_t;

// Sends the command to the player's window, if one is open, and returns once it is handled.
// Whether a window was found or what it answered is of no concern to the caller.
void SendPlayerCommand(CommandId command);

// The program's whole job: argument 1, when it is a number, goes to the player as a command.
// A bad or missing argument or a missing player just means that nothing is sent.
void Dispatch();
