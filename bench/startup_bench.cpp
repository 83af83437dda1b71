// Start-up and shut-down of the real qz in a pseudo-terminal: the time from exec to the
// first frame (both panel frames shown) and from F10 to the end of the process, in a
// directory of 1,000 files (and 100,000 with QZ_BENCH_FULL=1).
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One directory of count files per size, made once and kept for the whole run.
const std::string& directory_of(int count) {
    static std::map<int, std::unique_ptr<TempTree>> trees;
    std::unique_ptr<TempTree>& tree = trees[count];
    if (!tree) {
        tree = std::make_unique<TempTree>();
        if (!tree_make_files(*tree, "", "file", count))
            tree->root.clear();
    }
    return tree->root;
}

HarnessOptions options_for(const std::string& dir) {
    HarnessOptions options;
    options.cwd = dir;
    return options;
}

// Exec to the first frame; the program is ended with F10 outside the timed part.
void BM_ExecToFirstFrame(benchmark::State& state) {
    const std::string& dir = directory_of(static_cast<int>(state.range(0)));
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    long rss = 0;
    for (auto _ : state) {
        Harness h;
        long long us = harness_start_timed(h, options_for(dir));
        if (us < 0) {
            state.SkipWithError(("no first frame: " + h.error).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(us) / 1e6);
        harness_press(h, "F10");
        if (harness_wait_for_exit(h) != 0) {
            state.SkipWithError("qz did not end with exit code 0");
            return;
        }
        rss = h.max_rss_kb;
    }
    state.counters["max_rss_kb"] = static_cast<double>(rss);
}

// F10 to the end of the process, once the first frame is complete and output has stopped.
void BM_F10ToExit(benchmark::State& state) {
    const std::string& dir = directory_of(static_cast<int>(state.range(0)));
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    for (auto _ : state) {
        Harness h;
        if (harness_start_timed(h, options_for(dir)) < 0 || !harness_wait_quiet(h, 20)) {
            state.SkipWithError(("no first frame: " + h.error).c_str());
            return;
        }
        auto start = std::chrono::steady_clock::now();
        harness_press(h, "F10");
        int code = harness_wait_for_exit(h);
        if (code != 0) {
            state.SkipWithError("qz did not end with exit code 0");
            return;
        }
        // Up to the moment the end was seen, not the reading of the last output after it.
        long long start_us =
            std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
        state.SetIterationTime(static_cast<double>(h.exited_at_us - start_us) / 1e6);
    }
}

// Exec to the end of a plain program in the same pseudo-terminal and directory, as the
// yardstick for the first frame: "printf x" writes one byte (the cost of a start alone),
// "ls -f" reads and prints the names unsorted (the cost of the names alone).
void BM_PlainProgramToExit(benchmark::State& state, std::vector<std::string> command) {
    const std::string& dir = directory_of(static_cast<int>(state.range(0)));
    if (dir.empty()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    for (auto _ : state) {
        Harness h;
        HarnessOptions options = options_for(dir);
        options.program = command[0];
        options.args.assign(command.begin() + 1, command.end());
        auto start = std::chrono::steady_clock::now();
        if (!harness_start(h, options) || harness_wait_for_exit(h) != 0) {
            state.SkipWithError(("the program failed: " + h.error).c_str());
            return;
        }
        long long start_us =
            std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
        state.SetIterationTime(static_cast<double>(h.exited_at_us - start_us) / 1e6);
    }
}

// Registers the yardsticks for a directory of count files.
void register_plain_programs(int count, int iterations) {
    const std::pair<const char*, std::vector<std::string>> programs[] = {
        {"BM_OneByteToExit", {"/usr/bin/printf", "x"}},
        {"BM_ListNamesToExit", {"/bin/ls", "-f"}},
    };
    for (const auto& [name, command] : programs) {
        auto* bench = benchmark::RegisterBenchmark(name, BM_PlainProgramToExit, command)
                          ->Arg(count)
                          ->UseManualTime()
                          ->Unit(benchmark::kMillisecond);
        if (iterations > 0)
            bench->Iterations(iterations);
    }
}

} // namespace

// 1,000 files always; 100,000 behind QZ_BENCH_FULL=1, with few iterations, since each one
// starts qz over such a directory.
int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ExecToFirstFrame", BM_ExecToFirstFrame)
        ->Arg(1000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_F10ToExit", BM_F10ToExit)
        ->Arg(1000)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    register_plain_programs(1000, 0);
    const char* full = std::getenv("QZ_BENCH_FULL");
    if (full != nullptr && std::strcmp(full, "1") == 0) {
        benchmark::RegisterBenchmark("BM_ExecToFirstFrame", BM_ExecToFirstFrame)
            ->Arg(100000)
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_F10ToExit", BM_F10ToExit)
            ->Arg(100000)
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        register_plain_programs(100000, 10);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
