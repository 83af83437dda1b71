// F5 as the user meets it, beside cp in the same run: a large file and a tree of small
// files, from Enter on the destination to the panels coming back; how long after Esc the
// stop question shows; and what the progress box sends to the terminal while a copy runs.
// Small sizes by default; QZ_BENCH_FULL=1 copies 3 GiB and 10,000 files. QZ_BENCH_DIR
// chooses where the data is made (default /tmp; a tmpfs keeps the disk out of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_files.h"
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t large_bytes() {
    return bench_full_size() ? (3ull << 30) : (256ull << 20);
}

int small_files() {
    return bench_full_size() ? 10000 : 500;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The source data, made once for the whole run: "big" and the directory "tree" in src/,
// and the destination directory dst/ that every copy goes to and is emptied after.
struct Data {
    TempTree tree;
    std::string src, dst;
};

const Data& data() {
    static std::unique_ptr<Data> made;
    if (made)
        return *made;
    made = std::make_unique<Data>();
    if (const char* base = getenv("QZ_BENCH_DIR"))
        setenv("TMPDIR", base, 1);
    std::vector<TreeEntry> entries = {{"dst", TREE_DIR}, {"src", TREE_DIR}};
    for (int i = 0; i < small_files(); i++) {
        std::string name = "src/tree/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
        entries.push_back({name, TREE_FILE, std::string(100 + i % 3000, 'a' + i % 26)});
    }
    std::string error;
    if (!tree_make(made->tree, entries, &error) ||
        !tree_make_data_file(made->tree, "src/big", large_bytes()))
        abort();
    made->src = tree_path(made->tree, "src");
    made->dst = tree_path(made->tree, "dst");
    sync();
    return *made;
}

// Empties the destination and puts what it held on the disk, outside the timing.
void empty_destination() {
    const Data& d = data();
    tree_remove(d.dst + "/big");
    tree_remove(d.dst + "/tree");
    sync();
}

// The row (1 to 19) of a panel whose name field begins with the name, or -1.
int panel_row(const Harness& s, int side, const std::string& name) {
    std::string field = name + std::string(13 - name.size(), ' ');
    for (int row = 1; row <= 19; row++) {
        if (harness_text_at(s, 40 * side + 1, row, 13) == field)
            return row;
    }
    return -1;
}

bool bar_on(const Harness& s, int row) {
    return harness_attr(s, 1, row) == 48 || harness_attr(s, 1, row) == 62;
}

// qz on the source directory with the destination in the right panel.
struct Session {
    Harness h;
    TempTree config;
};

std::unique_ptr<Session> start_session() {
    const Data& d = data();
    auto session = std::make_unique<Session>();
    std::string error;
    if (!tree_make(session->config, {{"qz/qz.ini", TREE_FILE, "right=" + d.dst + "\n"}}, &error))
        return nullptr;
    HarnessOptions options;
    options.cwd = d.src;
    options.env = {{"XDG_CONFIG_HOME", session->config.root}, {"QZ_DRIVES", "C=/"}};
    if (!harness_start(session->h, options) ||
        !harness_wait_until(session->h, [](const Harness& s) {
            return panel_row(s, 0, "big") > 0 && bar_on(s, 1) && !harness_row_text(s, 23).empty();
        }))
        return nullptr;
    return session;
}

// Puts the bar of the left panel on the name, from wherever it stands.
bool bar_to(Harness& h, const std::string& name) {
    int row = panel_row(h, 0, name);
    int bar = 1;
    while (bar <= 19 && !bar_on(h, bar))
        bar++;
    if (row < 0 || bar > 19)
        return false;
    for (; bar < row; bar++)
        harness_press(h, "Down");
    for (; bar > row; bar--)
        harness_press(h, "Up");
    return harness_wait_until(h, [row](const Harness& s) { return bar_on(s, row); });
}

// Empties the destination and reads the right panel again, then F5 up to the destination
// box, ready for Enter.
bool open_copy(Harness& h, const std::string& name) {
    empty_destination();
    if (!harness_keys(h, {"Tab", "Ctrl-R", "Tab"}) || !harness_wait_until(h, [&](const Harness& s) {
            return panel_row(s, 1, name) < 0 && harness_attr(s, 41, 1) != 48;
        }))
        return false;
    return bar_to(h, name) && harness_press(h, "F5") &&
           harness_wait_for_text(h, 6, "Copy \"" + name + "\" to");
}

// What one copy through the terminal measured.
struct CopyRun {
    double seconds = 0;         // Enter to the panels back
    double drawing_bytes = 0;   // sent while the progress box was up
    double drawing_seconds = 0; // how long it was up
    int redraws = 0;            // changes of its figures row seen
};

// Enter on the destination, then waits for the copy to end: the box gone, the copy listed
// in the right panel.
bool copy_through_terminal(Harness& h, const std::string& name, CopyRun* run) {
    Clock::time_point start = Clock::now();
    if (!harness_press(h, "Enter"))
        return false;
    size_t box_bytes = 0;
    Clock::time_point box_from{}, box_last{};
    bool box_seen = false;
    std::string figures;
    bool done = harness_wait_until(
        h,
        [&](const Harness& s) {
            bool box = harness_find_text(s, "Copying", 6);
            if (box) {
                if (!box_seen) {
                    box_seen = true;
                    box_from = Clock::now();
                    box_bytes = s.output.size();
                }
                box_last = Clock::now();
                run->drawing_bytes = double(s.output.size() - box_bytes);
                std::string now = harness_row_text(s, 13);
                if (now != figures) {
                    figures = now;
                    run->redraws++;
                }
            }
            return !box && panel_row(s, 1, name) > 0;
        },
        600000);
    run->seconds = seconds_since(start);
    run->drawing_seconds = std::chrono::duration<double>(box_last - box_from).count();
    return done;
}

// Runs cp (with -a for the tree) on the source and gives its time.
double cp_seconds(const std::string& name) {
    const Data& d = data();
    empty_destination();
    Clock::time_point start = Clock::now();
    bench_run_cp(name == "tree" ? "-a" : "", d.src + "/" + name, d.dst);
    return seconds_since(start);
}

// Each iteration copies with cp and through qz's F5, in turn first, so that both meet the
// same load of the machine; the time is qz's, with cp's beside it and the ratios of their
// sums and of their best runs.
void BM_CopyBesideCp(benchmark::State& state) {
    const std::string name = state.range(0) == 0 ? "big" : "tree";
    std::unique_ptr<Session> session = start_session();
    if (!session) {
        state.SkipWithError("qz did not start");
        return;
    }
    double qz_sum = 0, cp_sum = 0, qz_best = 1e9, cp_best = 1e9;
    double bytes = 0, drawn = 0, redraws = 0;
    int round = 0;
    for (auto _ : state) {
        double cp = round % 2 == 0 ? cp_seconds(name) : 0;
        CopyRun run;
        if (!open_copy(session->h, name) || !copy_through_terminal(session->h, name, &run)) {
            state.SkipWithError(
                ("the copy did not end:\n" + harness_screen_dump(session->h)).c_str());
            return;
        }
        if (round++ % 2 == 1)
            cp = cp_seconds(name);
        state.SetIterationTime(run.seconds);
        qz_sum += run.seconds;
        cp_sum += cp;
        qz_best = std::min(qz_best, run.seconds);
        cp_best = std::min(cp_best, cp);
        bytes += run.drawing_bytes;
        drawn += run.drawing_seconds;
        redraws += run.redraws;
    }
    empty_destination();
    state.counters["cp_ms"] = 1000 * cp_sum / round;
    state.counters["qz_over_cp"] = qz_sum / cp_sum;
    state.counters["best_qz_over_cp"] = qz_best / cp_best;
    if (drawn >= 0.5) {
        state.counters["drawing_bytes_per_s"] = bytes / drawn;
        state.counters["redraws_per_s"] = redraws / drawn;
    }
}
BENCHMARK(BM_CopyBesideCp)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tree")
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

// Esc during a copy of the large file, timed to the stop question on the screen; No goes
// on, and the next Esc is timed again. The Esc wait (25 ms, ESCDELAY) is part of it: a
// lone Esc is told from the start of a key's sequence only by waiting.
void BM_EscToQuestion(benchmark::State& state) {
    std::unique_ptr<Session> session = start_session();
    if (!session) {
        state.SkipWithError("qz did not start");
        return;
    }
    Harness& h = session->h;
    for (auto _ : state) {
        state.PauseTiming();
        bool started = open_copy(h, "big") && harness_press(h, "Enter") &&
                       harness_wait_for_text(h, 6, "Copying");
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("the copy did not start");
            return;
        }
        Clock::time_point pressed = Clock::now();
        harness_send(h, "\x1b");
        if (!harness_wait_for_text(h, 8, "Stop copying?")) {
            state.SkipWithError("no stop question");
            return;
        }
        state.SetIterationTime(seconds_since(pressed));
        state.PauseTiming();
        harness_press(h, "y");
        harness_wait_until(h, [](const Harness& s) { return !harness_find_text(s, "Copying"); });
        state.ResumeTiming();
    }
    empty_destination();
}
BENCHMARK(BM_EscToQuestion)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
