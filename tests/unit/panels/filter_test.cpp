// The filter of a panel: the entries shown, the bar, the marks of entries not shown, and
// the filter through re-reads, a shared listing and a change of directory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "panels/cursor.h"

namespace {

struct FilterTest : PanelScreen {};

// Keeps the names that hold text (the matcher of the shell's field is tested with it).
std::function<bool(const char*)> holding(const std::string& text) {
    return [text](const char* name) { return std::strstr(name, text.c_str()) != nullptr; };
}

std::vector<std::string> shown_names(const Panel* panel) {
    std::vector<std::string> names;
    for (int i = 0; i < panel->count; i++)
        names.push_back(panel->entries[i].name);
    return names;
}

std::string current_name(Panel* panel) {
    const DirEntry* entry = panel_current_entry(panel);
    return entry != nullptr ? entry->name : "";
}

void make_files(const TempDir& dir) {
    for (const char* name : {"a.log", "b.txt", "c.log", "d.txt", "e.log"})
        dir.file(name, 10);
}

// The entries kept with "..", the counts in the note, the bar on its entry where that is
// kept and on the next one shown where it is not, and all of them back at the end.
TEST_F(FilterTest, ShowsTheKeptEntriesAndKeepsTheBar) {
    TempDir dir;
    make_files(dir);
    start(0, dir.path);
    Panel* panel = &panels[0];
    ASSERT_EQ(panel->count, 6);
    panel->cursor_row = 3; // c.log
    panel_filter(panel, "log", holding("log"));
    EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"..", "a.log", "c.log", "e.log"}));
    EXPECT_EQ(current_name(panel), "c.log");
    EXPECT_EQ(panel_shown_count(panel), 3);
    EXPECT_EQ(panel_whole_count(panel), 5);
    EXPECT_EQ(panel_filter_note(panel), "Filter: log (3 of 5)");
    panel_draw_bottom_border(panel);
    EXPECT_NE(screen_text(0, 22, 40).find(" Filter: log (3 of 5) "), std::string::npos);

    // The bar's entry not kept: the next one shown takes the bar.
    panel_filter(panel, "", nullptr);
    EXPECT_EQ(panel->count, 6);
    EXPECT_EQ(current_name(panel), "c.log");
    panel->cursor_row = 4; // d.txt
    panel_filter(panel, "log", holding("log"));
    EXPECT_EQ(current_name(panel), "e.log");
    panel_filter(panel, "nothing", holding("nothing"));
    EXPECT_EQ(shown_names(panel), std::vector<std::string>{".."});
    EXPECT_EQ(panel_filter_note(panel), "Filter: nothing (0 of 5)");
    panel_filter(panel, "", nullptr);
    EXPECT_EQ(panel->count, 6);
    EXPECT_TRUE(panel->filter_whole == nullptr);
    panel_draw_bottom_border(panel);
    EXPECT_EQ(screen_text(0, 22, 40).find("Filter"), std::string::npos);
}

// Marks act on the entries shown: those of the others wait unseen and uncounted, and come
// back when the filter ends; marks made through the filter stay after it.
TEST_F(FilterTest, MarksOfEntriesNotShownWait) {
    TempDir dir;
    make_files(dir);
    start(0, dir.path);
    Panel* panel = &panels[0];
    mark_entry(panel, 2, 1); // b.txt
    EXPECT_EQ(panel->marked_count, 1);
    panel_filter(panel, "log", holding("log"));
    EXPECT_EQ(panel->marked_count, 0);
    EXPECT_EQ(panel->marked_bytes, 0u);
    mark_entry(panel, 1, 1); // a.log
    mark_entry(panel, 3, 1); // e.log
    EXPECT_EQ(panel->marked_count, 2);
    EXPECT_EQ(panel->marked_bytes, 20u);
    // A narrower filter keeps the marks of what it still shows.
    panel_filter(panel, "e.", holding("e."));
    EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"..", "e.log"}));
    EXPECT_EQ(panel->marked_count, 1);
    panel_filter(panel, "", nullptr);
    EXPECT_EQ(panel->marked_count, 3);
    EXPECT_EQ(panel->marked_bytes, 30u);
    for (const char* name : {"a.log", "b.txt", "e.log"}) {
        bool marked = false;
        for (int i = 0; i < panel->count; i++)
            if (std::strcmp(panel->entries[i].name, name) == 0)
                marked = panel->entries[i].marked != 0;
        EXPECT_TRUE(marked) << name;
    }
}

// A re-read keeps the filter, its marks and the bar, and shows new names it keeps; the
// other panel on the same listing sees none of the marks.
TEST_F(FilterTest, StaysThroughRereadsAndKeepsToItsPanel) {
    TempDir dir;
    make_files(dir);
    start(0, dir.path);
    Panel* panel = &panels[0];
    panels[1].path_style = PATH_STYLE_DRIVES;
    panels[1].host_path = dir.path;
    ASSERT_TRUE(drives_from_host(dir.path, &panels[1].path));
    panel_init_like(&panels[1], 1, panel);
    ASSERT_EQ(panels[1].listing, panel->listing);

    panel_filter(panel, "log", holding("log"));
    mark_entry(panel, 1, 1); // a.log
    panel->cursor_row = 3;   // e.log
    dir.file("f.log");
    dir.file("g.txt");
    ASSERT_EQ(read_directory(panel), 0);
    EXPECT_EQ(panel->filter_text, "log");
    EXPECT_EQ(shown_names(panel),
              (std::vector<std::string>{"..", "a.log", "c.log", "e.log", "f.log"}));
    EXPECT_EQ(current_name(panel), "e.log");
    EXPECT_TRUE(panel->entries[1].marked);
    EXPECT_EQ(panel->marked_count, 1);
    EXPECT_EQ(panel_whole_count(panel), 7);

    // The other panel, taking this one's listing, takes the whole of it and no marks.
    ASSERT_EQ(read_directory_like(&panels[1], panel), 0);
    EXPECT_EQ(panels[1].count, 8);
    EXPECT_EQ(panels[1].marked_count, 0);
    for (int i = 0; i < panels[1].count; i++)
        EXPECT_FALSE(panels[1].entries[i].marked) << panels[1].entries[i].name;
}

// Going to another directory ends the filter, unless filter_keep keeps it.
TEST_F(FilterTest, EndsInAnotherDirectoryUnlessKept) {
    TempDir dir;
    dir.dir("sub");
    dir.file("sub/x.log");
    dir.file("sub/y.txt");
    dir.file("top.log");
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        start(0, dir.path);
        Panel* panel = &panels[0];
        panel->filter_keep = keep;
        panel_filter(panel, "log", holding("log"));
        PanelPlace next = panel_place(panel);
        next.host_path = dir.at("sub");
        ASSERT_TRUE(drives_from_host(next.host_path, &next.path));
        next.top = 0;
        next.cursor_row = 0;
        ASSERT_EQ(panel_read_place(panel, next, true, false), 0);
        if (keep) {
            EXPECT_EQ(panel->filter_text, "log");
            EXPECT_EQ(shown_names(panel), (std::vector<std::string>{"..", "x.log"}));
        } else {
            EXPECT_EQ(panel->filter_text, "");
            EXPECT_EQ(panel->count, 3);
        }
        panel_filter(panel, "", nullptr);
        close(panel->directory_fd);
        panel->directory_fd = -1;
        window_exit();
        ASSERT_EQ(window_init_detached(20, 80, 25), 1);
        panels[0] = Panel();
    }
}

} // namespace
