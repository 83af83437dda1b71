// Names and the quick search as the user meets them by default, beside the drive-letter look at
// paths=drives: links marked and naming their targets, a broken link in the warning
// colour, and a quick search that shows what was typed and wraps to the top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

constexpr int LIST_TOP = 1;         // screen row of the first entry
constexpr int STATUS_ROW = 21;      // the left panel's status row
constexpr int BOTTOM_ROW = 22;      // the left panel's bottom border
constexpr int PANEL_WARNING = 0x1C; // light red on blue
constexpr int BAR_WARNING = 0x34;   // red on cyan

// ".." docs docs-link alpha beta bravo gone zulu in "list", in that order on the screen; the
// settings beside it.
struct NamesTree {
    TempTree tree;
    NamesTree() {
        std::vector<TreeEntry> entries = {
            {"list/docs", TREE_DIR},        {"list/docs-link", TREE_SYMLINK, "docs"},
            {"list/alpha", TREE_FILE, "a"}, {"list/beta", TREE_FILE, "b"},
            {"list/bravo", TREE_FILE, "c"}, {"list/gone", TREE_SYMLINK, "nowhere"},
            {"list/zulu", TREE_FILE, "z"},
        };
        std::string error;
        EXPECT_TRUE(tree_make(tree, entries, &error)) << error;
    }
};

// Starts qz in the tree's root with the settings given (a line of qz.ini, or none).
void start(Harness& h, NamesTree& names, const std::string& settings) {
    std::vector<TreeEntry> ini = {{"config/qz/qz.ini", TREE_FILE, settings}};
    names.tree.qz_ini_as_given = true; // the default look unless the test's line says otherwise
    ASSERT_TRUE(tree_make(names.tree, ini));
    HarnessOptions options;
    options.cwd = tree_path(names.tree, "list");
    options.env = {{"XDG_CONFIG_HOME", tree_path(names.tree, "config")}, {"TZ", "UTC"}};
    options.env_unset = {"QZ_DRIVES"};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, LIST_TOP + 7, "zulu")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
}

void press(Harness& h, const std::string& key) {
    ASSERT_TRUE(harness_press(h, key)) << key;
    ASSERT_TRUE(harness_wait_input_read(h));
    ASSERT_TRUE(harness_wait_quiet(h, 60));
}

// The screen row of the bar in the left panel (read in its size column, which no name
// colours), or -1.
int bar_row(const Harness& h) {
    for (int row = LIST_TOP; row < STATUS_ROW - 1; row++)
        if (harness_attr(h, 20, row) == 0x30)
            return row;
    return -1;
}

TEST(Names, LinksMarkedWithTheirTargets) {
    NamesTree names;
    Harness h;
    start(h, names, "");
    EXPECT_EQ(harness_text_at(h, 1, LIST_TOP + 2, 22), "→docs-link   │►SUBDIR◄")
        << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 1, LIST_TOP + 6, 13), "→gone        ");
    EXPECT_EQ(harness_attr(h, 2, LIST_TOP + 2), 0x1B);
    EXPECT_EQ(harness_attr(h, 2, LIST_TOP + 6), PANEL_WARNING); // the broken link
    EXPECT_EQ(harness_attr(h, 1, LIST_TOP + 7), 0x1B);
    press(h, "Down");
    press(h, "Down");
    EXPECT_TRUE(harness_wait_for_text(h, STATUS_ROW, " docs-link -> docs "))
        << harness_screen_dump(h);
    for (int i = 0; i < 4; i++)
        press(h, "Down");
    EXPECT_TRUE(harness_wait_for_text(h, STATUS_ROW, " gone -> nowhere "))
        << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 2, LIST_TOP + 6), BAR_WARNING);
    EXPECT_EQ(harness_attr(h, 2, STATUS_ROW), PANEL_WARNING);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Names, LinksAtDrives) {
    NamesTree names;
    Harness h;
    start(h, names, "paths=drives\n");
    EXPECT_EQ(harness_text_at(h, 1, LIST_TOP + 2, 22), "docs-link    │►SUBDIR◄")
        << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 1, LIST_TOP + 6, 22), "gone         │       7");
    EXPECT_EQ(harness_attr(h, 2, LIST_TOP + 6), 0x1B);
    press(h, "Down");
    press(h, "Down");
    EXPECT_EQ(harness_text_at(h, 1, STATUS_ROW, 20), " docs-link          ");
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Names, QuickSearchShowsItsTextAndWraps) {
    NamesTree names;
    Harness h;
    start(h, names, "");
    press(h, "End");
    ASSERT_EQ(bar_row(h), LIST_TOP + 7);
    // From the last entry the search goes on at the top of the list.
    press(h, "Alt-b");
    EXPECT_EQ(bar_row(h), LIST_TOP + 4) << harness_screen_dump(h); // beta
    EXPECT_TRUE(harness_find_text(h, "═ Search: b ═", BOTTOM_ROW)) << harness_screen_dump(h);
    press(h, "Alt-r");
    EXPECT_EQ(bar_row(h), LIST_TOP + 5); // bravo
    EXPECT_TRUE(harness_find_text(h, "═ Search: br ═", BOTTOM_ROW));
    // A letter that finds nothing leaves the bar and the text as they were.
    press(h, "Alt-q");
    EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "═ Search: br ═", BOTTOM_ROW) &&
               harness_attr(s, 20, BOTTOM_ROW) == 0x1B;
    })) << harness_screen_dump(h);
    EXPECT_EQ(bar_row(h), LIST_TOP + 5);
    // Any other key ends the search.
    press(h, "Down");
    EXPECT_EQ(bar_row(h), LIST_TOP + 6);
    EXPECT_FALSE(harness_find_text(h, "Search", BOTTOM_ROW)) << harness_screen_dump(h);
    press(h, "Alt-a");
    EXPECT_EQ(bar_row(h), LIST_TOP + 3); // alpha: a new search, from the top again
    EXPECT_TRUE(harness_find_text(h, "═ Search: a ═", BOTTOM_ROW));
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Names, QuickSearchAtDrives) {
    NamesTree names;
    Harness h;
    start(h, names, "paths=drives\n");
    press(h, "End");
    press(h, "Alt-b");
    EXPECT_EQ(bar_row(h), LIST_TOP + 7); // nothing below the bar, and no wrap
    press(h, "Home");
    press(h, "Alt-b");
    EXPECT_EQ(bar_row(h), LIST_TOP + 4);
    EXPECT_FALSE(harness_find_text(h, "b", BOTTOM_ROW)) << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

} // namespace
