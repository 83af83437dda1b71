// Following a resize: the time and the bytes of the one repaint that a resize to 80 x 25
// and to 200 x 60 sends (two panels of 200 entries, the key bar, the command line), and
// the repaints the real qz sends for a burst of 100 resizes in one second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "panels/draw.h"
#include "panels/navigate.h"
#include "panels/panel.h"
#include "platform/drives.h"
#include "shell/app.h"
#include "textwin/resize.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

// One directory of 200 empty files, made once for the whole run.
const std::string& fixture_directory() {
    static std::unique_ptr<TempTree> tree;
    static std::string path;
    if (tree == nullptr) {
        tree = std::make_unique<TempTree>();
        tree_make_files(*tree, "list", "entry-with-a-longer-name-", 200);
        path = tree_path(*tree, "list");
    }
    return path;
}

App& bench_app() {
    static App app;
    return app;
}

// The application on a detached screen of cols x rows: both panels on the fixture, the
// left one active with its bar, the key bar and the command line, following resizes.
void start_app(int cols, int rows) {
    App& app = bench_app();
    app = App();
    window_init_detached(20, cols, rows);
    drives_init();
    for (int side = 0; side < 2; side++) {
        Panel* panel = &app.panels.sides[side];
        panel->host_path = fixture_directory();
        drives_from_host(panel->host_path, &panel->path);
    }
    panel_init(&app.panels.sides[0], 0);
    panel_init_like(&app.panels.sides[1], 1, &app.panels.sides[0]);
    switch_to_panel(&app.panels, 0);
    app.bottom_window = create_bottom_window();
    app.prompt_path = app.panels.sides[0].path;
    command_line_redraw(app.line, app.bottom_window, app.prompt_path);
    show_cursor_bar(&app.panels.sides[0], 1);
    resize_set_handler([] { app_follow_layout(bench_app()); });
    screen_discard_output();
}

void stop_app() {
    resize_set_handler(nullptr);
    for (Panel& panel : bench_app().panels.sides) {
        if (panel.directory_fd >= 0)
            close(panel.directory_fd);
    }
    bench_app() = App();
    window_exit();
}

// One resize to cols x rows from a size one cell larger each way, and the repaint it
// queues; the resize away from it is left out of the time.
void BM_RepaintAfterResize(benchmark::State& state) {
    const int cols = int(state.range(0));
    const int rows = int(state.range(1));
    start_app(cols + 1, rows + 1);
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resize_follow(cols + 1, rows + 1);
        screen_pending_output();
        screen_discard_output();
        state.ResumeTiming();
        resize_follow(cols, rows);
        bytes = screen_pending_output().size();
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();
        screen_discard_output();
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["bytes_per_cell"] = double(bytes) / (cols * rows);
    stop_app();
}
BENCHMARK(BM_RepaintAfterResize)->Args({80, 25})->Args({200, 60})->Unit(benchmark::kMicrosecond);

// The times "╔" was sent: every repaint of the screen sends both panels' top left corners.
size_t corners_sent(const std::string& output, size_t from) {
    size_t count = 0;
    for (size_t at = output.find("╔", from); at != std::string::npos; at = output.find("╔", at + 1))
        count++;
    return count;
}

// The real qz in a pseudo-terminal, a window dragged: 100 resizes 10 ms apart, then the
// repaints that came for them, the bytes, and the time from the last resize to the screen
// laid out for it.
void BM_BurstOfResizes(benchmark::State& state) {
    TempTree tree;
    tree_make_files(tree, "work", "file", 50);
    for (auto _ : state) {
        Harness h;
        HarnessOptions options;
        options.cwd = tree_path(tree, "work");
        if (harness_start_timed(h, options) < 0) {
            state.SkipWithError("qz did not start");
            return;
        }
        harness_wait_quiet(h, 200);
        const size_t before = h.output.size();
        const size_t one_repaint_corners = 2;
        auto start = std::chrono::steady_clock::now();
        auto last = start;
        for (int i = 0; i < 100; i++) {
            last = std::chrono::steady_clock::now();
            if (i < 99)
                harness_resize(h, 80 + i % 40, 25 + i % 15);
            else
                harness_resize(h, 100, 30);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
            harness_pump(h, 0);
        }
        harness_wait_until(h, [](const Harness& s) {
            return harness_text_at(s, 99, 0, 1) == "╗" && harness_find_text(s, "10Quit", 29);
        });
        const auto shown = std::chrono::steady_clock::now();
        harness_wait_quiet(h, 300);
        state.counters["resizes"] = 100;
        state.counters["repaints"] =
            double(corners_sent(h.output, before)) / double(one_repaint_corners);
        state.counters["bytes"] = double(h.output.size() - before);
        state.counters["burst_ms"] =
            std::chrono::duration<double, std::milli>(last - start).count();
        state.counters["last_to_screen_ms"] =
            std::chrono::duration<double, std::milli>(shown - last).count();
        harness_press(h, "F10");
        harness_wait_for_exit(h);
    }
}
BENCHMARK(BM_BurstOfResizes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
