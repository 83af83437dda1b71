// The descriptors of qz, read off /proc as the user would: after many changes of directory,
// a copy, a deletion and reads of a mount that stops answering (given up, then answered),
// qz holds what it held after its start; and a command run from the command line finds
// only its standard descriptors open. qz runs as a small parent and the program below it:
// the program is the parent's one child.
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

std::string read_file(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program below qz's parent (the parent's one child), or -1 while it has none.
pid_t program_of(const Harness& h) {
    std::string pid = std::to_string(h.program);
    std::istringstream children(read_file("/proc/" + pid + "/task/" + pid + "/children"));
    pid_t child = -1;
    children >> child;
    return children ? child : -1;
}

// The descriptors a process holds: number and target, one per line.
std::string descriptors_of(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr)
        return "(cannot read " + dir + ")";
    std::set<int> numbers;
    while (const struct dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.')
            numbers.insert(std::stoi(entry->d_name));
    closedir(fds);
    std::string out;
    for (int number : numbers) {
        char target[4096];
        std::string link = dir + "/" + std::to_string(number);
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        out += std::to_string(number) + " " + std::string(target, n > 0 ? size_t(n) : 0) + "\n";
    }
    return out;
}

// How many descriptors a process holds.
int count_descriptors(pid_t pid) {
    std::string listed = descriptors_of(pid);
    int lines = 0;
    for (char c : listed)
        lines += c == '\n';
    return lines;
}

class Descriptors : public ::testing::Test {
  protected:
    // Starts qz in the tree's root (the right panel on right/) and waits for its screen
    // and for its program, whose descriptors (and its parent's) are then taken. With
    // hung_calls, calls may still be held on their threads at the end.
    void start(const std::vector<TreeEntry>& entries, bool hung_calls = false) {
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = tree.root;
        options.args = {".", tree_path(tree, "right")};
        options.env = {{"LC_ALL", "C"}, {"SHELL", "/bin/sh"}};
        // Under the sanitizers the leak check at exit would wait for such a call.
        if (hung_calls)
            options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"});
        options.env_unset = {"QZ_DRIVES"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_for_text(h, 23, tree_user_path(tree.root) + ">"))
            << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_quiet(h, 200));
        ASSERT_TRUE(harness_wait_until(h, [this](const Harness&) {
            program = program_of(h);
            return program > 0;
        }));
        at_start = descriptors_of(program);
        parent_at_start = descriptors_of(h.program);
    }
    void TearDown() override {
        harness_stop(h);
        mount.end();
    }
    void press(const std::string& key) {
        ASSERT_TRUE(harness_press(h, key)) << key;
        ASSERT_TRUE(harness_wait_input_read(h));
    }
    // Waits until the program holds as many descriptors as after its start (an abandoned
    // call closes what it opened when it returns, which may be a moment after the screen
    // has settled); says what it holds where it never does.
    void expect_descriptors_as_at_start() {
        int expected = 0;
        for (char c : at_start)
            expected += c == '\n';
        bool same = harness_wait_until(
            h, [&](const Harness&) { return count_descriptors(program) == expected; }, 5000);
        EXPECT_TRUE(same) << "after start:\n" << at_start << "now:\n" << descriptors_of(program);
    }

    TempTree tree;
    stall_fs::Mount mount;
    Harness h;
    pid_t program = -1;
    std::string at_start; // the program's descriptors once its first screen had settled
    std::string parent_at_start;
};

// 1,000 changes of directory (Enter into sub/, Ctrl-PgUp out of it), a copy into the
// other panel, a deletion and a command.
TEST_F(Descriptors, ChangesOfDirectoryACopyAndADeletionLeaveNoneOpen) {
    start({{"sub/inner", TREE_FILE, "x"}, {"a.txt", TREE_FILE, "alpha"}, {"right", TREE_DIR}});
    // "..", right, sub, a.txt: the bar onto sub.
    press("Down");
    press("Down");
    ASSERT_TRUE(harness_wait_for_text(h, 21, "sub")) << harness_screen_dump(h);
    for (int change = 0; change < 1000; change += 2) {
        press("Enter");
        ASSERT_TRUE(harness_wait_for_text(h, 2, "inner")) << change << harness_screen_dump(h);
        press("Ctrl-PgUp");
        ASSERT_TRUE(harness_wait_for_text(h, 3, "sub")) << change << harness_screen_dump(h);
    }

    press("Down"); // a.txt
    ASSERT_TRUE(harness_wait_for_text(h, 21, "a.txt")) << harness_screen_dump(h);
    press("F5");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Copy \"a.txt\" to")) << harness_screen_dump(h);
    press("Enter");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "a.txt")) << harness_screen_dump(h);
    ASSERT_TRUE(tree_exists(tree_path(tree, "right/a.txt")));
    press("F8");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Do you wish to delete")) << harness_screen_dump(h);
    press("Enter");
    ASSERT_TRUE(harness_wait_until(h, [this](const Harness&) {
        return !tree_exists(tree_path(tree, "a.txt"));
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, "true"));
    press("Enter");
    ASSERT_TRUE(harness_wait_for_text(h, 23, tree_user_path(tree.root) + ">"))
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    expect_descriptors_as_at_start();
}

// A read of a mount that stops answering given up with Esc, then answered: once by a
// server that is stopped and continued, once by one that holds the request it took and
// then lets it go; and a re-read of the mount given up the same way. What each abandoned
// call opened is closed when it returns.
TEST_F(Descriptors, ReadsGivenUpOnAMountThatStopsAnsweringLeaveNoneOpen) {
    std::vector<TreeEntry> entries = {{"mount", TREE_DIR}, {"right", TREE_DIR}};
    for (int i = 1; i <= 3; i++)
        entries.push_back({"source/f" + std::to_string(i), TREE_FILE, "data"});
    ASSERT_TRUE(tree_make(tree, entries));
    std::string why = mount.start(tree_path(tree, "source"), tree_path(tree, "mount"));
    if (!why.empty())
        GTEST_SKIP() << "FUSE tests skipped: " << why;
    start({}, true);
    // "..", mount, right, source: the bar onto mount.
    press("Down");
    ASSERT_TRUE(harness_wait_for_text(h, 21, "mount")) << harness_screen_dump(h);

    mount.stop();
    press("Enter");
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    press("Esc");
    ASSERT_TRUE(harness_wait_until(
        h, [](const Harness& s) { return !harness_find_text(s, "Reading..."); }));
    mount.resume();
    expect_descriptors_as_at_start();

    mount.hold();
    press("Enter");
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [this](const Harness&) { return mount.holding(); }));
    press("Esc");
    ASSERT_TRUE(harness_wait_until(
        h, [](const Harness& s) { return !harness_find_text(s, "Reading..."); }));
    mount.release();
    expect_descriptors_as_at_start();

    // Into the mount, which answers now; its re-read given up; out again.
    press("Enter");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "f1")) << harness_screen_dump(h);
    mount.stop();
    press("Ctrl-R");
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    press("Esc");
    ASSERT_TRUE(harness_wait_for_text(h, 22, " out of date ")) << harness_screen_dump(h);
    mount.resume();
    press("Ctrl-R");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "out of date");
    })) << harness_screen_dump(h);
    press("Ctrl-PgUp");
    ASSERT_TRUE(harness_wait_for_text(h, 3, "right")) << harness_screen_dump(h);
    expect_descriptors_as_at_start();
}

// A command run from the command line lists its own descriptors: only the standard three
// and the one of its listing. So too where qz itself was started with a descriptor open
// that is not closed at exec (its own parent's, which qz never uses).
TEST(DescriptorsOfCommands, ACommandFindsOnlyItsStandardDescriptors) {
    for (bool inherited : {false, true}) {
        SCOPED_TRACE(inherited ? "qz started with descriptor 7 open" : "qz started plainly");
        TempTree tree;
        ASSERT_TRUE(tree_make(tree, {{"work", TREE_DIR}}));
        HarnessOptions options;
        options.cwd = tree_path(tree, "work");
        options.env = {{"LC_ALL", "C"}, {"SHELL", "/bin/sh"}};
        options.env_unset = {"QZ_DRIVES"};
        if (inherited) {
            options.program = "/bin/sh";
            options.args = {"-c", "exec 7</dev/null; exec \"$0\"", harness_qz_binary()};
        }
        Harness h;
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        std::string prompt = tree_user_path(tree_path(tree, "work")) + ">";
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_quiet(h, 100));
        std::string command = "ls /proc/self/fd > fds.part && mv fds.part fds";
        ASSERT_TRUE(harness_type(h, command));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + command)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
            return tree_exists(tree_path(tree, "work/fds"));
        })) << harness_screen_dump(h);
        EXPECT_EQ(read_file(tree_path(tree, "work/fds")), "0\n1\n2\n3\n");
        harness_stop(h);
    }
}

} // namespace
