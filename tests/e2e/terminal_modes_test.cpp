// The terminal's modes as the user had them: qz asks how they were, changes what it needs,
// and gives them back at every way out (F10, a signal, a crash, a stop) and to every
// child program, on a terminal that answers as xterm and on one that answers nothing.
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <vector>

namespace {

// The modes qz touches, as the terminal has them: Alt sends Esc (1036), Num Lock
// overrides the keypad (1035), application keypad (66), bracketed paste (2004),
// modifyOtherKeys, and the kitty keyboard flags pushed.
struct Modes {
    bool alt_escape;
    bool num_lock;
    bool keypad;
    bool paste;
    int modify_other_keys;
    int kitty_pushes = 0;
};

std::string shown(const Modes& m) {
    return "1036=" + std::to_string(m.alt_escape) + " 1035=" + std::to_string(m.num_lock) +
           " 66=" + std::to_string(m.keypad) + " 2004=" + std::to_string(m.paste) +
           " modifyOtherKeys=" + std::to_string(m.modify_other_keys) +
           " kitty=" + std::to_string(m.kitty_pushes);
}

bool mode_on(const Harness& h, int mode) {
    const auto found = h.private_modes.find(mode);
    return found != h.private_modes.end() && found->second;
}

Modes modes_of(const Harness& h) {
    return {mode_on(h, 1036), mode_on(h, 1035),    mode_on(h, 66),
            mode_on(h, 2004), h.modify_other_keys, static_cast<int>(h.kitty_flags.size())};
}

// A user's terminal: its answers, the modes it has before qz starts, those qz must run
// with, and those that are left once qz is gone.
struct ModesCase {
    const char* name;
    HarnessAnswers answers;
    Modes before;
    Modes running;
    Modes after;
};

const ModesCase CASES[] = {
    // Alt already sends Esc and Num Lock overrides the keypad: qz turns Num Lock's
    // override off for its run and gives everything back as it was.
    {"xterm, Alt sends Esc",
     HARNESS_ANSWER_XTERM,
     {true, true, false, false, 2},
     {true, false, true, true, 1},
     {true, true, false, false, 2}},
    // Alt not sending Esc, the keypad in application mode and bracketed paste on.
    {"xterm, keypad and paste on",
     HARNESS_ANSWER_XTERM,
     {false, false, true, true, 0},
     {true, false, true, true, 1},
     {false, false, true, true, 0}},
    // No answers: Alt and Num Lock are never touched, modifyOtherKeys goes back to the
    // terminal's own value, keypad and paste to their usual defaults.
    {"silent terminal",
     HARNESS_ANSWER_NONE,
     {true, true, false, false, 2},
     {true, true, true, true, 1},
     {true, true, false, false, 2}},
    // kitty: its keyboard flags pushed for the run and popped again; it answers no DECRQM.
    {"kitty",
     HARNESS_ANSWER_KITTY,
     {false, false, false, false, 0},
     {false, false, true, true, 1, 1},
     {false, false, false, false, 0}},
};

// Waits for the modes (answers and what they set arrive a moment after the screen).
void expect_modes(Harness& h, const Modes& expected, const std::string& when) {
    EXPECT_TRUE(harness_wait_until(
        h, [&](const Harness& s) { return shown(modes_of(s)) == shown(expected); }))
        << when << ": " << shown(modes_of(h)) << ", expected " << shown(expected);
}

// Starts qz on the case's terminal and waits until it runs with its own modes.
void start(Harness& h, TempTree& tree, const ModesCase& c, bool as_job) {
    ASSERT_TRUE(tree_make(tree, {{"alpha.txt", TREE_FILE, "alpha"}}));
    HarnessOptions options;
    options.cwd = tree.root;
    options.as_job = as_job;
    options.answers = c.answers;
    options.env = {{"SHELL", "/bin/sh"}};
    options.private_modes = {{1036, c.before.alt_escape},
                             {1035, c.before.num_lock},
                             {66, c.before.keypad},
                             {2004, c.before.paste}};
    options.modify_other_keys = c.before.modify_other_keys;
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "10Quit", 24) && harness_find_text(s, ">", 23);
    })) << harness_screen_dump(h);
    if (c.answers == HARNESS_ANSWER_KITTY) {
        // The push goes out with the next screen update: a key typed and taken back.
        const std::string prompt = harness_row_text(h, 23);
        ASSERT_TRUE(harness_type(h, "x"));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "x")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Backspace"));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return harness_row_text(s, 23) == prompt;
        })) << harness_screen_dump(h);
    }
    expect_modes(h, c.running, "running");
}

TEST(TerminalModes, EveryWayOutGivesTheModesBack) {
    const struct {
        const char* name;
        int signal_number; // 0: F10
    } ways[] = {{"F10", 0},         {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                {"SIGINT", SIGINT}, {"SIGSEGV", SIGSEGV}, {"SIGTSTP", SIGTSTP}};
    for (const ModesCase& c : CASES) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            const bool stop = way.signal_number == SIGTSTP;
            TempTree tree;
            Harness h;
            start(h, tree, c, stop);
            if (way.signal_number == 0)
                ASSERT_TRUE(harness_press(h, "F10"));
            else
                ASSERT_TRUE(harness_signal(h, way.signal_number));
            if (stop) {
                ASSERT_TRUE(harness_wait_until(h, harness_stopped)) << "qz did not stop";
                expect_modes(h, c.after, "stopped");
                ASSERT_TRUE(harness_signal(h, SIGCONT));
                expect_modes(h, c.running, "continued");
                ASSERT_TRUE(harness_press(h, "F10"));
            }
            harness_wait_for_exit(h);
            expect_modes(h, c.after, "after the end");
        }
    }
}

// A command starts with the modes the user had, and qz takes its own back afterwards.
TEST(TerminalModes, AChildRunsWithTheUsersModes) {
    for (const ModesCase& c : CASES) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        Harness h;
        start(h, tree, c, false);
        const std::string prompt = harness_row_text(h, 23);
        ASSERT_TRUE(harness_type(h, "echo child-ready; read x"));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "echo child-ready"))
            << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_for_text(h, -1, "child-ready")) << harness_screen_dump(h);
        expect_modes(h, c.after, "in the child");
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return harness_row_text(s, 23) == prompt && harness_find_text(s, "10Quit", 24);
        })) << harness_screen_dump(h);
        expect_modes(h, c.running, "after the child");
        ASSERT_TRUE(harness_press(h, "F10"));
        harness_wait_for_exit(h);
    }
}

// A terminal that answers nothing never sees Alt's or Num Lock's modes changed.
TEST(TerminalModes, ASilentTerminalsAltAndNumLockAreLeftAlone) {
    TempTree tree;
    Harness h;
    start(h, tree, CASES[2], false);
    ASSERT_TRUE(harness_press(h, "F10"));
    harness_wait_for_exit(h);
    for (const char* change : {"\x1b[?1036h", "\x1b[?1036l", "\x1b[?1035h", "\x1b[?1035l"})
        EXPECT_EQ(h.output.find(change), std::string::npos) << change + 1;
}

} // namespace
