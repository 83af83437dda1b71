// The directory panels as a user meets them in a terminal: the start-up screen cell by
// cell, moving in and out of directories, the information window, hiding the panels, an
// unreadable directory, and names that hold escape sequences.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "version.h"

namespace {

// 2024-03-05 14:07:00 UTC: every entry of the fixture carries it.
constexpr time_t FIXTURE_TIME = 1709647620;

std::string repeat(const std::string& glyph, int count) {
    std::string out;
    for (int i = 0; i < count; i++)
        out += glyph;
    return out;
}

// Starts qz in the tree's directory with the tree mapped as drive T:; with a configuration
// directory (XDG_CONFIG_HOME) where one is given.
void start_on_tree(Harness& h, const TempTree& tree, const std::string& dir = "",
                   const std::string& config = "") {
    HarnessOptions options;
    options.cwd = dir.empty() ? tree.root : tree_path(tree, dir);
    options.env = {{"QZ_DRIVES", "C=/;T=" + tree.root}, {"TZ", "UTC"}, {"LC_ALL", "C"}};
    if (!config.empty())
        options.env.push_back({"XDG_CONFIG_HOME", config});
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 23, ">")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
}

// The row of the cursor bar in the left panel (screen row), or -1.
int bar_row(const Harness& h, int panel_col = 1) {
    for (int row = 1; row <= 19; row++)
        if (harness_attr(h, panel_col, row) == 48 && harness_attr(h, panel_col + 37, row) == 48)
            return row;
    return -1;
}

// Presses a key and waits until the program has read it and gone quiet.
void press(Harness& h, const std::string& key) {
    ASSERT_TRUE(harness_press(h, key)) << key;
    ASSERT_TRUE(harness_wait_input_read(h));
    ASSERT_TRUE(harness_wait_quiet(h, 60));
}

TEST(Panels, StartScreenCellByCell) {
    TempTree tree;
    std::vector<TreeEntry> entries = {
        {"beta", TREE_DIR, "", -1, FIXTURE_TIME},
        {"alpha", TREE_DIR, "", -1, FIXTURE_TIME},
        {"b.bin", TREE_FILE, std::string(2048, 'b'), -1, FIXTURE_TIME},
        {"A.txt", TREE_FILE, "0123456789", -1, FIXTURE_TIME},
        {"a-very-long-file-name.txt", TREE_FILE, "", -1, FIXTURE_TIME},
        {".hidden", TREE_FILE, "", -1, FIXTURE_TIME},
    };
    std::string error;
    ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
    Harness h;
    start_on_tree(h, tree);

    const std::string bar = "│";
    const std::string top = "╔" + repeat("═", 13) + "╤" + repeat("═", 3) + "T:\\" + repeat("═", 2) +
                            "╤" + repeat("═", 8) + "╤" + repeat("═", 6) + "╗";
    // name is given in its 13 cells.
    auto row_of = [&](const std::string& name, const std::string& size) {
        return "║" + name + bar + size + bar + "03-05-24" + bar + " 2:07p" + "║";
    };
    const std::string empty = "║" + std::string(13, ' ') + bar + std::string(8, ' ') + bar +
                              std::string(8, ' ') + bar + std::string(6, ' ') + "║";
    std::vector<std::string> half = {
        top,
        row_of("alpha        ", "►SUBDIR◄"),
        row_of("beta         ", "►SUBDIR◄"),
        row_of("a-very-long-►", "       0"),
        row_of("A.txt        ", "      10"),
        row_of("b.bin        ", "    2048"),
    };
    while (half.size() < 20)
        half.push_back(empty);
    half.push_back("╟" + repeat("─", 13) + "┴" + repeat("─", 8) + "┴" + repeat("─", 8) + "┴" +
                   repeat("─", 6) + "╢");
    half.push_back("║" + std::string(38, ' ') + "║");
    half.push_back("╚" + repeat("═", 38) + "╝");
    // Each panel's status row names the entry under its own cursor, drawn with its listing.
    for (int row = 0; row < 23; row++) {
        std::string side = row == 21 ? "║ alpha" + std::string(32, ' ') + "║" : half[row];
        EXPECT_EQ(harness_text_at(h, 0, row, 80), side + side) << harness_screen_dump(h);
    }
    // Attributes: the bar on the first entry, the active title's path, the rest plain.
    for (int row = 0; row < 23; row++) {
        for (int col = 0; col < 80; col++) {
            int want = 27;
            if (row == 1 && col >= 1 && col <= 38)
                want = 48;
            if (row == 0 && col >= 18 && col <= 20)
                want = 48;
            EXPECT_EQ(harness_attr(h, col, row), want) << col << "," << row;
        }
    }
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// The directory qz started in has no saved position in its parent: going up puts the bar
// on it all the same, wherever the bar stood below.
TEST(Panels, UpFromTheStartDirectoryPutsTheBarOnIt) {
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"a1", TREE_DIR},
                                 {"a2", TREE_DIR},
                                 {"a3", TREE_DIR},
                                 {"a4", TREE_DIR},
                                 {"a5", TREE_DIR}}));
    ASSERT_TRUE(tree_make_files(tree, "work", "file", 3));
    Harness h;
    start_on_tree(h, tree, "work");
    press(h, "Down");
    EXPECT_EQ(bar_row(h), 2);
    press(h, "Ctrl-PgUp");
    ASSERT_TRUE(harness_wait_for_text(h, 0, "═T:\\═")) << harness_screen_dump(h);
    // The root lists a1 to a5, then work.
    EXPECT_EQ(bar_row(h), 6) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 1, 6, 5), "work ");
    EXPECT_EQ(harness_text_at(h, 2, 21, 5), "work ");
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Panels, InAndOutWithTheCursorRestored) {
    TempTree tree;
    ASSERT_TRUE(tree_make_files(tree, "work", "file", 40));
    ASSERT_TRUE(tree_make_files(tree, "work/zsub", "inner", 3));
    Harness h;
    start_on_tree(h, tree, "work");
    ASSERT_TRUE(harness_find_text(h, "T:\\work", 0));
    // zsub sorts first among the directories after "..": row 2.
    press(h, "Down");
    EXPECT_EQ(bar_row(h), 2);
    press(h, "Ctrl-PgDn");
    EXPECT_TRUE(harness_wait_for_text(h, 0, "T:\\work\\zsub")) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 1, 2, 10), "inner0001 ");
    EXPECT_EQ(bar_row(h), 1);
    press(h, "Ctrl-PgUp");
    EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 16, 0, 8) == "T:\\work╤";
    })) << harness_screen_dump(h);
    EXPECT_EQ(bar_row(h), 2);
    EXPECT_EQ(harness_text_at(h, 2, 21, 4), "zsub");

    // Deep in the list, past a scroll: End, into nothing (a file), PgUp.
    press(h, "End");
    EXPECT_EQ(bar_row(h), 19);
    EXPECT_EQ(harness_text_at(h, 1, 19, 8), "file0040");
    press(h, "PgUp");
    EXPECT_EQ(bar_row(h), 19);
    EXPECT_EQ(harness_text_at(h, 1, 1, 8), "file0003");
    // Ctrl-\ goes to the root, which lists no "..".
    press(h, "Ctrl-\\");
    EXPECT_TRUE(harness_wait_for_text(h, 0, "═T:\\═")) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 1, 1, 5), "work ");
    EXPECT_TRUE(harness_wait_for_text(h, 23, "T:\\>"));
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Panels, ChoosingADrive) {
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"data/one", TREE_FILE, ""}, {"top", TREE_FILE, ""}}));
    TempTree config; // the letter box of paths=drives
    ASSERT_TRUE(tree_make(config, {{"qz/qz.ini", TREE_FILE, "paths=drives\n"}}));
    Harness h;
    HarnessOptions options;
    options.cwd = tree.root;
    options.env = {{"QZ_DRIVES", "C=/;T=" + tree.root + ";D=" + tree_path(tree, "data")},
                   {"XDG_CONFIG_HOME", config.root}};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\>")) << harness_screen_dump(h);
    press(h, "Alt-F2");
    EXPECT_TRUE(harness_wait_for_text(h, 7, "Choose right drive:")) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 51, 7), 112);
    press(h, "5"); // not a letter: ignored
    EXPECT_TRUE(harness_find_text(h, "Choose right drive:", 7));
    press(h, "d");
    EXPECT_TRUE(harness_wait_for_text(h, 0, "═D:\\═")) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Choose right drive:"));
    EXPECT_EQ(harness_text_at(h, 41, 1, 3), "one");
    EXPECT_EQ(harness_attr(h, 59, 0), 48); // the right panel is active
    EXPECT_TRUE(harness_wait_for_text(h, 23, "D:\\>"));
    // A letter that maps nowhere: the message, and the panel stays where it was, with the
    // prompt; F7 then makes its directory there, where the panel shows.
    press(h, "Alt-F2");
    press(h, "q");
    EXPECT_TRUE(harness_wait_for_text(h, 8, "Cannot access directory")) << harness_screen_dump(h);
    press(h, "Enter");
    EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Cannot access directory");
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "═D:\\═", 0)) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 41, 1, 3), "one");
    EXPECT_TRUE(harness_wait_for_text(h, 23, "D:\\>"));
    press(h, "F7");
    EXPECT_TRUE(harness_wait_for_text(h, 6, "Create the directory")) << harness_screen_dump(h);
    for (const char* key : {"m", "a", "d", "e", "Enter"})
        press(h, key);
    EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 41, 1, 4) == "made";
    })) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(tree_path(tree, "data/made")));
    EXPECT_FALSE(tree_exists(tree_path(tree, "made")));
    press(h, "Alt-F2");
    press(h, "t");
    EXPECT_TRUE(harness_wait_for_text(h, 0, "═T:\\═")) << harness_screen_dump(h);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// A byte count with "," between groups of three digits.
std::string grouped(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        out += digits[i];
        size_t remaining = digits.size() - 1 - i;
        if (remaining > 0 && remaining % 3 == 0)
            out += ',';
    }
    return out;
}

TEST(Panels, InformationWindowAndHiding) {
    TempTree tree;
    std::vector<TreeEntry> entries = {
        {"d", TREE_DIR}, {"e", TREE_FILE, ""}, {"f", TREE_FILE, "1"}, {"g", TREE_FILE, "22"}};
    ASSERT_TRUE(tree_make(tree, entries));
    struct statvfs figures;
    ASSERT_EQ(statvfs(tree.root.c_str(), &figures), 0);
    unsigned long long unit = figures.f_frsize;
    TempTree config; // the window of paths=drives
    ASSERT_TRUE(tree_make(config, {{"qz/qz.ini", TREE_FILE, "paths=drives\n"}}));
    Harness h;
    start_on_tree(h, tree, "", config.root);
    std::string before = harness_screen_text(h);

    press(h, "Ctrl-l");
    std::string title = "qz, Version " QZ_VERSION;
    EXPECT_TRUE(harness_wait_for_text(h, 1, title)) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 41, 1, 38), "    " + title + std::string(34 - title.size(), ' '))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " total bytes on drive T:", 7));
    EXPECT_TRUE(harness_find_text(h, " bytes free on drive T:", 8));
    int col = -1;
    ASSERT_TRUE(harness_find_text(h, " total bytes", 7, &col));
    EXPECT_EQ(col, 51);
    EXPECT_EQ(harness_attr(h, 50, 7), 30);
    EXPECT_EQ(harness_attr(h, 51, 7), 27);
    EXPECT_TRUE(harness_find_text(h, "3 files use " + grouped(3 * unit) + " bytes in", 9))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "T:\\", 10));

    // Ctrl-O hides the panels and the window; again shows them all.
    press(h, "Ctrl-o");
    for (int row = 0; row < 23; row++)
        EXPECT_EQ(harness_row_text(h, row).find("║"), std::string::npos) << row;
    press(h, "Ctrl-o");
    EXPECT_TRUE(harness_find_text(h, title, 1));
    EXPECT_TRUE(harness_find_text(h, "║..", 1) || harness_find_text(h, "║d ", 1));
    // Tab does nothing while the window is shown; Ctrl-L closes it.
    press(h, "Tab");
    EXPECT_EQ(harness_attr(h, 19, 0), 48);
    press(h, "Ctrl-l");
    EXPECT_EQ(harness_screen_text(h), before);
    press(h, "Tab");
    EXPECT_EQ(harness_attr(h, 19, 0), 27);
    EXPECT_EQ(harness_attr(h, 59, 0), 48);
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST(Panels, RemovedDirectoryAndHostileNames) {
    TempTree tree;
    std::vector<TreeEntry> entries = {
        {"doomed/x", TREE_FILE, ""},
        {"\x1b]0;PWNED\x07", TREE_FILE, ""},
        {"\x1b]2;PWNED\x1b\\x", TREE_FILE, ""},
        {"\x1b[2J\x1b[31mred", TREE_FILE, ""},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e-wide-name", TREE_FILE, ""},
    };
    ASSERT_TRUE(tree_make(tree, entries));
    Harness h;
    start_on_tree(h, tree);
    // Escape sequences show as glyphs and never reach the terminal.
    EXPECT_TRUE(harness_find_text(h, "←]0;PWNED•")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "←[2J←[31mred │")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "日本語-wide-►│")) << harness_screen_dump(h);
    EXPECT_EQ(h.output.find("PWNED\x07"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b]2;"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b[2J"), std::string::npos);
    // Walk the cursor over every row so that each name goes through the status row too.
    for (int i = 0; i < 6; i++)
        press(h, "Down");
    EXPECT_EQ(h.output.find("PWNED\x07"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b]2;"), std::string::npos);

    // A directory removed while shown: the next re-read goes up to the parent, with the
    // prompt.
    press(h, "Home");
    press(h, "Ctrl-PgDn");
    ASSERT_TRUE(harness_wait_for_text(h, 0, "T:\\doomed")) << harness_screen_dump(h);
    ASSERT_TRUE(tree_remove(tree_path(tree, "doomed")));
    press(h, "Ctrl-r");
    EXPECT_TRUE(harness_wait_for_text(h, 0, "═T:\\═")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 23, "T:\\>")) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Cannot access directory"));
    EXPECT_EQ(harness_text_at(h, 1, 1, 6), "←[2J←["); // the left panel lists it no more
    press(h, "F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

} // namespace
