// The worker's jobs, events and cancellation: over a directory read that a test paces or
// holds (a pipe the reader waits on before each batch), and over a FUSE mount whose server
// is stopped, where every call hangs as on a dead network mount.
#include "platform/worker.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/open_descriptors.h"
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/stall_fs.h"
#include "unit/platform/files_test_support.h"

namespace {

constexpr int GENEROUS_MS = 10000; // a wait that only a broken worker runs out of

// True when the event descriptor becomes readable within timeout_ms.
bool event_fd_readable(int timeout_ms) {
    struct pollfd fd = {worker_event_fd(), POLLIN, 0};
    return poll(&fd, 1, timeout_ms) == 1;
}

// Events of one job among those taken now.
int events_of(const std::vector<WorkEvent>& events, uint64_t id, WorkEventKind kind) {
    int count = 0;
    for (const WorkEvent& event : events)
        count += event.job_id == id && event.kind == kind;
    return count;
}

// The working directory now, or "" when it cannot be read.
std::string working_directory() {
    char now[PATH_MAX];
    return getcwd(now, sizeof now) != nullptr ? std::string(now) : std::string();
}

// Waits until the worker runs no more than `count` jobs; false when it never does.
bool running_drops_to(int count) {
    for (int waited = 0; waited < GENEROUS_MS; waited += 10) {
        if (worker_running() <= count)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

class WorkerTest : public files_test::TempDirTest {
  protected:
    void SetUp() override {
        files_test::TempDirTest::SetUp();
        worker_take_events();
        baseline = worker_running();
    }
    // Makes `count` empty files named f0, f1, ...
    void make_files(int count) {
        for (int i = 0; i < count; i++)
            files_test::write_file(path("f" + std::to_string(i)), "");
    }
    int baseline = 0;
};

TEST_F(WorkerTest, ReadEndsWithOneDoneEventAndTheWholeListing) {
    make_files(50);
    mkdir(path("sub").c_str(), 0755);
    DirReaderOptions options;
    options.skip_parent = true;
    WorkHandle job = worker_read_directory(dir, options);
    ASSERT_TRUE(worker_wait(job, GENEROUS_MS));
    ASSERT_TRUE(event_fd_readable(GENEROUS_MS));
    std::vector<WorkEvent> events = worker_take_events();
    EXPECT_EQ(events_of(events, job->id, WorkEventKind::DONE), 1);
    EXPECT_FALSE(event_fd_readable(0)); // taken: the descriptor is quiet again
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->listing.count, 51u);
    EXPECT_EQ(job->count_so_far.load(), 51u);
    EXPECT_GE(job->listing.fd.get(), 0);
    EXPECT_EQ(job->listing.buffer, nullptr); // the reading buffer is given back
    dir_reader_clear(&job->listing);
}

// A call that reports on its own posts its progress and its questions under its own id,
// in the order posted and before the worker's DONE, and the descriptor wakes the loop.
TEST_F(WorkerTest, ACallPostsItsOwnEventsBeforeItsEnd) {
    std::atomic<bool> go{false};
    WorkHandle job = worker_call([&go](WorkJob& call) {
        while (!go.load())
            usleep(1000);
        worker_post_event(call.id, WorkEventKind::PROGRESS);
        worker_post_event(call.id, WorkEventKind::QUESTION);
    });
    EXPECT_FALSE(event_fd_readable(0));
    go.store(true);
    ASSERT_TRUE(worker_wait(job, GENEROUS_MS));
    ASSERT_TRUE(event_fd_readable(GENEROUS_MS));
    std::vector<WorkEvent> events = worker_take_events();
    std::vector<WorkEventKind> kinds;
    for (const WorkEvent& event : events)
        if (event.job_id == job->id)
            kinds.push_back(event.kind);
    std::vector<WorkEventKind> expected = {WorkEventKind::PROGRESS, WorkEventKind::QUESTION,
                                           WorkEventKind::DONE};
    EXPECT_EQ(kinds, expected);
    EXPECT_FALSE(event_fd_readable(0));
}

TEST_F(WorkerTest, AFailedOpenEndsWithItsErrno) {
    files_test::write_file(path("file"), "");
    const std::pair<std::string, int> cases[] = {{path("missing"), ENOENT},
                                                 {path("file"), ENOTDIR}};
    for (const auto& [where, error] : cases) {
        WorkHandle job = worker_read_directory(where, DirReaderOptions());
        ASSERT_TRUE(worker_wait(job, GENEROUS_MS)) << where;
        EXPECT_EQ(job->error, error) << where;
        EXPECT_EQ(job->listing.fd.get(), -1) << where;
    }
}

TEST_F(WorkerTest, APacedReadCountsAsItGoesAndReportsProgress) {
    make_files(400);
    int pace[2];
    ASSERT_EQ(pipe2(pace, O_CLOEXEC), 0);
    DirReaderOptions options;
    options.buffer_size = 1024; // about 30 names a batch
    options.pace_fd = pace[0];
    WorkHandle job = worker_read_directory(dir, options);
    EXPECT_FALSE(worker_wait(job, 100)); // held before its first batch
    EXPECT_EQ(job->count_so_far.load(), 0u);
    uint64_t seen = 0;
    int progress = 0;
    while (!worker_done(job)) {
        ASSERT_EQ(write(pace[1], "x", 1), 1);
        usleep(60 * 1000); // past the interval between two progress events
        uint64_t now = job->count_so_far.load();
        EXPECT_GE(now, seen);
        seen = now;
        std::vector<WorkEvent> events = worker_take_events();
        progress += events_of(events, job->id, WorkEventKind::PROGRESS);
        if (events_of(events, job->id, WorkEventKind::DONE) == 1)
            break;
    }
    ASSERT_TRUE(worker_wait(job, GENEROUS_MS));
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->listing.count, 401u); // with "." left out, ".." kept
    EXPECT_GT(progress, 3);
    dir_reader_clear(&job->listing);
    close(pace[0]);
    close(pace[1]);
}

TEST_F(WorkerTest, ACancelledReadPostsNothingAndClosesWhatItOpenedWhenItReturns) {
    make_files(100);
    int pace[2];
    ASSERT_EQ(pipe2(pace, O_CLOEXEC), 0);
    int descriptors = open_descriptors();
    DirReaderOptions options;
    options.buffer_size = 1024;
    options.pace_fd = pace[0];
    WorkHandle job = worker_read_directory(dir, options);
    WorkJob* seen = job.get();
    EXPECT_FALSE(worker_wait(job, 100)); // hung in its first call
    EXPECT_EQ(worker_running(), baseline + 1);
    worker_cancel(&job);
    EXPECT_EQ(job, nullptr);
    ASSERT_EQ(write(pace[1], "x", 1), 1); // the hung call returns
    ASSERT_TRUE(running_drops_to(baseline));
    EXPECT_FALSE(event_fd_readable(100));
    EXPECT_TRUE(worker_take_events().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
    (void)seen;
    close(pace[0]);
    close(pace[1]);
}

// A read's own work between its steps, and at its end whatever became of it: at_end sees
// the names still there when the read was given up half-way, and after does not run then.
// A quiet job posts no event.
TEST_F(WorkerTest, StepsAndTheEndOfAReadAreTheCallersToo) {
    make_files(200);
    for (bool given_up : {false, true}) {
        int pace[2];
        ASSERT_EQ(pipe2(pace, O_CLOEXEC), 0);
        struct Seen {
            std::atomic<int> steps{0};
            std::atomic<bool> after{false};
            std::atomic<bool> ended{false};
            std::atomic<bool> names_at_end{false};
        };
        auto seen = std::make_shared<Seen>();
        auto job = std::make_shared<WorkJob>();
        job->path = dir;
        job->options.buffer_size = 1024;
        job->options.pace_fd = pace[0];
        job->after_step = [seen](WorkJob&) { seen->steps++; };
        job->after = [seen](WorkJob&) { seen->after = true; };
        job->at_end = [seen](WorkJob& done) {
            seen->names_at_end = !done.listing.names.blocks.empty();
            seen->ended = true;
        };
        WorkHandle read = worker_start(job);
        for (int step = 0; step < 2; step++)
            ASSERT_EQ(write(pace[1], "x", 1), 1);
        for (int waited = 0; waited < GENEROUS_MS && seen->steps < 2; waited++)
            usleep(1000);
        EXPECT_GE(seen->steps.load(), 2) << given_up;
        if (given_up)
            worker_cancel(&read);
        close(pace[1]); // every later batch: the read ends (given up) or fails
        for (int waited = 0; waited < GENEROUS_MS && !seen->ended; waited++)
            usleep(1000);
        EXPECT_TRUE(seen->ended) << given_up;
        EXPECT_TRUE(seen->names_at_end) << given_up;
        EXPECT_FALSE(seen->after) << given_up; // given up, or its last batch failed
        ASSERT_TRUE(running_drops_to(baseline));
        if (read != nullptr)
            dir_reader_clear(&read->listing);
        close(pace[0]);
    }
    worker_take_events();
    auto quiet = std::make_shared<WorkJob>();
    quiet->kind = WorkKind::CALL;
    quiet->quiet = true;
    WorkHandle call = worker_start(quiet);
    ASSERT_TRUE(worker_wait(call, GENEROUS_MS));
    EXPECT_FALSE(event_fd_readable(50));
    EXPECT_TRUE(worker_take_events().empty());
}

TEST_F(WorkerTest, DetailsAndFiguresThroughADescriptor) {
    files_test::write_file(path("three"), "abc");
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    WorkHandle details = worker_stat_names(fd, {"three", "gone"});
    ASSERT_TRUE(worker_wait(details, GENEROUS_MS));
    ASSERT_EQ(details->details.size(), 2u);
    EXPECT_TRUE(details->details[0].found);
    EXPECT_EQ(details->details[0].st.st_size, 3);
    EXPECT_FALSE(details->details[1].found);

    WorkHandle figures = worker_fs_info(fd);
    ASSERT_TRUE(worker_wait(figures, GENEROUS_MS));
    EXPECT_EQ(figures->error, 0);
    EXPECT_GT(figures->fs.f_blocks, 0u);

    WorkHandle bad = worker_fs_info(-1);
    ASSERT_TRUE(worker_wait(bad, GENEROUS_MS));
    EXPECT_EQ(bad->error, EBADF);
    close(fd);
}

// A stopped FUSE server holds every call on its mount, as a dead network mount does.
class WorkerStallTest : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        mkdir(path("source").c_str(), 0755);
        mkdir(path("mount").c_str(), 0755);
        for (int i = 0; i < 20; i++)
            files_test::write_file(path("source/f" + std::to_string(i)), "");
        std::string why = mount.start(path("source"), path("mount"));
        if (!why.empty())
            GTEST_SKIP() << "FUSE tests skipped: " << why;
    }
    void TearDown() override {
        mount.end();
        WorkerTest::TearDown();
    }
    stall_fs::Mount mount;
};

TEST_F(WorkerStallTest, AHungReadNeverHoldsTheCallerAndCanBeGivenUp) {
    DirReaderOptions options;
    options.skip_parent = true;
    WorkHandle answered = worker_read_directory(path("mount"), options);
    ASSERT_TRUE(worker_wait(answered, GENEROUS_MS));
    EXPECT_EQ(answered->error, 0);
    EXPECT_EQ(answered->listing.count, 20u);
    int mount_fd = answered->listing.fd.get();
    worker_take_events();

    mount.stop();
    WorkHandle hung = worker_read_directory(path("mount"), options);
    WorkHandle figures = worker_fs_info(mount_fd);
    EXPECT_FALSE(worker_wait(hung, 300));
    EXPECT_FALSE(worker_done(figures));
    EXPECT_FALSE(event_fd_readable(0));
    worker_cancel(&hung);

    // A directory elsewhere is read all the while.
    WorkHandle elsewhere = worker_read_directory(path("source"), options);
    ASSERT_TRUE(worker_wait(elsewhere, GENEROUS_MS));
    EXPECT_EQ(elsewhere->listing.count, 20u);
    dir_reader_clear(&elsewhere->listing);

    mount.resume();
    ASSERT_TRUE(worker_wait(figures, GENEROUS_MS));
    EXPECT_EQ(figures->error, 0);
    ASSERT_TRUE(running_drops_to(baseline));
    std::vector<WorkEvent> events = worker_take_events();
    EXPECT_EQ(events_of(events, figures->id, WorkEventKind::DONE), 1);
    dir_reader_clear(&answered->listing);
}

TEST_F(WorkerTest, TheWorkingDirectoryFollowsEachRequestInOrder) {
    std::string before = working_directory();
    mkdir(path("a").c_str(), 0755);
    mkdir(path("b").c_str(), 0755);
    int a = open(path("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int b = open(path("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(worker_set_working_directory(a, GENEROUS_MS), 0);
    EXPECT_EQ(working_directory(), path("a"));
    EXPECT_EQ(worker_set_working_directory(b, GENEROUS_MS), 0);
    EXPECT_EQ(working_directory(), path("b"));
    EXPECT_EQ(worker_set_working_directory(-1, GENEROUS_MS), EBADF);
    close(a);
    close(b);
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(WorkerStallTest, AHungWorkingDirectoryChangeIsOvertakenByTheNewest) {
    std::string before = working_directory();
    int mounted = open(path("mount").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(mounted, 0);
    int source = open(path("source").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    mount.stop();
    EXPECT_EQ(worker_set_working_directory(mounted, 200), ETIMEDOUT);
    EXPECT_EQ(worker_set_working_directory(source, GENEROUS_MS), ETIMEDOUT); // behind it
    mount.resume();
    bool followed = false;
    for (int waited = 0; waited < GENEROUS_MS && !followed; waited += 10) {
        followed = working_directory() == path("source");
        usleep(10 * 1000);
    }
    EXPECT_TRUE(followed);
    close(mounted);
    close(source);
    ASSERT_EQ(chdir(before.c_str()), 0);
}

} // namespace
