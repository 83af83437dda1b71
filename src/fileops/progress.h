// Long file operations as the user follows them: the totals counted before the work, the
// progress box of a copy or a move redrawn while it runs (bars for the file and the job,
// bytes done of the total, the speed and the time left), the keys typed meanwhile, and
// Esc with its question to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/copy.h"
#include "platform/files.h"
#include "platform/worker.h"
#include "textwin/window.h"

// Where the work asks whether to stop.
enum ProgressPoint {
    PROGRESS_COUNTING, // while the totals are counted
    PROGRESS_BETWEEN,  // before the next entry of the operation starts
    PROGRESS_STEP,     // after a step of a copy that has more to do
};

// What a stop request is told about the work.
struct ProgressState {
    ProgressPoint point;
    uint64_t steps;        // steps of the entry under way so far
    CopyProgress copy;     // of the entry under way (at PROGRESS_STEP)
    uint64_t counted;      // entries counted so far (at PROGRESS_COUNTING)
    uint64_t entries_done; // entries of the operation finished
};

// What stands in for the user in tests.
struct ProgressHooks {
    // Asked at every point instead of the keyboard when set: true stops as a yes would.
    std::function<bool(const ProgressState&)> stop_request;
    // Data copied by each step when not 0, instead of a size that follows the disk's speed.
    uint64_t step_bytes = 0;
};

// One operation's progress, from its count to its end.
struct Progress {
    const char* stop_question = "Stop copying? (y/n)";
    uint64_t total_bytes = 0;   // counted before the work
    uint64_t total_entries = 0; // likewise
    uint64_t bytes_before = 0;  // bytes of the entries finished (or left) so far
    uint64_t entries_done = 0;
    bool stopped = false; // the user said yes to the stop question
    // A call of the work was left behind on its thread (the program is ending): what it
    // was given must outlive the operation.
    bool left = false;
    // The cause of the last failure the work's calls met since it was set to 0 (read on
    // the thread of each call and carried back with its result).
    int cause = 0;
    ProgressHooks hooks;

    std::vector<uint64_t> entry_bytes; // counted, for each entry of the operation in turn
    size_t current = 0;                // the entry under way
    uint64_t copied_before = 0;        // bytes the finished transfers passed

    // The box of the entry under way and where its progress rows are.
    Window* box = nullptr;
    int width = 0; // its interior
    int first_row = 0;
    long long started_ms = -1; // when the first byte of the job was started on
    long long paused_ms = 0;   // spent on the stop question, left out of the speed
    long long drawn_ms = 0;
    long long polled_ms = 0;
    uint64_t step_bytes = 4u << 20;
    // What progress drawing has sent to the terminal, for the measurements.
    uint64_t redraws = 0;
};

// Rows the progress box of a copy or a move adds below its counter.
constexpr int PROGRESS_ROWS = 3;
// The least interior width of a box with progress rows.
constexpr int PROGRESS_WIDTH = 50;

// Counts what copying the names of dir_fd will take into the totals, showing the count
// in a box of its own when it takes long; an empty name stands for an entry that costs
// nothing (a rename). False when the user stopped the operation. verb completes
// "Counting what to " in the count's box.
bool progress_count(Progress* progress, int dir_fd, const std::vector<std::string>& names,
                    const char* verb);
// What progress_call gives for a call left behind on its thread (the program is ending).
constexpr int PROGRESS_LEFT = -1000;
// Makes a call of the work (one that touches the file system) off the main thread and
// waits for it with the keys looked for as between steps: Esc asks the stop question, and
// a file system that stops answering never takes the box with it. A stop agreed while the
// call hangs is carried out once it returns (the box says so; F10 ends the program). Returns
// the call's result, or PROGRESS_LEFT. The cause of a failure it met goes to progress->cause.
int progress_call(Progress* progress, ProgressPoint point, std::function<int()> call);
// As progress_call while the totals are counted: a call that takes as long as a count may
// before it shows its box opens the count's box (nothing counted yet) until it returns.
// verb completes "Counting what to ".
int progress_call_counting(Progress* progress, const char* verb, std::function<int()> call);
// Waits for a call made on the worker that has no progress of its own (no stop question):
// one that returns within the panels' grace looks as if it had been made in place; after
// it a box shows title over name with "Esc gives up the wait", and Esc gives the wait up
// (the call is left to its thread and may still be carried out). F10 ends the program
// meanwhile. False when given up or when the program is ending.
bool progress_wait_or_give_up(WorkHandle call, const char* title, const std::string& name);
// Looks for a key between entries: Esc asks the stop question, other keys are dropped.
// True when the operation is to stop (also when the program is to end).
bool progress_check(Progress* progress, ProgressPoint point);
// The progress box of one copy or move: the verb, the source, "to", the destination, the
// counter when total is above 1, then the progress rows. Opened and on the terminal at once.
void progress_open_box(Progress* progress, const char* verb, const std::string& source,
                       const std::string& destination, int number, int total);
void progress_close_box(Progress* progress);
// The entry under way is over (copied, skipped or failed): its counted bytes are passed.
void progress_entry_done(Progress* progress);
// Runs a transfer begun with rc to its end, stepping it, redrawing the box and looking
// for keys between the steps; its steps and its end run off the main thread, and the
// transfer is held by them. Returns its final code; a stopped transfer (also one begun
// while the stop was agreed) sets progress->stopped and leaves what files_transfer_end
// leaves when stopped. A transfer that asks a question (COPY_ASKS) is left as it is and
// COPY_ASKS returned: the caller answers it and runs it on with COPY_IN_PROGRESS.
int progress_run(Progress* progress, const std::shared_ptr<FilesTransfer>& transfer, int rc,
                 int* source_rc);
// Shows, in the progress rows, the size and modification time of the existing entry and
// of the one that would replace it (for the overwrite question over the box), from their
// lstat results (null: not there).
void progress_show_stats(Progress* progress, const struct stat* existing,
                         const struct stat* replacement);
// Asks a question over the open boxes (show_message) and gives the key; the time it waits
// is left out of the speed.
int progress_ask(Progress* progress, const std::string& question);
// Removes the tree name of dir_fd (a directory with all below it; a file or a link as
// itself) in the steps of copy_remove_step, off the main thread, in a box of its own: the
// title over the name, then the entry removed last, a bar and "done of counted entries"
// (counted: what the count before found, the directory itself among them). Esc asks the
// stop question between steps; a stop leaves what was not reached (progress->stopped).
// Returns the removal's code (PROGRESS_LEFT when its call was left behind, the program
// ending) with what it did in *state.
int progress_remove_tree(Progress* progress, int dir_fd, const std::string& name, uint64_t counted,
                         CopyRemoveState* state);
// A count with its thousands apart: 1,234,567.
std::string progress_grouped(uint64_t value);
// Drops every key typed during the operation (at its end), so none of them runs after it.
void progress_drop_keys();
// Puts what long work drew on the terminal now.
void progress_flush();
