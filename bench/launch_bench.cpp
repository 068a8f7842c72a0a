// launch_bench PAIRS FLOOR PROGRAM...: times launch to exit of "playercmd.exe 12345" for each
// program against the floor program, with a stand-in player window open. Each program is
// timed in pairs with the floor, the programs taking turns, so that slow spells of the
// machine fall on all of them alike, and the floor going first in every other round, since
// the first run of a pair tends to be the slower. Naming the floor among the programs
// times floor against floor: how far a ratio strays when nothing differs, the noise band.
// Prints for each program the median time, the median of its pairwise ratios and a 95%
// confidence interval of that median. Where PLAYERCMD_BENCH_PROGRESS names a file, it notes
// there the pairs timed so far, a line per batch, for the script that waits on it.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/child_process.h"
#include "tools/player_window.h"

namespace {

constexpr DWORD TimeLimit = 20000;
constexpr int WarmUpRounds = 5;
constexpr int ProgressBatch = 20;

struct Program {
    std::string path;
    std::string name;  // the file name without ".exe"
    std::vector<double> milliseconds, ratios;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The order statistics that hold the median with 95% confidence, whatever the distribution.
void MedianInterval(std::vector<double> values, double& low, double& high) {
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size());
    const double spread = 1.96 * std::sqrt(n) / 2;
    const auto at = [&](double rank) {
        return values[static_cast<std::size_t>(std::clamp(rank, 0.0, n - 1))];
    };
    low = at(std::floor(n / 2 - spread));
    high = at(std::ceil(n / 2 + spread));
}

std::string NameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    return name.size() > 4 ? name.substr(0, name.size() - 4) : name;
}

// One launch; false unless it exited with 0 and the player got exactly command 12345.
bool Time(const std::string& program, double& milliseconds) {
    const ChildRun run = RunServingWindows(program, "playercmd.exe 12345", TimeLimit);
    const std::vector<ReceivedMessage> received = TakeReceivedMessages();
    milliseconds = run.milliseconds;
    return run.exited && run.exitCode == 0 && received.size() == 1 &&
           received[0].message == WM_COMMAND && received[0].wParam == 12345;
}

void NoteProgress(int pairsDone) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("PLAYERCMD_BENCH_PROGRESS", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%d\n", pairsDone);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: launch_bench PAIRS FLOOR PROGRAM...\n");
        return 2;
    }
    const int pairs = std::atoi(argv[1]);
    if (pairs < 1) {
        std::fprintf(stderr, "launch_bench: PAIRS must be at least 1, not %s\n", argv[1]);
        return 2;
    }
    const std::string floor = argv[2];
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) programs.push_back({argv[i], NameOf(argv[i]), {}, {}});
    if (OpenPlayerWindow() == nullptr) return 1;

    for (int round = -WarmUpRounds; round < pairs; ++round) {
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            // Each round starts with the next program, so none is always first.
            const auto first = static_cast<std::size_t>(round + WarmUpRounds);
            Program& program = programs[(first + turn) % programs.size()];
            double mine = 0, floors = 0;
            const bool floorFirst = round % 2 != 0;
            if ((floorFirst && !Time(floor, floors)) || !Time(program.path, mine) ||
                (!floorFirst && !Time(floor, floors))) {
                std::fprintf(stderr, "a run did not deliver command 12345 and exit with 0\n");
                return 1;
            }
            if (round < 0) continue;
            program.milliseconds.push_back(mine);
            program.ratios.push_back(mine / floors);
        }
        if (round >= 0 && ((round + 1) % ProgressBatch == 0 || round + 1 == pairs)) NoteProgress(round + 1);
    }
    std::printf("pairs %d\n", pairs);
    for (const Program& program : programs) {
        double low = 0, high = 0;
        MedianInterval(program.ratios, low, high);
        std::printf("%s_ms %.3f\n%s_ratio %.4f\n%s_ratio_low %.4f\n%s_ratio_high %.4f\n", program.name.c_str(),
                    Median(program.milliseconds), program.name.c_str(), Median(program.ratios),
                    program.name.c_str(), low, program.name.c_str(), high);
    }
    return 0;
}
