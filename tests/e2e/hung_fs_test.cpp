// A file system that stops answering, met as a user meets a dead network mount: entering
// it, re-reading it after it hung, and everything else going on meanwhile (the other
// panel, a command, F10). The mount is a FUSE pass-through whose server is stopped; the
// tests skip where FUSE cannot be mounted, and the mount is always taken down.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

class HungFs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<TreeEntry> entries = {{"mount", TREE_DIR}, {"other/o1"}, {"other/o2"}};
        for (int i = 1; i <= 5; i++)
            entries.push_back({"source/f" + std::to_string(i), TREE_FILE, "data"});
        ASSERT_TRUE(tree_make(tree, entries));
        // A large file with no blocks: read through the mount, a copy of it takes many steps.
        ASSERT_EQ(truncate(tree_path(tree, "source/f5").c_str(), 8LL << 30), 0);
        std::string why = mount.start(tree_path(tree, "source"), tree_path(tree, "mount"));
        if (!why.empty())
            GTEST_SKIP() << "FUSE tests skipped: " << why;
    }
    void TearDown() override {
        harness_stop(h); // qz and its hung calls go before the mount does
        mount.end();
    }
    // Starts qz in a directory of the tree (and the right panel in another) and waits for
    // its first screen.
    void start_in(const std::string& dir, const std::string& right = "") {
        HarnessOptions options;
        options.cwd = dir.empty() ? tree.root : tree_path(tree, dir);
        if (!right.empty())
            options.args = {".", tree_path(tree, right)};
        // Under the sanitizers the leak check at exit would stop every thread first, which
        // a thread waiting on the stopped server never does: the check is left out here.
        options.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
        options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
        options.as_job = as_job;
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_for_text(h, 23, ">")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_quiet(h, 100));
    }
    void press(const std::string& key) {
        ASSERT_TRUE(harness_press(h, key)) << key;
        ASSERT_TRUE(harness_wait_input_read(h));
        ASSERT_TRUE(harness_wait_quiet(h, 60));
    }
    // With an operation's call held by the mount: Esc asks the question, y agrees, the box
    // says the stop waits for the disk, and F10 ends qz with 0 all the same.
    void stop_and_quit(const std::string& question) {
        ASSERT_TRUE(harness_press(h, "Esc"));
        ASSERT_TRUE(harness_wait_for_text(h, -1, question)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "y"));
        ASSERT_TRUE(harness_wait_for_text(h, -1, "Stopping once the disk answers"))
            << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
    }
    // The left panel's list window, rows 1 to 19, as text.
    std::string left_list() {
        std::string out;
        for (int row = 1; row <= 19; row++)
            out += harness_text_at(h, 1, row, 38) + "\n";
        return out;
    }
    TempTree tree;
    stall_fs::Mount mount;
    Harness h;
    std::vector<std::string> extra_args; // given to qz after the directories
    bool as_job = false;                 // run as a job-control shell runs a job
};

TEST_F(HungFs, EnteringAHungDirectoryLeavesTheOtherPanelTheCommandLineAndF10) {
    start_in("");
    mount.stop();
    press("Down"); // on "mount": "..", mount, other, source
    ASSERT_TRUE(harness_find_text(h, "mount", 21)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-PgDn"));
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_for_text(h, 21, "entries read, Esc stops"));
    EXPECT_TRUE(harness_find_text(h, tree_user_path(tree_path(tree, "mount")), 0));
    // Keys that would act on the listing wait; the prompt still names where commands run.
    press("Down");
    press("F8");
    EXPECT_TRUE(harness_find_text(h, "Reading...", 10)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, tree_user_path(tree.root) + ">", 23));

    // The other panel works: into "other" and its listing shows.
    press("Tab");
    press("Down");
    press("Down");
    press("Ctrl-PgDn");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "o1")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Reading...", 10));
    // A command runs in the active panel's directory.
    ASSERT_TRUE(harness_type(h, "echo ran > marker"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return tree_exists(tree_path(tree, "other/marker"));
    })) << harness_screen_dump(h);
    // Keys typed while the command still runs are its own: F10 waits until qz is back on
    // its panels with an empty command line.
    std::string prompt = tree_user_path(tree_path(tree, "other")) + ">";
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& shown) {
        return harness_first_frame(shown) && harness_row_text(shown, 23) == prompt;
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 60));
    // F10 ends qz although its read of the mount has not returned (nor ever will while the
    // server is stopped): such a call is abandoned, never waited for.
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

TEST_F(HungFs, EscGivesTheEntryUpAndThePanelStaysWhereItWas) {
    start_in("");
    std::string before = left_list();
    mount.stop();
    press("Down");
    ASSERT_TRUE(harness_press(h, "Ctrl-PgDn"));
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    press("Esc");
    EXPECT_FALSE(harness_find_text(h, "Reading..."));
    EXPECT_EQ(left_list(), before);
    EXPECT_TRUE(harness_find_text(h, " mount ", 21)) << harness_screen_dump(h); // the bar's entry
    EXPECT_FALSE(harness_find_text(h, "out of date"));
    EXPECT_TRUE(harness_find_text(h, tree_user_path(tree.root) + ">", 23));
    // The panel moves on as before: into "other".
    press("Down");
    press("Ctrl-PgDn");
    EXPECT_TRUE(harness_wait_for_text(h, 2, "o1")) << harness_screen_dump(h);
}

TEST_F(HungFs, ARereadOfAMountThatHungKeepsTheOldListingMarkedOutOfDate) {
    start_in("mount");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "f1")) << harness_screen_dump(h);
    std::string before = left_list();
    mount.stop();
    // Moving within the listing read before needs nothing of the mount.
    press("Down");
    press("Up");
    ASSERT_TRUE(harness_press(h, "Ctrl-R"));
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    press("Esc");
    EXPECT_EQ(left_list(), before);
    EXPECT_TRUE(harness_find_text(h, " out of date ", 22)) << harness_screen_dump(h);
    // Once the server answers again, Ctrl-R reads it and the note goes.
    mount.resume();
    press("Ctrl-R");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& shown) {
        return !harness_find_text(shown, "out of date");
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "f1", 2));
}

TEST_F(HungFs, ACopyWhoseSourceHangsShowsItsBoxAndIsStoppedWithEsc) {
    start_in("mount", "other");
    ASSERT_TRUE(harness_wait_for_text(h, 6, "f5")) << harness_screen_dump(h);
    press("End"); // f5, the large one
    ASSERT_TRUE(harness_find_text(h, "f5", 21)) << harness_screen_dump(h);
    press("F5");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Copy \"f5\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Copying")) << harness_screen_dump(h);
    mount.stop();
    // The step under way waits on the mount; the box and Esc do not.
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Stop copying?")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Stopping once the disk answers"))
        << harness_screen_dump(h);
    // When the server answers again the stop is carried out: the box goes, and nothing of
    // the copy is left under its name (it was written unnamed).
    mount.resume();
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& shown) {
        return !harness_find_text(shown, "Copying");
    })) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(tree_path(tree, "other/f5")));
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

// The server stops after the question, so that the deletion itself is what hangs.
TEST_F(HungFs, ADeletionThatHangsIsStoppedWithEscAndF10StillEndsQz) {
    start_in("mount", "other");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "f1")) << harness_screen_dump(h);
    press("Down"); // f1
    ASSERT_TRUE(harness_find_text(h, "f1", 21)) << harness_screen_dump(h);
    press("F8");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Do you wish to delete")) << harness_screen_dump(h);
    mount.stop();
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Deleting the file")) << harness_screen_dump(h);
    // The call waits on the mount; the box and Esc do not.
    stop_and_quit("Stop deleting?");
}

// F8 on three marked files, stopped with Esc while the first is deleted (the server
// stopped meanwhile): once the disk answers, the first is gone and the other two are still
// marked after the re-read, the bar on the entry it was on.
TEST_F(HungFs, MarkedFilesADeletionStoppedDidNotReachStayMarked) {
    start_in("mount", "other");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "f1")) << harness_screen_dump(h);
    press("Down"); // f1
    press("Ins");
    press("Ins");
    press("Ins"); // f1, f2 and f3 marked, the bar on f4
    ASSERT_TRUE(harness_find_text(h, "bytes in 3 selected files", 21)) << harness_screen_dump(h);
    press("F8");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "You have selected 3 files"))
        << harness_screen_dump(h);
    press("y");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "You are deleting 3 selected files from"))
        << harness_screen_dump(h);
    mount.stop();
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Deleting the file")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Stop deleting?")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Stopping once the disk answers"))
        << harness_screen_dump(h);
    mount.resume();
    // "..", f2, f3, f4, f5: the re-read after the stop.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& shown) {
        return !harness_find_text(shown, "Deleting") && harness_text_at(shown, 1, 2, 3) == "f2 ";
    })) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(tree_path(tree, "source/f1")));
    EXPECT_TRUE(tree_exists(tree_path(tree, "source/f2")));
    EXPECT_TRUE(tree_exists(tree_path(tree, "source/f3")));
    EXPECT_EQ(harness_attr(h, 1, 2), 30) << "f2 marked\n" << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, 3), 30) << "f3 marked";
    EXPECT_EQ(harness_attr(h, 1, 4), 48) << "the bar still on f4";
    EXPECT_EQ(harness_attr(h, 1, 5), 27) << "f5 not marked";
    EXPECT_TRUE(harness_wait_for_text(h, 21, "8 bytes in 2 selected files"))
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

// The same for F7: the directory is waited for a moment, then Esc gives the wait up and the
// panel stays as it was.
TEST_F(HungFs, MakingADirectoryThatHangsIsGivenUpWithEsc) {
    start_in("mount", "other");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "f1")) << harness_screen_dump(h);
    press("F7");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Create the directory")) << harness_screen_dump(h);
    mount.stop();
    ASSERT_TRUE(harness_type(h, "made"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Making the directory")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& shown) {
        return !harness_find_text(shown, "Making the directory");
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "f1", 2)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

// A request that the server took and does not answer holds its call in the kernel past
// every signal, SIGKILL included, and a process cannot end while one of its threads is
// held. F10 ends qz for the shell all the same: its exit code comes back, the terminal is
// the user's again and the directory for cd on quit is written. (qz is stopped and
// continued first, as a shell's job is: that, too, must not keep its end waiting.)
TEST_F(HungFs, F10EndsQzWhileARequestTheServerTookIsNotAnswered) {
    std::string last_dir = tree_path(tree, "last-dir");
    extra_args = {"--last-dir", last_dir};
    as_job = true;
    start_in("", "other");
    ASSERT_TRUE(harness_signal(h, SIGTSTP));
    ASSERT_TRUE(harness_wait_until(h, harness_stopped)) << "qz did not stop";
    ASSERT_TRUE(harness_signal(h, SIGCONT));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return !harness_stopped(s); }));
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    mount.hold();
    press("Down"); // on "mount": "..", mount, other, source
    ASSERT_TRUE(harness_press(h, "Ctrl-PgDn"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return mount.holding(); }))
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_for_text(h, 10, "Reading...")) << harness_screen_dump(h);
    press("Tab"); // the right panel, on "other": where qz leaves the shell
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h, 3000), 0) << harness_screen_dump(h);
    struct termios after;
    ASSERT_TRUE(harness_termios(h, &after));
    EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
    EXPECT_TRUE(h.cursor_visible);
    std::ifstream written(last_dir);
    std::string line;
    EXPECT_TRUE(std::getline(written, line));
    EXPECT_EQ(line, tree_path(tree, "other"));
    EXPECT_TRUE(mount.holding()) << "the request was answered: nothing was held";
    mount.release();
}

// F5 to a destination typed on the mount: the look at it waits, the count's box says the
// operation is under way, Esc asks to stop, and F10 ends qz while the look still waits.
TEST_F(HungFs, ACopyToAHungDestinationShowsItsBoxAndF10EndsQz) {
    start_in("other", "source");
    press("Down"); // o1
    ASSERT_TRUE(harness_find_text(h, "o1", 21)) << harness_screen_dump(h);
    press("F5");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Copy \"o1\" to")) << harness_screen_dump(h);
    mount.stop();
    ASSERT_TRUE(harness_type(h, tree_user_path(tree_path(tree, "mount"))));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Counting what to copy")) << harness_screen_dump(h);
    stop_and_quit("Stop copying?");
    EXPECT_FALSE(tree_exists(tree_path(tree, "source/o1")));
}

// Enter on a link to a file of the mount: whether it may be run is looked at off the main
// thread; after a moment a box says so, Esc gives the wait up and nothing runs.
TEST_F(HungFs, EnterOnAFileThatHangsIsGivenUpWithEsc) {
    ASSERT_EQ(symlink(tree_path(tree, "mount/f1").c_str(), tree_path(tree, "other/ln").c_str()), 0);
    start_in("other");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "ln")) << harness_screen_dump(h);
    press("Down"); // ln
    ASSERT_TRUE(harness_find_text(h, "ln", 21)) << harness_screen_dump(h);
    mount.stop();
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Looking at the file")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& shown) {
        return !harness_find_text(shown, "Looking at the file");
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "ln", 21)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

} // namespace

namespace {

// The viewer on a file whose mount stops answering: what it has not read shows
// "Reading...", Esc closes it all the same and F10 then ends qz.
TEST_F(HungFs, TheViewerOfAFileThatHangsShowsReadingAndClosesWithEsc) {
    ASSERT_EQ(symlink(tree_path(tree, "mount/f5").c_str(), tree_path(tree, "other/big").c_str()),
              0);
    start_in("other");
    ASSERT_TRUE(harness_wait_for_text(h, 2, "big")) << harness_screen_dump(h);
    press("Down"); // big
    ASSERT_TRUE(harness_press(h, "F3"));
    // Its first block has arrived: "data" and 8 GB of nothing, shown in hex.
    ASSERT_TRUE(harness_wait_for_text(h, 1, "000000000  64 61 74 61 00")) << harness_screen_dump(h);
    mount.stop();
    ASSERT_TRUE(harness_press(h, "End"));
    ASSERT_TRUE(harness_wait_for_text(h, 1, "Reading...")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, 24, "3View")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "big", 21)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

} // namespace
