// Marking by pattern: gray plus with "*" over directories of 50,000, 100,000 and 200,000
// files just read (no sizes looked at yet), as select_group marks once the pattern is
// accepted, and until the byte total has come. The time should grow with the count, no
// faster; the fit is printed as BigO. And with select_dirs=on, every directory of a
// directory of 100,000 of them marked, to the status row drawn.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/support/tree.h"
#include "fileops/mkdir_select.h"
#include "panels/draw.h"
#include "panels/panel.h"
#include "panels/panels.h"
#include "platform/drives.h"
#include "platform/worker.h"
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

// One directory of `count` empty subdirectories, made once and kept for the whole run.
const std::string& directories_fixture(int count) {
    static std::unique_ptr<TempTree> tree;
    static std::string path;
    if (tree != nullptr)
        return path;
    tree = std::make_unique<TempTree>();
    tree_make(*tree, {{"dirs", TREE_DIR}});
    path = tree_path(*tree, "dirs");
    for (int i = 0; i < count; i++)
        mkdir((path + "/dir" + std::to_string(i)).c_str(), 0755);
    return path;
}

// A panel on the directory with its windows on a detached 80 x 25 screen.
void start_panel(Panel* panel, const std::string& host) {
    panel_read_grace_ms = 60000; // every read is waited for (not timed)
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

// Untimed: the panel's marks taken off and its directory read again, so that the next
// mark starts from a listing whose sizes have not been looked at.
void fresh_listing(benchmark::State& state, Panel* panel) {
    state.PauseTiming();
    select_group_mark(panel, -1, "*");
    read_directory(panel);
    state.ResumeTiming();
}

// Every file marked by "*" in a listing just read: the time the keys wait for.
void BM_SelectAll(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string& dir = fixture_directory(count);
    Panel panel;
    start_panel(&panel, dir);
    for (auto _ : state) {
        fresh_listing(state, &panel);
        select_group_mark(&panel, 1, "*");
        benchmark::DoNotOptimize(panel.marked_count);
    }
    if (panel.marked_count != count)
        state.SkipWithError("not every file was marked");
    state.SetComplexityN(count);
    stop_panel(&panel);
}
BENCHMARK(BM_SelectAll)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(10)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// The same until the byte total is whole: the sizes read off the main thread (the keys
// are answered meanwhile; this is how long the status row's total takes to settle).
void BM_SelectAllWithSizes(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string& dir = fixture_directory(count);
    PanelPair pair;
    Panel& panel = pair.sides[0];
    start_panel(&panel, dir);
    for (auto _ : state) {
        fresh_listing(state, &panel);
        select_group_mark(&panel, 1, "*");
        // As the main loop takes them: the worker's events beside the keys.
        while (panel.sizing != nullptr) {
            pollfd events = {worker_event_fd(), POLLIN, 0};
            poll(&events, 1, -1);
            panels_take_work_events(&pair);
        }
        benchmark::DoNotOptimize(panel.marked_bytes);
    }
    state.SetComplexityN(count);
    stop_panel(&panel);
}
BENCHMARK(BM_SelectAllWithSizes)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(10)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// Every directory marked by "*" with select_dirs=on, and the status row that counts them
// drawn: what the user waits for before the screen shows it.
void BM_SelectAllDirectories(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string& dir = directories_fixture(count);
    Panel panel;
    start_panel(&panel, dir);
    for (auto _ : state) {
        state.PauseTiming();
        select_group_mark(&panel, -1, "*", true);
        read_directory(&panel);
        state.ResumeTiming();
        select_group_mark(&panel, 1, "*", true);
        draw_status(&panel);
        benchmark::DoNotOptimize(panel.marked_directories);
    }
    if (panel.marked_directories != count)
        state.SkipWithError("not every directory was marked");
    stop_panel(&panel);
}
BENCHMARK(BM_SelectAllDirectories)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
