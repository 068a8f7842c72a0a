// launch_bench PLAYERCMD FLOOR [PAIRS]: times launch to exit of "playercmd.exe 12345" against
// the floor program, in turn (A B A B ...) with a stand-in player window open, and prints the
// median of each and the median of the pairwise ratios.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/player_window.h"

namespace {

constexpr DWORD TimeLimit = 20000;
constexpr int WarmUpPairs = 5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One launch; false unless it exited with 0 and the player got exactly command 12345.
bool Time(const std::string& program, double& milliseconds) {
    const ChildRun run = RunServingWindows(program, "playercmd.exe 12345", TimeLimit);
    const std::vector<ReceivedMessage> received = TakeReceivedMessages();
    milliseconds = run.milliseconds;
    return run.exited && run.exitCode == 0 && received.size() == 1 &&
           received[0].message == WM_COMMAND && received[0].wParam == 12345;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: launch_bench PLAYERCMD FLOOR [PAIRS]\n");
        return 2;
    }
    const std::string playercmd = argv[1];
    const std::string floor = argv[2];
    const int pairs = argc > 3 ? std::atoi(argv[3]) : 100;
    if (OpenPlayerWindow() == nullptr) return 1;

    std::vector<double> a, b, ratios;
    for (int i = -WarmUpPairs; i < pairs; ++i) {
        double first = 0, second = 0;
        if (!Time(playercmd, first) || !Time(floor, second)) {
            std::fprintf(stderr, "a run did not deliver command 12345 and exit with 0\n");
            return 1;
        }
        if (i < 0) continue;
        a.push_back(first);
        b.push_back(second);
        ratios.push_back(first / second);
    }
    std::printf("pairs %d\nplayercmd_ms %.3f\nfloor_ms %.3f\nratio %.4f\n", pairs, Median(a), Median(b),
                Median(ratios));
    return 0;
}
