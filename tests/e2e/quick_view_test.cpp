// The quick view as a user meets it: Ctrl-Q shows the file under the bar in the other
// panel and follows the bar, a directory shows its counts, Tab gives it the viewer's keys
// and Ctrl-Q gives the listing back; held Down keys through 1,000 files on a mount that
// logs every open and read are all answered and only the last file is read; a file whose
// reads the mount holds shows "Reading..." while the bar goes on. The mounts are FUSE
// pass-throughs (skipped where FUSE cannot be mounted), always taken down.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

class QuickView : public ::testing::Test {
  protected:
    void TearDown() override {
        harness_stop(h); // qz and any call it has left on the mount go before the mount
        mount.end();
    }
    // Starts qz in dir (relative to the tree) and waits for its first screen.
    void run_qz(const std::string& dir, int cols = 80, int rows = 25) {
        HarnessOptions options;
        options.cols = cols;
        options.rows = rows;
        options.cwd = tree_path(tree, dir);
        // Under the sanitizers the leak check at exit would stop every thread first, which
        // a thread held by the mount never does: the check is left out here.
        options.env = {{"XDG_CONFIG_HOME", tree_path(tree, "config")},
                       {"LC_ALL", "C.UTF-8"},
                       {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
        options.env_unset = {"QZ_DRIVES"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [rows](const Harness& s) {
            return harness_text_at(s, 0, 0, 1) == "╔" && harness_find_text(s, "1He", rows - 1);
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_quiet(h, 100));
    }
    // Mounts source at mount (both in the tree), logging opens and reads; false (the test
    // skips) where FUSE cannot be mounted.
    bool mount_source(const std::string& hold_only = "") {
        mount.log_file = tree_path(tree, "fuse.log");
        mount.hold_only = hold_only;
        std::string why = mount.start(tree_path(tree, "source"), tree_path(tree, "mount"));
        skip_why = why;
        return why.empty();
    }
    std::string right_half() const {
        std::string out;
        for (int row = 0; row < 23; row++)
            out += harness_text_at(h, 40, row, 40) + "\n";
        return out;
    }
    bool right_shows(const std::string& text, int timeout_ms = HARNESS_TIMEOUT_MS) {
        return harness_wait_until(
            h, [&](const Harness&) { return right_half().find(text) != std::string::npos; },
            timeout_ms);
    }
    // The files the mount's log names after `from` bytes of it, by the operation.
    std::set<std::string> logged(const std::string& op, size_t from = 0) {
        std::ifstream in(mount.log_file);
        std::stringstream text;
        text << in.rdbuf();
        std::istringstream lines(text.str().substr(std::min(from, text.str().size())));
        std::set<std::string> files;
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(op + " ", 0) == 0)
                files.insert(line.substr(op.size() + 1));
        return files;
    }
    size_t log_size() {
        std::ifstream in(mount.log_file, std::ios::ate | std::ios::binary);
        return in ? size_t(in.tellg()) : 0;
    }

    TempTree tree;
    stall_fs::Mount mount;
    std::string skip_why;
    Harness h;
};

TEST_F(QuickView, ShowsTheFileUnderTheBarFollowsItCountsADirectoryAndScrolls) {
    std::string alpha, bravo;
    for (int line = 1; line <= 100; line++) {
        alpha += "alpha line " + std::to_string(line) + "\n";
        bravo += "bravo line " + std::to_string(line) + "\n";
    }
    ASSERT_TRUE(tree_make(tree, {{"work/sub/one", TREE_FILE, "1"},
                                 {"work/sub/deeper/two", TREE_FILE, "22"},
                                 {"work/sub/deeper/three", TREE_FILE, "4444"},
                                 {"work/a.txt", TREE_FILE, alpha},
                                 {"work/b.txt", TREE_FILE, bravo},
                                 {"config/qz/qz.ini", TREE_FILE, ""}}));
    run_qz("work");
    ASSERT_TRUE(harness_press(h, "Down")); // sub
    ASSERT_TRUE(harness_press(h, "Ctrl-Q"));
    ASSERT_TRUE(right_shows("Files        3")) << harness_screen_dump(h);
    EXPECT_TRUE(right_shows("Directories  1")) << harness_screen_dump(h);
    EXPECT_TRUE(right_shows("Bytes        7")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " sub ", 0)) << harness_screen_dump(h);

    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(right_shows("alpha line 19")) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 41, 1, 12), "alpha line 1") << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(right_shows("bravo line 1")) << harness_screen_dump(h);
    EXPECT_EQ(right_half().find("alpha"), std::string::npos) << harness_screen_dump(h);

    // Tab: the viewer's keys, shown in the key bar; PgDn turns a page of the view while the
    // bar stays where it is.
    ASSERT_TRUE(harness_press(h, "Tab"));
    ASSERT_TRUE(harness_wait_for_text(h, 24, "4Hex")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "PgDn"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 41, 1, 13) == "bravo line 20";
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "b.txt", 21)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Tab"));
    ASSERT_TRUE(harness_wait_for_text(h, 24, "4Edit")) << harness_screen_dump(h);
    // Back in the panel, Up moves its bar and the view follows.
    ASSERT_TRUE(harness_press(h, "Up"));
    ASSERT_TRUE(right_shows("alpha line 1")) << harness_screen_dump(h);

    // Ctrl-Q again: the listing is back.
    ASSERT_TRUE(harness_press(h, "Ctrl-Q"));
    ASSERT_TRUE(right_shows("b.txt")) << harness_screen_dump(h);
    EXPECT_EQ(right_half().find("alpha line"), std::string::npos) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST_F(QuickView, HeldDownThroughAThousandFilesAnswersEveryKeyAndReadsOnlyTheLast) {
    std::vector<TreeEntry> entries = {{"mount", TREE_DIR}, {"config/qz/qz.ini", TREE_FILE, ""}};
    for (int i = 0; i < 1000; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%04d", i);
        entries.push_back(
            {std::string("source/") + name, TREE_FILE, std::string("content of ") + name + "\n"});
    }
    ASSERT_TRUE(tree_make(tree, entries));
    if (!mount_source())
        GTEST_SKIP() << "FUSE tests skipped: " << skip_why;
    run_qz("mount");
    ASSERT_TRUE(harness_press(h, "Ctrl-Q"));
    ASSERT_TRUE(right_shows("Files")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 200));
    size_t before = log_size();

    // 1,000 Down keys at once, as a held key's repeat queues them while qz works.
    std::string downs;
    for (int i = 0; i < 1000; i++)
        downs += harness_key_bytes(h, "Down");
    ASSERT_TRUE(harness_send(h, downs));
    // Every key answered: from ".", the bar is on the last file.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, " f0999 ", 21);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(right_shows("content of f0999")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " f0999 ", 0)) << harness_screen_dump(h);
    // Of the files the bar passed, only the last one was opened or read.
    EXPECT_EQ(logged("open", before), std::set<std::string>{"/f0999"});
    EXPECT_EQ(logged("read", before), std::set<std::string>{"/f0999"});
}

TEST_F(QuickView, AFileWhoseReadsHangShowsReadingWhileTheBarGoesOn) {
    ASSERT_TRUE(tree_make(tree, {{"mount", TREE_DIR},
                                 {"config/qz/qz.ini", TREE_FILE, ""},
                                 {"source/a", TREE_FILE, "content of a\n"},
                                 {"source/b", TREE_FILE, "content of b\n"},
                                 {"source/c", TREE_FILE, "content of c\n"}}));
    if (!mount_source("read"))
        GTEST_SKIP() << "FUSE tests skipped: " << skip_why;
    run_qz("mount");
    ASSERT_TRUE(harness_press(h, "Ctrl-Q"));
    ASSERT_TRUE(right_shows("Files")) << harness_screen_dump(h);
    mount.hold();
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return mount.holding(); }))
        << harness_screen_dump(h);
    ASSERT_TRUE(right_shows("Reading...")) << harness_screen_dump(h);
    // The keys go on being answered: the bar moves on to c, whose view waits too.
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, " c ", 21) && harness_find_text(s, " c ", 0);
    })) << harness_screen_dump(h);
    EXPECT_NE(right_half().find("Reading..."), std::string::npos) << harness_screen_dump(h);
    mount.release();
    ASSERT_TRUE(right_shows("content of c")) << harness_screen_dump(h);
    EXPECT_EQ(right_half().find("content of a"), std::string::npos) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

} // namespace

namespace {

TEST_F(QuickView, AResizeDrawsTheWholeViewAgainInItsNewHalf) {
    ASSERT_TRUE(tree_make(tree, {{"work/a.txt", TREE_FILE, "alpha line 1\nalpha line 2\n"},
                                 {"config/qz/qz.ini", TREE_FILE, ""}}));
    run_qz("work", 40, 12);
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "Ctrl-Q"));
    ASSERT_TRUE(harness_wait_for_text(h, 1, "alpha line")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_resize(h, 120, 40));
    // The right half is now columns 60 to 119: its frame whole, the file's rows inside it.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 61, 1, 12) == "alpha line 1" &&
               harness_text_at(s, 119, 1, 1) == "║" && harness_text_at(s, 60, 10, 1) == "║" &&
               harness_text_at(s, 119, 30, 1) == "║";
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " a.txt ", 0)) << harness_screen_dump(h);
}

} // namespace
