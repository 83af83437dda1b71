// The progress of long copies, moves and deletes: counting first, the box redrawn a few
// times a second while the copy engine works in bounded steps, keys looked for between
// the steps, and the stop question.
#include "fileops/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include "dialogs/box.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "panels/panel.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/glyphs.h"
#include "textwin/keyboard.h"
#include "textwin/screen.h"
#include "textwin/text.h"

namespace {

constexpr long long REDRAW_MS = 150; // the box is redrawn about 7 times a second
const char* const STOPPING_TEXT = "Stopping once the disk answers; F10 quits";
constexpr long long POLL_MS = 20;       // keys are looked for at most this often
constexpr long long COUNT_BOX_MS = 100; // a count that takes longer shows its box
constexpr long long SLOW_STEP_US = 60000;
constexpr long long FAST_STEP_US = 15000;
constexpr uint64_t MAX_STEP_BYTES = 16u << 20;
constexpr uint64_t MIN_STEP_BYTES = 64u << 10;

long long now_us() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

long long now_ms() {
    return now_us() / 1000;
}

// A byte count in the unit that keeps it short: "512 B", "1.5 KiB", "3.00 GiB".
std::string size_text(uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        unit++;
    }
    char text[32];
    if (unit == 0)
        snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        snprintf(text, sizeof text,
                 value < 10    ? "%.2f %s"
                 : value < 100 ? "%.1f %s"
                               : "%.0f %s",
                 value, units[unit]);
    return text;
}

std::string grouped(uint64_t value) {
    return progress_grouped(value);
}

// Seconds as "0:07", "12:34" or "1:02:03".
std::string duration_text(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600)
        snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                 static_cast<unsigned long long>(seconds / 3600),
                 static_cast<unsigned long long>(seconds / 60 % 60),
                 static_cast<unsigned long long>(seconds % 60));
    else
        snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                 static_cast<unsigned long long>(seconds % 60));
    return text;
}

// A text padded with blanks (or cut) to exactly cells cells.
std::string padded(const std::string& text, int cells) {
    std::string shown = fit_name(text, cells);
    int width = text_width(shown);
    return shown + std::string(static_cast<size_t>(std::max(0, cells - width)), ' ');
}

// A bar of cells cells filled for done of total, with its percentage: "█████░░░░░  50%".
// Nothing of nothing is 0 %: the bar shows work under way, and a finished box is closed.
std::string bar_text(uint64_t done, uint64_t total, int cells) {
    uint64_t part = std::min(done, total);
    int percent = total == 0 ? 0 : static_cast<int>(part * 100 / total);
    char tail[8];
    snprintf(tail, sizeof tail, " %3d%%", percent);
    int room = std::max(1, cells - 5);
    int full = total == 0 ? 0 : static_cast<int>(part * static_cast<uint64_t>(room) / total);
    std::string text;
    for (int i = 0; i < room; i++)
        text += i < full ? glyph::FULL_BLOCK : glyph::LIGHT_SHADE;
    return text + tail;
}

// Writes a whole row of the progress rows (blanks to the right edge).
void put_row(Progress* progress, int row, const std::string& text) {
    if (progress->box == nullptr)
        return;
    std::string line = padded(text, progress->width - 2);
    window_puts_at(progress->box, 1, progress->first_row + row, line.c_str());
}

// The counted bytes of the entry under way (0 past the counted ones).
uint64_t entry_total(const Progress* progress) {
    return progress->current < progress->entry_bytes.size()
               ? progress->entry_bytes[progress->current]
               : 0;
}

// Draws the bars and the figures for the copy's progress now.
void draw_progress(Progress* progress, const CopyProgress& copy) {
    if (progress->box == nullptr)
        return;
    int cells = progress->width - 2;
    uint64_t entry_done = copy.bytes_done;
    uint64_t counted = entry_total(progress);
    if (counted > 0 && entry_done > counted)
        entry_done = counted;
    uint64_t done = progress->bytes_before + entry_done;
    uint64_t total = std::max(progress->total_bytes, done);
    uint64_t file_size = std::max(copy.file_bytes_size, copy.file_bytes_done);
    put_row(progress, 0, bar_text(copy.file_bytes_done, file_size, cells));
    if (total > 0)
        put_row(progress, 1, bar_text(done, total, cells));
    else // empty files and directories only: the entries tell how far the job is
        put_row(progress, 1, bar_text(progress->entries_done, progress->entry_bytes.size(), cells));
    uint64_t moved = progress->copied_before + copy.bytes_done;
    long long elapsed_ms = now_ms() - progress->started_ms - progress->paused_ms;
    std::string figures = size_text(done) + " of " + size_text(total);
    if (elapsed_ms >= 500 && moved > 0) {
        double rate = static_cast<double>(moved) * 1000.0 / static_cast<double>(elapsed_ms);
        figures += "   " + size_text(static_cast<uint64_t>(rate)) + "/s";
        uint64_t left = static_cast<uint64_t>(static_cast<double>(total - done) / rate + 0.5);
        figures += "   " + duration_text(left) + " left";
    }
    int figures_cells = text_width(figures);
    put_row(progress, 2,
            std::string(static_cast<size_t>(std::max(0, (cells - figures_cells) / 2)), ' ') +
                figures);
    progress->redraws++;
}

// Asks the stop question over the open boxes: y, Y or Enter is yes, any other key no.
bool stop_answer(Progress* progress) {
    long long asked = now_ms();
    int key = show_message(progress->stop_question);
    progress->paused_ms += now_ms() - asked;
    progress_flush();
    return (key | 32) == 'y' || key == KEY_CHAR_ENTER || keyboard_shutdown_requested();
}

// Looks at the keys typed (or the test's request) at a point of the work.
bool ask_stop(Progress* progress, const ProgressState& state) {
    if (progress->stopped)
        return true;
    if (progress->hooks.stop_request) {
        progress->stopped = progress->hooks.stop_request(state);
        return progress->stopped;
    }
    long long now = now_ms();
    if (state.point != PROGRESS_BETWEEN && now - progress->polled_ms < POLL_MS)
        return false;
    progress->polled_ms = now;
    // Keys other than Esc are dropped; a burst of them is read at once.
    for (int keys = 0; keys < 4096; keys++) {
        int scan = 0;
        int key = keyboard_poll_key(&scan);
        if (key == KEYBOARD_NO_KEY)
            return false;
        if (keyboard_shutdown_requested()) {
            progress->stopped = true;
            return true;
        }
        if (key == KEY_CHAR_ESC && !keyboard_last_key_pasted()) {
            progress->stopped = stop_answer(progress);
            return progress->stopped;
        }
    }
    return false;
}

// Waits for a call of the work made on the worker, looking for keys meanwhile as between
// steps, so that a file system that stops answering never takes the box and the keys with
// it: Esc asks the stop question. A stop agreed while the call has not returned is carried
// out once it has; until then the box says so, and F10 ends the program, leaving the call
// behind. False when it was left behind (the program is ending).
bool wait_for_call(Progress* progress, const WorkHandle& call, const ProgressState& state,
                   const std::function<void()>& waiting) {
    bool told = false;
    Window* notice = nullptr;
    long long started = now_ms();
    while (!worker_wait(call, POLL_MS)) {
        if (keyboard_shutdown_requested()) {
            box_end(notice);
            return false;
        }
        if (waiting)
            waiting();
        // The test's stand-in for the user answers at the points of the work alone.
        if (progress->hooks.stop_request)
            continue;
        if (!progress->stopped) {
            ask_stop(progress, state);
            continue;
        }
        // A stop carried out by a call that answers in time (removing what a copy wrote)
        // shows nothing more than before.
        if (!told && now_ms() - started >= WORKER_GRACE_MS) {
            if (progress->box != nullptr) {
                put_row(progress, 2, STOPPING_TEXT);
            } else {
                // Work with no progress rows (a deletion) says so in a box of its own.
                int width = static_cast<int>(std::strlen(STOPPING_TEXT)) + 3;
                notice = box_create(width, 1, COLOR_QUESTION);
                box_text(notice, 1, 0, STOPPING_TEXT);
                if (notice != nullptr)
                    window_open(notice);
            }
            progress_flush();
            told = true;
        }
        for (int keys = 0; keys < 4096; keys++) {
            int scan = 0;
            int key = keyboard_poll_key(&scan);
            if (key == KEYBOARD_NO_KEY)
                break;
            if (scan == KEY_SCAN_F10 && key == 0)
                terminal_request_shutdown();
        }
    }
    box_end(notice);
    worker_drop_events(call);
    return true;
}

// Runs one call of the work on the worker and waits for it as wait_for_call does; returns
// its result, or `left` when it was left behind (progress->left then says so). The cause of
// a failure the call met is read on its thread and carried back into progress->cause.
int call_waiting(Progress* progress, const ProgressState& state, std::function<int()> call,
                 int left, const std::function<void()>& waiting = nullptr) {
    struct Found {
        int result;
        int cause;
    };
    // Held by the call too: one left behind on its thread still finds it.
    auto found = std::make_shared<Found>(Found{left, 0});
    WorkHandle job = worker_call([call = std::move(call), found](WorkJob&) {
        files_clear_cause();
        found->result = call();
        found->cause = files_last_cause();
    });
    if (!wait_for_call(progress, job, state, waiting)) {
        progress->left = true;
        return left;
    }
    if (found->cause != 0)
        progress->cause = found->cause;
    return found->result;
}

ProgressState state_at(const Progress* progress, ProgressPoint point) {
    ProgressState state{};
    state.point = point;
    state.entries_done = progress->entries_done;
    return state;
}

// The box that shows a long count: entries and bytes found so far.
Window* open_count_box(const char* verb) {
    std::string title = std::string("Counting what to ") + verb;
    int width = std::max(PROGRESS_WIDTH, text_width(title) + 3);
    width = std::min(width, fit_box_room());
    Window* box = box_create(width, 2, COLOR_BOX);
    box_text(box, width / 2 - text_width(title) / 2, 0, title);
    if (box != nullptr)
        window_open(box);
    return box;
}

void draw_count(Window* box, const CopyTally& tally) {
    if (box == nullptr)
        return;
    std::string text = grouped(tally.entries) + (tally.entries == 1 ? " entry, " : " entries, ") +
                       size_text(tally.bytes);
    int cells = box->width;
    std::string line = padded(
        std::string(static_cast<size_t>(std::max(0, (cells - text_width(text)) / 2)), ' ') + text,
        cells);
    window_puts_at(box, 0, 1, line.c_str());
    progress_flush();
}

// Opens the count's box once a count begun at started_ms has taken as long as it may before
// it shows, with what was counted so far (shown), while a call of it waits.
void show_count_box_late(Window** box, const char* verb, long long started_ms,
                         const CopyTally& shown) {
    if (*box == nullptr && now_ms() - started_ms >= COUNT_BOX_MS) {
        *box = open_count_box(verb);
        draw_count(*box, shown);
    }
}

// "2026-12-22 07:35:12" for a modification time, local.
std::string time_text(const struct timespec& when) {
    struct tm local {};
    time_t seconds = when.tv_sec;
    localtime_r(&seconds, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// "Existing: 1,234 bytes, 2026-12-22 07:35:12": the label, the size (or "directory") and the
// modification time of an entry; the label alone for an entry not found.
std::string stat_line(const char* label, const struct stat* found) {
    if (found == nullptr)
        return label;
    const struct stat& st = *found;
    std::string size = S_ISDIR(st.st_mode) ? std::string("directory")
                                           : grouped(static_cast<uint64_t>(st.st_size)) +
                                                 (st.st_size == 1 ? " byte" : " bytes");
    return std::string(label) + size + ", " + time_text(st.st_mtim);
}


} // namespace

bool progress_count(Progress* progress, int dir_fd, const std::vector<std::string>& names,
                    const char* verb) {
    // Held by the calls too: one left behind on its thread still finds it.
    auto held = std::make_shared<CopyTally>();
    CopyTally& tally = *held;
    long long started = now_ms();
    Window* box = nullptr;
    long long drawn = 0;
    bool stopped = false;
    for (const std::string& name : names) {
        uint64_t before = tally.bytes;
        if (name.empty()) {
            progress->entry_bytes.push_back(0);
            continue;
        }
        bool first = true;
        for (bool more = true; more && !stopped;) {
            ProgressState state = state_at(progress, PROGRESS_COUNTING);
            state.counted = tally.entries;
            // Off the main thread, as the copy's steps: a count in a directory that hangs
            // shows its box (with what was counted before the call) and can be stopped.
            CopyTally shown;
            shown.entries = tally.entries;
            shown.bytes = tally.bytes;
            auto show_box = [&] { show_count_box_late(&box, verb, started, shown); };
            int stepped = call_waiting(
                progress, state,
                [held, first, dir_fd, name] {
                    if (first)
                        copy_tally_add(held.get(), dir_fd, name);
                    return copy_tally_step(held.get()) ? 1 : 0;
                },
                -1, show_box);
            first = false;
            if (stepped < 0) {
                progress->stopped = true;
                return false; // the program ends; the count is left to its thread
            }
            more = stepped == 1;
            if (progress->stopped) {
                stopped = true;
                break;
            }
            state.counted = tally.entries;
            stopped = ask_stop(progress, state);
            long long now = now_ms();
            if (box == nullptr && now - started >= COUNT_BOX_MS) {
                box = open_count_box(verb);
                drawn = 0;
            }
            if (box != nullptr && now - drawn >= REDRAW_MS) {
                draw_count(box, tally);
                drawn = now;
            }
        }
        if (stopped)
            break;
        progress->entry_bytes.push_back(tally.bytes - before);
    }
    copy_tally_end(&tally);
    box_end(box);
    if (stopped)
        return false;
    progress->total_bytes += tally.bytes;
    progress->total_entries += tally.entries;
    return true;
}

int progress_call(Progress* progress, ProgressPoint point, std::function<int()> call) {
    return call_waiting(progress, state_at(progress, point), std::move(call), PROGRESS_LEFT);
}

int progress_call_counting(Progress* progress, const char* verb, std::function<int()> call) {
    long long started = now_ms();
    Window* box = nullptr;
    CopyTally nothing;
    int result =
        call_waiting(progress, state_at(progress, PROGRESS_COUNTING), std::move(call),
                     PROGRESS_LEFT, [&] { show_count_box_late(&box, verb, started, nothing); });
    box_end(box);
    return result;
}

bool progress_wait_or_give_up(WorkHandle call, const char* title, const std::string& name) {
    if (worker_wait(call, panel_read_grace_ms)) {
        worker_drop_events(call);
        return true;
    }
    std::string shown = fit_name(name, fit_box_room() - 2);
    const char* hint = "Esc gives up the wait";
    int width = std::max({text_width(title), text_width(shown), text_width(hint)}) + 3;
    Window* box = box_create(width, 3, COLOR_QUESTION);
    box_text(box, width / 2 - text_width(title) / 2, 0, title);
    box_text(box, width / 2 - text_width(shown) / 2, 1, shown);
    box_text(box, width / 2 - text_width(hint) / 2, 2, hint);
    if (box != nullptr)
        window_open(box);
    progress_flush();
    bool done = false;
    bool given_up = false;
    while (!given_up && !keyboard_shutdown_requested()) {
        if (worker_wait(call, POLL_MS)) {
            done = true;
            break;
        }
        for (int keys = 0; keys < 4096; keys++) {
            int scan = 0;
            int key = keyboard_poll_key(&scan);
            if (key == KEYBOARD_NO_KEY)
                break;
            if (key == KEY_CHAR_ESC && !keyboard_last_key_pasted())
                given_up = true;
            else if (scan == KEY_SCAN_F10 && key == 0)
                terminal_request_shutdown();
        }
    }
    box_end(box);
    if (done)
        worker_drop_events(call);
    else
        worker_cancel(&call);
    return done;
}

bool progress_check(Progress* progress, ProgressPoint point) {
    return ask_stop(progress, state_at(progress, point));
}

void progress_open_box(Progress* progress, const char* verb, const std::string& full_source,
                       const std::string& full_shown, int number, int total) {
    progress_close_box(progress);
    std::string source = fit_name(full_source, fit_box_room() - 2);
    std::string shown = fit_name(full_shown, fit_box_room() - 2);
    std::string counter = "(" + std::to_string(number) + " of " + std::to_string(total) + ")";
    int source_cells = text_width(source);
    int shown_cells = text_width(shown);
    int counter_cells = text_width(counter);
    int width = std::max({9, source_cells, shown_cells, counter_cells}) + 3;
    // Wide enough for its bars, as far as the screen allows.
    width = std::max(width, std::min(PROGRESS_WIDTH, fit_box_room()));
    Window* box = box_create(width, 5 + PROGRESS_ROWS, COLOR_BOX);
    box_text(box, width / 2 - 4, 0, verb);
    box_text(box, width / 2 - source_cells / 2, 1, source);
    box_text(box, width / 2 - 1, 2, "to");
    box_text(box, width / 2 - shown_cells / 2, 3, shown);
    if (total > 1)
        box_text(box, width / 2 - counter_cells / 2, 4, counter);
    progress->box = box;
    progress->width = box != nullptr ? box->width : width;
    progress->first_row = 5;
    progress->current = static_cast<size_t>(number - 1);
    CopyProgress nothing{};
    draw_progress(progress, nothing);
    if (box != nullptr)
        window_open(box);
    progress_flush();
    progress->drawn_ms = now_ms();
}

void progress_close_box(Progress* progress) {
    box_end(progress->box);
    progress->box = nullptr;
}

namespace {

// Ends a transfer off the main thread, as its steps run: a stop removes what it wrote, and
// the end of a move syncs the copy and removes the source, any of which may wait on a file
// system that stops answering. *source_rc is the removal's code; PROGRESS_LEFT when the
// call was left behind (the program is ending).
int end_transfer(Progress* progress, const std::shared_ptr<FilesTransfer>& transfer, bool stop,
                 int* source_rc) {
    auto removed = std::make_shared<int>(RC_OK);
    int rc =
        progress_call(progress, stop ? PROGRESS_STEP : PROGRESS_BETWEEN, [transfer, stop, removed] {
            return files_transfer_end(transfer.get(), stop, removed.get());
        });
    *source_rc = rc == PROGRESS_LEFT ? RC_OK : *removed;
    return rc;
}

// Ends a transfer the user stopped: what it wrote goes as files_transfer_end leaves it.
int stop_transfer(Progress* progress, const std::shared_ptr<FilesTransfer>& transfer,
                  int* source_rc) {
    end_transfer(progress, transfer, true, source_rc);
    *source_rc = RC_OK;
    progress->stopped = true;
    return RC_GENERAL_FAILURE;
}

} // namespace

int progress_run(Progress* progress, const std::shared_ptr<FilesTransfer>& transfer, int rc,
                 int* source_rc) {
    *source_rc = RC_OK;
    if (transfer->job == nullptr)
        return rc; // done at once: a rename, or refused before anything was written
    if (progress->stopped)
        return stop_transfer(progress, transfer, source_rc); // stopped while it began
    if (progress->started_ms < 0)
        progress->started_ms = now_ms();
    bool adapt = progress->hooks.step_bytes == 0;
    if (!adapt)
        progress->step_bytes = progress->hooks.step_bytes;
    copy_set_step_bytes(transfer->job, progress->step_bytes);
    // What the job has done before (a transfer that goes on after a question).
    CopyProgress copy{};
    copy_progress(transfer->job, &copy);
    // In place of what the overwrite question showed, on the terminal at once.
    draw_progress(progress, copy);
    progress_flush();
    progress->drawn_ms = now_ms();
    uint64_t steps = 0;
    while (rc == COPY_IN_PROGRESS) {
        long long before = now_us();
        ProgressState waiting = state_at(progress, PROGRESS_STEP);
        waiting.steps = steps;
        waiting.copy = copy;
        // The step runs off the main thread: one that hangs keeps the box and Esc alive.
        rc = call_waiting(
            progress, waiting, [transfer] { return files_transfer_step(transfer.get()); },
            PROGRESS_LEFT);
        if (rc == PROGRESS_LEFT) {
            progress->stopped = true; // the program ends; the step is left to its thread
            return RC_GENERAL_FAILURE;
        }
        long long took = now_us() - before;
        steps++;
        if (progress->stopped)
            return stop_transfer(progress, transfer, source_rc);
        // Steps are kept short enough for the box to follow a slow destination, and long
        // enough to cost nothing on a fast one.
        if (adapt && took > SLOW_STEP_US && progress->step_bytes > MIN_STEP_BYTES)
            progress->step_bytes /= 2;
        else if (adapt && took < FAST_STEP_US && progress->step_bytes < MAX_STEP_BYTES)
            progress->step_bytes *= 2;
        copy_set_step_bytes(transfer->job, progress->step_bytes);
        copy_progress(transfer->job, &copy);
        if (rc == COPY_ASKS)
            return rc; // the caller asks, answers and runs the transfer on
        if (rc != COPY_IN_PROGRESS)
            break;
        long long now = now_ms();
        if (now - progress->drawn_ms >= REDRAW_MS) {
            draw_progress(progress, copy);
            progress_flush();
            progress->drawn_ms = now;
        }
        ProgressState state = state_at(progress, PROGRESS_STEP);
        state.steps = steps;
        state.copy = copy;
        if (ask_stop(progress, state))
            return stop_transfer(progress, transfer, source_rc);
    }
    progress->copied_before += copy.bytes_done;
    rc = end_transfer(progress, transfer, false, source_rc);
    if (rc == PROGRESS_LEFT) {
        progress->stopped = true;
        return RC_GENERAL_FAILURE;
    }
    return rc;
}

void progress_entry_done(Progress* progress) {
    progress->bytes_before += entry_total(progress);
    progress->entries_done++;
}

void progress_show_stats(Progress* progress, const struct stat* existing,
                         const struct stat* replacement) {
    put_row(progress, 0, stat_line("Existing: ", existing));
    put_row(progress, 1, stat_line("New:      ", replacement));
    put_row(progress, 2, "");
}

int progress_ask(Progress* progress, const std::string& question) {
    long long asked = now_ms();
    int key = show_message(question.c_str());
    progress->paused_ms += now_ms() - asked;
    return key;
}

namespace {

// A removal under way, held by the calls of its steps: one left behind on its thread (the
// program ending) still has it.
struct HeldRemoval {
    CopyRemoval* removal = nullptr;
    CopyRemoveState state;
    ~HeldRemoval() { copy_remove_end(removal); }
};

// The box of a removal: its title over the name, and the progress rows below.
void open_removal_box(Progress* progress, const std::string& full_name) {
    progress_close_box(progress);
    const char* title = "Deleting the directory";
    std::string name = fit_name(full_name, fit_box_room() - 2);
    int width = std::max(text_width(title), text_width(name)) + 3;
    width = std::max(width, std::min(PROGRESS_WIDTH, fit_box_room()));
    Window* box = box_create(width, 2 + PROGRESS_ROWS, COLOR_BOX);
    box_text(box, width / 2 - text_width(title) / 2, 0, title);
    box_text(box, width / 2 - text_width(name) / 2, 1, name);
    progress->box = box;
    progress->width = box != nullptr ? box->width : width;
    progress->first_row = 2;
    if (box != nullptr)
        window_open(box);
}

// The rows of a removal's box: the entry removed last, the bar and the count.
void draw_removal(Progress* progress, const CopyRemoveState& state, uint64_t counted) {
    if (progress->box == nullptr)
        return;
    int cells = progress->width - 2;
    uint64_t total = std::max(counted, state.removed);
    put_row(progress, 0, state.current);
    put_row(progress, 1, bar_text(state.removed, total, cells));
    std::string figures =
        grouped(state.removed) + " of " + grouped(total) + (total == 1 ? " entry" : " entries");
    int figures_cells = text_width(figures);
    put_row(progress, 2,
            std::string(static_cast<size_t>(std::max(0, (cells - figures_cells) / 2)), ' ') +
                figures);
    progress->redraws++;
    progress_flush();
}

} // namespace

int progress_remove_tree(Progress* progress, int dir_fd, const std::string& name, uint64_t counted,
                         CopyRemoveState* state) {
    auto held = std::make_shared<HeldRemoval>();
    *state = CopyRemoveState();
    int rc = copy_remove_begin(dir_fd, name, &held->removal);
    if (rc != COPY_IN_PROGRESS) {
        state->failures = 1;
        state->failure = files_result(rc, 0);
        state->failed = name;
        return rc;
    }
    open_removal_box(progress, name);
    draw_removal(progress, held->state, counted);
    long long drawn = now_ms();
    uint64_t steps = 0;
    while (rc == COPY_IN_PROGRESS) {
        // Each step off the main thread: a file system that stops answering keeps the box
        // and Esc alive, and a stop agreed meanwhile takes effect once the step returns.
        rc = progress_call(progress, PROGRESS_STEP, [held] {
            int stepped = copy_remove_step(held->removal);
            copy_remove_state(held->removal, &held->state);
            return stepped;
        });
        if (rc == PROGRESS_LEFT) {
            progress->stopped = true;
            break;
        }
        *state = held->state;
        if (rc != COPY_IN_PROGRESS || progress->stopped)
            break;
        long long now = now_ms();
        if (now - drawn >= REDRAW_MS) {
            draw_removal(progress, *state, counted);
            drawn = now;
        }
        ProgressState asked = state_at(progress, PROGRESS_STEP);
        asked.steps = ++steps;
        if (ask_stop(progress, asked))
            break;
    }
    progress_close_box(progress);
    return rc;
}

std::string progress_grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

void progress_drop_keys() {
    for (int keys = 0; keys < 4096 && !keyboard_shutdown_requested(); keys++) {
        if (keyboard_poll_key(nullptr) == KEYBOARD_NO_KEY)
            break;
    }
}

void progress_flush() {
    screen_flush();
}
