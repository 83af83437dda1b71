// The quick view in a pair of panels without a terminal: Ctrl-Q's switch of the other
// panel's windows and back to its listing, the panels' drawing leaving a quick view alone,
// following the bar (nothing begun while a key waits), a directory's counts, the side made
// active turning back into a listing.
#include <string>

#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "panels/cursor.h"
#include "panels/navigate.h"
#include "panels/quick_view.h"
#include "platform/keys.h"

namespace {

constexpr int GENEROUS_MS = 10000;

struct QuickViewTest : PanelScreen {
    void SetUp() override {
        PanelScreen::SetUp();
        saved_grace = quick_view_grace_ms;
        quick_view_grace_ms = GENEROUS_MS; // the first screen is there on return
        dir.dir("sub");
        dir.dir("sub/deeper");
        write("sub/one", "1");
        write("sub/deeper/two", "22");
        write("sub/deeper/three", "333");
        std::string lines = "the first file\n";
        for (int line = 2; line <= 60; line++)
            lines += "line " + std::to_string(line) + "\n";
        write("a.txt", lines);
        write("b.txt", "the second file\n");
        start(0, dir.path);
        start(1, dir.path);
        switch_to_panel(&pair, 0);
    }
    void TearDown() override {
        if (Panel* shown = quick_view_panel(&pair))
            shown->quick_view.reset();
        quick_view_grace_ms = saved_grace;
        PanelScreen::TearDown();
    }
    void write(const std::string& relative, const std::string& text) {
        FILE* file = fopen(dir.at(relative).c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text.c_str(), file);
        fclose(file);
    }
    // The right half's rows as text, top to bottom.
    std::string right_half() {
        std::string out;
        for (int row = 0; row < 23; row++)
            out += screen_text(40, row, 40) + "\n";
        return out;
    }
    // Puts the left panel's bar on the entry of that name and lets the quick view follow.
    void bar_to(const std::string& name) {
        Panel* panel = &panels[0];
        for (int i = 0; i < panel->count; i++)
            if (panel->entries[i].name == name)
                move_cursor(panel, i - (panel->top + panel->cursor_row));
        quick_view_follow(&pair);
    }
    // Takes the quick view's news until the right half shows the text.
    bool shows(const std::string& text) {
        for (int waited = 0; waited < GENEROUS_MS; waited += 10) {
            if (right_half().find(text) != std::string::npos)
                return true;
            usleep(10 * 1000);
            quick_view_take_events(&pair);
        }
        return false;
    }
    TempDir dir;
    int saved_grace = 0;
};

TEST_F(QuickViewTest, CtrlQTurnsTheOtherPanelIntoTheViewAndBackIntoItsListing) {
    bar_to("a.txt");
    quick_view_toggle(&pair);
    ASSERT_EQ(quick_view_panel(&pair), &panels[1]);
    EXPECT_EQ(panel_mode(&panels[1]), PanelMode::QUICK_VIEW);
    EXPECT_EQ(panel_mode(&panels[0]), PanelMode::LISTING);
    ASSERT_TRUE(shows("the first file")) << right_half();
    EXPECT_NE(screen_text(40, 0, 40).find("a.txt"), std::string::npos) << right_half();
    // The panels' own drawing of that side (a re-read after a command) leaves it alone,
    // and its listing is kept meanwhile.
    ASSERT_EQ(read_directory(&panels[1]), 0);
    draw_panel(&panels[1]);
    redraw_title(&panels[1]);
    draw_status(&panels[1]);
    EXPECT_NE(right_half().find("the first file"), std::string::npos) << right_half();
    EXPECT_EQ(right_half().find("b.txt"), std::string::npos) << right_half();
    // Ctrl-Q again: the listing, with its names, title and status row.
    quick_view_toggle(&pair);
    EXPECT_EQ(quick_view_panel(&pair), nullptr);
    EXPECT_EQ(panel_mode(&panels[1]), PanelMode::LISTING);
    EXPECT_NE(right_half().find("b.txt"), std::string::npos) << right_half();
    EXPECT_EQ(right_half().find("the first file"), std::string::npos) << right_half();
    // From the right side, the left one becomes the view.
    switch_to_panel(&pair, 1);
    quick_view_toggle(&pair);
    EXPECT_EQ(quick_view_panel(&pair), &panels[0]);
}

TEST_F(QuickViewTest, FollowsTheBarAndBeginsNothingWhileAKeyWaits) {
    bar_to("a.txt");
    quick_view_toggle(&pair);
    ASSERT_TRUE(shows("the first file")) << right_half();
    bar_to("b.txt");
    EXPECT_TRUE(shows("the second file")) << right_half();
    EXPECT_EQ(right_half().find("the first file"), std::string::npos) << right_half();

    // Keys waiting: the bar's entry is not opened, and the old file is no longer shown.
    keyboard_queue_key(0, KEY_SCAN_DOWN);
    bar_to("a.txt");
    PanelQuickView* view = panels[1].quick_view.get();
    EXPECT_EQ(view->name, "a.txt");
    EXPECT_FALSE(view->started);
    EXPECT_EQ(view->doc, nullptr);
    EXPECT_EQ(right_half().find("the second file"), std::string::npos) << right_half();
    // Once the keys are read, the entry the bar rests on is.
    int scan = 0;
    read_key(&scan);
    quick_view_follow(&pair);
    EXPECT_TRUE(view->started);
    EXPECT_TRUE(shows("the first file")) << right_half();

    // Tab's keys move through it as the viewer's do.
    quick_view_focus(&pair, true);
    EXPECT_TRUE(quick_view_focused(&pair));
    EXPECT_TRUE(quick_view_key(&pair, 0, KEY_SCAN_DOWN));
    EXPECT_TRUE(shows("line 20"));
    EXPECT_EQ(screen_text(41, 1, 6), "line 2") << right_half();
    EXPECT_TRUE(quick_view_key(&pair, 0, KEY_SCAN_PGDN));
    EXPECT_TRUE(shows("line 39"));
    EXPECT_EQ(screen_text(41, 1, 7), "line 21") << right_half();
    EXPECT_FALSE(quick_view_key(&pair, 'x', 0));
}

TEST_F(QuickViewTest, ADirectoryShowsItsCountsOnceKnown) {
    bar_to("sub");
    quick_view_toggle(&pair);
    PanelQuickView* view = panels[1].quick_view.get();
    ASSERT_NE(view->count, nullptr);
    for (int waited = 0; waited < GENEROUS_MS && !view->count->done.load(); waited += 10) {
        usleep(10 * 1000);
        quick_view_take_events(&pair);
    }
    ASSERT_TRUE(view->count->done.load());
    EXPECT_EQ(view->count->files.load(), 3u);
    EXPECT_EQ(view->count->directories.load(), 1u);
    EXPECT_EQ(view->count->bytes.load(), 6u);
    EXPECT_TRUE(shows("Files        3")) << right_half();
    EXPECT_NE(right_half().find("Directories  1"), std::string::npos) << right_half();
    EXPECT_EQ(right_half().find("Counting"), std::string::npos) << right_half();
    // A new bar position gives the count up and begins the file's.
    bar_to("b.txt");
    EXPECT_EQ(view->count, nullptr);
    EXPECT_TRUE(shows("the second file")) << right_half();
}

TEST_F(QuickViewTest, AFifoUnderTheBarIsNeverOpened) {
    // A device could act on being opened (a tape rewinds); a fifo has nothing to show.
    ASSERT_EQ(mkfifo(dir.at("pipe").c_str(), 0644), 0);
    ASSERT_EQ(read_directory(&panels[0]), 0);
    draw_panel(&panels[0]);
    quick_view_toggle(&pair);
    bar_to("pipe");
    PanelQuickView* view = panels[1].quick_view.get();
    EXPECT_TRUE(view->special);
    EXPECT_EQ(view->doc, nullptr);
    EXPECT_TRUE(shows("Not a regular file")) << right_half();
}

TEST_F(QuickViewTest, TheSideMadeActiveListsAgain) {
    bar_to("a.txt");
    quick_view_toggle(&pair);
    ASSERT_TRUE(shows("the first file"));
    switch_to_panel(&pair, 1); // a drive chosen for that side makes it active so
    quick_view_follow(&pair);
    EXPECT_EQ(quick_view_panel(&pair), nullptr);
    EXPECT_NE(right_half().find("b.txt"), std::string::npos) << right_half();
}

} // namespace
