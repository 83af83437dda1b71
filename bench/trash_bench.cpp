// F8's move to the trash of 10,000 marked files of one directory beside the delete for good
// of the same files (each file as F8 takes it: trash_put_at, files_delete_at), on the
// worker's side of the box. The trash is the home trash of a temporary XDG_DATA_HOME on the
// same file system. QZ_BENCH_DIR chooses where (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy.h"
#include "platform/files.h"
#include "platform/trash.h"

namespace {

constexpr int FILES = 10000;

// A fresh directory of the run.
std::string bench_dir() {
    const char* base = getenv("QZ_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qz-trash-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        abort();
    return pattern;
}

// FILES small files in dir/marked, written out.
void make_files(const std::string& dir) {
    std::string marked = dir + "/marked";
    if (mkdir(marked.c_str(), 0755) != 0)
        abort();
    std::string text(100, 'x');
    for (int i = 0; i < FILES; i++) {
        std::string name = marked + "/file" + std::to_string(i) + ".txt";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
            abort();
        close(fd);
    }
    sync();
}

// Removes a bench directory whole.
void remove_dir(const std::string& dir) {
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    copy_remove_tree(fd, dir.substr(1));
    close(fd);
}

void BM_TrashMarkedFiles(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir = bench_dir();
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        make_files(dir);
        SystemFd marked(open((dir + "/marked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        state.ResumeTiming();
        TrashDir trash;
        if (!trash_find(marked.get(), &trash).ok())
            abort();
        for (int i = 0; i < FILES; i++) {
            if (!trash_put_at(&trash, marked.get(), "file" + std::to_string(i) + ".txt").ok())
                abort();
        }
        state.PauseTiming();
        remove_dir(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * FILES);
}
BENCHMARK(BM_TrashMarkedFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteMarkedFilesForGood(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string dir = bench_dir();
        make_files(dir);
        SystemFd marked(open((dir + "/marked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        state.ResumeTiming();
        for (int i = 0; i < FILES; i++) {
            if (files_delete_at(marked.get(), "file" + std::to_string(i) + ".txt") != RC_OK)
                abort();
        }
        state.PauseTiming();
        remove_dir(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * FILES);
}
BENCHMARK(BM_DeleteMarkedFilesForGood)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
