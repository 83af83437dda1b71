// Panels over a FUSE mount whose server is stopped: a read that does not come within the
// grace leaves the panel waiting with its old listing, arrives through the events once the
// server answers, and keeps each panel's place where two share one re-read. Skipped where
// FUSE cannot be mounted; the mount is always taken down.
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>

#include "support/open_descriptors.h"

#include "panel_fixture.h"
#include "platform/worker.h"
#include "support/stall_fs.h"

namespace {

constexpr int GENEROUS_MS = 10000;

struct WaitingTest : PanelScreen {
    void SetUp() override {
        PanelScreen::SetUp();
        dir.dir("source");
        dir.dir("mount");
        for (int i = 0; i < 40; i++)
            dir.file("source/f" + std::to_string(100 + i));
        std::string why = mount.start(dir.at("source"), dir.at("mount"));
        if (!why.empty())
            GTEST_SKIP() << "FUSE tests skipped: " << why;
    }
    void TearDown() override {
        mount.end();
        PanelScreen::TearDown();
    }
    // Takes the worker's events until the panel no longer waits.
    bool wait_for_arrival(Panel* panel) {
        for (int waited = 0; waited < GENEROUS_MS && panel_waiting(panel); waited += 10) {
            usleep(10 * 1000);
            panels_take_work_events(&pair);
        }
        return !panel_waiting(panel);
    }
    TempDir dir;
    stall_fs::Mount mount;
};

TEST_F(WaitingTest, AReadThatHangsKeepsTheOldListingUntilItArrives) {
    start(0, dir.at("mount"));
    ASSERT_EQ(panels[0].count, 41); // ".." and the files
    panel_read_grace_ms = 50;
    mount.stop();
    EXPECT_EQ(read_directory(&panels[0]), 0);
    ASSERT_TRUE(panel_waiting(&panels[0]));
    EXPECT_EQ(panels[0].count, 41); // the old listing stays while the panel waits
    EXPECT_EQ(panel_shown_path(&panels[0]), panels[0].path);
    // Another re-read while it waits is the same read, not a second one behind it.
    EXPECT_EQ(read_directory(&panels[0]), 0);
    mount.resume();
    ASSERT_TRUE(wait_for_arrival(&panels[0]));
    EXPECT_EQ(panels[0].count, 41);
    EXPECT_FALSE(panels[0].out_of_date);
}

// A read that arrives after the grace leaves no descriptor of its own behind: the panel
// keeps one of the directory it lists, and the listing's own goes with the read.
TEST_F(WaitingTest, AReadThatArrivesLateLeavesNoDescriptorOpen) {
    start(0, dir.at("mount"));
    panel_read_grace_ms = 50;
    int before = -1;
    for (int round = 0; round < 4; round++) {
        mount.stop();
        EXPECT_EQ(read_directory(&panels[0]), 0);
        ASSERT_TRUE(panel_waiting(&panels[0]));
        mount.resume();
        ASSERT_TRUE(wait_for_arrival(&panels[0]));
        if (round == 0)
            before = open_descriptors();
    }
    // The worker's thread lets its hold of the read go just after it posts its end.
    for (int waited = 0; waited < GENEROUS_MS && open_descriptors() != before; waited += 10)
        usleep(10 * 1000);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(WaitingTest, TwoPanelsSharingAReReadKeepTheirOwnPlaces) {
    start(0, dir.at("mount"));
    start(1, dir.at("mount"));
    panels[0].cursor_row = 5;
    panels[1].cursor_row = 9;
    panels[1].top = 3;
    panel_read_grace_ms = 50;
    mount.stop();
    EXPECT_EQ(read_directory(&panels[0]), 0);
    EXPECT_EQ(read_directory_like(&panels[1], &panels[0]), 0);
    ASSERT_TRUE(panel_waiting(&panels[0]));
    ASSERT_TRUE(panel_waiting(&panels[1]));
    mount.resume();
    ASSERT_TRUE(wait_for_arrival(&panels[0]));
    ASSERT_TRUE(wait_for_arrival(&panels[1]));
    EXPECT_EQ(panels[0].cursor_row, 5);
    EXPECT_EQ(panels[0].top, 0);
    EXPECT_EQ(panels[1].cursor_row, 9);
    EXPECT_EQ(panels[1].top, 3);
    EXPECT_EQ(panels[0].listing, panels[1].listing); // one listing for both
    EXPECT_NE(panels[0].directory_fd, panels[1].directory_fd);
}

TEST_F(WaitingTest, AMoveGivenUpLeavesThePanelWhereItWas) {
    start(0, dir.path);
    std::string before = panels[0].path;
    int count = panels[0].count;
    panel_read_grace_ms = 50;
    mount.stop();
    PanelPlace next = panel_place(&panels[0]);
    next.host_path = dir.at("mount");
    ASSERT_TRUE(drives_from_host(next.host_path, &next.path));
    next.top = 0;
    next.cursor_row = 0;
    EXPECT_EQ(panel_read_place(&panels[0], next, true, false), 1);
    EXPECT_EQ(panel_shown_path(&panels[0]), next.path); // the title names where it goes
    panel_give_up(&panels[0]);
    EXPECT_FALSE(panel_waiting(&panels[0]));
    EXPECT_EQ(panels[0].path, before);
    EXPECT_EQ(panels[0].count, count);
    EXPECT_FALSE(panels[0].out_of_date); // a move given up is no stale listing
    mount.resume();
}

} // namespace
