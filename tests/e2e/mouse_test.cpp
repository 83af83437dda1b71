// The mouse as a user meets it in a terminal: the reports asked for at start and given back
// around every child and at every way out, and mouse=off, which never asks for them.
#include <gtest/gtest.h>

#include <signal.h>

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

// The screen row of the cursor bar in a panel (0 left, 1 right), or -1 where it shows none.
int bar_row(const Harness& h, int side) {
    const int col = side == 0 ? 1 : 41;
    for (int row = 1; row <= 19; row++)
        if (harness_attr(h, col, row) == 48 && harness_attr(h, col + 37, row) == 48)
            return row;
    return -1;
}

void expect_mouse_modes(Harness& h, const std::string& expected, const std::string& when) {
    EXPECT_TRUE(harness_wait_until(h, [&](const Harness& s) { return mouse_modes(s) == expected; }))
        << when << ": " << mouse_modes(h) << ", expected " << expected;
}

// A tree with a few entries, and qz.ini in its config directory when a text is given.
void make_tree(TempTree& tree, const std::string& ini = "") {
    std::vector<TreeEntry> entries = {
        {"alpha", TREE_DIR},       {"alpha/inner.txt", TREE_FILE, "x"}, {"beta", TREE_DIR},
        {"a.txt", TREE_FILE, "a"}, {"b.txt", TREE_FILE, "b"},           {"c.txt", TREE_FILE, "c"}};
    if (!ini.empty())
        entries.push_back({"config/qz/qz.ini", TREE_FILE, ini});
    ASSERT_TRUE(tree_make(tree, entries));
}

// Starts qz in the tree with the tree as drive T:, and waits for the panels and the prompt.
void start(Harness& h, const TempTree& tree, HarnessAnswers answers = HARNESS_ANSWER_NONE,
           std::vector<std::pair<int, bool>> modes = {}) {
    HarnessOptions options;
    options.cwd = tree.root;
    options.answers = answers;
    options.private_modes = std::move(modes);
    options.env = {{"QZ_DRIVES", "C=/;T=" + tree.root},
                   {"LC_ALL", "C"},
                   {"SHELL", "/bin/sh"},
                   {"XDG_CONFIG_HOME", tree_path(tree, "config")}};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "10Quit", 24) && harness_find_text(s, ">", 23);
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
    ASSERT_TRUE(harness_press(h, "F10"));
    harness_wait_for_exit(h);
}

} // namespace
