// The filter as typed: one key into the field over a directory of 100,000 files just read,
// from the keystroke to the panel drawn and the frame sent (goal: under 10 ms). A key that
// narrows the filter ("1" to "12") and the Backspace that widens it again alternate, as do
// the first key of a filter and the Backspace that ends it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <unistd.h>

#include "e2e/support/tree.h"
#include "panels/panel.h"
#include "platform/drives.h"
#include "shell/filter_field.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

constexpr int FILES = 100000;

// The directory of FILES empty files, made once for the whole run.
const std::string& fixture_directory() {
    static std::unique_ptr<TempTree> tree;
    static std::string path;
    if (tree == nullptr) {
        tree = std::make_unique<TempTree>();
        tree_make_files(*tree, "list", "entry", FILES);
        path = tree_path(*tree, "list");
    }
    return path;
}

// A panel on the directory with its windows on a detached 80 x 25 screen.
void start_panel(Panel* panel) {
    panel_read_grace_ms = 60000; // every read is waited for (not timed)
    window_init_detached(20, 80, 25);
    drives_init();
    panel->host_path = fixture_directory();
    drives_from_host(panel->host_path, &panel->path);
    panel_init(panel, 0);
    panel->filter_typing = true;
}

void stop_panel(Panel* panel) {
    if (panel->directory_fd >= 0)
        close(panel->directory_fd);
    *panel = Panel();
    window_exit();
}

// Each iteration is one key: the text alternates between `from` and `to`.
void run_keys(benchmark::State& state, const std::string& from, const std::string& to) {
    Panel panel;
    start_panel(&panel);
    filter_field_set(&panel, from);
    screen_flush();
    bool narrow = true;
    for (auto _ : state) {
        filter_field_set(&panel, narrow ? to : from);
        screen_flush();
        narrow = !narrow;
        benchmark::DoNotOptimize(panel.count);
    }
    state.counters["shown"] = panel_shown_count(&panel);
    stop_panel(&panel);
}

// "1" to "12" and back.
void BM_FilterNarrowAndWiden(benchmark::State& state) {
    run_keys(state, "1", "12");
}
BENCHMARK(BM_FilterNarrowAndWiden)->Unit(benchmark::kMillisecond);

// No filter to "7" and back to all 100,000.
void BM_FilterFirstKeyAndClear(benchmark::State& state) {
    run_keys(state, "", "7");
}
BENCHMARK(BM_FilterFirstKeyAndClear)->Unit(benchmark::kMillisecond);

// A pattern with a star, over every name: "e*9?9".
void BM_FilterPattern(benchmark::State& state) {
    run_keys(state, "e*9?", "e*9?9");
}
BENCHMARK(BM_FilterPattern)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
