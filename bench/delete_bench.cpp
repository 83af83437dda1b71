// F8 of a tree of small files beside rm -rf of an identical tree in the same run: the
// removal walker alone (its steps in a loop), the walker as F8 runs it (the count first,
// then each step on the worker with the progress box on a detached screen), and rm -rf.
// 10,000 files by default; QZ_BENCH_FULL=1 removes 100,000. QZ_BENCH_DIR chooses where
// the trees are made (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_files.h"
#include "fileops/progress.h"
#include "platform/copy.h"
#include "textwin/window.h"

namespace {

int tree_files() {
    return bench_full_size() ? 100000 : 10000;
}

// The directory the trees are made in, once per run.
const std::string& bench_root() {
    static std::string root;
    if (!root.empty())
        return root;
    const char* base = getenv("QZ_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qz-delete-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        abort();
    root = pattern;
    return root;
}

// The tree: 100 directories of small files, the same names and sizes every time.
void make_tree(const std::string& tree) {
    if (mkdir(tree.c_str(), 0755) != 0)
        abort();
    const int files = tree_files();
    const int per_directory = files / 100;
    std::string text(100, 'x');
    for (int i = 0; i < files; i++) {
        std::string sub = tree + "/d" + std::to_string(i / per_directory);
        if (i % per_directory == 0 && mkdir(sub.c_str(), 0755) != 0)
            abort();
        std::string name = sub + "/file" + std::to_string(i) + ".txt";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
            abort();
        close(fd);
    }
    sync(); // every tree starts written out, so no removal pays for another's writes
}

// Untimed: a fresh tree for the next removal.
std::string fresh_tree(benchmark::State& state) {
    state.PauseTiming();
    std::string tree = bench_root() + "/tree";
    make_tree(tree);
    state.ResumeTiming();
    return tree;
}

void finish(benchmark::State& state, const std::string& tree) {
    struct stat st;
    if (lstat(tree.c_str(), &st) == 0)
        state.SkipWithError("the tree is still there");
    state.counters["entries"] = tree_files() + 101;
}

void BM_RmRf(benchmark::State& state) {
    std::string tree;
    for (auto _ : state) {
        tree = fresh_tree(state);
        std::string rm = "rm", option = "-rf";
        std::vector<char*> argv = {rm.data(), option.data(), tree.data(), nullptr};
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "rm", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || status != 0)
            abort();
    }
    finish(state, tree);
}
BENCHMARK(BM_RmRf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walker's steps in a loop, as copy_remove_tree takes them.
void BM_RemoveWalker(benchmark::State& state) {
    std::string tree;
    int top = open(bench_root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        tree = fresh_tree(state);
        if (copy_remove_tree(top, "tree") != RC_OK)
            abort();
    }
    close(top);
    finish(state, tree);
}
BENCHMARK(BM_RemoveWalker)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// As F8 goes once the question is answered, and the count before it: the tree counted in
// steps on the worker, then removed in steps on the worker with the progress box redrawn
// (a detached screen: the terminal's own time is left out).
void BM_DeleteAsF8(benchmark::State& state) {
    std::string tree;
    window_init_detached(20, 80, 25);
    int top = open(bench_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        tree = fresh_tree(state);
        Progress progress;
        progress.stop_question = "Stop deleting? (y/n)";
        if (!progress_count(&progress, top, {"tree"}, "delete"))
            abort();
        CopyRemoveState removed;
        if (progress_remove_tree(&progress, top, "tree", progress.total_entries, &removed) != RC_OK)
            abort();
    }
    close(top);
    window_exit();
    finish(state, tree);
}
BENCHMARK(BM_DeleteAsF8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
