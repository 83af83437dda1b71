// Cost of the screen layer on a detached model: bytes and time to draw a full screen of
// overlapping windows, bytes to move the cursor bar, and the speed of relaying a child
// program's output through the emulator.
#include <benchmark/benchmark.h>

#include <string>

#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

struct Layout {
    Window* left;
    Window* right;
    Window* bottom;
    Window* box;
};

// Two framed 40 x 23 panels full of entries, the two bottom rows and a message box over
// them, all open.
Layout draw_layout() {
    window_init_detached(20, 80, 25);
    Layout layout;
    layout.left = window_create(1, 1, 38, 21, 2, 0x1B, 0x1B);
    layout.right = window_create(41, 1, 78, 21, 2, 0x1B, 0x1B);
    layout.bottom = window_create(0, 23, 79, 24, 0, 0x07, 0x07);
    layout.box = window_create(20, 8, 59, 12, 2, 0x4F, 0x4F);
    window_open(layout.left);
    window_open(layout.right);
    window_open(layout.bottom);
    for (Window* panel : {layout.left, layout.right}) {
        window_set_wrap(panel, 0);
        for (int row = 0; row < 21; ++row) {
            window_goto(panel, 0, row);
            window_printf(panel, "file%04d.txt \xe2\x94\x82%8d\xe2\x94\x82%s\xe2\x94\x82%s", row,
                          row * 1234, "12-22-26", " 2:51a");
        }
    }
    window_puts(layout.bottom, "C:\\home\\ann>");
    window_goto(layout.bottom, 0, 1);
    window_puts(layout.bottom, "1Help   2Menu   3View   4Edit   5Copy   6RenMov 7Mkdir  8Delete");
    window_open(layout.box);
    window_puts(layout.box, "Error 5: Cannot delete file example.txt");
    window_cursor(layout.bottom);
    return layout;
}

void BM_FullScreenOfWindows(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        draw_layout();
        screen_flush();
        bytes = screen_pending_output().size();
        benchmark::DoNotOptimize(bytes);
        screen_discard_output();
        window_exit();
    }
    state.counters["bytes_sent"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullScreenOfWindows);

void BM_RepaintWholeScreen(benchmark::State& state) {
    draw_layout();
    screen_discard_output();
    size_t bytes = 0;
    for (auto _ : state) {
        screen_repaint();
        bytes = screen_pending_output().size();
        screen_discard_output();
    }
    state.counters["bytes_sent"] = static_cast<double>(bytes);
    window_exit();
}
BENCHMARK(BM_RepaintWholeScreen);

void BM_CursorBarMove(benchmark::State& state) {
    Layout layout = draw_layout();
    window_close(layout.box);
    window_put_attr(layout.left, 0, 0, 0x30, 38);
    screen_flush();
    screen_discard_output();
    int row = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const int next = (row + 1) % 21;
        window_put_attr(layout.left, 0, row, 0x1B, 38);  // bar off
        window_put_attr(layout.left, 0, next, 0x30, 38); // bar on the next row
        screen_flush();
        bytes = screen_pending_output().size();
        screen_discard_output();
        row = next;
    }
    state.counters["bytes_sent"] = static_cast<double>(bytes);
    window_exit();
}
BENCHMARK(BM_CursorBarMove);

void BM_RecolourOneRow(benchmark::State& state) {
    Layout layout = draw_layout();
    window_close(layout.box);
    screen_discard_output();
    size_t bytes = 0;
    int attr = 0x30;
    for (auto _ : state) {
        window_put_attr(layout.left, 0, 5, attr, 38);
        bytes = screen_pending_output().size();
        screen_discard_output();
        attr = attr == 0x30 ? 0x1B : 0x30;
    }
    state.counters["bytes_sent"] = static_cast<double>(bytes);
    window_exit();
}
BENCHMARK(BM_RecolourOneRow);

// Relays a child's output in 64 KiB reads: a listing with colours, as `ls -l --color`
// prints it, through the emulator and into the queue. Argument 1 names the files in dim
// instead of bold, a style the emulator's feed carries for it after each such SGR.
void BM_PassthroughRelay(benchmark::State& state) {
    draw_layout();
    window_close_all();
    const char* colour = state.range(0) == 1 ? "\x1b[02;32m" : "\x1b[01;32m";
    std::string chunk;
    for (int line = 0; chunk.size() < 64 * 1024; ++line) {
        chunk += "-rw-r--r-- 1 ann users   12345 Dec 22 02:51 ";
        chunk += colour;
        chunk += "file";
        chunk += std::to_string(line);
        chunk += ".txt\x1b[0m\r\n";
    }
    screen_passthrough_begin();
    for (auto _ : state) {
        screen_passthrough_feed(chunk.data(), chunk.size());
        screen_discard_output();
    }
    screen_passthrough_end();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chunk.size()));
    window_exit();
}
BENCHMARK(BM_PassthroughRelay)->Arg(0)->Arg(1)->ArgNames({"dim"});

// Relays numbered lines as `seq` prints them, the shortest lines there are: the worst
// case for an emulator that scrolls its whole screen on every line feed.
void BM_PassthroughShortLines(benchmark::State& state) {
    draw_layout();
    window_close_all();
    std::string chunk;
    for (int line = 0; chunk.size() < 64 * 1024; ++line)
        chunk += std::to_string(line) + "\r\n";
    screen_passthrough_begin();
    for (auto _ : state) {
        screen_passthrough_feed(chunk.data(), chunk.size());
        screen_discard_output();
    }
    screen_passthrough_end();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chunk.size()));
    window_exit();
}
BENCHMARK(BM_PassthroughShortLines);

// A full-screen program's output: every byte goes through the emulator.
void BM_PassthroughFullScreenProgram(benchmark::State& state) {
    draw_layout();
    window_close_all();
    std::string chunk;
    while (chunk.size() < 64 * 1024) {
        for (int row = 1; row <= 25; ++row) {
            chunk += "\x1b[" + std::to_string(row) + ";1H\x1b[7m";
            chunk += "a line of a file shown by a pager, with some words on it\x1b[m\x1b[K";
        }
    }
    screen_passthrough_begin();
    for (auto _ : state) {
        screen_passthrough_feed(chunk.data(), chunk.size());
        screen_discard_output();
    }
    screen_passthrough_end();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chunk.size()));
    window_exit();
}
BENCHMARK(BM_PassthroughFullScreenProgram);

// One start-up's worth: begin, two line feeds, end.
void BM_PassthroughBeginEnd(benchmark::State& state) {
    draw_layout();
    for (auto _ : state) {
        screen_passthrough("\n\n", 2);
        screen_discard_output();
    }
    window_exit();
}
BENCHMARK(BM_PassthroughBeginEnd);

} // namespace

BENCHMARK_MAIN();
