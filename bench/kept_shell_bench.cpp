// The kept shell against a shell of its own per line: the time from Enter on `true` to the
// panels back, for bash, zsh and dash, each way; and the first frame with a zsh whose start-up
// file takes a second (a heavy prompt), kept and fresh.
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <unistd.h>

namespace {

// A directory with qz.ini (the given settings) and a home whose start-up files are given.
struct Place {
    TempTree tree;
    HarnessOptions options;
};

bool make_place(Place& place, const std::string& shell, const std::string& ini,
                const std::string& rc) {
    if (!tree_make(place.tree, {{"work", TREE_DIR},
                                {"config/qz/qz.ini", TREE_FILE, ini},
                                {"home/.zshrc", TREE_FILE, rc},
                                {"home/.bashrc", TREE_FILE, rc}}))
        return false;
    place.options.cwd = tree_path(place.tree, "work");
    place.options.env = {{"XDG_CONFIG_HOME", tree_path(place.tree, "config")},
                         {"HOME", tree_path(place.tree, "home")},
                         {"SHELL", shell}};
    place.options.env_unset = {"QZ_DRIVES", "ZDOTDIR"};
    return access(shell.c_str(), X_OK) == 0;
}

// Enter on `true` to the panels back whole, with the prompt under them.
void BM_EnterTrueToPanels(benchmark::State& state, const std::string& shell, bool fresh) {
    Place place;
    if (!make_place(place, shell, fresh ? "shell=fresh\n" : "shell=kept\n", "")) {
        state.SkipWithError("no such shell");
        return;
    }
    Harness h;
    if (!harness_start(h, place.options) || !harness_wait_quiet(h, 300)) {
        state.SkipWithError(("no first frame: " + h.error).c_str());
        return;
    }
    const std::string prompt = tree_user_path(place.options.cwd) + ">";
    for (auto _ : state) {
        harness_type(h, "true");
        harness_wait_for_text(h, 23, prompt + "true");
        size_t before = h.output.size();
        auto start = std::chrono::steady_clock::now();
        harness_press(h, "Enter");
        const std::string echo = "\r" + prompt + "true\r\n";
        bool back = harness_wait_until(h, [&](const Harness& s) {
            size_t at = s.output.find(echo, before);
            return at != std::string::npos && harness_row_text(s, 23) == prompt &&
                   harness_text_at(s, 0, 0, 1) == "╔" && harness_text_at(s, 79, 22, 1) == "╝";
        });
        auto end = std::chrono::steady_clock::now();
        if (!back) {
            state.SkipWithError("the panels did not come back");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        harness_wait_quiet(h, 30);
    }
    harness_press(h, "F10");
    harness_wait_for_exit(h);
}

// Exec to the first frame with a zsh whose start-up file takes a second.
void BM_FirstFrameWithASlowZsh(benchmark::State& state, bool fresh) {
    Place place;
    if (!make_place(place, "/usr/bin/zsh", fresh ? "shell=fresh\n" : "shell=kept\n", "sleep 1\n")) {
        state.SkipWithError("no zsh");
        return;
    }
    for (auto _ : state) {
        Harness h;
        long long us = harness_start_timed(h, place.options);
        if (us < 0) {
            state.SkipWithError(("no first frame: " + h.error).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(us) / 1e6);
        harness_press(h, "F10");
        harness_wait_for_exit(h);
    }
}

BENCHMARK_CAPTURE(BM_EnterTrueToPanels, bash_kept, "/bin/bash", false)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EnterTrueToPanels, bash_fresh, "/bin/bash", true)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EnterTrueToPanels, zsh_kept, "/usr/bin/zsh", false)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EnterTrueToPanels, zsh_fresh, "/usr/bin/zsh", true)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EnterTrueToPanels, dash_kept, "/bin/dash", false)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EnterTrueToPanels, dash_fresh, "/bin/dash", true)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstFrameWithASlowZsh, kept, false)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstFrameWithASlowZsh, fresh, true)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
