// The cost of reading argument 1 must not grow with what follows it on the command line, and
// converting the longest numbers must stay cheap.

#include <benchmark/benchmark.h>

#include <string>

#include "arguments/command_line.h"
#include "arguments/integer.h"
#include "bench/bench_platform.h"

namespace {

// "playercmd.exe 12345", then as many further bytes of arguments as the benchmark asks for.
void GetArgumentOne(benchmark::State& state) {
    std::string line = "playercmd.exe 12345";
    line.reserve(64 * 1024);  // the same kind of block for every length, so only length differs
    while (line.size() < static_cast<std::size_t>(state.range(0))) line += " 40045";
    SetBenchCommandLine(line.c_str());
    for (auto _ : state) {
        const ArgumentText text = GetArgument(1);
        benchmark::DoNotOptimize(text.bytes);
        ReleaseArgument(text);
    }
    state.SetLabel(std::to_string(line.size()) + "-byte command line");
}
BENCHMARK(GetArgumentOne)->Arg(19)->Arg(4 * 1024)->Arg(32 * 1024);

void ConvertLongest(benchmark::State& state, std::string text) {
    for (auto _ : state) {
        std::int32_t errorPosition;
        benchmark::DoNotOptimize(
            ConvertInteger(ArgumentText{text.data(), static_cast<std::int32_t>(text.size())}, errorPosition));
        benchmark::DoNotOptimize(errorPosition);
    }
}
BENCHMARK_CAPTURE(ConvertLongest, decimal, std::string("-2147483648"));
BENCHMARK_CAPTURE(ConvertLongest, hexadecimal, std::string("0xFFFFFFFF"));
BENCHMARK_CAPTURE(ConvertLongest, zero_padded_4096, std::string(4086, '0') + "2147483647");

}  // namespace

BENCHMARK_MAIN();
