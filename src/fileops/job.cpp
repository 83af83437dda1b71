// The jobs' thread: the count, the turn on a file system, each item in bounded steps through
// the copy engine or the deletion services, questions put aside while the rest goes on,
// pause, stop and the speed limit between the steps, and the journal kept on the way.
#include "fileops/job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy.h"
#include "platform/worker.h"

namespace {

constexpr int64_t POST_MS = 100;     // progress events at most this often
constexpr int64_t SLOW_STEP_MS = 60; // a step that takes longer halves the next one
constexpr int64_t FAST_STEP_MS = 15; // one that takes less doubles it
constexpr uint64_t FIRST_STEP_BYTES = 4u << 20;
constexpr uint64_t MIN_STEP_BYTES = 64u << 10;
constexpr uint64_t MAX_STEP_BYTES = 16u << 20;
constexpr int64_t LIMIT_SLICE_MS = 50; // a wait for the speed limit looks at requests so often
constexpr size_t DELETE_STEP_ENTRIES = 64;
constexpr size_t DELETE_OPEN_LEVELS = 48; // deeper subtrees are removed whole in one call

int64_t now_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The jobs of the process in the order they were started, for the turns on file systems.
struct Registry {
    std::mutex lock;
    std::condition_variable turn;
    std::vector<Job*> started; // not yet ended
};

Registry& registry() {
    // Never freed: a job's thread left running as the program ends still finds it.
    static Registry* made = new Registry;
    return *made;
}

} // namespace

struct Job::Own {
    bool device_known = false; // under the registry's lock
    dev_t device = 0;
    bool ended = false; // under the state's lock

    Journal journal;
    bool resumed = false;
    std::vector<JournalItemState> resume; // from the journal, one per item

    // Under the state's lock: answers not yet taken by the thread, and the answers for all.
    std::vector<std::pair<JobQuestion, JobAnswer>> answered;
    JobAnswer all[3] = {JobAnswer::NONE, JobAnswer::NONE, JobAnswer::NONE};
    uint64_t next_question = 1;
    uint64_t generation = 0; // counts the changes a view may wait for

    // The thread's own.
    std::vector<size_t> waiting;                 // questions still open, per item
    std::vector<bool> replace;                   // replacing the target agreed, per item
    std::vector<std::set<std::string>> forced;   // read-only files agreed to delete
    std::vector<std::set<std::string>> declined; // read-only files to keep
    std::vector<std::set<std::string>> skip_errors;
    std::vector<uint64_t> counted_bytes; // per item
    std::vector<uint64_t> counted_entries;
    uint64_t bytes_before = 0; // counted bytes of the items finished
    uint64_t entries_before = 0;
    uint64_t copied_before = 0; // data written by the transfers finished
    uint64_t step_bytes = FIRST_STEP_BYTES;
    int64_t posted_ms = 0;
    int64_t running_ms = 0; // time spent running, for the speed
    int64_t running_since = 0;
    uint64_t limit_seen = 0;
    int64_t limit_from_ms = 0;
    uint64_t limit_from_bytes = 0;
    CopySet copies;
};

Job::Job() : own(std::make_unique<Own>()) {}
Job::~Job() = default;

namespace {

// How an item ended this time.
enum class Outcome { DONE, SKIPPED, FAILED, ASKED, STOPPED };

// Tells the view that the state changed: an event (progress at most every POST_MS unless
// forced), and a wake-up for job_wait.
void post(Job& job, WorkEventKind kind, bool force) {
    int64_t now = now_ms();
    if (kind == WorkEventKind::PROGRESS && !force && now - job.own->posted_ms < POST_MS)
        return;
    job.own->posted_ms = now;
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        job.own->generation++;
    }
    job.state.changed.notify_all();
    uint64_t id = job.id.load();
    if (id != 0)
        worker_post_event(id, kind);
}

// Running time is counted only while the phase is RUNNING.
void set_phase(Job& job, JobPhase phase) {
    JobPhase before = job.state.phase.exchange(phase);
    if (before == phase)
        return;
    int64_t now = now_ms();
    if (before == JobPhase::RUNNING)
        job.own->running_ms += now - job.own->running_since;
    if (phase == JobPhase::RUNNING)
        job.own->running_since = now;
    post(job, WorkEventKind::PROGRESS, true);
}

void set_current(Job& job, const std::string& path) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    job.state.current = path;
}

void note_error(Job& job, size_t item, const std::string& path, int rc, int cause, bool source) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    job.state.errors.push_back(JobError{item, path, rc, cause, source});
}

std::string target_of(const Job& job, size_t item) {
    const JobItem& it = job.plan.items[item];
    return it.target.empty() ? it.name : it.target;
}

// A call of the engine: its start is kept for job_stop_waits_on_disk.
template <typename Call> auto timed_call(Job& job, Call call) {
    job.state.call_since_ms.store(now_ms());
    auto result = call();
    job.state.call_since_ms.store(0);
    return result;
}

// Between two steps: waits while paused and keeps to the speed limit. False when the job
// is to stop.
bool between_steps(Job& job) {
    JobState& state = job.state;
    Job::Own& own = *job.own;
    if (state.pause.load() && !state.stop.load()) {
        JobPhase before = state.phase.load();
        set_phase(job, JobPhase::PAUSED);
        {
            std::unique_lock<std::mutex> hold(state.lock);
            state.changed.wait(hold, [&] { return !state.pause.load() || state.stop.load(); });
        }
        set_phase(job, before);
        own.limit_from_ms = 0; // the limit counts again from here
    }
    uint64_t limit = state.speed_limit.load();
    if (limit != own.limit_seen || own.limit_from_ms == 0) {
        own.limit_seen = limit;
        own.limit_from_ms = now_ms();
        own.limit_from_bytes = state.bytes_copied.load();
    }
    while (limit > 0 && !state.stop.load() && !state.pause.load()) {
        uint64_t written = state.bytes_copied.load() - own.limit_from_bytes;
        int64_t due = own.limit_from_ms + static_cast<int64_t>(written * 1000 / limit);
        int64_t wait = due - now_ms();
        if (wait <= 0)
            break;
        std::unique_lock<std::mutex> hold(state.lock);
        state.changed.wait_for(hold, std::chrono::milliseconds(std::min(wait, LIMIT_SLICE_MS)),
                               [&] { return state.stop.load() || state.pause.load(); });
        hold.unlock();
        if (state.speed_limit.load() != limit)
            break; // changed: counted afresh at the next step
    }
    if (state.pause.load() && !state.stop.load())
        return between_steps(job);
    return !state.stop.load();
}

// Puts a question for an item in the state, unless an answer for all of its kind is known:
// that answer is given back at once (YES or NO). NONE: asked, the item waits.
JobAnswer ask(Job& job, size_t item, JobQuestionKind kind, const std::string& path, int rc,
              int cause) {
    Job::Own& own = *job.own;
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        JobAnswer all = own.all[static_cast<int>(kind)];
        if (all == JobAnswer::YES_ALL)
            return JobAnswer::YES;
        if (all == JobAnswer::NO_ALL)
            return JobAnswer::NO;
        JobQuestion question;
        question.id = own.next_question++;
        question.kind = kind;
        question.item = item;
        question.path = path;
        question.rc = rc;
        question.cause = cause;
        job.state.questions.push_back(question);
        job.state.items[item] = JobItemState::ASKING;
    }
    own.waiting[item]++;
    post(job, WorkEventKind::QUESTION, true);
    return JobAnswer::NONE;
}

// The figures of the item under way, as the engine reports them.
void show_transfer(Job& job, size_t item, const CopyProgress& progress) {
    Job::Own& own = *job.own;
    JobState& state = job.state;
    state.bytes_done.store(own.bytes_before +
                           std::min(progress.bytes_done, own.counted_bytes[item]));
    state.entries_done.store(own.entries_before +
                             std::min(progress.files_copied, own.counted_entries[item]));
    uint64_t copied = own.copied_before + progress.bytes_copied;
    state.bytes_copied.store(copied);
    int64_t running = own.running_ms + now_ms() - own.running_since;
    if (running >= 500)
        state.bytes_per_second.store(copied * 1000 / static_cast<uint64_t>(running));
    post(job, WorkEventKind::PROGRESS, false);
}

// Keeps each step short enough for a stop to be prompt, and long enough to cost nothing on
// a fast disk; under a speed limit, a tenth of a second's worth at most.
void adapt_step(Job& job, int64_t took_ms, CopyJob* copy) {
    Job::Own& own = *job.own;
    if (job.plan.step_bytes != 0) {
        own.step_bytes = job.plan.step_bytes;
    } else if (took_ms > SLOW_STEP_MS && own.step_bytes > MIN_STEP_BYTES) {
        own.step_bytes /= 2;
    } else if (took_ms < FAST_STEP_MS && own.step_bytes < MAX_STEP_BYTES) {
        own.step_bytes *= 2;
    }
    uint64_t step = own.step_bytes;
    uint64_t limit = job.state.speed_limit.load();
    if (limit > 0)
        step = std::min(step, std::max(MIN_STEP_BYTES, limit / 10));
    copy_set_step_bytes(copy, step);
}

bool lstat_at(int dir_fd, const std::string& name, struct stat* st) {
    return files_lstat_at(dir_fd, name, st);
}

// A copy or a move of one item: begun, stepped, ended. A stop between steps undoes what is
// under way as a stopped copy or move leaves it.
Outcome run_transfer(Job& job, size_t item) {
    Job::Own& own = *job.own;
    JobPlan& plan = job.plan;
    bool move = plan.kind == JobKind::MOVE;
    const std::string& name = plan.items[item].name;
    const std::string target = target_of(job, item);
    int source_dir = plan.source_dir.get();
    int destination_dir = plan.destination_dir.get();
    for (;;) {
        set_current(job, name);
        JournalItemState begun = own.resume[item];
        bool replace = plan.replace_all || own.replace[item];
        unsigned option = COPY_KEEP_CHANGED;
        // Only where the destination was not there before the job: then everything in it is
        // the job's own work. An item begun over an existing entry is copied again whole,
        // since a file of the user's there may have the source's size and time and other
        // contents.
        if (begun == JournalItemState::STARTED)
            option |= COPY_RESUME;
        if (replace || begun == JournalItemState::STARTED_OVER)
            option |= COPY_REPLACE;
        struct stat st;
        bool there = timed_call(job, [&] { return lstat_at(destination_dir, target, &st); });
        if (own.resumed && move && there &&
            !timed_call(job, [&] { return lstat_at(source_dir, name, &st); }))
            return Outcome::DONE; // moved whole before the cut: the source is gone
        FilesTransfer transfer;
        files_clear_cause();
        int rc = timed_call(job, [&] {
            return move ? files_move_begin_at(source_dir, name, destination_dir, target, option,
                                              &own.copies, &transfer)
                        : files_copy_begin_at(source_dir, name, destination_dir, target,
                                              option | COPY_LINK, &own.copies, &transfer);
        });
        int cause = files_last_cause();
        int source_rc = RC_OK;
        if (transfer.job != nullptr) {
            JournalItemState state = !there || begun == JournalItemState::STARTED
                                         ? JournalItemState::STARTED
                                         : JournalItemState::STARTED_OVER;
            struct stat source_st;
            bool tree = lstat_at(source_dir, name, &source_st) && S_ISDIR(source_st.st_mode);
            // A tree's beginning reaches the disk before its first entry: carried on after a
            // cut, what is there is known to be the job's own.
            journal_note(&own.journal, item, state, tree);
            own.resume[item] = state;
            int64_t before = now_ms();
            adapt_step(job, FAST_STEP_MS, transfer.job);
            CopyProgress progress{};
            bool stopped = false;
            while (rc == COPY_IN_PROGRESS) {
                if (!between_steps(job)) {
                    stopped = true;
                    break;
                }
                before = now_ms();
                files_clear_cause();
                rc = timed_call(job, [&] { return files_transfer_step(&transfer); });
                cause = files_last_cause();
                copy_progress(transfer.job, &progress);
                show_transfer(job, item, progress);
                if (rc == COPY_IN_PROGRESS)
                    adapt_step(job, now_ms() - before, transfer.job);
            }
            own.copied_before += progress.bytes_copied;
            if (stopped) {
                timed_call(job, [&] { return files_transfer_end(&transfer, true, &source_rc); });
                return Outcome::STOPPED;
            }
            files_clear_cause();
            int ended =
                timed_call(job, [&] { return files_transfer_end(&transfer, false, &source_rc); });
            if (ended != RC_OK && rc == RC_OK)
                cause = files_last_cause(); // the copy was whole; putting it on the disk failed
            rc = ended;
        }
        if (rc == RC_OK) {
            if (source_rc != RC_OK)
                note_error(job, item, name, source_rc, files_last_cause(), true);
            return Outcome::DONE;
        }
        // Access denied means "the target exists" only when it does and no replace was asked.
        bool exists = rc == RC_ACCESS_DENIED && !(option & COPY_REPLACE) &&
                      timed_call(job, [&] { return lstat_at(destination_dir, target, &st); });
        if (exists) {
            struct stat source_st;
            // A resumed job may find a file it finished before the cut (its beginning never
            // reached the journal) as its source is: a copy is done, a move carries on to
            // remove its source.
            if (own.resumed && S_ISREG(st.st_mode) && lstat_at(source_dir, name, &source_st) &&
                S_ISREG(source_st.st_mode) && source_st.st_size == st.st_size &&
                source_st.st_mtim.tv_sec == st.st_mtim.tv_sec &&
                source_st.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
                if (!move)
                    return Outcome::DONE;
                own.resume[item] = JournalItemState::STARTED;
                continue;
            }
            JobAnswer answer = ask(job, item, JobQuestionKind::EXISTS, name, rc, cause);
            if (answer == JobAnswer::NONE)
                return Outcome::ASKED;
            if (answer == JobAnswer::NO)
                return Outcome::SKIPPED;
            own.replace[item] = true;
            continue;
        }
        if (job.state.stop.load())
            return Outcome::STOPPED;
        bool skip = own.skip_errors[item].count(name) > 0;
        if (plan.ask_on_error && !skip) {
            JobAnswer answer = ask(job, item, JobQuestionKind::ERROR, name, rc, cause);
            if (answer == JobAnswer::NONE)
                return Outcome::ASKED;
            if (answer == JobAnswer::YES)
                continue;
        }
        note_error(job, item, name, rc, cause, false);
        return Outcome::FAILED;
    }
}

// One directory level of a tree being deleted.
struct DeleteFrame {
    SystemFd fd;
    std::string path; // from the source directory
    std::vector<std::string> names;
    size_t next = 0;
};

// What deleting an item met: a question asked or a failure gone past.
struct DeleteRun {
    bool asked = false;
    bool kept = false; // something stays (declined, failed)
    bool failed = false;
};

// Deletes one file (or link) of the item; a read-only one is deleted when agreed, else
// asked about, a failure asked about or listed.
void delete_one(Job& job, size_t item, int dir_fd, const std::string& name, const std::string& path,
                DeleteRun* run) {
    Job::Own& own = *job.own;
    files_clear_cause();
    int rc = timed_call(job, [&] { return files_delete_at(dir_fd, name); });
    int cause = files_last_cause();
    if (rc == RC_ACCESS_DENIED && cause == CAUSE_READ_ONLY) {
        bool force = job.plan.delete_read_only || own.forced[item].count(path) > 0;
        if (!force && own.declined[item].count(path) == 0) {
            JobAnswer answer = ask(job, item, JobQuestionKind::READ_ONLY, path, rc, cause);
            if (answer == JobAnswer::NONE) {
                run->asked = true;
                run->kept = true;
                return;
            }
            force = answer == JobAnswer::YES;
        }
        if (!force) {
            run->kept = true;
            return;
        }
        files_clear_cause();
        rc = timed_call(job, [&] { return files_force_delete_at(dir_fd, name); });
        cause = files_last_cause();
    }
    if (rc == RC_OK || rc == RC_FILE_NOT_FOUND) {
        job.state.entries_done.fetch_add(1);
        return;
    }
    run->kept = true;
    if (job.plan.ask_on_error && own.skip_errors[item].count(path) == 0) {
        JobAnswer answer = ask(job, item, JobQuestionKind::ERROR, path, rc, cause);
        if (answer == JobAnswer::NONE) {
            run->asked = true;
            return;
        }
    }
    run->failed = true;
    note_error(job, item, path, rc, cause, false);
}

// Removes an emptied directory of the item; one that keeps something is left quietly.
void delete_dir(Job& job, size_t item, int dir_fd, const std::string& name, const std::string& path,
                DeleteRun* run) {
    files_clear_cause();
    int rc = timed_call(job, [&] { return files_delete_dir_at(dir_fd, name); });
    int cause = files_last_cause();
    if (rc == RC_OK || rc == RC_FILE_NOT_FOUND) {
        job.state.entries_done.fetch_add(1);
        return;
    }
    if (run->kept)
        return; // it holds what was kept
    run->kept = true;
    run->failed = true;
    note_error(job, item, path, rc, cause, false);
}

// Deletes an item: a file, or a directory with everything below it, a few entries a step.
Outcome run_delete(Job& job, size_t item) {
    const std::string& name = job.plan.items[item].name;
    int source_dir = job.plan.source_dir.get();
    set_current(job, name);
    struct stat st;
    if (!timed_call(job, [&] { return lstat_at(source_dir, name, &st); }))
        return Outcome::DONE; // gone already
    DeleteRun run;
    if (!S_ISDIR(st.st_mode)) {
        delete_one(job, item, source_dir, name, name, &run);
    } else {
        std::vector<DeleteFrame> stack;
        auto push = [&](int parent_fd, const std::string& child, const std::string& path) {
            DeleteFrame frame;
            frame.fd.reset(timed_call(job, [&] {
                return system_retry([&] {
                    return openat(parent_fd, child.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                });
            }));
            int error =
                frame.fd
                    ? timed_call(job, [&] { return copy_list_names(frame.fd.get(), &frame.names); })
                    : errno;
            if (error != 0) {
                run.kept = run.failed = true;
                note_error(job, item, path, rc_from_errno(error), error, false);
                return;
            }
            std::sort(frame.names.begin(), frame.names.end());
            frame.path = path;
            stack.push_back(std::move(frame));
        };
        push(source_dir, name, name);
        size_t done = 0;
        while (!stack.empty()) {
            if (++done % DELETE_STEP_ENTRIES == 0) {
                post(job, WorkEventKind::PROGRESS, false);
                if (!between_steps(job))
                    return Outcome::STOPPED;
            }
            DeleteFrame& frame = stack.back();
            if (frame.next >= frame.names.size()) {
                std::string path = frame.path;
                stack.pop_back();
                int parent_fd = stack.empty() ? source_dir : stack.back().fd.get();
                std::string leaf = stack.empty() ? name : path.substr(path.rfind('/') + 1);
                delete_dir(job, item, parent_fd, leaf, path, &run);
                continue;
            }
            std::string child = frame.names[frame.next++];
            std::string path = frame.path + "/" + child;
            set_current(job, path);
            struct stat child_st;
            if (!timed_call(job, [&] { return lstat_at(frame.fd.get(), child, &child_st); }))
                continue; // gone meanwhile
            if (!S_ISDIR(child_st.st_mode)) {
                delete_one(job, item, frame.fd.get(), child, path, &run);
            } else if (stack.size() >= DELETE_OPEN_LEVELS) {
                // Deeper than the levels kept open: the rest of this branch goes in one call.
                int rc = timed_call(job, [&] { return copy_remove_tree(frame.fd.get(), child); });
                if (rc != RC_OK) {
                    run.kept = run.failed = true;
                    note_error(job, item, path, rc, files_last_cause(), false);
                }
            } else {
                int fd = frame.fd.get();
                push(fd, child, path);
            }
        }
    }
    if (run.asked)
        return Outcome::ASKED;
    return run.failed ? Outcome::FAILED : run.kept ? Outcome::SKIPPED : Outcome::DONE;
}

// Runs an item once and settles its state: a finished one is noted in the journal and
// its counted share passed.
void run_item(Job& job, size_t item) {
    Job::Own& own = *job.own;
    Outcome outcome =
        job.plan.kind == JobKind::DELETE ? run_delete(job, item) : run_transfer(job, item);
    JobItemState state = JobItemState::DONE;
    switch (outcome) {
    case Outcome::DONE:
        state = JobItemState::DONE;
        break;
    case Outcome::SKIPPED:
        state = JobItemState::SKIPPED;
        break;
    case Outcome::FAILED:
        state = JobItemState::FAILED;
        break;
    case Outcome::ASKED:
        state = JobItemState::ASKING;
        break;
    case Outcome::STOPPED:
        state = JobItemState::STOPPED;
        break;
    }
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        job.state.items[item] = state;
        job.state.current.clear();
    }
    if (state == JobItemState::ASKING || state == JobItemState::STOPPED)
        return;
    journal_note(&own.journal, item, JournalItemState::FINISHED, false);
    own.resume[item] = JournalItemState::FINISHED;
    own.bytes_before += own.counted_bytes[item];
    own.entries_before += own.counted_entries[item];
    if (job.plan.kind != JobKind::DELETE) {
        job.state.bytes_done.store(own.bytes_before);
        job.state.entries_done.store(own.entries_before);
    }
    job.state.items_done.fetch_add(1);
    post(job, WorkEventKind::PROGRESS, true);
}

// Takes the answers given since the last look; returns the items whose questions are all
// answered and that are to run again.
std::vector<size_t> take_answers(Job& job) {
    Job::Own& own = *job.own;
    std::vector<std::pair<JobQuestion, JobAnswer>> answered;
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        answered.swap(own.answered);
    }
    std::vector<size_t> again;
    for (const auto& [question, answer] : answered) {
        size_t item = question.item;
        bool yes = answer == JobAnswer::YES || answer == JobAnswer::YES_ALL;
        switch (question.kind) {
        case JobQuestionKind::EXISTS:
            own.replace[item] = yes;
            break;
        case JobQuestionKind::READ_ONLY:
            (yes ? own.forced : own.declined)[item].insert(question.path);
            break;
        case JobQuestionKind::ERROR:
            if (!yes)
                own.skip_errors[item].insert(question.path);
            break;
        }
        if (own.waiting[item] > 0 && --own.waiting[item] > 0)
            continue;
        // A copy or a move told not to replace, or not to retry, is settled here.
        bool settled = job.plan.kind != JobKind::DELETE && !yes;
        if (settled) {
            if (question.kind == JobQuestionKind::ERROR)
                note_error(job, item, question.path, question.rc, question.cause, false);
            {
                std::lock_guard<std::mutex> hold(job.state.lock);
                job.state.items[item] = question.kind == JobQuestionKind::ERROR
                                            ? JobItemState::FAILED
                                            : JobItemState::SKIPPED;
            }
            journal_note(&own.journal, item, JournalItemState::FINISHED, false);
            own.resume[item] = JournalItemState::FINISHED;
            own.bytes_before += own.counted_bytes[item];
            own.entries_before += own.counted_entries[item];
            job.state.items_done.fetch_add(1);
            post(job, WorkEventKind::PROGRESS, true);
            continue;
        }
        again.push_back(item);
    }
    return again;
}

// True while some item waits for an answer.
bool any_asking(const Job& job) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    return std::find(job.state.items.begin(), job.state.items.end(), JobItemState::ASKING) !=
           job.state.items.end();
}

// Counts what the items will take: every entry of a copy or a delete, and of a move those
// that leave their file system (a rename carries the rest at once). False when stopped.
bool count(Job& job) {
    Job::Own& own = *job.own;
    JobPlan& plan = job.plan;
    struct stat destination {};
    bool by_rename = false;
    if (plan.kind == JobKind::MOVE)
        by_rename = fstat(plan.destination_dir.get(), &destination) == 0;
    CopyTally tally;
    for (size_t item = 0; item < plan.items.size(); item++) {
        if (own.resume[item] == JournalItemState::FINISHED)
            continue;
        uint64_t bytes = tally.bytes;
        uint64_t entries = tally.entries;
        struct stat st;
        if (by_rename && lstat_at(plan.source_dir.get(), plan.items[item].name, &st) &&
            st.st_dev == destination.st_dev) {
            tally.entries++; // one entry, at once
        } else {
            copy_tally_add(&tally, plan.source_dir.get(), plan.items[item].name);
            while (timed_call(job, [&] { return copy_tally_step(&tally); })) {
                job.state.bytes_total.store(tally.bytes);
                job.state.entries_total.store(tally.entries);
                post(job, WorkEventKind::PROGRESS, false);
                if (job.state.stop.load()) {
                    copy_tally_end(&tally);
                    return false;
                }
            }
        }
        own.counted_bytes[item] = tally.bytes - bytes;
        own.counted_entries[item] = tally.entries - entries;
    }
    copy_tally_end(&tally);
    job.state.bytes_total.store(tally.bytes);
    job.state.entries_total.store(tally.entries);
    post(job, WorkEventKind::PROGRESS, true);
    return !job.state.stop.load();
}

// The file system the job writes to.
void find_device(Job& job) {
    int fd = job.plan.kind == JobKind::DELETE ? job.plan.source_dir.get()
                                              : job.plan.destination_dir.get();
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    std::lock_guard<std::mutex> hold(registry().lock);
    job.own->device_known = known;
    job.own->device = known ? st.st_dev : 0;
}

// Waits until no job started before this one writes to the same file system. False when
// stopped meanwhile.
bool wait_turn(Job& job) {
    Registry& jobs = registry();
    std::unique_lock<std::mutex> hold(jobs.lock);
    auto free = [&] {
        if (job.state.stop.load() || !job.own->device_known)
            return true;
        for (Job* other : jobs.started) {
            if (other == &job)
                return true;
            if (other->own->device_known && other->own->device == job.own->device)
                return false;
        }
        return true;
    };
    if (!free()) {
        hold.unlock();
        set_phase(job, JobPhase::WAITING);
        hold.lock();
        jobs.turn.wait(hold, free);
    }
    return !job.state.stop.load();
}

// Leaves the turns and settles the end.
void finish(Job& job, JobPhase phase) {
    Job::Own& own = *job.own;
    {
        Registry& jobs = registry();
        std::lock_guard<std::mutex> hold(jobs.lock);
        std::erase(jobs.started, &job);
    }
    registry().turn.notify_all();
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        job.state.losses = own.copies.losses;
        job.state.kept = own.copies.kept;
        job.state.changed_files = own.copies.changed.paths;
        job.state.questions.clear();
        job.state.current.clear();
        for (JobItemState& item : job.state.items)
            if (item == JobItemState::ASKING || item == JobItemState::PENDING)
                item = JobItemState::STOPPED;
    }
    // Ended, or stopped by its user: nothing is left to carry on.
    journal_remove(&own.journal);
    set_phase(job, phase);
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        own.ended = true;
        own.generation++;
    }
    job.state.changed.notify_all();
}

// The job's thread.
void run_job(const JobHandle& handle) {
    Job& job = *handle;
    JobState& state = job.state;
    Job::Own& own = *job.own;
    find_device(job);
    if (!count(job)) {
        finish(job, JobPhase::STOPPED);
        return;
    }
    if (!wait_turn(job)) {
        finish(job, JobPhase::STOPPED);
        return;
    }
    set_phase(job, JobPhase::RUNNING);
    for (size_t item = 0; item < job.plan.items.size(); item++) {
        if (own.resume[item] == JournalItemState::FINISHED)
            continue;
        if (!between_steps(job))
            break;
        run_item(job, item);
    }
    // The items that asked: each runs again once its questions are answered; the job waits
    // only when nothing else is left.
    while (!state.stop.load()) {
        std::vector<size_t> again = take_answers(job);
        for (size_t item : again) {
            if (!between_steps(job))
                break;
            set_phase(job, JobPhase::RUNNING);
            run_item(job, item);
        }
        if (!again.empty())
            continue;
        if (!any_asking(job))
            break;
        set_phase(job, JobPhase::ASKING);
        std::unique_lock<std::mutex> hold(state.lock);
        state.changed.wait(hold, [&] { return state.stop.load() || !own.answered.empty(); });
    }
    journal_sync(&own.journal);
    finish(job, state.stop.load() ? JobPhase::STOPPED : JobPhase::DONE);
}

// Gives the job its per-item bookkeeping.
void prepare(Job& job) {
    Job::Own& own = *job.own;
    size_t count = job.plan.items.size();
    job.state.items.assign(count, JobItemState::PENDING);
    if (own.resume.size() != count)
        own.resume.assign(count, JournalItemState::PENDING);
    for (size_t item = 0; item < count; item++)
        if (own.resume[item] == JournalItemState::FINISHED) {
            job.state.items[item] = JobItemState::DONE;
            job.state.items_done.fetch_add(1);
        }
    own.waiting.assign(count, 0);
    own.replace.assign(count, false);
    own.forced.assign(count, {});
    own.declined.assign(count, {});
    own.skip_errors.assign(count, {});
    own.counted_bytes.assign(count, 0);
    own.counted_entries.assign(count, 0);
    job.state.speed_limit.store(job.plan.speed_limit);
    job.state.pause.store(job.plan.paused);
    if (job.plan.step_bytes != 0)
        own.step_bytes = job.plan.step_bytes;
}

JournalPlan journal_plan_of(const JobPlan& plan) {
    JournalPlan kept;
    kept.kind = static_cast<int>(plan.kind);
    kept.source_path = plan.source_path;
    kept.destination_path = plan.destination_path;
    kept.replace_all = plan.replace_all;
    kept.delete_read_only = plan.delete_read_only;
    kept.speed_limit = plan.speed_limit;
    for (const JobItem& item : plan.items)
        kept.items.push_back(JournalItem{item.name, item.target});
    return kept;
}

// Registers the job in start order and starts its thread.
JobHandle launch(JobHandle job) {
    {
        std::lock_guard<std::mutex> hold(registry().lock);
        registry().started.push_back(job.get());
    }
    WorkHandle call = worker_call([job](WorkJob& work) {
        job->id.store(work.id);
        run_job(job);
    });
    job->id.store(call->id);
    if (worker_done(call) && call->error == EAGAIN) {
        // No thread for it: it ends here, as stopped, with the reason.
        note_error(*job, 0, std::string(), RC_GENERAL_FAILURE, EAGAIN, false);
        job->state.stop.store(true);
        finish(*job, JobPhase::STOPPED);
    }
    return job;
}

} // namespace

JobHandle job_start(JobPlan plan) {
    auto job = std::make_shared<Job>();
    job->plan = std::move(plan);
    prepare(*job);
    if (job->plan.journal) {
        FilesResult made = journal_create(journal_plan_of(job->plan), &job->own->journal);
        if (!made.ok())
            job->state.journal = made;
    }
    return launch(std::move(job));
}

void job_stop(Job* job) {
    job->state.stop.store(true);
    {
        std::lock_guard<std::mutex> hold(job->state.lock);
        job->own->generation++;
    }
    job->state.changed.notify_all();
    { std::lock_guard<std::mutex> hold(registry().lock); }
    registry().turn.notify_all();
}

void job_pause(Job* job, bool pause) {
    {
        std::lock_guard<std::mutex> hold(job->state.lock);
        job->state.pause.store(pause);
    }
    job->state.changed.notify_all();
}

void job_set_speed_limit(Job* job, uint64_t bytes_per_second) {
    {
        std::lock_guard<std::mutex> hold(job->state.lock);
        job->state.speed_limit.store(bytes_per_second);
    }
    job->state.changed.notify_all();
}

void job_answer(Job* job, uint64_t question, JobAnswer answer) {
    if (answer == JobAnswer::STOP) {
        job_stop(job);
        return;
    }
    if (answer == JobAnswer::NONE)
        return;
    {
        std::lock_guard<std::mutex> hold(job->state.lock);
        JobState& state = job->state;
        Job::Own& own = *job->own;
        auto found = std::find_if(state.questions.begin(), state.questions.end(),
                                  [&](const JobQuestion& q) { return q.id == question; });
        if (found == state.questions.end())
            return;
        JobQuestionKind kind = found->kind;
        bool for_all = answer == JobAnswer::YES_ALL || answer == JobAnswer::NO_ALL;
        // Retrying every failure to come could never end: "all" says no to them alone.
        if (for_all && !(kind == JobQuestionKind::ERROR && answer == JobAnswer::YES_ALL))
            own.all[static_cast<int>(kind)] = answer;
        std::vector<JobQuestion> kept;
        for (const JobQuestion& waiting : state.questions) {
            if (waiting.id == question ||
                (for_all && waiting.kind == kind && own.all[static_cast<int>(kind)] == answer))
                own.answered.emplace_back(waiting, answer);
            else
                kept.push_back(waiting);
        }
        state.questions.swap(kept);
        own.generation++;
    }
    job->state.changed.notify_all();
}

bool job_ended(const Job& job) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    return job.own->ended;
}

bool job_wait(const JobHandle& job, int timeout_ms) {
    std::unique_lock<std::mutex> hold(job->state.lock);
    uint64_t seen = job->own->generation;
    auto news = [&] { return job->own->ended || job->own->generation != seen; };
    if (timeout_ms < 0)
        job->state.changed.wait(hold, news);
    else
        job->state.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), news);
    return job->own->ended;
}

std::vector<JobQuestion> job_questions(const Job& job) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    return job.state.questions;
}

bool job_stop_waits_on_disk(const Job& job) {
    int64_t since = job.state.call_since_ms.load();
    return job.state.stop.load() && since != 0 && now_ms() - since >= WORKER_GRACE_MS;
}

int job_running_count() {
    std::lock_guard<std::mutex> hold(registry().lock);
    return static_cast<int>(registry().started.size());
}

FilesResult job_resume(JournalFound found, JobHandle* handle) {
    handle->reset();
    JobPlan plan;
    plan.kind = static_cast<JobKind>(found.plan.kind);
    plan.source_path = found.plan.source_path;
    plan.destination_path = found.plan.destination_path;
    plan.replace_all = found.plan.replace_all;
    plan.delete_read_only = found.plan.delete_read_only;
    plan.speed_limit = found.plan.speed_limit;
    for (const JournalItem& item : found.plan.items)
        plan.items.push_back(JobItem{item.name, item.target});
    auto open_dir = [](const std::string& path) {
        return SystemFd(
            system_retry([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    };
    plan.source_dir = open_dir(plan.source_path);
    if (!plan.source_dir)
        return files_result_from_errno(errno);
    if (plan.kind != JobKind::DELETE) {
        plan.destination_dir = open_dir(plan.destination_path);
        if (!plan.destination_dir)
            return files_result_from_errno(errno);
    }
    auto job = std::make_shared<Job>();
    job->plan = std::move(plan);
    job->own->resumed = true;
    job->own->resume = std::move(found.states);
    job->own->journal = std::move(found.journal);
    prepare(*job);
    *handle = launch(std::move(job));
    return FilesResult{};
}

void job_forget(JournalFound* found) {
    journal_remove(&found->journal);
}
