// The worker: detached threads with a small stack, each taking the next job once its own
// has ended (and ending after a while without one), one queue of events behind an eventfd,
// and cancellation by a flag the job looks at between its steps. The shared state
// is made once and never freed, so a thread whose call returns after main has ended still
// finds it.
#include "platform/worker.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/drives.h"

namespace {

constexpr size_t THREAD_STACK_SIZE = 256 * 1024;
constexpr int PROGRESS_INTERVAL_MS = 50; // at most this often a PROGRESS event per read
constexpr int MAX_RUNNING = 256;         // hung calls beyond this refuse new jobs
constexpr int IDLE_SECONDS = 30;         // an idle thread waits this long for a job, then ends
constexpr int64_t SPIN_US = 200;         // a wait looks this long before it sleeps

// The thread that changes the working directory: the newest descriptor asked for, and the
// number of the request carried out last with its result.
struct DirectoryLane {
    bool started = false;
    int wanted_fd = -1;      // owned by the lane until carried out
    std::string wanted_path; // asked by path where wanted_fd is -1
    uint64_t asked = 0;
    uint64_t carried_out = 0;
    int result = 0;
    std::condition_variable wake;    // a new request
    std::condition_variable settled; // a request carried out
};

struct WorkerState {
    std::mutex lock;
    DirectoryLane lane;
    std::condition_variable ended; // notified whenever a job ends
    std::vector<WorkEvent> events;
    int event_fd = -1;
    uint64_t next_id = 1;
    int running = 0;
    // Threads whose job has ended wait a while for the next one, so that a job seldom pays
    // for a thread of its own; a thread held by a hung call is never among them.
    std::vector<WorkHandle> queued;
    int idle = 0;
    std::condition_variable work; // a job queued for an idle thread
};

WorkerState& worker_state() {
    static WorkerState* state = [] {
        // The jobs' threads allocate from the one heap of the process: no arena of its own
        // per thread (each would reserve and keep memory), and what a job builds is freed by
        // the main loop in the same heap.
        mallopt(M_ARENA_MAX, 1);
        auto* made = new WorkerState;
        made->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return made;
    }();
    return *state;
}

int64_t monotonic_us() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void signal_event_fd(WorkerState& state) {
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(state.event_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

// Queues an event of a job that has not been given up. Caller holds the lock.
void post_locked(WorkerState& state, const WorkJob& job, WorkEventKind kind) {
    if (job.cancelled.load() || job.quiet)
        return;
    state.events.push_back(WorkEvent{job.id, kind});
    signal_event_fd(state);
}

void close_fd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void run_read_directory(WorkJob& job) {
    WorkerState& state = worker_state();
    DirListing& listing = job.listing;
    job.error = dir_reader_open(&listing, job.path, job.options);
    if (job.error != 0)
        return;
    int64_t reported_at = monotonic_ms();
    for (;;) {
        if (job.cancelled.load()) {
            job.error = ECANCELED;
            return;
        }
        int step = dir_reader_step(&listing, job.options);
        job.count_so_far.store(listing.count);
        if (step < 0) {
            job.error = -step;
            break;
        }
        if (step == 0)
            break;
        if (job.after_step)
            job.after_step(job);
        int64_t now = monotonic_ms();
        if (now - reported_at >= PROGRESS_INTERVAL_MS) {
            reported_at = now;
            std::lock_guard<std::mutex> hold(state.lock);
            post_locked(state, job, WorkEventKind::PROGRESS);
        }
    }
    if (job.cancelled.load()) {
        job.error = ECANCELED;
        return;
    }
    dir_reader_finish(&listing, job.options);
}

void run_job(WorkJob& job) {
    switch (job.kind) {
    case WorkKind::READ_DIRECTORY:
        run_read_directory(job);
        break;
    case WorkKind::STAT_NAMES: {
        // Made here, off the caller's thread (a large directory's details take tens of
        // megabytes), before any is counted. Each detail is readable once counted: a caller
        // may take them as they come.
        job.details.resize(job.names.size());
        int64_t reported_at = monotonic_ms();
        for (size_t i = 0; i < job.names.size(); i++) {
            if (job.cancelled.load()) {
                job.error = ECANCELED;
                break;
            }
            dir_reader_stat(job.directory_fd, job.names[i], &job.details[i]);
            int64_t now = monotonic_ms();
            std::lock_guard<std::mutex> hold(worker_state().lock);
            job.count_so_far.store(i + 1);
            worker_state().ended.notify_all(); // for worker_wait_count
            if (now - reported_at >= PROGRESS_INTERVAL_MS) {
                reported_at = now;
                post_locked(worker_state(), job, WorkEventKind::PROGRESS);
            }
        }
        break;
    }
    case WorkKind::CALL:
        break;
    case WorkKind::FS_INFO: {
        int result;
        do {
            result = fstatvfs(job.directory_fd, &job.fs);
        } while (result < 0 && errno == EINTR);
        job.error = result < 0 ? errno : 0;
        break;
    }
    }
    if (job.error == 0 && job.after && !job.cancelled.load())
        job.after(job);
    if (job.at_end)
        job.at_end(job);
    close_fd(&job.directory_fd);
}

// Marks a job ended and tells the main loop, or (given up) drops what it opened.
void end_job(WorkJob& job) {
    WorkerState& state = worker_state();
    std::lock_guard<std::mutex> hold(state.lock);
    if (job.cancelled.load()) {
        dir_reader_clear(&job.listing);
        job.error = ECANCELED;
    }
    job.done.store(true);
    state.running--;
    post_locked(state, job, WorkEventKind::DONE);
    state.ended.notify_all();
}

void* thread_main(void* argument) {
    auto* held = static_cast<WorkHandle*>(argument);
    WorkHandle job = std::move(*held);
    delete held;
    WorkerState& state = worker_state();
    for (;;) {
        run_job(*job);
        end_job(*job);
        job.reset();
        std::unique_lock<std::mutex> hold(state.lock);
        state.idle++;
        bool more = state.work.wait_for(hold, std::chrono::seconds(IDLE_SECONDS),
                                        [&state] { return !state.queued.empty(); });
        state.idle--;
        if (!more)
            return nullptr;
        job = std::move(state.queued.back());
        state.queued.pop_back();
    }
}

// The working-directory thread: carries out the newest request, again and again.
void* lane_main(void*) {
    WorkerState& state = worker_state();
    DirectoryLane& lane = state.lane;
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
        lane.wake.wait(hold, [&lane] { return lane.carried_out != lane.asked; });
        int fd = lane.wanted_fd;
        std::string path = std::move(lane.wanted_path);
        uint64_t number = lane.asked;
        lane.wanted_fd = -1;
        lane.wanted_path.clear();
        hold.unlock();
        if (fd < 0)
            fd = drives_open_path(path);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            int result;
            do {
                result = fchdir(fd);
            } while (result < 0 && errno == EINTR);
            error = result < 0 ? errno : 0;
        }
        close_fd(&fd);
        hold.lock();
        lane.carried_out = number;
        lane.result = error;
        lane.settled.notify_all();
    }
    return nullptr;
}

// Starts a detached thread with a small stack that takes no signals meant for the process
// (the main loop's wait sees them, and the thread's calls are never interrupted by them).
bool start_thread(void* (*body)(void*), void* argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, THREAD_STACK_SIZE);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    sigset_t all, before;
    sigfillset(&all);
    for (int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigdelset(&all, kept);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    return started;
}

// Looks at done() for up to SPIN_US without sleeping; true as soon as it holds.
template <typename Done> bool spin_until(Done done) {
    int64_t until = monotonic_us() + SPIN_US;
    do {
        if (done())
            return true;
        sched_yield();
    } while (monotonic_us() < until);
    return done();
}

int duplicate(int fd) {
    if (fd < 0)
        return -1;
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

WorkHandle job_on_fd(WorkKind kind, int directory_fd) {
    auto job = std::make_shared<WorkJob>();
    job->kind = kind;
    job->directory_fd = duplicate(directory_fd);
    return job;
}

} // namespace

WorkHandle worker_start(WorkHandle job) {
    WorkerState& state = worker_state();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        job->id = state.next_id++;
        state.running++;
        // The working-directory thread is started with the first job, so that the first
        // change of directory finds it ready.
        if (!state.lane.started)
            state.lane.started = start_thread(lane_main, nullptr);
        // An idle thread takes it where one is free for it.
        if (state.idle > static_cast<int>(state.queued.size())) {
            state.queued.push_back(job);
            state.work.notify_one();
            return job;
        }
    }
    bool started = false;
    if (worker_running() <= MAX_RUNNING) {
        auto* held = new WorkHandle(job);
        started = start_thread(thread_main, held);
        if (!started)
            delete held;
    }
    if (!started) {
        job->error = EAGAIN;
        close_fd(&job->directory_fd);
        end_job(*job);
    }
    return job;
}

WorkHandle worker_read_directory(const std::string& host_path, const DirReaderOptions& options) {
    auto job = std::make_shared<WorkJob>();
    job->kind = WorkKind::READ_DIRECTORY;
    job->path = host_path;
    job->options = options;
    return worker_start(std::move(job));
}

WorkHandle worker_stat_names(int directory_fd, std::vector<const char*> names,
                             std::shared_ptr<const void> keep) {
    WorkHandle job = job_on_fd(WorkKind::STAT_NAMES, directory_fd);
    job->names = std::move(names);
    job->keep = std::move(keep);
    return worker_start(std::move(job));
}

WorkHandle worker_fs_info(int directory_fd) {
    return worker_start(job_on_fd(WorkKind::FS_INFO, directory_fd));
}

WorkHandle worker_call(std::function<void(WorkJob&)> body) {
    auto job = std::make_shared<WorkJob>();
    job->kind = WorkKind::CALL;
    job->after = std::move(body);
    return worker_start(std::move(job));
}

namespace {

// Hands the lane a request (a descriptor of its own, or a path where fd is -1) and waits.
int ask_lane(int fd, const std::string& path, int wait_ms) {
    WorkerState& state = worker_state();
    std::unique_lock<std::mutex> hold(state.lock);
    DirectoryLane& lane = state.lane;
    if (!lane.started) {
        lane.started = start_thread(lane_main, nullptr);
        if (!lane.started) {
            close(fd);
            return EAGAIN;
        }
    }
    // Behind a call that has not returned, the request is left to follow it unwaited for.
    if (lane.carried_out != lane.asked)
        wait_ms = 0;
    close_fd(&lane.wanted_fd); // an older request not yet begun is overtaken
    lane.wanted_fd = fd;
    lane.wanted_path = path;
    uint64_t number = ++lane.asked;
    lane.wake.notify_all();
    if (wait_ms > 0) {
        hold.unlock();
        spin_until([&lane, &state, number] {
            std::lock_guard<std::mutex> look(state.lock);
            return lane.carried_out >= number;
        });
        hold.lock();
    }
    bool settled = lane.settled.wait_for(hold, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                                         [&lane, number] { return lane.carried_out >= number; });
    if (!settled)
        return ETIMEDOUT;
    return lane.carried_out == number ? lane.result : 0;
}

} // namespace

int worker_set_working_directory(int directory_fd, int wait_ms) {
    int fd = duplicate(directory_fd);
    if (fd < 0)
        return directory_fd < 0 ? EBADF : errno;
    return ask_lane(fd, std::string(), wait_ms);
}

int worker_set_working_directory_path(const std::string& host_path, int wait_ms) {
    return ask_lane(-1, host_path, wait_ms);
}

bool worker_done(const WorkHandle& job) {
    return job != nullptr && job->done.load();
}

bool worker_wait(const WorkHandle& job, int timeout_ms) {
    if (job == nullptr)
        return false;
    // Most jobs of a disk that answers end within a few tens of microseconds: looked at
    // for that long first, the caller is not put to sleep and woken again for them.
    if (spin_until([&job] { return job->done.load(); }))
        return true;
    WorkerState& state = worker_state();
    std::unique_lock<std::mutex> hold(state.lock);
    auto ended = [&job] { return job->done.load(); };
    if (timeout_ms < 0) {
        state.ended.wait(hold, ended);
        return true;
    }
    return state.ended.wait_for(hold, std::chrono::milliseconds(timeout_ms), ended);
}

void worker_cancel(WorkHandle* job) {
    if (*job == nullptr)
        return;
    WorkerState& state = worker_state();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        WorkJob& given_up = **job;
        given_up.cancelled.store(true);
        // Its events already queued are taken back; a job that has ended gives up what it
        // opened here (a running one does so when its call returns).
        uint64_t id = given_up.id;
        std::erase_if(state.events, [id](const WorkEvent& event) { return event.job_id == id; });
        if (given_up.done.load())
            dir_reader_clear(&given_up.listing);
    }
    job->reset();
}

void worker_post_event(uint64_t job_id, WorkEventKind kind) {
    WorkerState& state = worker_state();
    std::lock_guard<std::mutex> hold(state.lock);
    state.events.push_back(WorkEvent{job_id, kind});
    signal_event_fd(state);
}

void worker_drop_events(const WorkHandle& job) {
    if (job == nullptr)
        return;
    WorkerState& state = worker_state();
    std::lock_guard<std::mutex> hold(state.lock);
    uint64_t id = job->id;
    std::erase_if(state.events, [id](const WorkEvent& event) { return event.job_id == id; });
    // Nothing left to tell: the descriptor goes quiet, so the main loop is not woken for
    // nothing.
    if (state.events.empty()) {
        uint64_t counter;
        ssize_t n;
        do {
            n = read(state.event_fd, &counter, sizeof counter);
        } while (n < 0 && errno == EINTR);
    }
}

bool worker_wait_count(const WorkHandle& job, uint64_t count, int timeout_ms) {
    if (job == nullptr)
        return false;
    auto reached = [&job, count] { return job->done.load() || job->count_so_far.load() >= count; };
    if (spin_until(reached))
        return true;
    WorkerState& state = worker_state();
    std::unique_lock<std::mutex> hold(state.lock);
    return state.ended.wait_for(hold, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                reached);
}

int worker_event_fd() {
    return worker_state().event_fd;
}

std::vector<WorkEvent> worker_take_events() {
    WorkerState& state = worker_state();
    std::lock_guard<std::mutex> hold(state.lock);
    uint64_t counter;
    ssize_t n;
    do {
        n = read(state.event_fd, &counter, sizeof counter);
    } while (n < 0 && errno == EINTR);
    std::vector<WorkEvent> taken;
    taken.swap(state.events);
    return taken;
}

int worker_running() {
    WorkerState& state = worker_state();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.running;
}

bool worker_unfinished() {
    WorkerState& state = worker_state();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.running > 0 || state.lane.carried_out != state.lane.asked;
}
