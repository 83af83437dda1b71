// The screen at the terminal's own size, and every resize followed: a start at 120 x 40,
// a round trip of sizes back to the first screen cell by cell, resizes with a box open,
// with the panels hidden and during a copy's question, a storm of resizes, and sizes too
// small for the layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

// Starts qz at cols x rows in the tree's directory dir (its root when empty), the tree
// mapped as drive T:; returns once the panels and the prompt are drawn and all is quiet.
void start_at(Harness& h, const TempTree& tree, int cols, int rows, const std::string& dir = "",
              const std::vector<std::string>& args = {}) {
    HarnessOptions options;
    options.cwd = dir.empty() ? tree.root : tree_path(tree, dir);
    options.cols = cols;
    options.rows = rows;
    options.args = args;
    options.env = {
        {"QZ_DRIVES", "C=/;T=" + tree.root}, {"TZ", "UTC"}, {"LC_ALL", "C"}, {"SHELL", "/bin/sh"}};
    // A test's own settings; without them the harness gives the drive letters' look.
    if (tree_exists(tree_path(tree, "config")))
        options.env.emplace_back("XDG_CONFIG_HOME", tree_path(tree, "config"));
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, rows - 2, ">")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
}

// Both panels' frames, the prompt and the key bar laid out for cols x rows.
bool laid_out_for(const Harness& s, int cols, int rows) {
    const int half = cols / 2;
    return s.cols == cols && s.rows == rows && harness_text_at(s, 0, 0, 1) == "╔" &&
           harness_text_at(s, half - 1, 0, 1) == "╗" && harness_text_at(s, half, 0, 1) == "╔" &&
           harness_text_at(s, cols - 1, 0, 1) == "╗" && harness_text_at(s, 0, rows - 3, 1) == "╚" &&
           harness_text_at(s, cols - 1, rows - 3, 1) == "╝" &&
           harness_text_at(s, 0, rows - 5, 1) == "╟" &&
           harness_text_at(s, 0, rows - 1, 5) == "1Help" &&
           harness_row_text(s, rows - 1).size() > 6 &&
           harness_row_text(s, rows - 1).substr(harness_row_text(s, rows - 1).size() - 6) ==
               "10Quit" &&
           harness_row_text(s, rows - 2).find('>') != std::string::npos;
}

// Resizes and waits until the screen is laid out for the new size.
void resize_to(Harness& h, int cols, int rows) {
    ASSERT_TRUE(harness_resize(h, cols, rows));
    ASSERT_TRUE(
        harness_wait_until(h, [&](const Harness& s) { return laid_out_for(s, cols, rows); }))
        << cols << "x" << rows << "\n"
        << harness_screen_dump(h);
}

// Presses a key and waits until the program has read it and gone quiet.
void press(Harness& h, const std::string& key) {
    ASSERT_TRUE(harness_press(h, key)) << key;
    ASSERT_TRUE(harness_wait_input_read(h));
    ASSERT_TRUE(harness_wait_quiet(h, 60));
}

// Every cell's text and attribute, and the cursor: what a user sees.
struct Snapshot {
    int cols = 0, rows = 0, cursor_col = -1, cursor_row = -1;
    std::vector<std::string> text;
    std::vector<uint8_t> attr;
};

Snapshot snapshot(const Harness& h) {
    Snapshot shot;
    shot.cols = h.cols;
    shot.rows = h.rows;
    harness_cursor(h, &shot.cursor_col, &shot.cursor_row);
    for (int row = 0; row < h.rows; row++) {
        for (int col = 0; col < h.cols; col++) {
            shot.text.push_back(harness_cell(h, col, row).text);
            shot.attr.push_back(harness_attr(h, col, row));
        }
    }
    return shot;
}

// The cells in which two snapshots differ, as "col,row" for a failure message.
std::string differences(const Snapshot& a, const Snapshot& b) {
    if (a.cols != b.cols || a.rows != b.rows)
        return "sizes differ";
    std::string out;
    for (size_t i = 0; i < a.text.size(); i++) {
        if (a.text[i] != b.text[i] || a.attr[i] != b.attr[i])
            out += " " + std::to_string(i % a.cols) + "," + std::to_string(i / a.cols);
    }
    if (a.cursor_col != b.cursor_col || a.cursor_row != b.cursor_row)
        out += " cursor";
    return out;
}

// The row of the left panel's cursor bar (black on cyan over the whole entry row), or -1.
int bar_row(const Harness& h) {
    const int last = h.cols / 2 - 2;
    for (int row = 1; row < h.rows - 5; row++)
        if (harness_attr(h, 1, row) == 48 && harness_attr(h, last, row) == 48)
            return row;
    return -1;
}

TEST(Layout, StartsAtTheTerminalsSize) {
    TempTree tree;
    ASSERT_TRUE(tree_make_files(tree, "", "file", 100));
    // 32 characters: the name column of a 120-column screen has 33 cells.
    const std::string long_name = "a-long-name-that-shows-whole.txt";
    ASSERT_TRUE(tree_make(tree, {{long_name, TREE_FILE, "x"}}));
    Harness h;
    start_at(h, tree, 120, 40);
    ASSERT_TRUE(laid_out_for(h, 120, 40)) << harness_screen_dump(h);
    // 34 entry rows, the separator, the status row and the lower border.
    EXPECT_EQ(harness_text_at(h, 0, 35, 2), "╟─") << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 0, 34, 1), "║");
    EXPECT_EQ(harness_text_at(h, 1, 1, 33), long_name + " ") << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 34, 1, 1), "│");
    EXPECT_EQ(harness_text_at(h, 1, 34, 8), "file0033");
    EXPECT_EQ(harness_text_at(h, 2, 36, 32), long_name) << "the status row";
    EXPECT_EQ(bar_row(h), 1);

    // The page is the 34 rows the panel has.
    press(h, "PgDn");
    EXPECT_EQ(harness_text_at(h, 1, 1, 8), "file0034") << harness_screen_dump(h);
    EXPECT_EQ(bar_row(h), 1);
    press(h, "End");
    EXPECT_EQ(harness_text_at(h, 1, 34, 8), "file0100") << harness_screen_dump(h);
    EXPECT_EQ(bar_row(h), 34);
    EXPECT_EQ(harness_text_at(h, 1, 1, 8), "file0067");
    press(h, "PgUp");
    EXPECT_EQ(harness_text_at(h, 1, 1, 8), "file0033") << harness_screen_dump(h);
    EXPECT_EQ(bar_row(h), 34);
    // Ctrl-L fills the other panel's rectangle, its lines centred in the wider window.
    press(h, "Ctrl-L");
    ASSERT_TRUE(harness_wait_for_text(h, 1, "qz, Version")) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 75, 1, 11), "qz, Version") << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 60, 4, 2), "║─");
    EXPECT_EQ(harness_text_at(h, 118, 4, 2), "─║");
    press(h, "Ctrl-L");
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Layout, ResizeRoundTripGivesTheFirstScreenBack) {
    TempTree tree;
    ASSERT_TRUE(tree_make_files(tree, "", "file", 30));
    ASSERT_TRUE(
        tree_make(tree, {{"sub", TREE_DIR}, {"a-name-longer-than-its-field.txt", TREE_FILE}}));
    Harness h;
    start_at(h, tree, 80, 25);
    press(h, "Down");
    press(h, "Ins"); // a marked entry and its status line
    const Snapshot first = snapshot(h);
    for (auto [cols, rows] : {std::pair{120, 40}, std::pair{60, 20}, std::pair{80, 25}})
        resize_to(h, cols, rows);
    bool same = harness_wait_until(
        h, [&](const Harness& s) { return differences(snapshot(s), first).empty(); });
    EXPECT_TRUE(same) << differences(snapshot(h), first) << "\n" << harness_screen_dump(h);
    // And it goes on working where it was.
    press(h, "Down");
    EXPECT_EQ(bar_row(h), 4) << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Layout, ResizeWithTheMakeDirectoryBoxOpen) {
    TempTree tree;
    ASSERT_TRUE(tree_make_files(tree, "", "file", 5));
    Harness h;
    start_at(h, tree, 80, 25);
    press(h, "F7");
    ASSERT_TRUE(harness_type(h, "newdir"));
    press(h, "Left");
    press(h, "Left");
    ASSERT_TRUE(harness_resize(h, 120, 40));
    // The box is centred again on the new screen and as wide as it: its first row at
    // row 9 (6 of 25), the field across it, the text and the cursor where they were.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 2, 8, 1) == "╔" && harness_text_at(s, 117, 8, 1) == "╗" &&
               harness_text_at(s, 119, 0, 1) == "╗";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 60));
    EXPECT_EQ(harness_text_at(h, 4, 9, 20), "Create the directory") << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 4, 10, 7), "newdir ");
    for (int col = 4; col <= 115; col++)
        EXPECT_EQ(harness_attr(h, col, 10), 48) << "field cell " << col;
    EXPECT_EQ(harness_attr(h, 116, 10), 112);
    int col = -1, row = -1;
    harness_cursor(h, &col, &row);
    EXPECT_EQ(col, 8);
    EXPECT_EQ(row, 10);
    // The panels beneath are laid out for the new size.
    EXPECT_EQ(harness_text_at(h, 0, 37, 1), "╚") << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "10Quit", 39));

    ASSERT_TRUE(harness_type(h, "X"));
    press(h, "Enter");
    EXPECT_TRUE(harness_wait_for_text(h, -1, "newdXir")) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(tree_path(tree, "newdXir")));
    EXPECT_TRUE(laid_out_for(h, 120, 40)) << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// The console beneath the hidden panels keeps its last lines next to the command line.
TEST(Layout, ResizeWithThePanelsHidden) {
    TempTree tree;
    // Ctrl-O hides the panels and keeps qz's own command line, as with no kept shell.
    ASSERT_TRUE(
        tree_make(tree, {{"work", TREE_DIR}, {"config/qz/qz.ini", TREE_FILE, "shell=fresh\n"}}));
    Harness h;
    start_at(h, tree, 80, 25, "work");
    const std::string prompt = "T:\\work>";
    ASSERT_TRUE(harness_type(h, "echo marker-one; echo marker-two"));
    const size_t before = h.output.size();
    press(h, "Enter");
    // The panels come back after the command's output.
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return s.output.find("\nmarker-two\r\n", before) != std::string::npos &&
               laid_out_for(s, 80, 25);
    })) << harness_screen_dump(h);
    press(h, "Ctrl-O");
    int found_row = -1;
    for (int row = 0; row < 23; row++)
        if (harness_row_text(h, row) == "marker-two")
            found_row = row;
    ASSERT_GE(found_row, 0) << harness_screen_dump(h);
    const int above = 23 - found_row; // rows between it and the command line

    ASSERT_TRUE(harness_resize(h, 100, 30));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_row_text(s, 28) == prompt && harness_find_text(s, "10Quit", 29) &&
               harness_row_text(s, 28 - above) == "marker-two";
    })) << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 27 - above), "marker-one");
    EXPECT_NE(harness_text_at(h, 0, 0, 1), "╔") << "the panels stay hidden";

    ASSERT_TRUE(harness_resize(h, 70, 18));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_row_text(s, 16) == prompt && harness_row_text(s, 16 - above) == "marker-two";
    })) << harness_screen_dump(h);

    press(h, "Ctrl-O");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return laid_out_for(s, 70, 18); }))
        << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// F5 onto a file that exists: the progress box and the question over it follow a resize.
TEST(Layout, ResizeWithTheCopysQuestionOpen) {
    TempTree tree;
    ASSERT_TRUE(
        tree_make(tree, {{"from/same.txt", TREE_FILE, "new"}, {"to/same.txt", TREE_FILE, "old"}}));
    Harness h;
    start_at(h, tree, 80, 25, "", {tree_path(tree, "from"), tree_path(tree, "to")});
    press(h, "End");
    press(h, "F5");
    press(h, "Enter");
    ASSERT_TRUE(harness_wait_for_text(h, 8, "Overwrite?")) << harness_screen_dump(h);
    const std::string question = "T:\\to\\same.txt already exists";
    int question_col = -1, copying_col = -1;
    ASSERT_TRUE(harness_find_text(h, question, 8, &question_col)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_find_text(h, "Copying", 6, &copying_col)) << harness_screen_dump(h);

    ASSERT_TRUE(harness_resize(h, 120, 40));
    // The question on the message row (12 of 40), the box from row 9, both centred.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "Overwrite?", 12) && harness_find_text(s, "Copying", 9) &&
               harness_text_at(s, 119, 0, 1) == "╗";
    })) << harness_screen_dump(h);
    // Centred on column 60 instead of 40: both boxes moved right by 20 columns.
    int col = -1;
    EXPECT_TRUE(harness_find_text(h, question, 12, &col));
    EXPECT_EQ(col, question_col + 20) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Copying", 9, &col));
    EXPECT_EQ(col, copying_col + 20);

    press(h, "y");
    // The copy ends and its box goes, the panels whole at the new size beneath it.
    EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Copying") && laid_out_for(s, 120, 40);
    })) << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// A window being dragged: a hundred resizes in a row end at the last size, whole.
TEST(Layout, AStormOfResizesEndsAtTheLastSize) {
    TempTree tree;
    ASSERT_TRUE(tree_make_files(tree, "", "file", 50));
    Harness h;
    start_at(h, tree, 80, 25);
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(harness_resize(h, 80 + i % 37, 25 + i % 11));
    resize_to(h, 90, 30);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    EXPECT_TRUE(laid_out_for(h, 90, 30)) << harness_screen_dump(h);
    press(h, "Down");
    EXPECT_EQ(bar_row(h), 2) << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// Below 40 x 10 the screen shows what fits and every key still works; 1 x 1, 0 x 0 and
// 500 x 200 neither crash nor spoil what comes back.
TEST(Layout, SizesTooSmallOrHugeKeepWorking) {
    TempTree tree;
    ASSERT_TRUE(tree_make_files(tree, "", "file", 20));
    Harness h;
    start_at(h, tree, 80, 25);
    ASSERT_TRUE(harness_resize(h, 30, 8));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 0, 0, 1) == "╔" && harness_text_at(s, 19, 0, 1) == "╗";
    })) << harness_screen_dump(h);
    press(h, "F7");
    ASSERT_TRUE(harness_type(h, "made-small"));
    press(h, "Enter");
    // The new directory sorts first; the bar stays on the entry it was on.
    EXPECT_TRUE(harness_wait_for_text(h, 1, "made-sma")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 6, "file0001"))
        << "the status row" << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(tree_path(tree, "made-small")));
    for (auto [cols, rows] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{500, 200}}) {
        ASSERT_TRUE(harness_resize(h, cols, rows));
        ASSERT_TRUE(harness_wait_quiet(h, 100));
        press(h, "Down");
        press(h, "Up");
    }
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return laid_out_for(s, 500, 200); }))
        << harness_screen_dump(h);
    resize_to(h, 80, 25);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    EXPECT_EQ(harness_text_at(h, 1, 1, 10), "made-small") << harness_screen_dump(h);
    EXPECT_EQ(bar_row(h), 2);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

} // namespace
