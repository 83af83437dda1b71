// The copy engine: copies a file or a whole tree in bounded steps, so that a caller can
// show progress and cancel between steps without a second thread; and the removal of trees.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/files.h"

// Two stat results of the same file: the same device and inode.
inline bool copy_same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// copy_begin and copy_step return this while the copy has more to do.
constexpr int COPY_IN_PROGRESS = -1;

// copy_step returns this when it met an existing entry inside a directory merged into an
// existing one that it may replace only once asked (COPY_ASK): copy_question says which, and
// copy_answer lets the next step go on. Nothing of that entry has been written yet.
constexpr int COPY_ASKS = -4;

// Option bits of copy_begin besides COPY_REPLACE, COPY_LINK and COPY_ASK (files.h).
// COPY_AS_MOVE copies what a move carries: a link or a device, fifo or socket named as the
// source is recreated as itself instead of being followed or refused, and an existing
// destination directory is replaced only when it is empty (with COPY_ASK it is merged, as a
// copy merges). The source is never removed by the engine.
constexpr unsigned COPY_AS_MOVE = 0x100;
// With COPY_AS_MOVE|COPY_REPLACE|COPY_ASK on one file system: a directory is merged into an
// existing one by renames, each entry that is not in the destination renamed into it whole
// (a file replaced by a rename over it); only the directories that both have are walked.
// The directories of the source are left for copy_remove_copied.
constexpr unsigned COPY_BY_RENAME = 0x200;
// Each option its own bit.
static_assert(((COPY_REPLACE | COPY_LINK | COPY_ASK) & (COPY_AS_MOVE | COPY_BY_RENAME)) == 0 &&
                  (COPY_KEEP_CHANGED & (COPY_REPLACE | COPY_LINK | COPY_ASK | COPY_AS_MOVE |
                                        COPY_BY_RENAME | COPY_RESUME)) == 0 &&
                  (COPY_RESUME &
                   (COPY_REPLACE | COPY_LINK | COPY_ASK | COPY_AS_MOVE | COPY_BY_RENAME)) == 0,
              "copy options overlap");

// A copy under way; its fields are the engine's.
struct CopyJob;

// What a copy has done so far, for a progress display.
struct CopyProgress {
    uint64_t bytes_copied;    // data bytes written, all files together
    uint64_t bytes_done;      // of the sizes of the files, holes included: what the copy has
                              // passed, to set against the sizes counted beforehand
    uint64_t files_copied;    // entries finished (files, links, directories)
    uint64_t file_bytes_done; // of the file being copied now
    uint64_t file_bytes_size; // its size as the file system reports it (0 for /proc files)
    std::string current;      // name of the entry being copied now, within its directory
};

// Starts copying source to destination (host paths) with COPY_REPLACE, COPY_LINK and
// COPY_AS_MOVE.
// Returns COPY_IN_PROGRESS and sets *job, or a final return code with *job null when the
// copy cannot start (nothing is touched then).
int copy_begin(const std::string& source, const std::string& destination, unsigned option,
               CopyJob** job);
// The same for source and destination names (single names, no "/") in two open
// directories; the job holds descriptors of its own.
int copy_begin_at(int source_dir, const std::string& source, int destination_dir,
                  const std::string& destination, unsigned option, CopyJob** job);
// Does one bounded piece of work (at most a few MiB of data or one entry). Returns
// COPY_IN_PROGRESS, or the final return code once the copy is over: 0 when all of it
// was copied, else the code of the first failure. After a failure that stopped the copy
// nothing it wrote is left; a fifo or device it could not recreate in a tree is skipped,
// the rest copied, and its code returned.
int copy_step(CopyJob* job);
void copy_progress(const CopyJob* job, CopyProgress* progress);

// The question the job waits on; false when it waits on none.
bool copy_question(const CopyJob* job, CopyQuestion* question);
// Answers the question the job waits on; its next step carries the answer out (the
// destination looked at again: an entry gone meanwhile is simply copied).
void copy_answer(CopyJob* job, CopyAnswer answer);
// Makes the job one of a set of copies (called before its first step): it counts what it
// cannot keep into set->losses and makes names of files copied earlier in the set links to
// their copies. Without it a job keeps these to itself.
void copy_join(CopyJob* job, CopySet* set);
// Ends the job and frees it. A job that has not finished (cancelled) has what it wrote
// removed and any destination it was to replace left as it was. Returns the final code,
// or RC_GENERAL_FAILURE for a cancelled job.
int copy_end(CopyJob* job);

// Ends an unfinished job at the user's request and frees it. The file being written is
// dropped (an entry it was to replace stays whole, no temporary is left); in a tree the
// entries finished so far stay where the tree was made anew or merged into an existing
// directory, those directories getting their source's mode and times, while a tree that
// was to replace something goes and leaves the old entry. A move's job (COPY_AS_MOVE) is
// removed whole, as by copy_end. Returns RC_GENERAL_FAILURE, or the final code of a job
// that had finished.
int copy_stop(CopyJob* job);
// Limits the data one step copies (between 64 KiB and the engine's own limit), so that a
// caller on a slow destination gets control back often enough.
void copy_set_step_bytes(CopyJob* job, uint64_t bytes);

// For tests: called with the destination directory and the name of each link, fifo, socket
// or device the engine has just made, before the entry is given its owner, mode and times,
// so that a test can put something else under that name meanwhile. Empty by default.
void copy_set_made_hook(std::function<void(int dir_fd, const std::string& name)> hook);

// What a copy will have to do, counted beforehand in bounded steps: the bytes of its
// regular files (a file with several names once) and its entries. Links are not followed.
struct CopyTallyFrame {
    int fd = -1; // closed while deeper levels are open (opened again through "..")
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> names;
    size_t next = 0;
};
struct CopyTally {
    uint64_t bytes = 0;
    uint64_t entries = 0;
    uint64_t directories = 0; // of the entries, directories
    std::vector<CopyTallyFrame> stack;
    std::set<std::pair<uint64_t, uint64_t>> seen;
};
// Counts the entry name of dir_fd; a directory is counted through by copy_tally_step.
void copy_tally_add(CopyTally* tally, int dir_fd, const std::string& name);
// Counts a bounded number of further entries. True while some are left.
bool copy_tally_step(CopyTally* tally);
// Closes what a count left open (a count stopped part-way).
void copy_tally_end(CopyTally* tally);

// Removes name in directory dir_fd with everything below it, working relative to directory
// descriptors so that any depth is removed. Goes on past failures; returns 0 or the code of
// the first failure (a directory that something came into meanwhile: not empty).
int copy_remove_tree(int dir_fd, const std::string& name);

// A removal of a tree under way, in bounded steps (the walker of copy_remove_tree); its
// fields are the walker's.
struct CopyRemoval;
// What a removal has done so far.
struct CopyRemoveState {
    uint64_t removed = 0; // entries removed: files, links, directories, the top one too
    std::string current;  // the path of the entry removed last, from the removal's directory
    uint64_t failures = 0;
    FilesResult failure; // the first failure
    std::string failed;  // the path of the entry it met
    // Directories left because something came into them while the removal ran (added; the
    // first of them in first).
    CopyKept kept;
};
// Starts removing name of dir_fd with everything below it: a file or a link as itself, a
// directory with its tree, whose levels are opened without following links and left only
// back to the very directory they came from. Touches nothing yet; the removal holds a
// descriptor of dir_fd of its own. COPY_IN_PROGRESS with *removal set, or the code of the
// failure with *removal null.
int copy_remove_begin(int dir_fd, const std::string& name, CopyRemoval** removal);
// Removes a bounded number of further entries (or reads one directory's names). Goes on past
// failures. COPY_IN_PROGRESS while some are left, then 0 or the code of the first failure.
int copy_remove_step(CopyRemoval* removal);
void copy_remove_state(const CopyRemoval* removal, CopyRemoveState* state);
// Frees the removal; one not finished (stopped) leaves what it has not reached.
void copy_remove_end(CopyRemoval* removal);
// For tests: called with the open directory and the name of each entry of a tree just before
// the removal removes it, so that a test can change what lies there. Empty by default.
void copy_set_remove_hook(std::function<void(int dir_fd, const std::string& name)> hook);

// One entry a move's copy carried, as it was read: its name in its directory and the
// identity it had then (for a file, fstat of the descriptor its data came from).
struct CopyCopied {
    std::string name;
    uint64_t dev = 0;
    uint64_t ino = 0;
    mode_t type = 0; // S_IFMT bits
    int64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    size_t end = 0;       // a directory: one past the last entry below it in the record
    bool skipped = false; // left in the source by the answer to its question: it stays
};
// What a move's copy carried, a directory before the entries it holds.
struct CopyRecord {
    std::vector<CopyCopied> entries;
};
// Hands over what a finished job of COPY_AS_MOVE copied (empty for other jobs).
void copy_take_record(CopyJob* job, CopyRecord* record);
// Removes the source of a move whose copy is complete: the record's entries, the first
// named in dir_fd, each only where it is still the very file that was copied (looked at
// without following links), a directory only once empty after them. What changed or came
// since the copy began stays and is counted in *kept. Goes on past failures; gives the first.
FilesResult copy_remove_copied(int dir_fd, const CopyRecord& record, CopyKept* kept);

// True when the directory st is dir_fd itself or one of the directories above it, so that
// copying or moving st into dir_fd would go into itself.
bool copy_dir_holds(const struct stat& st, int dir_fd);

// Reads every name of an open directory but "." and ".." (through a descriptor of its own,
// from the start). Returns 0 or the errno value of the read that failed.
int copy_list_names(int dir_fd, std::vector<std::string>* names);
