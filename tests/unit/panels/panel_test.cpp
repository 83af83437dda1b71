// Re-reading a panel's directory in place: the marks of the names still there and the
// cursor bar on its entry, the totals as the files are now, and two panels on one listing
// keeping their marks apart.
#include "panels/panel.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "panels/cursor.h"

namespace {

struct RereadTest : PanelScreen {
    // The index of a name in the panel's list, -1 when it is not listed.
    static int index_of(const Panel& panel, const std::string& name) {
        for (int i = 0; i < panel.count; i++)
            if (name == panel.entries[i].name)
                return i;
        return -1;
    }
    // The names of the marked entries, in list order.
    static std::vector<std::string> marked_names(const Panel& panel) {
        std::vector<std::string> names;
        for (int i = 0; i < panel.count; i++)
            if (panel.entries[i].marked)
                names.push_back(panel.entries[i].name);
        return names;
    }
    static std::string under_bar(const Panel& panel) {
        return panel.entries[panel.top + panel.cursor_row].name;
    }
};

// Files named f000, f001, ... of 10 bytes each.
void make_files(const TempDir& dir, int count) {
    for (int i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%03d", i);
        dir.file(name, 10);
    }
}

TEST_F(RereadTest, MarksAndBarFollowTheNames) {
    struct Case {
        const char* what;
        std::vector<std::string> made; // files made from outside before the re-read
        std::vector<std::string> gone; // files removed from outside
        std::string into_directory;    // a marked file replaced by a directory of its name
        std::string want_bar;          // the entry under the bar afterwards
        int want_row;                  // its list row
    };
    const Case cases[] = {
        {"nothing changed", {}, {}, "", "f025", 6},
        // A few names above: the view stays and the bar moves down with its entry.
        {"names above in view", {"e1", "e2"}, {}, "", "f025", 8},
        // More than the view above: the bar keeps its row and the view moves.
        {"a page above",
         {"a00", "a01", "a02", "a03", "a04", "a05", "a06", "a07", "a08", "a09",
          "a10", "a11", "a12", "a13", "a14", "a15", "a16", "a17", "a18", "a19"},
         {},
         "",
         "f025",
         6},
        // The entry under the bar is gone: the bar stands where it stood, on the next.
        {"the bar's entry gone", {}, {"f025"}, "", "f026", 6},
        {"marked files gone", {}, {"f010", "f030"}, "", "f025", 5},
        // Directories sort first: f025 moves down by one, and f030 is not marked.
        {"a marked file now a directory", {}, {}, "f030", "f025", 7},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_files(dir, 40);
        start(0, dir.path);
        Panel* panel = &panels[0];
        ASSERT_EQ(panel->count, 41) << c.what; // "..", then the files
        for (const char* name : {"f010", "f020", "f025", "f030"})
            mark_entry(panel, index_of(*panel, name), 1);
        panel->top = 20;
        panel->cursor_row = 6;
        ASSERT_EQ(under_bar(*panel), "f025");

        for (const std::string& name : c.made)
            dir.file(name, 10);
        for (const std::string& name : c.gone)
            ASSERT_EQ(unlink(dir.at(name).c_str()), 0) << name;
        if (!c.into_directory.empty()) {
            ASSERT_EQ(unlink(dir.at(c.into_directory).c_str()), 0);
            dir.dir(c.into_directory);
        }
        // The marked f020 grows: the total counts it as it is now.
        dir.file("f020", 1000);
        ASSERT_EQ(read_directory(panel), 0) << c.what;

        std::set<std::string> want_marked = {"f010", "f020", "f025", "f030"};
        for (const std::string& name : c.gone)
            want_marked.erase(name);
        want_marked.erase(c.into_directory);
        std::vector<std::string> marked = marked_names(*panel);
        EXPECT_EQ(std::set<std::string>(marked.begin(), marked.end()), want_marked) << c.what;
        EXPECT_EQ(panel->marked_count, int(want_marked.size())) << c.what;
        uint64_t bytes = 0;
        for (const std::string& name : want_marked)
            bytes += name == "f020" ? 1000 : 10;
        EXPECT_EQ(panel->marked_bytes, bytes) << c.what;
        EXPECT_EQ(under_bar(*panel), c.want_bar) << c.what;
        EXPECT_EQ(panel->cursor_row, c.want_row) << c.what;
        EXPECT_GE(panel->top, 0);
        EXPECT_LE(panel->top + panel_rows(panel), std::max(panel->count, panel_rows(panel)));
    }
}

// Both panels on one directory share the listing read by the first: the marks each had
// stay its own, and neither shows the other's.
TEST_F(RereadTest, PanelsSharingAListingKeepTheirOwnMarks) {
    TempDir dir;
    make_files(dir, 5);
    start(0, dir.path);
    panels[1].host_path = dir.path;
    ASSERT_TRUE(drives_from_host(dir.path, &panels[1].path));
    panel_init_like(&panels[1], 1, &panels[0]);
    mark_entry(&panels[0], index_of(panels[0], "f001"), 1);
    mark_entry(&panels[0], index_of(panels[0], "f002"), 1);
    mark_entry(&panels[1], index_of(panels[1], "f003"), 1);

    // As after a command: the left panel read, the right one taking its listing.
    ASSERT_EQ(read_directory(&panels[0]), 0);
    ASSERT_EQ(read_directory_like(&panels[1], &panels[0]), 0);
    EXPECT_EQ(marked_names(panels[0]), (std::vector<std::string>{"f001", "f002"}));
    EXPECT_EQ(panels[0].marked_count, 2);
    EXPECT_EQ(panels[0].marked_bytes, 20u);
    EXPECT_EQ(marked_names(panels[1]), (std::vector<std::string>{"f003"}));
    EXPECT_EQ(panels[1].marked_count, 1);
    EXPECT_EQ(panels[1].marked_bytes, 10u);

    // Another directory's listing carries no marks across, even under the same names.
    TempDir other;
    make_files(other, 5);
    panels[0].host_path = other.path;
    ASSERT_TRUE(drives_from_host(other.path, &panels[0].path));
    ASSERT_EQ(read_directory(&panels[0]), 0);
    EXPECT_EQ(marked_names(panels[0]), std::vector<std::string>{});
    EXPECT_EQ(panels[0].marked_count, 0);
    EXPECT_EQ(panels[0].marked_bytes, 0u);
}

} // namespace
