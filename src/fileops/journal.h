// The journal of a copy, move or delete job: its plan and the items it has finished, kept
// under $XDG_STATE_HOME/qz/jobs/ while it runs, so that a job cut short (qz killed, the
// terminal closed, the power lost) can be carried on at the next start.
//
// A journal is two files of one name: NAME.plan, written whole once (by state_file_write:
// a temporary file renamed, mode 0600), and NAME.log, to which a line is added as each item
// starts and ends. Each file opens with its version and each of its records carries a
// checksum, so that a damaged journal, or one of another version, is known and set aside,
// never acted on; a last log line cut short by the crash is only what was being written.
// The log is locked (flock) by the job that writes it, so a journal of a job that still
// runs (in this qz or another) is never taken for one left unfinished.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

constexpr int JOURNAL_VERSION = 1;

// What the log says of an item.
enum class JournalItemState {
    PENDING,      // not begun (or its beginning never reached the disk)
    STARTED,      // being written to a target that was not there: what is there is its own
    STARTED_OVER, // being written over a target that was there, its replacing agreed
    FINISHED,     // done, skipped or failed: not carried on
};

struct JournalItem {
    std::string name;   // in the source directory
    std::string target; // relative to the destination directory (copy, move)
};

// A job's plan as the journal keeps it.
struct JournalPlan {
    int kind = 0; // JobKind's value
    std::string source_path;
    std::string destination_path;
    bool replace_all = false;
    bool delete_read_only = false;
    uint64_t speed_limit = 0;
    std::vector<JournalItem> items;
};

// The text of a plan: a version line, a line for each field and item (names escaped so
// that any byte but NUL may be in them), and the checksum of all that.
std::string journal_plan_text(const JournalPlan& plan);
// Reads a plan's text; false with the reason in *why for a damaged one or another version.
bool journal_plan_parse(std::string_view text, JournalPlan* plan, std::string* why);
// One line of the log: an item and its state, with its checksum.
std::string journal_log_line(size_t item, JournalItemState state);
// Reads a log into one state per item (the newest line of each counts). A last line cut
// short is left out; any other line that does not read is damage: false with *why.
bool journal_log_parse(std::string_view text, std::vector<JournalItemState>* states,
                       std::string* why);

// The directory of the journals: $XDG_STATE_HOME/qz/jobs where that variable holds an
// absolute path, else $HOME/.local/state/qz/jobs; empty when neither is known.
std::string journal_directory();

// A journal being written by a running job.
struct Journal {
    std::string base; // the path without .plan or .log; empty: no journal is kept
    SystemFd log;     // open for appending, locked
    int64_t synced_ms = 0;
    bool unsynced = false;
};

// Makes a new journal for plan in the journal directory (made mode 0700 where missing):
// the log made and locked first, then the plan. Causes are errno values.
FilesResult journal_create(const JournalPlan& plan, Journal* journal);
// Adds a line for an item. Put on the disk at once with sync, else where the last time was
// more than a tenth of a second ago (a later line or journal_sync puts it there).
FilesResult journal_note(Journal* journal, size_t item, JournalItemState state, bool sync);
// Puts the lines added on the disk.
void journal_sync(Journal* journal);
// Removes the journal (the job has ended, or its user forgot it) and lets its lock go.
void journal_remove(Journal* journal);

// A journal left by a job that did not end, as found at start.
struct JournalFound {
    Journal journal; // locked: no other qz takes it meanwhile
    JournalPlan plan;
    std::vector<JournalItemState> states; // one per item of the plan
};
// A journal that could not be used: its path, why, and where it was set aside (empty when
// it could not be moved).
struct JournalProblem {
    std::string path;
    std::string why;
    std::string aside;
};
// The journals of jobs that did not end (none that a running job holds), oldest first. One
// that is damaged or of another version is renamed to NAME.plan.damaged (its log beside it)
// and reported in *problems.
std::vector<JournalFound> journal_find(std::vector<JournalProblem>* problems);
