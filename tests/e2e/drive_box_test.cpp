// The drive box of the default look as a user meets it: a tmpfs mounted by the test is
// listed with its type and size and gone to by its hot key, the arrows and Enter, and the
// mouse; the information window names it; a FUSE mount that stops answering says so in
// its row while the box goes on working. Every mount lies in a mount namespace of the
// test's own and is taken down on every way out; the tests skip without root.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

// The colour of the highlighted row (black on cyan).
constexpr uint8_t BAR_ATTR = 0x30;

// A tmpfs mounted for the test, taken down when it goes.
struct TmpfsMount {
    std::string point;
    ~TmpfsMount() {
        if (!point.empty())
            umount2(point.c_str(), MNT_DETACH);
    }
};

// Why the test cannot have a mount namespace of its own ("" once it has one): mounts made
// there are seen by this test's processes alone, and go with them.
std::string own_mount_namespace() {
    if (geteuid() != 0)
        return "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no mount namespace of our own: ") + std::strerror(errno);
    return "";
}

class DriveBox : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why = own_mount_namespace();
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(tree_make(
            tree, {{"disk", TREE_DIR}, {"stalled", TREE_DIR}, {"source/s1", TREE_FILE, "x"}}));
    }
    void TearDown() override {
        harness_stop(h); // qz and its hung calls go before the mounts do
        stalled.end();
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // A 4 MiB tmpfs on disk/, holding one file.
    void mount_tmpfs() {
        ASSERT_EQ(mount("tmpfs", path("disk").c_str(), "tmpfs", 0, "size=4m"), 0)
            << std::strerror(errno);
        disk.point = path("disk");
        std::ofstream(path("disk/on-tmpfs")) << "x";
    }

    // Starts qz in the tree with HOME there too (so the mounts show as ~/disk, ~/stalled).
    void start(int cols = 80, int rows = 25) {
        HarnessOptions options;
        options.cwd = tree.root;
        options.cols = cols;
        options.rows = rows;
        options.env = {{"HOME", tree.root},
                       {"LC_ALL", "C"},
                       {"SHELL", "/bin/sh"},
                       // A thread left waiting on a stopped server never ends for the leak
                       // check at exit.
                       {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
        options.env_unset = {"QZ_DRIVES"};
        options.paths = ""; // the mounts are the default look's drives
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "10Qu", s.rows - 1) &&
                   harness_find_text(s, ">", s.rows - 2);
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_quiet(h, 100));
    }

    void press(const std::string& key) {
        ASSERT_TRUE(harness_press(h, key)) << key;
        ASSERT_TRUE(harness_wait_input_read(h));
        ASSERT_TRUE(harness_wait_quiet(h, 60));
    }

    // Opens the box of a side and waits for it.
    void open_box(int side) {
        press(side == 0 ? "Alt-F1" : "Alt-F2");
        ASSERT_TRUE(
            harness_wait_for_text(h, -1, side == 0 ? "Choose left drive:" : "Choose right drive:"))
            << harness_screen_dump(h);
    }

    bool box_shown() const { return harness_find_text(h, " drive:"); }

    // The screen row of the box's row that shows text, scrolling down to it where the box
    // cannot show every row at once; -1 when it is not there.
    int box_row(const std::string& text, int* col = nullptr) {
        for (int page = 0; page < 8; page++) {
            int found_col = 0;
            int found_row = find_below_titles(text, &found_col);
            if (found_row >= 0) {
                if (col != nullptr)
                    *col = found_col;
                return found_row;
            }
            press("PgDn");
        }
        return -1;
    }

    // The first row below the panels' titles that shows text (a title shows a directory's
    // path too), or -1.
    int find_below_titles(const std::string& text, int* col) {
        for (int row = 1; row < h.rows; row++) {
            if (harness_find_text(h, text, row, col))
                return row;
        }
        return -1;
    }

    // The hot key shown before the directory at (col, row).
    std::string hot_key(int col, int row) { return harness_text_at(h, col - 2, row, 1); }

    // True when the row of the screen is the highlighted one of the box.
    bool highlighted(int col, int row) const { return harness_attr(h, col, row) == BAR_ATTR; }

    // True when a panel lists name in its half (left 0, right 1).
    bool panel_lists(const Harness& s, int side, const std::string& name) const {
        for (int row = 1; row < s.rows - 5; row++)
            if (harness_text_at(s, side * (s.cols / 2) + 1, row, int(name.size())) == name)
                return true;
        return false;
    }

    TempTree tree;
    TmpfsMount disk;
    stall_fs::Mount stalled;
    Harness h;
};

TEST_F(DriveBox, ATmpfsIsListedAndGoneToByItsKeyTheArrowsAndTheMouse) {
    mount_tmpfs();
    start();
    open_box(0);
    // The home directory first, the root among the mounts, the tmpfs with its figures.
    EXPECT_TRUE(harness_find_text(h, " 1 ~ ")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " / ")) << harness_screen_dump(h);
    int col = 0;
    int row = box_row("~/disk", &col);
    ASSERT_GE(row, 0) << harness_screen_dump(h);
    const std::string line = harness_text_at(h, col, row, 36);
    EXPECT_NE(line.find("tmpfs"), std::string::npos) << line;
    EXPECT_NE(line.find("4.0M"), std::string::npos) << line;
    const std::string key = hot_key(col, row);
    ASSERT_NE(key, " ") << harness_screen_dump(h);

    // Its hot key takes the left panel there.
    press(key);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return !harness_find_text(s, " drive:") && panel_lists(s, 0, "on-tmpfs");
    })) << harness_screen_dump(h);

    // Opened from there, the box highlights the tmpfs; the right panel goes there from
    // its own row (the tree, on the root's file system) by the arrows and Enter.
    open_box(0);
    row = box_row("~/disk", &col);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(highlighted(col, row)) << harness_screen_dump(h);
    press("Esc");
    EXPECT_FALSE(box_shown()) << harness_screen_dump(h);
    EXPECT_TRUE(panel_lists(h, 0, "on-tmpfs")) << "Esc reads the panel's own directory again";
    open_box(1);
    press("Home");
    // Down until the highlight is on it: the rows shown follow the highlight.
    bool reached = false;
    for (int step = 0; step < 60 && !reached; step++) {
        row = find_below_titles("~/disk", &col);
        reached = row >= 0 && highlighted(col, row);
        if (!reached)
            press("Down");
    }
    ASSERT_TRUE(reached) << harness_screen_dump(h);
    press("Enter");
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return !harness_find_text(s, " drive:") && panel_lists(s, 1, "on-tmpfs");
    })) << harness_screen_dump(h);

    // A click on the home directory's row takes the right panel back to the tree.
    open_box(1);
    press("Home");
    ASSERT_TRUE(harness_find_text(h, " 1 ~ ", -1, &col, &row)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_click(h, "left", col + 3, row));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return !harness_find_text(s, " drive:") && panel_lists(s, 1, "source");
    })) << harness_screen_dump(h);
    press("F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST_F(DriveBox, TheInformationWindowNamesTheTmpfs) {
    mount_tmpfs();
    start();
    open_box(0);
    int col = 0;
    int row = box_row("~/disk", &col);
    ASSERT_GE(row, 0) << harness_screen_dump(h);
    press(hot_key(col, row));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return panel_lists(s, 0, "on-tmpfs");
    })) << harness_screen_dump(h);
    press("Ctrl-L");
    ASSERT_TRUE(harness_wait_for_text(h, 5, "Type tmpfs, device tmpfs")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Mounted on " + path("disk"), 6)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "4,194,304 total bytes", 7)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " bytes free", 8)) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "on drive")) << harness_screen_dump(h);
    press("Ctrl-L");
    press("F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// The box at a small screen and after a resize keeps its rows within the screen.
TEST_F(DriveBox, TheBoxFitsASmallScreenAndFollowsAResize) {
    mount_tmpfs();
    start(40, 12);
    open_box(1);
    int col = 0;
    int row = box_row("~/disk", &col);
    ASSERT_GE(row, 0) << harness_screen_dump(h);
    EXPECT_LE(row, 8) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "╔", 1)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_resize(h, 120, 40));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        int found_col = 0;
        return harness_find_text(s, "Choose right drive:", -1, &found_col) && found_col > 60 &&
               harness_find_text(s, "~/disk");
    })) << harness_screen_dump(h);
    press("Esc");
    EXPECT_FALSE(box_shown()) << harness_screen_dump(h);
    press("F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST_F(DriveBox, AMountThatStopsAnsweringSaysSoAndTheBoxGoesOn) {
    std::string why = stalled.start(path("source"), path("stalled"));
    if (!why.empty())
        GTEST_SKIP() << "FUSE tests skipped: " << why;
    start();
    stalled.stop();
    open_box(0);
    int col = 0;
    int row = box_row("~/stalled", &col);
    ASSERT_GE(row, 0) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_text_at(s, col, row, 36).find("not answering") != std::string::npos;
    })) << harness_screen_dump(h);
    // The others have their figures, and the keys still move the highlight.
    int home_col = 0;
    int home_row = 0;
    press("Home");
    ASSERT_TRUE(harness_find_text(h, " 1 ~ ", -1, &home_col, &home_row)) << harness_screen_dump(h);
    EXPECT_TRUE(highlighted(home_col, home_row));
    EXPECT_EQ(harness_text_at(h, home_col, home_row, 36).find("not answering"), std::string::npos);
    press("Down");
    EXPECT_FALSE(highlighted(home_col, home_row)) << harness_screen_dump(h);
    press("Esc");
    EXPECT_FALSE(box_shown()) << harness_screen_dump(h);

    // Opened again, it says so at once; chosen, the panel reads it as any directory and
    // Esc gives that up.
    open_box(0);
    row = box_row("~/stalled", &col);
    ASSERT_GE(row, 0) << harness_screen_dump(h);
    EXPECT_NE(harness_text_at(h, col, row, 36).find("not answering"), std::string::npos)
        << harness_screen_dump(h);
    press(hot_key(col, row));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Reading...")) << harness_screen_dump(h);
    EXPECT_FALSE(box_shown());
    press("Esc");
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return !harness_find_text(s, "Reading...") && panel_lists(s, 0, "source");
    })) << harness_screen_dump(h);
    press("F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
}

} // namespace
