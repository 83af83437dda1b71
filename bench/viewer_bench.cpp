// The viewer's document on a detached screen: opening a 10 GB sparse file and drawing its
// last screen (End), and a search for a text at the end of a 1 GB text file beside
// `grep -c` of the same file in the same run. The files are made in /tmp and removed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "dialogs/view_document.h"
#include "platform/keys.h"
#include "textwin/window.h"

namespace {

// A file made once for the run and removed at its end.
struct BenchFile {
    std::string path;
    ~BenchFile() {
        if (!path.empty())
            unlink(path.c_str());
    }
};

// 10 GB, a line of text at its start and at its end, a hole between.
const std::string& sparse_file() {
    static BenchFile file;
    if (file.path.empty()) {
        file.path = "/tmp/qz-bench-sparse-" + std::to_string(getpid());
        int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string head = "the first line\n";
        const std::string tail = "\nthe last line\n";
        const off_t size = off_t(10) << 30;
        if (fd < 0 || write(fd, head.data(), head.size()) < 0 ||
            pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())) < 0)
            fprintf(stderr, "cannot make %s\n", file.path.c_str());
        close(fd);
    }
    return file.path;
}

// 1 GB of lines of text (QZ_BENCH_TEXT_MB to change it), a marker on its last line.
const std::string& text_file() {
    static BenchFile file;
    if (file.path.empty()) {
        const char* mb = getenv("QZ_BENCH_TEXT_MB");
        size_t size = size_t(mb != nullptr ? atol(mb) : 1024) << 20;
        file.path = "/tmp/qz-bench-text-" + std::to_string(getpid());
        int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string chunk;
        for (int i = 0; chunk.size() < (4u << 20); i++)
            chunk += "2024-01-01 12:00:00 service[" + std::to_string(i % 9973) +
                     "]: request handled in " + std::to_string(i % 997) + " ms\n";
        for (size_t written = 0; written < size; written += chunk.size())
            if (write(fd, chunk.data(), chunk.size()) < 0)
                break;
        const std::string marker = "the marker that ends the file\n";
        if (write(fd, marker.data(), marker.size()) < 0)
            fprintf(stderr, "cannot make %s\n", file.path.c_str());
        close(fd);
    }
    return file.path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Open, End and the last screen drawn (every read made, nothing cached from before); with
// range(0) 1 in text (F4 first), where End looks back a whole line scan through the hole
// for the start of the last lines.
void BM_OpenAndShowTheEnd(benchmark::State& state) {
    window_init_detached(8, 80, 25);
    Window* window = window_create(0, 0, 79, 24, 0, 0x17, 0x17);
    window_open(window);
    const std::string& path = sparse_file();
    for (auto _ : state) {
        std::unique_ptr<ViewDocument> doc = view_document_open(-1, path);
        view_document_draw(doc.get(), window, 1, 23);
        if (state.range(0) == 1)
            view_document_key(doc.get(), 0, KEY_SCAN_F4, 23);
        view_document_key(doc.get(), 0, KEY_SCAN_END, 23);
        view_document_draw(doc.get(), window, 1, 23);
        if (doc->reading || doc->rows.empty())
            state.SkipWithError("the end was not shown");
    }
    window_exit();
}
BENCHMARK(BM_OpenAndShowTheEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The search for the marker from the start, and grep -c of the file, each timed once per
// iteration; the counters give both and their ratio.
void BM_SearchTheEndBesideGrep(benchmark::State& state) {
    window_init_detached(8, 80, 25);
    Window* window = window_create(0, 0, 79, 24, 0, 0x17, 0x17);
    window_open(window);
    const std::string& path = text_file();
    std::string grep = "grep -c 'the marker that ends' " + path + " > /dev/null";
    // Both read the file from the page cache: one read first brings it in.
    if (system(grep.c_str()) != 0)
        state.SkipWithError("grep failed");
    double viewer_total = 0, grep_total = 0;
    for (auto _ : state) {
        std::unique_ptr<ViewDocument> doc = view_document_open(-1, path);
        view_document_draw(doc.get(), window, 1, 23);
        auto start = std::chrono::steady_clock::now();
        view_document_search(doc.get(), ViewPattern{"the marker that ends", false}, false);
        bool found = false;
        while (!view_document_search_done(doc.get(), &found))
            usleep(200);
        viewer_total += seconds_since(start);
        if (!found)
            state.SkipWithError("not found");
        start = std::chrono::steady_clock::now();
        if (system(grep.c_str()) != 0)
            state.SkipWithError("grep failed");
        grep_total += seconds_since(start);
    }
    state.counters["viewer_s"] = viewer_total / double(state.iterations());
    state.counters["grep_s"] = grep_total / double(state.iterations());
    state.counters["ratio"] = viewer_total / grep_total;
    window_exit();
}
BENCHMARK(BM_SearchTheEndBesideGrep)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
