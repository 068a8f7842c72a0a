// raw_start PROGRAM LINE_FILE: starts PROGRAM with the bytes of LINE_FILE as its exact raw
// command line, waits for it and exits with its exit code. Wine rebuilds a command line from
// Unix arguments by quoting rules of its own; read from a file, the line arrives unchanged.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/child_process.h"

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
    const ChildRun run = RunServingWindows(argv[1], line, TimeLimit);
    if (!run.started) {
        std::fprintf(stderr, "raw_start: cannot start %s: error %lu\n", argv[1], run.startError);
        return 2;
    }
    if (!run.exited) std::fprintf(stderr, "raw_start: %s did not exit within a minute\n", argv[1]);
    return static_cast<int>(run.exitCode);
}
