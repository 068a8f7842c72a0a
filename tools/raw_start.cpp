// raw_start PROGRAM LINE_FILE: starts PROGRAM with the bytes of LINE_FILE as its exact raw
// command line and waits for it. Wine rebuilds a command line from Unix arguments by quoting
// rules of its own; read from a file, the line arrives unchanged. Prints "line: " and the line
// as the tests show it, then "exit code: " and the program's exit code once it has exited.
// When it cannot read the line or start the program, it says so on stderr and exits with 2
// without an exit-code line, so that its own failure is never taken for the program's.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/child_process.h"
#include "tools/shown_bytes.h"

namespace {
constexpr DWORD TimeLimit = 60000;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: raw_start PROGRAM LINE_FILE\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(file), {}};
    if (!file) {
        std::fprintf(stderr, "raw_start: cannot read %s\n", argv[2]);
        return 2;
    }
    std::printf("line: %s\n", ShowBytes(line).c_str());
    std::fflush(stdout);
    const ChildRun run = RunServingWindows(argv[1], line, TimeLimit);
    if (!run.started) {
        std::fprintf(stderr, "raw_start: cannot start %s: error %lu\n", argv[1], run.startError);
        return 2;
    }
    if (!run.exited) {
        std::fprintf(stderr, "raw_start: %s did not exit within a minute and was ended\n", argv[1]);
        return 2;
    }
    std::printf("exit code: %lu\n", run.exitCode);
    return 0;
}
