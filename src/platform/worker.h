// File-system calls run away from the main thread, so that a file system that stops
// answering never holds up the keys. Each job runs on a thread of the worker's (one that a
// hung call holds is never given another job); its end (and the
// progress of a long directory read) comes back as an event through one descriptor that the
// main loop polls beside the keyboard. A job given up is abandoned: its thread is never
// waited for, not even at exit, and whatever it still returns is thrown away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/dir_reader.h"

// How long a caller waits for a call before it shows that it waits: a file system that
// answers within it looks as if the call had been made in place.
constexpr int WORKER_GRACE_MS = 100;

enum class WorkKind {
    READ_DIRECTORY, // open a directory by path and read its names
    STAT_NAMES,     // the details of names in an open directory
    FS_INFO,        // statvfs of the file system of an open directory
    CALL,           // the caller's own calls, in `after` alone
};

// One job: what it was asked, how far it got, and (once done) what it found. The caller
// reads the results only after worker_done; the worker never touches them after that.
struct WorkJob {
    WorkKind kind = WorkKind::READ_DIRECTORY;
    uint64_t id = 0;

    // Asked. READ_DIRECTORY: path and reader options. STAT_NAMES and FS_INFO:
    // directory_fd, a descriptor of the job's own (closed by the job).
    std::string path;
    DirReaderOptions options;
    int directory_fd = -1;
    std::vector<const char*> names;   // STAT_NAMES: names that keep stays the owner of
    std::shared_ptr<const void> keep; // whatever the job's names point into, kept alive
    // Run on the worker after a step that succeeded, before the job ends and while its
    // directory_fd is still open (the caller's own work on what was found: building and
    // sorting a listing, the figures of a file system).
    std::function<void(WorkJob&)> after;
    // READ_DIRECTORY: run on the worker after each step that read names, while the next
    // ones are still to be read (the caller's own work on the names read so far).
    std::function<void(WorkJob&)> after_step;
    // Run on the worker as the job ends, whatever became of it (after `after`, and also
    // when a step failed or the job was given up): what after_step began is settled here.
    std::function<void(WorkJob&)> at_end;
    // No events are posted for the job: a helper of another job, waited for by its own
    // means.
    bool quiet = false;

    // Under way, readable at any time.
    // Names read so far (READ_DIRECTORY), or details read so far (STAT_NAMES: details[0]
    // to details[count_so_far - 1] may be read while the job runs).
    std::atomic<uint64_t> count_so_far{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};

    // Found (valid once done). error: 0, or the errno value of the step that failed
    // (ECANCELED for a job given up while it ran).
    int error = 0;
    DirListing listing;               // READ_DIRECTORY; its descriptor goes to the caller
    std::vector<NameDetails> details; // STAT_NAMES, one per name in order
    struct statvfs fs = {};           // FS_INFO
};

using WorkHandle = std::shared_ptr<WorkJob>;

enum class WorkEventKind {
    PROGRESS, // a directory read has read more names, or details more details (count_so_far);
              // a job posting on its own (worker_post_event) has made progress
    DONE,     // the job has ended; its results may be read
    QUESTION, // a job posting on its own has a question waiting for an answer
};

struct WorkEvent {
    uint64_t job_id = 0;
    WorkEventKind kind = WorkEventKind::DONE;
};

// Starts a job on an idle thread of the worker, or a new one, and returns it; the job's id is set
// here. A job that cannot be started ends at once with error EAGAIN (its DONE event is posted all
// the same).
WorkHandle worker_start(WorkHandle job);
// Starts reading the directory at a host path (opened on the worker, never here).
WorkHandle worker_read_directory(const std::string& host_path, const DirReaderOptions& options);
// Starts reading the details of names in a directory; directory_fd is duplicated for the job.
// The names stay valid while keep lives (the job holds it until it ends).
WorkHandle worker_stat_names(int directory_fd, std::vector<const char*> names,
                             std::shared_ptr<const void> keep = nullptr);
// Starts the file-system figures of the file system that holds an open directory.
WorkHandle worker_fs_info(int directory_fd);
// Starts the caller's own calls (body runs on the worker; what it finds goes into the job,
// its error included, or into what it holds).
WorkHandle worker_call(std::function<void(WorkJob&)> body);

// Makes an open directory the process's working directory on a thread kept for that alone
// (fchdir: no path lookup), so that a directory whose file system hangs never holds up the
// caller. Requests follow each other in order and the newest wins: one made while an older
// call hangs is carried out once that returns, and is not waited for. Otherwise waits up to
// wait_ms for this request's fchdir; returns its result (0 or the errno value), or
// ETIMEDOUT when it has not returned yet (it is carried out later all the same).
int worker_set_working_directory(int directory_fd, int wait_ms);
// The same for a directory known by its host path alone: the path is looked up on that
// thread, never by the caller.
int worker_set_working_directory_path(const std::string& host_path, int wait_ms);

// True once the job has ended and its results may be read.
bool worker_done(const WorkHandle& job);
// Waits up to timeout_ms (negative: without limit) for the job to end; true when it has.
// Events stay queued for worker_take_events.
bool worker_wait(const WorkHandle& job, int timeout_ms);
// Waits up to timeout_ms for the job to end or its count_so_far to reach count; true when
// either happened.
bool worker_wait_count(const WorkHandle& job, uint64_t count, int timeout_ms);
// Gives a job up: a running one is told to stop where it can and is abandoned; its DONE
// event is never posted, and what it opened is closed when its call returns. Resets *job.
void worker_cancel(WorkHandle* job);

// Posts an event for a job that runs as a call and reports on its own (a copy, move or
// delete job of the file operations): its id is the call's, and what changed is read from
// the job's own state. Safe on any thread.
void worker_post_event(uint64_t job_id, WorkEventKind kind);
// Forgets the events of a job that are still queued (its end was seen by worker_wait).
void worker_drop_events(const WorkHandle& job);
// The descriptor that is readable while events wait (poll it beside the keyboard).
int worker_event_fd();
// Takes the waiting events, oldest first, and empties the descriptor.
std::vector<WorkEvent> worker_take_events();
// Jobs started and not yet ended, abandoned ones included (a hung call counts until it
// returns).
int worker_running();
// True while a job or a change of the working directory has not ended: a call of the
// worker's that may never return.
bool worker_unfinished();
