// Finding files below a directory by name and by what they hold. The shape is a plan, a
// state shared across threads and a view: the search walks the tree by directory
// descriptors on a thread of the worker, between entries looking at its stop flag; the view
// (the results box) reads the counts, the directory under way and the results so far when
// the search's events arrive (worker events under its id: PROGRESS, and DONE as it ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

// What a search reads of a file at a time: files are never read whole into memory.
constexpr size_t FIND_BLOCK_SIZE = 256 * 1024;
// What is carried of a line from one block into the next for an expression: a match that
// begins further back than this in a line that crosses a block is not seen.
constexpr size_t FIND_CARRY_MOST = 1024 * 1024;
// What is kept of a matching line to show beside its file (the search itself sees all).
constexpr size_t FIND_LINE_KEPT = 240;

// What to look for and where.
struct FindPlan {
    std::string start_path;  // host path of the directory the search begins in
    SystemFd start_dir;      // that directory, the search's own
    std::string names = "*"; // patterns with * and ?, several separated by ;
    bool names_with_case = false;
    std::string text; // looked for inside regular files; empty: names only
    bool text_regex = false;
    bool text_with_case = false;
    bool subdirectories = true;
    bool follow_links = false;       // into directories that links point to
    bool other_file_systems = false; // into directories of other file systems
    bool hidden = true;              // names that begin with a dot
    size_t block_size = FIND_BLOCK_SIZE;
    // Called on the search's thread after each block of a file is read, with the file's path
    // from the start: lets a test change a file while it is read.
    std::function<void(const std::string& path)> after_block;
};

// One file or directory found.
struct FindResult {
    std::string path; // from the start directory, "/" between names
    bool directory = false;
    bool binary = false; // the text was found in a file with a NUL in its first block
    std::string line;    // the first line that holds the text (at most FIND_LINE_KEPT bytes)
};

// A file or directory the search could not read, and why.
struct FindProblem {
    std::string path; // from the start directory ("." for the start itself)
    FilesResult cause;
    bool changed = false; // a file that changed or went while it was read
    bool gave_up = false; // the expression reached a limit of its library in the file
};

// What the search has done so far. Written by the search's thread; read by any.
struct FindState {
    std::atomic<bool> stop{false}; // requested
    std::atomic<bool> done{false};
    std::atomic<uint64_t> directories{0}; // looked at
    std::atomic<uint64_t> files{0};       // looked at (names of every kind but directories)
    std::atomic<uint64_t> found{0};       // results.size(), readable without the lock
    std::atomic<uint64_t> unreadable{0};  // directories that could not be read

    mutable std::mutex lock;
    // Under lock:
    std::string current; // the directory under way, from the start
    std::vector<FindResult> results;
    std::vector<FindProblem> problems; // unreadable directories, files skipped
};

// A search: its plan and its state.
struct FindJob {
    std::atomic<uint64_t> id{0}; // the worker call's: events come under it
    FindPlan plan;
    FindState state;
};
using FindHandle = std::shared_ptr<FindJob>;

// True when the name matches one of the ;-separated patterns (blanks around each ignored;
// an empty list matches every name). Letters without case unless with_case.
bool find_names_match(const std::string& patterns, const std::string& name, bool with_case);

// A compiled text to look for (an opaque handle over the regular-expression library).
struct FindMatcher;
// Compiles text as plain text or a regular expression. Null with *error set to a message
// when the expression is not valid.
std::shared_ptr<FindMatcher> find_matcher_new(const std::string& text, bool regex, bool with_case,
                                              std::string* error);

// What the search of one file's contents found.
struct FindContent {
    bool matched = false;
    bool binary = false;
    std::string line;     // the first matching line, cut to FIND_LINE_KEPT bytes
    FilesResult result;   // a read that failed
    bool changed = false; // the file changed or went while it was read: skipped
    bool gave_up = false; // the expression reached a limit of its library (backtracking
                          // without end): the file is not known to match or not
};
// Looks for the matcher's text in the regular file name of directory_fd, reading
// block_size bytes at a time with the last line carried over, so that a match across two
// blocks is found. path is what after_block is told; a stop set ends the read (no match).
FindContent find_in_file(int directory_fd, const std::string& name, const FindMatcher& matcher,
                         size_t block_size, bool follow_links,
                         const std::function<void(const std::string&)>& after_block = nullptr,
                         const std::string& path = std::string(),
                         const std::atomic<bool>* stop = nullptr);

// Runs the search on this thread until it ends or is stopped (what find_start runs).
void find_run(FindJob* job);
// Starts the search on a thread of the worker. A text that is not a valid expression
// fails here: null, with *error set.
FindHandle find_start(FindPlan plan, std::string* error);
// Asks the search to stop; what was found stays.
void find_stop(FindJob* job);
// Copies the results from index from on (taken under the lock).
std::vector<FindResult> find_results(const FindJob& job, size_t from = 0);
