// The search of Alt-F7 beside find and grep in the same run, on a copy of /usr/share/doc
// made in a temporary directory (removed at the end): the time to the full result, and in
// the counter first_ms the time to the first result (for find and grep: their first byte
// of output). By name (-name '*.html') and by text (grep -rl, with case; and without case,
// grep -rli).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/support/tree.h"
#include "fileops/find.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The copy of /usr/share/doc, made once for the run.
const std::string& doc_copy() {
    static std::unique_ptr<TempTree> tree;
    static std::string path;
    if (tree != nullptr)
        return path;
    tree = std::make_unique<TempTree>();
    tree_make_root(*tree);
    path = tree_path(*tree, "doc");
    const std::string copy = "cp -a /usr/share/doc " + path;
    if (std::system(copy.c_str()) != 0)
        abort();
    return path;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a command with its output read through a pipe to its end; *first_ms is when its
// first byte came.
void run_command(std::vector<std::string> words, double* first_ms) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    const Clock::time_point start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        abort();
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    char buffer[65536];
    bool first = true;
    *first_ms = 0;
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (first)
            *first_ms = ms_since(start);
        first = false;
    }
    close(pipe_fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
}

// Runs our search on a thread of its own, as Alt-F7 does, and waits for its end; *first_ms
// is when the first result was in its state. Returns the count found.
uint64_t run_search(const std::string& names, const std::string& text, bool with_case,
                    double* first_ms) {
    FindJob job;
    job.plan.start_path = doc_copy();
    job.plan.start_dir.reset(open(doc_copy().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    job.plan.names = names;
    job.plan.text = text;
    job.plan.text_with_case = with_case;
    const Clock::time_point start = Clock::now();
    std::thread thread([&] { find_run(&job); });
    *first_ms = 0;
    while (!job.state.done.load()) {
        if (*first_ms == 0 && job.state.found.load() > 0)
            *first_ms = ms_since(start);
    }
    if (*first_ms == 0 && job.state.found.load() > 0)
        *first_ms = ms_since(start);
    thread.join();
    return job.state.found.load();
}

constexpr const char* NAME_PATTERN = "*.html";
constexpr const char* TEXT = "GNU General Public License";

void report(benchmark::State& state, double first_total, uint64_t found) {
    state.counters["first_ms"] =
        benchmark::Counter(first_total, benchmark::Counter::kAvgIterations);
    if (found > 0)
        state.counters["found"] = static_cast<double>(found);
}

void BM_ByName_qz(benchmark::State& state) {
    doc_copy();
    double first_total = 0;
    uint64_t found = 0;
    for (auto _ : state) {
        double first = 0;
        found = run_search(NAME_PATTERN, "", false, &first);
        first_total += first;
    }
    report(state, first_total, found);
}

void BM_ByName_find(benchmark::State& state) {
    double first_total = 0;
    for (auto _ : state) {
        double first = 0;
        run_command({"find", doc_copy(), "-name", NAME_PATTERN}, &first);
        first_total += first;
    }
    report(state, first_total, 0);
}

void BM_ByText_qz(benchmark::State& state) {
    doc_copy();
    double first_total = 0;
    uint64_t found = 0;
    for (auto _ : state) {
        double first = 0;
        found = run_search("*", TEXT, true, &first);
        first_total += first;
    }
    report(state, first_total, found);
}

void BM_ByText_grep(benchmark::State& state) {
    double first_total = 0;
    for (auto _ : state) {
        double first = 0;
        run_command({"grep", "-rl", TEXT, doc_copy()}, &first);
        first_total += first;
    }
    report(state, first_total, 0);
}

void BM_ByTextWithoutCase_qz(benchmark::State& state) {
    doc_copy();
    double first_total = 0;
    uint64_t found = 0;
    for (auto _ : state) {
        double first = 0;
        found = run_search("*", TEXT, false, &first);
        first_total += first;
    }
    report(state, first_total, found);
}

void BM_ByTextWithoutCase_grep(benchmark::State& state) {
    double first_total = 0;
    for (auto _ : state) {
        double first = 0;
        run_command({"grep", "-rli", TEXT, doc_copy()}, &first);
        first_total += first;
    }
    report(state, first_total, 0);
}

BENCHMARK(BM_ByName_qz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ByName_find)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ByText_qz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ByText_grep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ByTextWithoutCase_qz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ByTextWithoutCase_grep)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
