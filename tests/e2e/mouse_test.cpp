// The mouse as a user meets it in a terminal: the reports asked for at start and given back
// around every child and at every way out, mouse=off, which never asks for them, and what
// clicks, double clicks and the wheel do on the panels, the key bar, the command line and
// in a question's box.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

bool mode_on(const Harness& h, int mode) {
    const auto found = h.private_modes.find(mode);
    return found != h.private_modes.end() && found->second;
}

// The mouse modes as the terminal has them: button reports (1000), their SGR form (1006).
std::string mouse_modes(const Harness& h) {
    return "1000=" + std::to_string(mode_on(h, 1000)) + " 1006=" + std::to_string(mode_on(h, 1006));
}

// The screen row of the cursor bar in a panel (0 left, 1 right), or -1 where it shows none;
// the bar is black on cyan, yellow on cyan on a marked entry.
int bar_row(const Harness& h, int side) {
    const int half = h.cols / 2;
    const int first = side == 0 ? 1 : half + 1;
    const int last = first + half - 3;
    for (int row = 1; row <= h.rows - 6; row++) {
        const uint8_t attr = harness_attr(h, first, row);
        if ((attr == 0x30 || attr == 0x3E) && harness_attr(h, last, row) == attr)
            return row;
    }
    return -1;
}

// Where the bar is: "left 3", "right 1", or "none".
std::string bar(const Harness& h) {
    if (bar_row(h, 0) >= 0)
        return "left " + std::to_string(bar_row(h, 0));
    if (bar_row(h, 1) >= 0)
        return "right " + std::to_string(bar_row(h, 1));
    return "none";
}

// Waits until the bar is where expected.
bool wait_for_bar(Harness& h, const std::string& expected) {
    return harness_wait_until(h, [&](const Harness& s) { return bar(s) == expected; });
}

// F10, and the end of qz.
void quit(Harness& h) {
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// Sends a click (or a wheel notch) and waits until qz has read it.
void click(Harness& h, const std::string& button, int col, int row) {
    ASSERT_TRUE(harness_click(h, button, col, row)) << button << " at " << col << "," << row;
    ASSERT_TRUE(harness_wait_input_read(h));
}

void expect_mouse_modes(Harness& h, const std::string& expected, const std::string& when) {
    EXPECT_TRUE(harness_wait_until(h, [&](const Harness& s) { return mouse_modes(s) == expected; }))
        << when << ": " << mouse_modes(h) << ", expected " << expected;
}

// A tree with a few entries, and qz.ini in its config directory when a text is given
// (without one, the harness's own configuration directory chooses drive letters).
void make_tree(TempTree& tree, const std::string& ini = "") {
    std::vector<TreeEntry> entries = {
        {"alpha", TREE_DIR},       {"alpha/inner.txt", TREE_FILE, "x"}, {"beta", TREE_DIR},
        {"a.txt", TREE_FILE, "a"}, {"b.txt", TREE_FILE, "b"},           {"c.txt", TREE_FILE, "c"}};
    if (!ini.empty())
        entries.push_back({"config/qz/qz.ini", TREE_FILE, ini});
    ASSERT_TRUE(tree_make(tree, entries));
}

// Starts qz in the tree with the tree as drive T:, and waits for the panels and the prompt;
// the settings are looked for in config_home, else in the tree's config directory.
void start(Harness& h, const TempTree& tree, HarnessAnswers answers = HARNESS_ANSWER_NONE,
           std::vector<std::pair<int, bool>> modes = {}, int cols = 80, int rows = 25,
           const std::string& dir = "", const std::string& config_home = "") {
    HarnessOptions options;
    options.cwd = dir.empty() ? tree.root : tree_path(tree, dir);
    options.cols = cols;
    options.rows = rows;
    options.answers = answers;
    options.private_modes = std::move(modes);
    options.env = {{"QZ_DRIVES", "C=/;T=" + tree.root}, {"LC_ALL", "C"}, {"SHELL", "/bin/sh"}};
    if (!config_home.empty())
        options.env.emplace_back("XDG_CONFIG_HOME", config_home);
    else if (tree_exists(tree_path(tree, "config")))
        options.env.emplace_back("XDG_CONFIG_HOME", tree_path(tree, "config"));
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "10Quit", s.rows - 1) && harness_find_text(s, ">", s.rows - 2);
    })) << harness_screen_dump(h);
}

// On at start, off while a command runs and on again after it, and given back at every way
// out: on a terminal that answers as xterm (one user had button reports on, one had them
// off) and on one that answers nothing (their usual default, off).
TEST(MouseModes, OnAtStartOffAroundAChildAndAtEveryWayOut) {
    const struct {
        const char* name;
        HarnessAnswers answers;
        bool had_reports;
        const char* after;
    } terminals[] = {
        {"xterm, reports off", HARNESS_ANSWER_XTERM, false, "1000=0 1006=0"},
        {"xterm, reports on", HARNESS_ANSWER_XTERM, true, "1000=1 1006=0"},
        {"silent terminal", HARNESS_ANSWER_NONE, false, "1000=0 1006=0"},
    };
    const struct {
        const char* name;
        int signal_number; // 0: F10
    } ways[] = {{"F10", 0}, {"SIGTERM", SIGTERM}, {"SIGSEGV", SIGSEGV}};
    for (const auto& terminal : terminals) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(terminal.name) + ", " + way.name);
            TempTree tree;
            make_tree(tree);
            Harness h;
            start(h, tree, terminal.answers, {{1000, terminal.had_reports}, {1006, false}});
            expect_mouse_modes(h, "1000=1 1006=1", "running");
            if (way.signal_number == 0) {
                const std::string prompt = harness_row_text(h, 23);
                ASSERT_TRUE(harness_type(h, "echo child-ready; read x"));
                ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "echo child-ready"));
                ASSERT_TRUE(harness_press(h, "Enter"));
                ASSERT_TRUE(harness_wait_for_text(h, -1, "child-ready")) << harness_screen_dump(h);
                expect_mouse_modes(h, terminal.after, "in the child");
                ASSERT_TRUE(harness_press(h, "Enter"));
                ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
                    return harness_row_text(s, 23) == prompt && harness_find_text(s, "10Quit", 24);
                })) << harness_screen_dump(h);
                expect_mouse_modes(h, "1000=1 1006=1", "after the child");
                ASSERT_TRUE(harness_press(h, "F10"));
            } else {
                ASSERT_TRUE(harness_signal(h, way.signal_number));
            }
            harness_wait_for_exit(h);
            expect_mouse_modes(h, terminal.after, "after the end");
        }
    }
}

// mouse=off: the reports are never asked for, and a report that comes all the same is read
// whole and does nothing, not even as typed text.
TEST(MouseModes, MouseOffNeverAsksAndIgnoresReports) {
    TempTree tree;
    make_tree(tree, "mouse=off\n");
    Harness h;
    start(h, tree);
    const std::string prompt = harness_row_text(h, 23);
    ASSERT_EQ(bar_row(h, 0), 1) << harness_screen_dump(h);
    ASSERT_TRUE(harness_send(h, harness_mouse_bytes(h, "left", 45, 4, true) +
                                    harness_mouse_bytes(h, "right", 5, 3, true) + "x"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "x")) << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 23), prompt + "x");
    EXPECT_EQ(bar_row(h, 0), 1) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, 3), harness_attr(h, 1, 4)) << "nothing marked";
    ASSERT_TRUE(harness_press(h, "Ctrl-L"));
    ASSERT_TRUE(harness_wait_for_text(h, 2, "Two panels, one keyboard, no mouse"))
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    harness_wait_for_exit(h);
    EXPECT_EQ(h.output.find("\x1b[?1000h"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b[?1006h"), std::string::npos);
}

// With the mouse on, the information window says so.
TEST(MouseModes, TheInformationWindowSaysTheMouseWorks) {
    TempTree tree;
    make_tree(tree);
    Harness h;
    start(h, tree);
    ASSERT_TRUE(harness_press(h, "Ctrl-L"));
    ASSERT_TRUE(harness_wait_for_text(h, 2, "Two panels, keyboard and mouse"))
        << harness_screen_dump(h);
    quit(h);
}

// Entries of the tree at T:\ (a drive's root lists no ".."): alpha, beta, then the files.
constexpr int ROW_ALPHA = 1;
constexpr int ROW_BETA = 2;
constexpr int ROW_B_TXT = 4;

// A left click puts the bar on the entry clicked and makes its panel the active one; a
// click on a frame or on a row without an entry only makes the panel active.
TEST(MouseActions, AClickMovesTheBarAndChangesTheActivePanel) {
    TempTree tree;
    make_tree(tree);
    Harness h;
    start(h, tree);
    ASSERT_TRUE(wait_for_bar(h, "left 1")) << harness_screen_dump(h);
    click(h, "left", 50, ROW_B_TXT);
    ASSERT_TRUE(wait_for_bar(h, "right 4")) << harness_screen_dump(h);
    click(h, "left", 10, ROW_BETA);
    ASSERT_TRUE(wait_for_bar(h, "left 2")) << harness_screen_dump(h);
    click(h, "left", 60, 0); // the right panel's title
    ASSERT_TRUE(wait_for_bar(h, "right 4")) << harness_screen_dump(h);
    click(h, "left", 10, 15); // below the last entry
    ASSERT_TRUE(wait_for_bar(h, "left 2")) << harness_screen_dump(h);
    // The status row names the entry under the bar, as with the cursor keys.
    click(h, "left", 10, ROW_B_TXT);
    ASSERT_TRUE(harness_wait_for_text(h, 21, " b.txt")) << harness_screen_dump(h);
    quit(h);
}

// A double click on a directory enters it, as Enter on an empty command line does; the text
// typed on the command line stays.
TEST(MouseActions, ADoubleClickEntersADirectory) {
    TempTree tree;
    make_tree(tree);
    Harness h;
    start(h, tree);
    ASSERT_TRUE(harness_type(h, "ls"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\>ls"));
    ASSERT_TRUE(harness_send(h, harness_mouse_bytes(h, "left", 50, ROW_ALPHA) +
                                    harness_mouse_bytes(h, "left", 50, ROW_ALPHA)));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\alpha>ls")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 2, "inner.txt")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "alpha", 1)) << "the left panel stays where it was";
    quit(h);
}

// A notch of the wheel moves the bar of the panel under the pointer by three entries, and
// the list scrolls one row at a time as with the cursor keys.
TEST(MouseActions, TheWheelMovesThreeEntriesANotch) {
    TempTree tree;
    make_tree(tree);
    ASSERT_TRUE(tree_make_files(tree, "many", "f", 30));
    Harness h;
    start(h, tree);
    click(h, "wheel-down", 10, 10);
    ASSERT_TRUE(wait_for_bar(h, "left 4")) << harness_screen_dump(h);
    click(h, "wheel-up", 10, 10);
    ASSERT_TRUE(wait_for_bar(h, "left 1")) << harness_screen_dump(h);
    click(h, "wheel-down", 50, 10);
    ASSERT_TRUE(wait_for_bar(h, "right 4")) << harness_screen_dump(h);
    // Into the thirty files: seven notches from ".." is f0021, on the last row, the list
    // scrolled by three.
    click(h, "left", 50, 3); // many
    ASSERT_TRUE(harness_press(h, "Ctrl-PgDn"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\many>")) << harness_screen_dump(h);
    for (int notch = 0; notch < 7; notch++)
        click(h, "wheel-down", 50, 10);
    ASSERT_TRUE(wait_for_bar(h, "right 19")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 1, "f0003")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "f0021", 19)) << harness_screen_dump(h);
    quit(h);
}

// A right click marks the file under the pointer, and a second one unmarks it.
TEST(MouseActions, ARightClickMarksAndUnmarks) {
    TempTree tree;
    make_tree(tree);
    Harness h;
    start(h, tree);
    click(h, "right", 10, ROW_B_TXT);
    ASSERT_TRUE(harness_wait_for_text(h, 21, "1 bytes in 1 selected file"))
        << harness_screen_dump(h);
    EXPECT_EQ(bar(h), "left 4");
    EXPECT_EQ(harness_attr(h, 1, ROW_B_TXT), 0x3E) << "the bar on a marked entry";
    click(h, "right", 10, ROW_B_TXT);
    ASSERT_TRUE(harness_wait_for_text(h, 21, " b.txt")) << harness_screen_dump(h);
    quit(h);
}

// A click on a label of the key bar acts as its key: "8Delete" asks the delete question,
// in which a click does nothing; with the panels hidden, where F8 does nothing, neither
// does the click.
TEST(MouseActions, AClickOnTheKeyBarActsAsTheKey) {
    TempTree tree;
    make_tree(tree);
    // Ctrl-O hides the panels and keeps qz's key bar, as with no kept shell.
    TempTree settings;
    ASSERT_TRUE(tree_make(settings, {{"config/qz/qz.ini", TREE_FILE, "shell=fresh\n"}}));
    Harness h;
    start(h, tree, HARNESS_ANSWER_NONE, {}, 80, 25, "", tree_path(settings, "config"));
    click(h, "left", 10, ROW_B_TXT);
    ASSERT_TRUE(harness_find_text(h, "8Delete", 24));
    click(h, "left", 58, 24);
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Do you wish to delete")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "b.txt", 7)) << harness_screen_dump(h);
    click(h, "left", 10, ROW_ALPHA);
    click(h, "left", 58, 24);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Do you wish to delete");
    })) << harness_screen_dump(h);
    EXPECT_EQ(bar(h), "left 4");
    EXPECT_TRUE(tree_exists(tree_path(tree, "b.txt")));

    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    ASSERT_TRUE(wait_for_bar(h, "none"));
    const std::string prompt = harness_row_text(h, 23);
    click(h, "left", 58, 24);
    ASSERT_TRUE(harness_type(h, "x"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "x")) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Do you wish to delete"));
    click(h, "left", 74, 24); // "10Quit"
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// In a question that shows its answers, a click on one answers it.
TEST(MouseActions, AClickOnAnAnswerAnswersTheQuestion) {
    TempTree tree;
    make_tree(tree);
    ASSERT_TRUE(tree_make(tree, {{"read-only.txt", TREE_FILE, "r", 0444}}));
    Harness h;
    start(h, tree);
    click(h, "left", 10, 6); // a.txt, b.txt, c.txt, then read-only.txt
    ASSERT_TRUE(harness_wait_for_text(h, 21, " read-only.txt")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Delete anyway? (y/n)")) << harness_screen_dump(h);
    int col = 0;
    int row = 0;
    ASSERT_TRUE(harness_find_text(h, "(y/n)", -1, &col, &row));
    click(h, "left", col - 3, row); // on the question's text: nothing
    click(h, "left", col + 1, row);
    // The left panel is read again; the right one shows the same directory as it was.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 1, 6, 13) != "read-only.txt";
    })) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(tree_path(tree, "read-only.txt")));
    quit(h);
}

// The delete questions show their answers, and a click on one answers as its key: n keeps
// the files, y deletes them.
TEST(MouseActions, AClickOnAnAnswerOfTheDeleteQuestions) {
    TempTree tree;
    make_tree(tree);
    Harness h;
    start(h, tree);
    // Where a question's answers show: the cell of its y.
    auto answers_at = [&h](const std::string& words, int* col, int* row) {
        ASSERT_TRUE(harness_wait_for_text(h, -1, words + "(y/n)")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_find_text(h, words + "(y/n)", -1, col, row));
        *col += static_cast<int>(words.size()) + 1;
    };
    auto gone = [&h](const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) { return !harness_find_text(s, text); });
    };
    // Gone from the left panel's list (the right one is not read again).
    auto deleted = [&h](const std::string& name) {
        return harness_wait_until(h, [&](const Harness& s) {
            for (int row = 1; row <= 19; row++) {
                if (harness_text_at(s, 1, row, static_cast<int>(name.size())) == name)
                    return false;
            }
            return true;
        });
    };
    int col = 0;
    int row = 0;
    click(h, "left", 10, ROW_B_TXT);
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Do you wish to delete")) << harness_screen_dump(h);
    answers_at("", &col, &row);
    EXPECT_EQ(row, 8) << "under the name";
    click(h, "left", col + 2, row); // n
    ASSERT_TRUE(gone("Do you wish to delete")) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(tree_path(tree, "b.txt")));
    ASSERT_TRUE(harness_press(h, "F8"));
    answers_at("", &col, &row);
    click(h, "left", col, row); // y
    ASSERT_TRUE(deleted("b.txt")) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(tree_path(tree, "b.txt")));

    // Two marked files: "Delete?", then the red "OK?".
    click(h, "right", 10, 3); // a.txt
    click(h, "right", 10, 4); // c.txt, now under a.txt
    ASSERT_TRUE(harness_wait_for_text(h, 21, "selected files")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F8"));
    answers_at("Delete? ", &col, &row);
    click(h, "left", col, row);
    answers_at("OK? ", &col, &row);
    click(h, "left", col + 2, row);
    ASSERT_TRUE(gone("OK? (y/n)")) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(tree_path(tree, "a.txt")));
    ASSERT_TRUE(harness_press(h, "F8"));
    answers_at("Delete? ", &col, &row);
    click(h, "left", col, row);
    answers_at("OK? ", &col, &row);
    click(h, "left", col, row);
    ASSERT_TRUE(deleted("c.txt")) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(tree_path(tree, "a.txt")));
    EXPECT_FALSE(tree_exists(tree_path(tree, "c.txt")));
    quit(h);
}

// A click on the command line puts its cursor on the character clicked.
TEST(MouseActions, AClickOnTheCommandLinePutsItsCursorThere) {
    TempTree tree;
    make_tree(tree);
    Harness h;
    start(h, tree);
    ASSERT_TRUE(harness_type(h, "echo hello"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\>echo hello"));
    click(h, "left", 9, 23); // the "h" of hello
    ASSERT_TRUE(harness_type(h, "X"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\>echo Xhello")) << harness_screen_dump(h);
    int col = 0;
    int row = 0;
    harness_cursor(h, &col, &row);
    EXPECT_EQ(col, 10);
    EXPECT_EQ(row, 23);
    quit(h);
}

// The drive box lists the letters that map somewhere: a click on one chooses it, a click on
// anything else does nothing.
TEST(MouseActions, AClickOnADriveLetterChoosesIt) {
    TempTree tree;
    make_tree(tree, "paths=drives\n"); // the letter box
    Harness h;
    start(h, tree);
    ASSERT_TRUE(harness_press(h, "Alt-F2"));
    ASSERT_TRUE(harness_wait_for_text(h, 7, "Choose right drive:")) << harness_screen_dump(h);
    int col = 0;
    int row = 0;
    ASSERT_TRUE(harness_find_text(h, "C T", -1, &col, &row)) << harness_screen_dump(h);
    click(h, "left", col + 1, row); // between the letters
    click(h, "left", 50, 7);        // on the question
    click(h, "left", col, row);
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Choose right drive:") && harness_find_text(s, "C:\\", 0);
    })) << harness_screen_dump(h);
    EXPECT_EQ(bar(h).rfind("right", 0), 0u) << bar(h);
    quit(h);
}

// At another size the mouse finds what the layout put there: rows below the 19th, the key
// bar's labels spread over the width; and again after a resize.
TEST(MouseActions, TheMouseFollowsTheScreensSize) {
    TempTree tree;
    make_tree(tree);
    ASSERT_TRUE(tree_make_files(tree, "many", "f", 40));
    Harness h;
    start(h, tree, HARNESS_ANSWER_NONE, {}, 120, 40, "many");
    click(h, "left", 10, 30); // ".." and then f0001: row 30 is f0029
    ASSERT_TRUE(harness_wait_for_text(h, 36, " f0029")) << harness_screen_dump(h);
    EXPECT_EQ(bar(h), "left 30");
    click(h, "wheel-down", 80, 10);
    ASSERT_TRUE(wait_for_bar(h, "right 4")) << harness_screen_dump(h);
    int col = 0;
    int row = 0;
    ASSERT_TRUE(harness_find_text(h, "8Delete", 39, &col, &row)) << harness_screen_dump(h);
    click(h, "left", col + 3, row);
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(
        h, [](const Harness& s) { return !harness_find_text(s, "Do you wish to delete"); }));

    ASSERT_TRUE(harness_resize(h, 100, 30));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "10Quit", 29) && harness_find_text(s, ">", 28);
    })) << harness_screen_dump(h);
    // The list keeps its view in its new rows: click where f0015 shows now.
    ASSERT_TRUE(harness_find_text(h, "f0015", -1, &col, &row)) << harness_screen_dump(h);
    ASSERT_LT(col, 50);
    click(h, "left", col + 2, row);
    ASSERT_TRUE(harness_wait_for_text(h, 26, " f0015")) << harness_screen_dump(h);
    EXPECT_EQ(bar(h), "left " + std::to_string(row));
    ASSERT_TRUE(harness_find_text(h, "10Quit", 29, &col, &row));
    click(h, "left", col + 2, row);
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

} // namespace
