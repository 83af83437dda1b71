// The quick view keeping up with key repeat through the real qz in a pseudo-terminal: in a
// directory of 20 files of 100 MB each (a megabyte of text at the start of each, the rest
// a hole), Down and Up at 30 keys a second, each timed from the key's bytes to the frame
// that shows the new file's first line in the other panel; beside it the same keys with
// the quick view off, to the bar on the new name. The files are made once and removed.
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int FILES = 20;
constexpr off_t FILE_BYTES = off_t(100) << 20;
constexpr auto KEY_INTERVAL = std::chrono::microseconds(1000000 / 30);

std::string file_name(int index) {
    char name[16];
    snprintf(name, sizeof name, "f%02d", index);
    return name;
}

// The first line of file index, as the quick view shows it.
std::string first_line(int index) {
    return "content of " + file_name(index) + " line 1";
}

// The directory of the files, made once for the run (its parent is the tree's root, so
// the count of ".." is small).
const std::string& files_dir() {
    static std::unique_ptr<TempTree> tree;
    static std::string dir;
    if (tree == nullptr) {
        tree = std::make_unique<TempTree>();
        if (!tree_make(*tree, {{"files", TREE_DIR}, {"config/qz/qz.ini", TREE_FILE, ""}}))
            return dir;
        dir = tree_path(*tree, "files");
        for (int i = 0; i < FILES; i++) {
            std::string text;
            for (int line = 1; text.size() < (1u << 20); line++)
                text += "content of " + file_name(i) + " line " + std::to_string(line) + "\n";
            std::string path = dir + "/" + file_name(i);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
                ftruncate(fd, FILE_BYTES) != 0)
                dir.clear();
            if (fd >= 0)
                close(fd);
        }
    }
    return dir;
}

// Down from ".." through the files and back Up, a key each 1/30 s; each timed to the
// frame that shows what it asks for (with quick_view, the new file's first line in the
// other panel; without, the name on the status row).
void run_keys(benchmark::State& state, bool quick_view) {
    const std::string& dir = files_dir();
    if (dir.empty()) {
        state.SkipWithError("cannot make the files");
        return;
    }
    Harness h;
    HarnessOptions options;
    options.cwd = dir;
    options.env = {{"XDG_CONFIG_HOME", dir + "/../config"}};
    if (harness_start_timed(h, options) < 0 || !harness_wait_quiet(h, 50)) {
        state.SkipWithError(("no first frame: " + h.error).c_str());
        return;
    }
    if (quick_view) {
        harness_press(h, "Ctrl-Q");
        if (!harness_wait_for_text(h, -1, "Directory")) {
            state.SkipWithError("no quick view");
            return;
        }
    }
    int index = -1; // the bar on ".."
    int step = 1;
    std::vector<double> times;
    for (auto _ : state) {
        if (index + step < 0 || index + step >= FILES)
            step = -step;
        index += step;
        const std::string wanted = quick_view ? first_line(index) : " " + file_name(index) + " ";
        auto start = std::chrono::steady_clock::now();
        harness_send(h, harness_key_bytes(h, step > 0 ? "Down" : "Up"));
        bool shown = harness_wait_until(h, [&](const Harness& s) {
            return quick_view ? harness_text_at(s, 41, 1, int(wanted.size())) == wanted
                              : harness_find_text(s, wanted, 21);
        });
        auto end = std::chrono::steady_clock::now();
        if (!shown) {
            state.SkipWithError(("not shown: " + wanted).c_str());
            return;
        }
        double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        std::this_thread::sleep_until(start + KEY_INTERVAL);
    }
    harness_press(h, "F10");
    harness_wait_for_exit(h);
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2] * 1000;
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1000;
    state.counters["max_ms"] = times.back() * 1000;
}

void BM_QuickViewAt30KeysASecond(benchmark::State& state) {
    run_keys(state, true);
}

void BM_BarAt30KeysASecond(benchmark::State& state) {
    run_keys(state, false);
}

} // namespace

BENCHMARK(BM_QuickViewAt30KeysASecond)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarAt30KeysASecond)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
