// Jobs without a screen: copies, moves and deletes run on their own threads and driven by
// an answer function as a view would drive them (stop, pause, questions, turns on a file
// system, speed limits), their journals, and resuming a job whose process was killed.
#include "fileops/job.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/worker.h"
#include "unit/platform/files_test_support.h"

extern char** environ;

using files_test::exists;
using files_test::read_file;
using files_test::write_file;

namespace {

constexpr int GENEROUS_MS = 30000; // a wait that only a broken job runs out of

// An answer function: the answer for a question, or NONE to leave it waiting for now.
using Answers = std::function<JobAnswer(const JobQuestion&)>;

// Drives a job as a view would: answers its questions as they come, until it ends. False
// when it never ends.
bool drive(const JobHandle& job, const Answers& answers = nullptr) {
    for (int waited = 0; waited < GENEROUS_MS; waited += 20) {
        for (const JobQuestion& question : job_questions(*job)) {
            JobAnswer answer = answers ? answers(question) : JobAnswer::NO;
            if (answer != JobAnswer::NONE)
                job_answer(job.get(), question.id, answer);
        }
        if (job_wait(job, 20))
            return true;
    }
    return job_ended(*job);
}

// Waits until holds() is true; false when it never is.
bool wait_until(const std::function<bool()>& holds) {
    for (int waited = 0; waited < GENEROUS_MS; waited++) {
        if (holds())
            return true;
        usleep(1000);
    }
    return false;
}

SystemFd open_dir(const std::string& path) {
    return SystemFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

JobItemState item_state(const Job& job, size_t item) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    return job.state.items[item];
}

std::vector<JobError> errors_of(const Job& job) {
    std::lock_guard<std::mutex> hold(job.state.lock);
    return job.state.errors;
}

ino_t inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names of a directory, sorted.
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    while (dir != nullptr) {
        dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir != nullptr)
        closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below a directory with its contents ("sub/name" -> text), directories as "/".
void tree_of(const std::string& root, const std::string& prefix,
             std::map<std::string, std::string>* files) {
    for (const std::string& name : names_in(root + prefix)) {
        std::string path = prefix + "/" + name;
        struct stat st;
        lstat((root + path).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            (*files)[path] = "/";
            tree_of(root, path, files);
        } else {
            (*files)[path] = read_file(root + path);
        }
    }
}

std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> files;
    tree_of(root, "", &files);
    return files;
}

class JobTest : public files_test::TempDirTest {
  protected:
    void SetUp() override {
        files_test::TempDirTest::SetUp();
        ASSERT_EQ(mkdir(path("state").c_str(), 0700), 0);
        setenv("XDG_STATE_HOME", path("state").c_str(), 1);
        ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
        worker_take_events();
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        files_test::TempDirTest::TearDown();
    }

    // A plan from src to dst (or to another directory) of the names given.
    JobPlan plan(JobKind kind, const std::vector<std::string>& names,
                 const std::string& to = "dst") {
        JobPlan made;
        made.kind = kind;
        made.source_path = path("src");
        made.source_dir = open_dir(made.source_path);
        if (kind != JobKind::DELETE) {
            made.destination_path = path(to);
            made.destination_dir = open_dir(made.destination_path);
        }
        for (const std::string& name : names)
            made.items.push_back(JobItem{name, std::string()});
        return made;
    }

    // A tree src/<name>: files a, b and sub/c.
    void make_tree(const std::string& name) {
        std::string root = path("src/" + name);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0750), 0);
        write_file(root + "/a", "alpha");
        write_file(root + "/b", "beta");
        write_file(root + "/sub/c", "gamma");
    }

    std::vector<std::string> journals() { return names_in(path("state/qz/jobs")); }
};

// Each kind carried out whole: copy and move (a rename on the same file system, a copy to
// another), delete of a tree with a read-only file agreed beforehand. The view hears of it
// through the worker's events, and the journal is gone once the job has ended.
TEST_F(JobTest, CopyMoveAndDeleteRunToTheirEnd) {
    make_tree("tree");
    write_file(path("src/file"), "contents");
    JobHandle copy = job_start(plan(JobKind::COPY, {"tree", "file"}));
    ASSERT_TRUE(drive(copy));
    EXPECT_EQ(copy->state.phase.load(), JobPhase::DONE);
    EXPECT_EQ(tree_of(path("dst/tree")), tree_of(path("src/tree")));
    EXPECT_EQ(read_file(path("dst/file")), "contents");
    EXPECT_EQ(copy->state.entries_total.load(), 6u);
    EXPECT_EQ(copy->state.bytes_total.load(), 22u);
    EXPECT_EQ(copy->state.bytes_done.load(), 22u);
    EXPECT_EQ(copy->state.items_done.load(), 2u);
    int progress = 0;
    int done = 0;
    EXPECT_TRUE(wait_until([&] {
        for (const WorkEvent& event : worker_take_events()) {
            progress += event.job_id == copy->id.load() && event.kind == WorkEventKind::PROGRESS;
            done += event.job_id == copy->id.load() && event.kind == WorkEventKind::DONE;
        }
        return done > 0;
    }));
    EXPECT_GT(progress, 0);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(journals().empty());

    std::map<std::string, std::string> tree = tree_of(path("src/tree"));
    ASSERT_EQ(mkdir(path("moved").c_str(), 0755), 0);
    JobHandle move = job_start(plan(JobKind::MOVE, {"tree"}, "moved"));
    ASSERT_TRUE(drive(move));
    EXPECT_EQ(tree_of(path("moved/tree")), tree);
    EXPECT_FALSE(exists(path("src/tree")));
    if (mount_tmpfs("other", "16m")) {
        JobHandle across = job_start(plan(JobKind::MOVE, {"file"}, "other"));
        ASSERT_TRUE(drive(across));
        EXPECT_EQ(across->state.bytes_total.load(), 8u); // counted: it is copied
        EXPECT_EQ(read_file(path("other/file")), "contents");
        EXPECT_FALSE(exists(path("src/file")));
    }

    ASSERT_EQ(rename(path("dst/tree").c_str(), path("src/gone").c_str()), 0);
    ASSERT_EQ(chmod(path("src/gone/sub/c").c_str(), 0444), 0);
    JobPlan deleting = plan(JobKind::DELETE, {"gone"});
    deleting.delete_read_only = true;
    JobHandle removal = job_start(std::move(deleting));
    ASSERT_TRUE(drive(removal));
    EXPECT_EQ(removal->state.phase.load(), JobPhase::DONE);
    EXPECT_FALSE(exists(path("src/gone")));
    EXPECT_EQ(removal->state.entries_done.load(), 5u);
    EXPECT_TRUE(errors_of(*removal).empty());
    EXPECT_TRUE(journals().empty());
}

// A question never holds the job: the item that asks waits while the others are done, and
// the job waits only once nothing else is left. "All" answers the later questions of its
// kind; an error may be retried once its cause is gone, or skipped and listed.
TEST_F(JobTest, AQuestionWaitsWhileTheRestGoesOn) {
    for (const char* name : {"a", "b", "c", "d"})
        write_file(path(std::string("src/") + name), std::string("new ") + name);
    write_file(path("dst/b"), "old b");
    write_file(path("dst/c"), "old c");
    write_file(path("dst/d"), "old d");
    std::map<uint64_t, JobQuestion> asked;
    bool answer_now = false;
    JobHandle job = job_start(plan(JobKind::COPY, {"a", "b", "c", "d"}));
    ASSERT_TRUE(drive(job, [&](const JobQuestion& question) {
        asked[question.id] = question;
        if (!answer_now) {
            // Nothing else is left: the three questions wait, and "a" is done.
            if (job->state.phase.load() != JobPhase::ASKING || job_questions(*job).size() < 3)
                return JobAnswer::NONE;
            EXPECT_EQ(item_state(*job, 0), JobItemState::DONE);
            EXPECT_EQ(read_file(path("dst/a")), "new a");
            answer_now = true;
        }
        return question.path == "b" ? JobAnswer::NO : JobAnswer::YES_ALL;
    }));
    EXPECT_EQ(read_file(path("dst/b")), "old b");
    EXPECT_EQ(read_file(path("dst/c")), "new c");
    EXPECT_EQ(read_file(path("dst/d")), "new d"); // answered by c's "All"
    EXPECT_EQ(item_state(*job, 1), JobItemState::SKIPPED);
    EXPECT_EQ(job->state.phase.load(), JobPhase::DONE);
    // b and c were answered; d waited beside them, and c's "All" may have reached it before
    // the answer function did.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.begin()->second.kind, JobQuestionKind::EXISTS);

    // Replace-all given beforehand asks nothing.
    JobPlan all = plan(JobKind::COPY, {"b"});
    all.replace_all = true;
    JobHandle replacing = job_start(std::move(all));
    ASSERT_TRUE(drive(replacing, [](const JobQuestion&) {
        ADD_FAILURE() << "asked";
        return JobAnswer::NO;
    }));
    EXPECT_EQ(read_file(path("dst/b")), "new b");

    // A target in a directory that is not there fails; retried once it is, it goes.
    JobPlan missing = plan(JobKind::COPY, {"a", "b"});
    missing.items[0].target = "later/a";
    missing.items[1].target = "never/b";
    JobHandle retried = job_start(std::move(missing));
    ASSERT_TRUE(drive(retried, [&](const JobQuestion& question) {
        EXPECT_EQ(question.kind, JobQuestionKind::ERROR);
        EXPECT_EQ(question.rc, RC_PATH_NOT_FOUND);
        if (question.item == 1)
            return JobAnswer::NO;
        mkdir(path("dst/later").c_str(), 0755);
        return JobAnswer::YES;
    }));
    EXPECT_EQ(read_file(path("dst/later/a")), "new a");
    EXPECT_EQ(item_state(*retried, 0), JobItemState::DONE);
    EXPECT_EQ(item_state(*retried, 1), JobItemState::FAILED);
    std::vector<JobError> errors = errors_of(*retried);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rc, RC_PATH_NOT_FOUND);

    // Read-only files inside a tree: each asked while the rest of the tree goes; one kept
    // keeps its directories.
    make_tree("ro");
    ASSERT_EQ(chmod(path("src/ro/a").c_str(), 0444), 0);
    ASSERT_EQ(chmod(path("src/ro/sub/c").c_str(), 0444), 0);
    JobHandle removal = job_start(plan(JobKind::DELETE, {"ro"}));
    ASSERT_TRUE(drive(removal, [&](const JobQuestion& question) {
        EXPECT_EQ(question.kind, JobQuestionKind::READ_ONLY);
        if (exists(path("src/ro/b")))
            return JobAnswer::NONE; // not yet: b goes while the questions wait
        return question.path == "ro/a" ? JobAnswer::YES : JobAnswer::NO;
    }));
    EXPECT_EQ(names_in(path("src/ro")), std::vector<std::string>{"sub"});
    EXPECT_EQ(names_in(path("src/ro/sub")), std::vector<std::string>{"c"});
    EXPECT_EQ(item_state(*removal, 0), JobItemState::SKIPPED);
}

// A stop takes effect wherever the job is: before it writes anything, in the middle of a
// large file (the partial copy goes), between the entries of a tree being deleted (what is
// gone stays gone), while it waits for its turn, and while it asks.
TEST_F(JobTest, AStopTakesEffectAtEachKindOfStep) {
    write_file(path("src/big"), std::string(8 << 20, 'b'));
    write_file(path("src/small"), "small");
    JobPlan limited = plan(JobKind::COPY, {"big", "small"});
    limited.speed_limit = 4 << 20;
    JobHandle at_once = job_start(std::move(limited));
    job_stop(at_once.get());
    ASSERT_TRUE(drive(at_once));
    EXPECT_EQ(at_once->state.phase.load(), JobPhase::STOPPED);
    EXPECT_FALSE(exists(path("dst/big")));
    EXPECT_FALSE(exists(path("dst/small")));

    // Inside the large file: slowed so that the stop lands in its middle.
    JobPlan slow = plan(JobKind::COPY, {"big", "small"});
    slow.speed_limit = 4 << 20;
    JobHandle middle = job_start(std::move(slow));
    ASSERT_TRUE(wait_until([&] { return middle->state.bytes_copied.load() > 0; }));
    job_stop(middle.get());
    ASSERT_TRUE(drive(middle));
    EXPECT_EQ(middle->state.phase.load(), JobPhase::STOPPED);
    EXPECT_LT(middle->state.bytes_copied.load(), 8u << 20);
    EXPECT_FALSE(exists(path("dst/big")));
    EXPECT_FALSE(exists(path("dst/small")));
    EXPECT_TRUE(names_in(path("dst")).empty()); // no partial file under any name
    EXPECT_EQ(item_state(*middle, 0), JobItemState::STOPPED);
    EXPECT_EQ(item_state(*middle, 1), JobItemState::STOPPED);
    EXPECT_TRUE(journals().empty());

    // Between the entries of a tree being deleted: paused there, then stopped.
    constexpr size_t MANY = 5000;
    ASSERT_EQ(mkdir(path("src/many").c_str(), 0755), 0);
    for (size_t i = 0; i < MANY; i++)
        write_file(path("src/many/f" + std::to_string(i)), "x");
    JobPlan held = plan(JobKind::DELETE, {"many"});
    held.paused = true;
    JobHandle removal = job_start(std::move(held));
    ASSERT_TRUE(wait_until([&] { return removal->state.phase.load() == JobPhase::PAUSED; }));
    EXPECT_EQ(names_in(path("src/many")).size(), MANY);
    job_pause(removal.get(), false);
    ASSERT_TRUE(wait_until([&] { return removal->state.entries_done.load() > 0; }));
    job_stop(removal.get());
    ASSERT_TRUE(drive(removal));
    EXPECT_EQ(removal->state.phase.load(), JobPhase::STOPPED);
    size_t left = names_in(path("src/many")).size();
    EXPECT_GT(left, 0u);
    EXPECT_EQ(left + removal->state.entries_done.load(), MANY);
    EXPECT_TRUE(exists(path("src/many")));

    // While it asks.
    write_file(path("dst/small"), "old");
    JobHandle asking = job_start(plan(JobKind::COPY, {"small"}));
    ASSERT_TRUE(wait_until([&] { return asking->state.phase.load() == JobPhase::ASKING; }));
    EXPECT_EQ(job_questions(*asking).size(), 1u);
    job_stop(asking.get());
    ASSERT_TRUE(drive(asking));
    EXPECT_EQ(asking->state.phase.load(), JobPhase::STOPPED);
    EXPECT_TRUE(job_questions(*asking).empty());
    EXPECT_EQ(read_file(path("dst/small")), "old");
}

// Pause holds a job between two steps, inside a file too, and lets it go on from there;
// the speed limit can be changed while it runs.
TEST_F(JobTest, PausedAndResumed) {
    std::string data(6 << 20, 'p');
    for (size_t at = 0; at < data.size(); at += 4099)
        data[at] = static_cast<char>('a' + at % 17);
    write_file(path("src/big"), data);
    JobPlan slow = plan(JobKind::COPY, {"big"});
    slow.speed_limit = 2 << 20;
    JobHandle job = job_start(std::move(slow));
    ASSERT_TRUE(wait_until([&] { return job->state.bytes_copied.load() > 0; }));
    job_pause(job.get(), true);
    ASSERT_TRUE(wait_until([&] { return job->state.phase.load() == JobPhase::PAUSED; }));
    uint64_t held = job->state.bytes_copied.load();
    usleep(300 * 1000);
    EXPECT_EQ(job->state.bytes_copied.load(), held);
    EXPECT_EQ(job->state.phase.load(), JobPhase::PAUSED);
    EXPECT_LT(held, data.size());
    job_set_speed_limit(job.get(), 0); // the rest as fast as the disk goes
    job_pause(job.get(), false);
    ASSERT_TRUE(drive(job));
    EXPECT_EQ(job->state.phase.load(), JobPhase::DONE);
    EXPECT_EQ(read_file(path("dst/big")), data);
}

// Jobs that write to one file system take turns in the order they were started; jobs on
// two file systems run at once.
TEST_F(JobTest, JobsToOneFileSystemTakeTurns) {
    write_file(path("src/first"), std::string(1 << 20, '1'));
    write_file(path("src/second"), "second");
    JobPlan held = plan(JobKind::COPY, {"first"});
    held.paused = true;
    JobHandle first = job_start(std::move(held));
    JobHandle second = job_start(plan(JobKind::COPY, {"second"}));
    ASSERT_TRUE(wait_until([&] { return second->state.phase.load() == JobPhase::WAITING; }));
    usleep(100 * 1000);
    EXPECT_EQ(second->state.phase.load(), JobPhase::WAITING);
    EXPECT_FALSE(exists(path("dst/second")));
    job_pause(first.get(), false);
    ASSERT_TRUE(drive(second));
    ASSERT_TRUE(drive(first));
    EXPECT_EQ(read_file(path("dst/second")), "second");
    EXPECT_EQ(second->state.phase.load(), JobPhase::DONE);

    // A job waiting for its turn can be stopped there.
    held = plan(JobKind::COPY, {"first"}, "dst");
    held.paused = true;
    JobHandle ahead = job_start(std::move(held));
    JobHandle behind = job_start(plan(JobKind::COPY, {"second"}));
    ASSERT_TRUE(wait_until([&] { return behind->state.phase.load() == JobPhase::WAITING; }));
    job_stop(behind.get());
    ASSERT_TRUE(drive(behind));
    EXPECT_EQ(behind->state.phase.load(), JobPhase::STOPPED);
    job_stop(ahead.get());
    ASSERT_TRUE(drive(ahead));

    if (!mount_tmpfs("one", "16m") || !mount_tmpfs("two", "16m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    held = plan(JobKind::COPY, {"first"}, "one");
    held.paused = true;
    JobHandle to_one = job_start(std::move(held));
    JobHandle to_two = job_start(plan(JobKind::COPY, {"second"}, "two"));
    ASSERT_TRUE(drive(to_two)); // ends while the other, paused, holds its own file system
    EXPECT_EQ(read_file(path("two/second")), "second");
    EXPECT_FALSE(job_ended(*to_one));
    job_pause(to_one.get(), false);
    ASSERT_TRUE(drive(to_one));
    EXPECT_EQ(read_file(path("one/first")), std::string(1 << 20, '1'));
}

// A source that grows while a job copies it is copied up to the size it had when its copy
// began, one that shrinks up to its new end; the job names each once.
TEST_F(JobTest, AGrowingAndAShrinkingSource) {
    std::string data(8 << 20, 'g');
    write_file(path("src/grows"), data);
    write_file(path("src/shrinks"), data);
    std::atomic<bool> appending{true};
    std::thread appender([&] {
        int fd = open(path("src/grows").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        std::string more(4096, 'm');
        while (appending.load() && fd >= 0) {
            if (write(fd, more.data(), more.size()) != 4096)
                break;
            usleep(1000);
        }
        if (fd >= 0)
            close(fd);
    });
    JobPlan slow = plan(JobKind::COPY, {"grows", "shrinks"});
    slow.speed_limit = 16 << 20;
    JobHandle job = job_start(std::move(slow));
    // The shrinking one is cut to 6 MiB once its copy has begun (steps of a tenth of a
    // second's worth have passed less than that of it).
    ASSERT_TRUE(wait_until([&] { return job->state.items_done.load() >= 1; }));
    uint64_t before = job->state.bytes_copied.load();
    ASSERT_TRUE(wait_until([&] { return job->state.bytes_copied.load() > before; }));
    ASSERT_EQ(truncate(path("src/shrinks").c_str(), 6 << 20), 0);
    ASSERT_TRUE(drive(job));
    appending.store(false);
    appender.join();
    EXPECT_EQ(job->state.phase.load(), JobPhase::DONE);
    // Appended to from before the copy began: what it had then, no more.
    std::string grown = read_file(path("src/grows"));
    std::string copied = read_file(path("dst/grows"));
    EXPECT_GE(copied.size(), data.size());
    EXPECT_LT(copied.size(), grown.size());
    EXPECT_TRUE(grown.compare(0, copied.size(), copied) == 0);
    EXPECT_EQ(read_file(path("dst/shrinks")).size(), size_t(6) << 20);
    std::lock_guard<std::mutex> hold(job->state.lock);
    EXPECT_EQ(job->state.changed_files, (std::vector<std::string>{"grows", "shrinks"}));
    EXPECT_TRUE(job->state.errors.empty());
}

// The journal's texts: a plan reads back as written, names with any byte; damage, another
// version and a log cut short are told apart.
TEST_F(JobTest, JournalTextsReadBackAndShowDamage) {
    JournalPlan written;
    written.kind = 1;
    written.source_path = "/a dir/with%percent";
    written.destination_path = "/b\nnewline";
    written.speed_limit = 12345;
    written.replace_all = true;
    written.items = {{"name with blank", "t\x01"}, {"", "%00"}, {"\xff\xfe", "x y"}};
    std::string text = journal_plan_text(written);
    JournalPlan read;
    std::string why;
    ASSERT_TRUE(journal_plan_parse(text, &read, &why)) << why;
    EXPECT_EQ(read.kind, 1);
    EXPECT_EQ(read.source_path, written.source_path);
    EXPECT_EQ(read.destination_path, written.destination_path);
    EXPECT_EQ(read.speed_limit, 12345u);
    EXPECT_TRUE(read.replace_all);
    ASSERT_EQ(read.items.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(read.items[i].name, written.items[i].name);
        EXPECT_EQ(read.items[i].target, written.items[i].target);
    }
    struct Case {
        const char* what;
        std::string text;
    };
    std::string flipped = text;
    flipped[text.find("blank")] = 'B';
    std::string other = text;
    other.replace(0, std::string("qz-job-plan 1").size(), "qz-job-plan 2");
    const Case damaged[] = {
        {"cut short", text.substr(0, text.size() / 2)},
        {"changed", flipped},
        {"another version", other},
        {"empty", ""},
    };
    for (const Case& c : damaged) {
        EXPECT_FALSE(journal_plan_parse(c.text, &read, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    ASSERT_FALSE(journal_plan_parse(other, &read, &why));
    EXPECT_NE(why.find("another version"), std::string::npos);

    std::string log = "qz-job-log 1\n" + journal_log_line(0, JournalItemState::FINISHED) +
                      journal_log_line(2, JournalItemState::STARTED);
    std::vector<JournalItemState> states(3, JournalItemState::PENDING);
    ASSERT_TRUE(journal_log_parse(log + "1 f", &states, &why)); // a last line cut short
    EXPECT_EQ(states[0], JournalItemState::FINISHED);
    EXPECT_EQ(states[1], JournalItemState::PENDING);
    EXPECT_EQ(states[2], JournalItemState::STARTED);
    states.assign(3, JournalItemState::PENDING);
    ASSERT_TRUE(journal_log_parse(log + std::string(40, '\0') + "\n", &states, &why));
    std::string bad_middle =
        "qz-job-log 1\n1 f 00000000\n" + journal_log_line(0, JournalItemState::FINISHED);
    EXPECT_FALSE(journal_log_parse(bad_middle, &states, &why));
    EXPECT_FALSE(journal_log_parse(
        "qz-job-log 1\n" + journal_log_line(7, JournalItemState::FINISHED) + "x\n", &states, &why));
}

// Journals on the disk: mode 0600, a running job's never found, a damaged one or one of
// another version set aside and reported, never acted on; one forgotten is removed.
TEST_F(JobTest, JournalsFoundAtStart) {
    write_file(path("src/big"), std::string(1 << 20, 'j'));
    JobPlan held = plan(JobKind::COPY, {"big"});
    held.paused = true;
    JobHandle running = job_start(std::move(held));
    ASSERT_EQ(journals().size(), 2u);
    for (const std::string& name : journals()) {
        struct stat st;
        ASSERT_EQ(stat(path("state/qz/jobs/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    std::vector<JournalProblem> problems;
    EXPECT_TRUE(journal_find(&problems).empty()); // its job holds it
    EXPECT_TRUE(problems.empty());
    job_stop(running.get());
    ASSERT_TRUE(drive(running));
    EXPECT_TRUE(journals().empty());

    // Journals as a killed job leaves them (made here, their lock let go).
    JournalPlan kept;
    kept.kind = static_cast<int>(JobKind::COPY);
    kept.source_path = path("src");
    kept.destination_path = path("dst");
    kept.items = {{"big", "big"}};
    std::vector<std::string> bases;
    for (int i = 0; i < 3; i++) {
        Journal journal;
        ASSERT_TRUE(journal_create(kept, &journal).ok());
        bases.push_back(journal.base);
        journal.log.reset();
    }
    std::string text = read_file(bases[1] + ".plan");
    write_file(bases[1] + ".plan", text.substr(0, text.size() - 5));
    text.replace(0, 13, "qz-job-plan 9");
    write_file(bases[2] + ".plan", text);
    std::vector<JournalFound> found = journal_find(&problems);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].journal.base, bases[0]);
    EXPECT_EQ(found[0].plan.items.size(), 1u);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].why.find("damaged"), std::string::npos);
    EXPECT_NE(problems[1].why.find("another version"), std::string::npos);
    for (const JournalProblem& problem : problems) {
        EXPECT_TRUE(exists(problem.aside)) << problem.path;
        EXPECT_FALSE(exists(problem.path));
    }
    // Found, it is held: found again meanwhile, it is not.
    EXPECT_TRUE(journal_find(nullptr).empty());
    job_forget(&found[0]);
    EXPECT_FALSE(exists(bases[0] + ".plan"));
    EXPECT_FALSE(exists(bases[0] + ".log"));
    EXPECT_TRUE(journal_find(nullptr).empty());
    EXPECT_FALSE(exists(path("dst/big"))); // never acted on
}

// Resumed from journals written at each kind of step, the way a cut job leaves its
// destination: an item finished is left alone, one not begun is carried out, one begun is
// carried on over what it wrote without writing its finished files again, and a file
// finished whose end never reached the journal is taken as done.
TEST_F(JobTest, ResumedFromAJournalAtEachKindOfStep) {
    make_tree("begun");
    write_file(path("src/finished"), "finished");
    write_file(path("src/pending"), "pending");
    write_file(path("src/unnoted"), "unnoted");
    // What the cut job had written.
    ASSERT_EQ(mkdir(path("dst/begun").c_str(), 0700), 0);
    write_file(path("dst/begun/a"), "alpha");
    struct stat source_st;
    ASSERT_EQ(stat(path("src/begun/a").c_str(), &source_st), 0);
    struct timespec times[2] = {source_st.st_atim, source_st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path("dst/begun/a").c_str(), times, 0), 0);
    ino_t begun_a = inode(path("dst/begun/a"));
    ASSERT_EQ(stat(path("src/unnoted").c_str(), &source_st), 0);
    write_file(path("dst/unnoted"), "unnoted");
    struct timespec unnoted_times[2] = {source_st.st_atim, source_st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path("dst/unnoted").c_str(), unnoted_times, 0), 0);
    ino_t unnoted = inode(path("dst/unnoted"));
    unlink(path("src/finished").c_str()); // finished and gone since: never looked at again

    JournalPlan kept;
    kept.kind = static_cast<int>(JobKind::COPY);
    kept.source_path = path("src");
    kept.destination_path = path("dst");
    kept.items = {{"finished", ""}, {"begun", ""}, {"pending", ""}, {"unnoted", ""}};
    Journal journal;
    ASSERT_TRUE(journal_create(kept, &journal).ok());
    ASSERT_TRUE(journal_note(&journal, 0, JournalItemState::STARTED, false).ok());
    ASSERT_TRUE(journal_note(&journal, 0, JournalItemState::FINISHED, false).ok());
    ASSERT_TRUE(journal_note(&journal, 1, JournalItemState::STARTED, true).ok());
    journal.log.reset();
    std::vector<JournalFound> found = journal_find(nullptr);
    ASSERT_EQ(found.size(), 1u);
    JobHandle job;
    ASSERT_TRUE(job_resume(std::move(found[0]), &job).ok());
    ASSERT_TRUE(drive(job, [](const JobQuestion& question) {
        ADD_FAILURE() << "asked about " << question.path;
        return JobAnswer::NO;
    }));
    EXPECT_EQ(job->state.phase.load(), JobPhase::DONE);
    EXPECT_EQ(tree_of(path("dst/begun")), tree_of(path("src/begun")));
    EXPECT_EQ(inode(path("dst/begun/a")), begun_a);
    struct stat st;
    ASSERT_EQ(stat(path("dst/begun").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // the source's, once carried on
    EXPECT_EQ(read_file(path("dst/pending")), "pending");
    EXPECT_EQ(inode(path("dst/unnoted")), unnoted);
    EXPECT_FALSE(exists(path("dst/finished")));
    EXPECT_TRUE(errors_of(*job).empty());
    EXPECT_TRUE(journals().empty());

    // A journal whose directories are gone is left for its user to forget.
    Journal orphan;
    kept.source_path = path("nowhere");
    ASSERT_TRUE(journal_create(kept, &orphan).ok());
    orphan.log.reset();
    found = journal_find(nullptr);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(job_resume(std::move(found[0]), &job).ok());
    EXPECT_EQ(journals().size(), 2u);
}

// The child of KilledAndResumed: runs the job it is told of until it is killed.
TEST(JobChild, RunsUntilKilled) {
    const char* kind = getenv("QZ_JOB_CHILD");
    if (kind == nullptr)
        GTEST_SKIP() << "run by JobTest.KilledAndResumed";
    std::string root = getenv("QZ_JOB_ROOT");
    JobPlan plan;
    plan.kind = static_cast<JobKind>(atoi(kind));
    plan.source_path = root + "/src";
    plan.source_dir = open_dir(plan.source_path);
    if (plan.kind != JobKind::DELETE) {
        plan.destination_path = root + "/" + getenv("QZ_JOB_TO");
        plan.destination_dir = open_dir(plan.destination_path);
    }
    plan.items = {{"tree", ""}, {"big", ""}};
    plan.speed_limit = 8 << 20;
    uint64_t at = strtoull(getenv("QZ_JOB_KILL_AT"), nullptr, 10);
    JobHandle job = job_start(std::move(plan));
    // Killed at that point of its work, whatever step its thread is in.
    for (;;) {
        uint64_t done = job->plan.kind == JobKind::DELETE ? job->state.entries_done.load()
                                                          : job->state.bytes_copied.load();
        if (done >= at)
            raise(SIGKILL);
        usleep(100);
    }
}

// qz killed during a copy, a move to another file system and a delete: started again, the
// journal is found and the job resumed to its end, the tree as the source was.
TEST_F(JobTest, KilledAndResumed) {
    struct Case {
        JobKind kind;
        const char* to;
        uint64_t kill_at; // bytes written (entries for a delete)
    };
    bool other = mount_tmpfs("other", "64m");
    // A copy killed inside its large file, a move inside its tree, a delete between the
    // entries of its tree.
    for (Case c : {Case{JobKind::COPY, "dst", (40 << 16) + (1 << 20)},
                   Case{JobKind::MOVE, "other", 1 << 20}, Case{JobKind::DELETE, "", 200}}) {
        if (c.kind == JobKind::MOVE && !other)
            continue;
        SCOPED_TRACE(static_cast<int>(c.kind));
        ASSERT_EQ(mkdir(path("src/tree").c_str(), 0755), 0);
        int files = c.kind == JobKind::DELETE ? 5000 : 40;
        for (int i = 0; i < files; i++)
            write_file(path("src/tree/f" + std::to_string(i)),
                       std::string(c.kind == JobKind::DELETE ? 1 : 64 << 10, 'a' + i % 26));
        write_file(path("src/big"), std::string(4 << 20, 'B'));
        std::map<std::string, std::string> tree = tree_of(path("src/tree"));
        std::string kind = std::to_string(static_cast<int>(c.kind));
        std::string root = dir;
        setenv("QZ_JOB_CHILD", kind.c_str(), 1);
        setenv("QZ_JOB_ROOT", root.c_str(), 1);
        setenv("QZ_JOB_TO", c.to, 1);
        std::string kill_at = std::to_string(c.kill_at);
        setenv("QZ_JOB_KILL_AT", kill_at.c_str(), 1);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=JobChild.RunsUntilKilled";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
        unsetenv("QZ_JOB_CHILD");
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (c.kind == JobKind::DELETE) {
            size_t left = names_in(path("src/tree")).size();
            EXPECT_GT(left, 0u);
            EXPECT_LT(left, 5000u);
        }
        std::vector<JournalFound> found = journal_find(nullptr);
        ASSERT_EQ(found.size(), 1u);
        JobHandle job;
        ASSERT_TRUE(job_resume(std::move(found[0]), &job).ok());
        ASSERT_TRUE(drive(job, [](const JobQuestion& question) {
            ADD_FAILURE() << "asked about " << question.path;
            return JobAnswer::NO;
        }));
        EXPECT_EQ(job->state.phase.load(), JobPhase::DONE);
        EXPECT_TRUE(errors_of(*job).empty());
        if (c.kind != JobKind::DELETE) {
            EXPECT_EQ(tree_of(path(std::string(c.to) + "/tree")), tree);
            EXPECT_EQ(read_file(path(std::string(c.to) + "/big")), std::string(4 << 20, 'B'));
            copy_remove_tree(AT_FDCWD, path(std::string(c.to) + "/tree"));
            unlink(path(std::string(c.to) + "/big").c_str());
        }
        if (c.kind != JobKind::COPY) {
            EXPECT_FALSE(exists(path("src/tree")));
            EXPECT_FALSE(exists(path("src/big")));
        } else {
            copy_remove_tree(AT_FDCWD, path("src/tree"));
            unlink(path("src/big").c_str());
        }
        EXPECT_TRUE(journals().empty());
    }
}

} // namespace
