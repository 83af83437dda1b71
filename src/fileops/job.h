// Copy, move and delete as jobs. The shape is a plan, a state shared across threads, and a
// view:
// - the plan (JobPlan) says what is to be done: the kind, the source directory (its path
//   and a descriptor the job owns), the items with their targets, the destination
//   directory, and the answers given before it starts;
// - the job carries it out on a thread of its own (a call of the worker): it counts, waits
//   for its turn on the file system it writes to, then takes each item through the copy
//   engine or the deletion services in bounded steps, looking at its stop and pause
//   requests between the steps; its state (JobState) is written by that thread alone and
//   read by any other, figures as atomics, the rest under its lock;
// - a view (the progress box of a job in front, the job list) reads the state when the
//   job's events arrive (worker events under the job's id: PROGRESS, QUESTION, and DONE as
//   it ends) and sends requests: stop, pause, a speed limit, answers.
// A question (the target exists, the file is read-only, a failure that may be retried)
// never holds the job: it is put in the state and the job goes on with the other items,
// coming back to the item once it is answered, and waits only when nothing else is left.
// While a job runs, its plan and the items it finished are kept in a journal (journal.h),
// so that a job cut short can be resumed at the next start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileops/journal.h"
#include "platform/files.h"
#include "platform/system.h"

enum class JobKind { COPY = 0, MOVE = 1, DELETE = 2 };

// One entry of the source directory and where it goes.
struct JobItem {
    std::string name;   // in the source directory
    std::string target; // copy, move: relative to the destination directory (empty: name)
};

// What a job is to do. The descriptors are the job's own.
struct JobPlan {
    JobKind kind = JobKind::COPY;
    std::string source_path; // host path of the source directory (for the journal)
    SystemFd source_dir;
    std::string destination_path; // copy, move
    SystemFd destination_dir;
    std::vector<JobItem> items;
    bool replace_all = false;      // existing targets are replaced without a question
    bool delete_read_only = false; // read-only files are deleted without a question
    bool ask_on_error = true;      // a failure asks Retry or Skip; else it is only listed
    uint64_t speed_limit = 0;      // bytes per second, 0 for none
    uint64_t step_bytes = 0;       // data one step copies; 0 follows the disk's speed
    bool journal = true;           // kept in the journal while it runs
    bool paused = false;           // held before its first step until job_pause lets it go
};

enum class JobPhase {
    COUNTING, // the totals are being counted
    WAITING,  // for a job started earlier that writes to the same file system
    RUNNING,
    PAUSED,
    ASKING,  // nothing left but items whose questions wait for answers
    STOPPED, // ended by a stop (the items not done stay as they were)
    DONE,    // every item done, skipped or failed
};

enum class JobItemState { PENDING, ASKING, DONE, SKIPPED, FAILED, STOPPED };

enum class JobQuestionKind {
    EXISTS,    // the target exists: replace it?
    READ_ONLY, // the file is read-only: delete it anyway?
    ERROR,     // a failure: retry?
};

enum class JobAnswer {
    NONE,    // not answered yet
    YES,     // replace, delete, retry
    NO,      // leave this one
    YES_ALL, // yes to this and every later question of its kind in this job
    NO_ALL,  // no to this and every later question of its kind
    STOP,    // stop the job
};

struct JobQuestion {
    uint64_t id = 0;
    JobQuestionKind kind = JobQuestionKind::EXISTS;
    size_t item = 0;
    std::string path; // the file asked about, from the source directory
    int rc = RC_OK;   // ERROR: the failure
    int cause = 0;
};

// A failure the job went past: what it was doing to which file.
struct JobError {
    size_t item = 0;
    std::string path; // from the source directory
    int rc = RC_OK;
    int cause = 0;
    bool source = false; // a move whose copy is whole could not remove its source
};

// What the job has done so far. Written by the job's thread; read by any.
struct JobState {
    std::atomic<JobPhase> phase{JobPhase::COUNTING};
    std::atomic<bool> stop{false};  // requested
    std::atomic<bool> pause{false}; // requested
    std::atomic<uint64_t> speed_limit{0};
    std::atomic<uint64_t> bytes_total{0}; // counted
    std::atomic<uint64_t> entries_total{0};
    std::atomic<uint64_t> bytes_done{0}; // of bytes_total: finished items and the one under way
    std::atomic<uint64_t> entries_done{0};
    std::atomic<uint64_t> bytes_copied{0};     // data written
    std::atomic<uint64_t> bytes_per_second{0}; // while running, paused time left out
    std::atomic<uint64_t> items_done{0};       // items finished, whatever became of them
    // When the call under way began (monotonic ms; 0 between calls): a stop asked while a
    // call has taken longer than the grace waits on the disk.
    std::atomic<int64_t> call_since_ms{0};

    mutable std::mutex lock;
    std::condition_variable changed; // a request or an answer for the job's thread
    // Under lock:
    std::string current; // the file under way, from the source directory
    std::vector<JobItemState> items;
    std::vector<JobQuestion> questions; // asked and not yet answered, oldest first
    std::vector<JobError> errors;
    std::vector<std::string> changed_files; // changed while they were copied, each named once
    CopyLosses losses;                      // what the copies could not keep
    CopyKept kept;                          // what moves left in their sources
    FilesResult journal;                    // the journal's first failure (the job runs on without)
};

// A job: its plan, its state, and what its thread keeps for itself.
struct Job {
    std::atomic<uint64_t> id{0}; // the worker call's: events come under it
    JobPlan plan;
    JobState state;
    struct Own;
    std::unique_ptr<Own> own; // the thread's bookkeeping (answers, journal, resume)
    Job();
    ~Job();
};
using JobHandle = std::shared_ptr<Job>;

// Starts a job on a thread of its own and returns it; its phase tells how far it is. A job
// whose thread cannot start ends at once, STOPPED with the failure in its errors.
JobHandle job_start(JobPlan plan);
// Asks the job to stop: between two steps (within a fraction of a second while the disk
// answers, also inside a large file), what is under way is undone as a stopped copy,
// move or delete leaves it. Questions waiting are dropped.
void job_stop(Job* job);
// Pauses the job between two steps, or lets it go on.
void job_pause(Job* job, bool pause);
// Changes the job's speed limit (bytes per second, 0 for none) while it runs.
void job_set_speed_limit(Job* job, uint64_t bytes_per_second);
// Answers a question of the job (by its id); YES_ALL and NO_ALL answer the other waiting
// questions of the kind too, and the later ones as they come; STOP stops the job.
void job_answer(Job* job, uint64_t question, JobAnswer answer);
// True once the job has ended (DONE or STOPPED).
bool job_ended(const Job& job);
// Waits up to timeout_ms (negative: without limit) for the job's state to change (a
// question, a phase, its end) or the job to end; true when it has ended.
bool job_wait(const JobHandle& job, int timeout_ms);
// The questions waiting for answers, oldest first.
std::vector<JobQuestion> job_questions(const Job& job);
// True when a stop was asked and the call under way has waited on the disk for longer
// than the grace: what "Stopping once the disk answers" is shown for.
bool job_stop_waits_on_disk(const Job& job);
// Jobs started and not ended, all of this process.
int job_running_count();

// Carries on a job from a journal left unfinished (journal_find): its directories opened
// again by their paths, the items it finished left out, an item it had begun carried on
// over what it had written (files of their source's size and time not copied again, a file
// partly written started again, a moved source removed only once all of it is copied).
// The journal goes on being the job's. Fails (and leaves the journal) where a directory
// cannot be opened.
FilesResult job_resume(JournalFound found, JobHandle* job);
// Forgets a journal left unfinished: removed, never acted on.
void job_forget(JournalFound* found);
