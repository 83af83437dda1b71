// Speed and size of the panels: reading and sorting directories of 1,000 and 100,000
// entries and the memory the listing takes; the real qz from exec to its first full
// screen with its resident size; and the bytes sent to the terminal for one Down and one
// PgDn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "bench_process.h"
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "panels/panel.h"
#include "platform/dir_reader.h"
#include "platform/drives.h"
#include "platform/worker.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

// One directory of `count` empty files per size, made once and kept for the whole run.
const std::string& fixture_directory(int count) {
    static std::map<int, std::unique_ptr<TempTree>> trees;
    static std::map<int, std::string> paths;
    auto found = paths.find(count);
    if (found != paths.end())
        return found->second;
    auto tree = std::make_unique<TempTree>();
    tree_make_files(*tree, "list", "entry", count);
    paths[count] = tree_path(*tree, "list");
    trees[count] = std::move(tree);
    return paths[count];
}

// A panel on the directory with its windows on a detached 80 x 25 screen.
void start_panel(Panel* panel, const std::string& host) {
    panel_read_grace_ms = 60000; // every read is waited for: the time is the whole read
    window_init_detached(20, 80, 25);
    drives_init();
    panel->host_path = host;
    drives_from_host(host, &panel->path);
    panel_init(panel, 0);
}

void stop_panel(Panel* panel) {
    if (panel->directory_fd >= 0)
        close(panel->directory_fd);
    *panel = Panel();
    window_exit();
}

// The heap the listing holds: the entry array and the name blocks.
size_t listing_bytes(const Panel& panel) {
    if (panel.listing == nullptr)
        return 0;
    size_t bytes = panel.listing->entries.capacity() * sizeof(DirEntry);
    bytes += panel.listing->names->blocks.size() * DIR_NAME_BLOCK_SIZE;
    return bytes;
}

// A panel's read: the names, their sort and the entries. With aside 1 the batches are
// sorted by a helper while the rest are read (as the program does); with aside 0 every
// name is sorted once all are read.
void BM_ReadDirectory(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    const size_t saved_aside = panel_sort_aside_names;
    if (state.range(1) == 0)
        panel_sort_aside_names = SIZE_MAX;
    Panel panel;
    start_panel(&panel, dir);
    for (auto _ : state) {
        read_directory(&panel);
        benchmark::DoNotOptimize(panel.count);
    }
    state.counters["entries"] = panel.count;
    state.counters["listing_bytes"] = double(listing_bytes(panel));
    state.counters["bytes_per_entry"] = double(listing_bytes(panel)) / panel.count;
    stop_panel(&panel);
    panel_sort_aside_names = saved_aside;
}
BENCHMARK(BM_ReadDirectory)
    ->Args({1000, 1})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->ArgNames({"entries", "aside"})
    ->Unit(benchmark::kMillisecond);

// The yardstick for reading: opendir and readdir of every name, nothing kept.
void BM_ReadNamesPlain(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    for (auto _ : state) {
        DIR* listing = opendir(dir.c_str());
        size_t names = 0;
        while (listing != nullptr && readdir(listing) != nullptr)
            names++;
        if (listing != nullptr)
            closedir(listing);
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_ReadNamesPlain)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reader alone: getdents64 into the name blocks, the way a panel's listing is read.
void BM_ReadNamesReader(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    DirReaderOptions options;
    for (auto _ : state) {
        DirListing listing;
        dir_reader_read(&listing, dir, options);
        benchmark::DoNotOptimize(listing.count);
        dir_reader_clear(&listing);
    }
}
BENCHMARK(BM_ReadNamesReader)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same through the worker: a thread started, the read, and the wait for its end.
void BM_ReadNamesWorker(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    DirReaderOptions options;
    for (auto _ : state) {
        WorkHandle job = worker_read_directory(dir, options);
        worker_wait(job, -1);
        benchmark::DoNotOptimize(job->listing.count);
        dir_reader_clear(&job->listing);
        worker_take_events();
    }
}
BENCHMARK(BM_ReadNamesWorker)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortEntries(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    Panel panel;
    start_panel(&panel, dir);
    std::mt19937 random(42);
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(panel.listing->entries.begin(), panel.listing->entries.end(), random);
        state.ResumeTiming();
        panel_sort_entries(panel.listing->entries);
    }
    stop_panel(&panel);
}
BENCHMARK(BM_SortEntries)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plain comparison sort over the same entries, for comparison.
void BM_SortEntriesByCompare(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    Panel panel;
    start_panel(&panel, dir);
    std::mt19937 random(42);
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(panel.listing->entries.begin(), panel.listing->entries.end(), random);
        state.ResumeTiming();
        std::sort(panel.listing->entries.begin(), panel.listing->entries.end(),
                  [](const DirEntry& a, const DirEntry& b) { return compare_entries(&a, &b) < 0; });
    }
    stop_panel(&panel);
}
BENCHMARK(BM_SortEntriesByCompare)->Arg(100000)->Unit(benchmark::kMillisecond);

// Both panels started on one directory, each reading it (like 0) or the second taking the
// first one's listing (like 1).
void BM_StartBothPanels(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    bool like = state.range(1) == 1;
    panel_read_grace_ms = 60000;
    for (auto _ : state) {
        window_init_detached(20, 80, 25);
        drives_init();
        Panel panels[2];
        for (int side = 0; side < 2; side++) {
            panels[side].host_path = dir;
            drives_from_host(dir, &panels[side].path);
        }
        panel_init(&panels[0], 0);
        if (like)
            panel_init_like(&panels[1], 1, &panels[0]);
        else
            panel_init(&panels[1], 1);
        benchmark::DoNotOptimize(panels[1].count);
        state.PauseTiming();
        for (Panel& panel : panels)
            close(panel.directory_fd);
        window_exit();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartBothPanels)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->ArgNames({"entries", "like"})
    ->Unit(benchmark::kMillisecond);

// Resident set of a process in kilobytes, from /proc.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The program the benchmarks through the real program start: the one built here, or
// another build of it named by QZ_BENCH_QZ (to set two builds side by side).
std::string program_under_test() {
    const char* other = std::getenv("QZ_BENCH_QZ");
    return other != nullptr ? other : "";
}

// From exec to the first full screen (the function-key bar is the last thing drawn).
void BM_FirstScreen(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    long rss = 0;
    for (auto _ : state) {
        Harness h;
        HarnessOptions options;
        options.program = program_under_test();
        options.cwd = dir;
        options.env = {{"QZ_DRIVES", "C=/"}};
        auto start = std::chrono::steady_clock::now();
        if (!harness_start(h, options) || !harness_wait_for_text(h, 24, "10Quit")) {
            state.SkipWithError("qz did not show its screen");
            return;
        }
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        rss = resident_kb(bench_program_pid(h.pid));
        harness_press(h, "F10");
        harness_wait_for_exit(h);
    }
    state.counters["resident_kb"] = double(rss);
}
BENCHMARK(BM_FirstScreen)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Bytes queued for the terminal by one key as the main loop handles it: the bar off, the
// move, the bar on. Key 0 is a Down inside the view, 1 a PgDn, 2 a Down that scrolls.
void BM_KeyBytes(benchmark::State& state) {
    const std::string& dir = fixture_directory(1000);
    Panel panels[2];
    start_panel(&panels[0], dir);
    int key = int(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        panels[0].top = 0;
        panels[0].cursor_row = key == 2 ? 18 : 3;
        draw_panel(&panels[0]);
        show_cursor_bar(&panels[0], 1);
        screen_discard_output();
        state.ResumeTiming();
        show_cursor_bar(&panels[0], 0);
        if (key == 1)
            page_down(&panels[0]);
        else
            move_cursor(&panels[0], 1);
        show_cursor_bar(&panels[0], 1);
        bytes = screen_pending_output().size();
    }
    state.counters["terminal_bytes"] = double(bytes);
    stop_panel(&panels[0]);
}
BENCHMARK(BM_KeyBytes)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"key"});

// The same through the real program: bytes written for one key after the screen is quiet.
void BM_KeyBytesReal(benchmark::State& state) {
    const std::string& dir = fixture_directory(1000);
    Harness h;
    HarnessOptions options;
    options.cwd = dir;
    options.env = {{"QZ_DRIVES", "C=/"}};
    if (!harness_start(h, options) || !harness_wait_for_text(h, 24, "10Quit")) {
        state.SkipWithError("qz did not show its screen");
        return;
    }
    harness_wait_quiet(h, 100);
    const char* key = state.range(0) == 1 ? "PgDn" : "Down";
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = h.output.size();
        harness_press(h, key);
        harness_wait_input_read(h);
        harness_wait_quiet(h, 50);
        bytes = h.output.size() - before;
        state.PauseTiming();
        harness_press(h, "Home");
        harness_wait_input_read(h);
        harness_wait_quiet(h, 50);
        state.ResumeTiming();
    }
    state.counters["terminal_bytes"] = double(bytes);
    harness_press(h, "F10");
    harness_wait_for_exit(h);
}
BENCHMARK(BM_KeyBytesReal)->Arg(0)->Arg(1)->ArgNames({"pgdn"})->Iterations(3);

// A change of directory through the real program, in a directory that answers: from the
// key to the screen showing the new listing, into a directory of `count` entries and back
// out of it (Ctrl-PgDn, then Ctrl-PgUp), as the left panel's status row shows it.
void BM_EnterAndLeave(benchmark::State& state) {
    const std::string& dir = fixture_directory(int(state.range(0)));
    std::string parent = dir.substr(0, dir.find_last_of('/'));
    Harness h;
    HarnessOptions options;
    options.program = program_under_test();
    options.cwd = parent;
    options.env = {{"QZ_DRIVES", "C=/"}};
    if (!harness_start(h, options) || !harness_wait_for_text(h, 24, "10Quit")) {
        state.SkipWithError("qz did not show its screen");
        return;
    }
    harness_wait_quiet(h, 100);
    harness_press(h, "Down"); // on "list"
    harness_wait_quiet(h, 50);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        harness_press(h, "Ctrl-PgDn");
        bool entered = harness_wait_until(
            h, [](const Harness& shown) { return harness_text_at(shown, 1, 21, 5) == " ..  "; });
        harness_press(h, "Ctrl-PgUp");
        bool left = harness_wait_until(
            h, [](const Harness& shown) { return harness_text_at(shown, 1, 21, 5) == " list"; });
        auto end = std::chrono::steady_clock::now();
        if (!entered || !left) {
            state.SkipWithError("the directory change did not show");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        harness_wait_quiet(h, 20);
        state.ResumeTiming();
    }
    harness_press(h, "F10");
    harness_wait_for_exit(h);
}
BENCHMARK(BM_EnterAndLeave)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
