// Start-up and shut-down of the real qz in a pseudo-terminal: F10 and signals give the
// terminal back as it was, a program without a terminal refuses to start, unknown key
// sequences are ignored, and a small terminal shows a clipped screen.
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

// A working directory with a few entries, so that the panels have something to show.
void make_workdir(TempTree& tree) {
    ASSERT_TRUE(tree_make(tree, {{"docs", TREE_DIR},
                                 {"alpha.txt", TREE_FILE, "alpha"},
                                 {"beta.c", TREE_FILE, "int x;\n"}}));
}

bool start_qz(Harness& h, const TempTree& tree, HarnessOptions options = {}) {
    options.cwd = tree.root;
    return harness_start(h, options);
}

// The first frame: both panels' top corners and the function-key bar.
bool wait_first_frame(Harness& h) {
    return harness_wait_until(h, [](const Harness& s) {
        return harness_cell(s, 0, 0).text == "╔" && harness_cell(s, 79, 0).text == "╗" &&
               harness_find_text(s, "10Quit", 24);
    });
}

// What every way out must leave: the cursor visible on the last row, our terminal modes
// taken back, and the pty's settings exactly as they were before the start.
void expect_terminal_given_back(const Harness& h) {
    int col = -1, row = -1;
    harness_cursor(h, &col, &row);
    EXPECT_TRUE(h.cursor_visible);
    EXPECT_EQ(row, h.rows - 1);
    EXPECT_EQ(col, 0);
    EXPECT_FALSE(h.keypad_application);
    EXPECT_FALSE(h.cursor_keys_application);
    EXPECT_FALSE(h.bracketed_paste);
    EXPECT_EQ(h.cursor_shape, HARNESS_CURSOR_BLOCK) << "the terminal's default shape (DECSCUSR 0)";
    EXPECT_TRUE(h.cursor_blink);
    EXPECT_EQ(harness_pen_attr(h), 7) << "colours not reset";
    EXPECT_TRUE(h.kitty_flags.empty()) << "kitty flags pushed and not popped";
    struct termios after;
    ASSERT_TRUE(harness_termios(h, &after));
    EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
}

// F10 ends qz with exit code 0, whichever way the terminal answers the start-up queries.
TEST(Startup, F10EndsAndGivesTheTerminalBack) {
    for (HarnessAnswers answers :
         {HARNESS_ANSWER_NONE, HARNESS_ANSWER_XTERM, HARNESS_ANSWER_KITTY}) {
        SCOPED_TRACE("answers " + std::to_string(answers));
        TempTree tree;
        make_workdir(tree);
        Harness h;
        HarnessOptions options;
        options.answers = answers;
        ASSERT_TRUE(start_qz(h, tree, options)) << h.error;
        ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, "alpha.txt", 3)) << harness_screen_dump(h);
        struct termios running;
        ASSERT_TRUE(harness_termios(h, &running));
        EXPECT_FALSE(running.c_lflag & (ICANON | ECHO | ISIG)) << "not in raw mode";
        if (answers == HARNESS_ANSWER_KITTY) {
            // The push goes out with the next screen update; one typed key brings one.
            std::string prompt = harness_row_text(h, 23);
            ASSERT_TRUE(harness_type(h, "x"));
            ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "x")) << harness_screen_dump(h);
            EXPECT_EQ(h.kitty_flags, std::vector<int>{1})
                << "kitty answered, but no keyboard flags were pushed";
        }
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
        expect_terminal_given_back(h);
        // The windows are gone: the panels no longer show.
        EXPECT_FALSE(harness_find_text(h, "alpha.txt")) << harness_screen_dump(h);
    }
}

// What the terminal showed before the start goes into its scrollback, not lost; the
// panels take the whole screen.
TEST(Startup, EarlierOutputScrollsAway) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    HarnessOptions options;
    options.cwd = tree.root;
    options.program = "/bin/sh";
    options.args = {"-c", "echo earlier-one; echo earlier-two; exec \"$0\"", harness_qz_binary()};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "earlier")) << harness_screen_dump(h);
    std::string kept;
    for (const std::string& line : h.scrollback)
        kept += line + "\n";
    EXPECT_NE(kept.find("earlier-one\nearlier-two\n"), std::string::npos) << kept;
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// In kitty, after the push, Esc arrives as CSI 27u and still empties the command line.
TEST(Startup, KittyKeysAfterThePush) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    HarnessOptions options;
    options.answers = HARNESS_ANSWER_KITTY;
    ASSERT_TRUE(start_qz(h, tree, options)) << h.error;
    ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_for_text(h, 23, ">"));
    std::string prompt = harness_row_text(h, 23);
    ASSERT_TRUE(harness_type(h, "abc"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "abc")) << harness_screen_dump(h);
    ASSERT_EQ(h.kitty_flags, std::vector<int>{1});
    ASSERT_EQ(harness_key_bytes(h, "Esc"), "\x1b[27u");
    ASSERT_TRUE(harness_press(h, "Esc"));
    EXPECT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_row_text(s, 23) == prompt;
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
    expect_terminal_given_back(h);
}

// Settings of the user's own (no flow control, another interrupt character, no echo of
// kill) are given back as they were, not replaced by defaults.
TEST(Startup, UnusualTerminalSettingsComeBack) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    HarnessOptions options;
    options.adjust_termios = [](struct termios& t) {
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IUTF8);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHOK | ECHOCTL);
        t.c_cc[VINTR] = 0x07;
        t.c_cc[VERASE] = 0x08;
        t.c_cc[VMIN] = 4;
        cfsetospeed(&t, B9600);
    };
    ASSERT_TRUE(start_qz(h, tree, options)) << h.error;
    ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    ASSERT_EQ(h.termios_before.c_cc[VINTR], 0x07);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
    expect_terminal_given_back(h);
}

TEST(Startup, RefusesWithoutATerminal) {
    const struct {
        bool stdin_tty;
        bool stdout_tty;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        PipedOptions options;
        options.stdin_tty = c.stdin_tty;
        options.stdout_tty = c.stdout_tty;
        PipedResult result = harness_run_piped(options);
        SCOPED_TRACE(std::string("stdin ") + (c.stdin_tty ? "tty" : "pipe") + ", stdout " +
                     (c.stdout_tty ? "tty" : "pipe"));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "qz: not a terminal\n");
        EXPECT_EQ(result.out, "");
    }
}

// A signal from outside shuts qz down as F10 does.
TEST(Startup, SignalsShutDownCleanly) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(std::string("signal ") + strsignal(sig));
        TempTree tree;
        make_workdir(tree);
        Harness h;
        ASSERT_TRUE(start_qz(h, tree)) << h.error;
        ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_input_read(h));
        ASSERT_TRUE(harness_signal(h, sig));
        EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
        expect_terminal_given_back(h);
    }
}

// A crash does not leave the terminal raw or the cursor hidden.
TEST(Startup, CrashSignalsStillGiveTheTerminalBack) {
    for (int sig : {SIGSEGV, SIGABRT, SIGQUIT}) {
        SCOPED_TRACE(std::string("signal ") + strsignal(sig));
        TempTree tree;
        make_workdir(tree);
        Harness h;
        ASSERT_TRUE(start_qz(h, tree)) << h.error;
        ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_signal(h, sig));
        int code = harness_wait_for_exit(h);
        EXPECT_NE(code, -1) << "still running";
        EXPECT_NE(code, 0) << "a crash is not a normal end";
        EXPECT_TRUE(h.cursor_visible);
        struct termios after;
        ASSERT_TRUE(harness_termios(h, &after));
        EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
    }
}

// The terminal going away (its window closed) ends qz too.
TEST(Startup, HangupEndsTheProgram) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    ASSERT_TRUE(start_qz(h, tree)) << h.error;
    ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    harness_hangup(h);
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// Sequences no key knows change nothing, and the key after them still works, whether it
// arrives in the same read or a later one.
TEST(Startup, UnknownSequencesAreIgnored) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    ASSERT_TRUE(start_qz(h, tree)) << h.error;
    ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    std::string prompt = harness_row_text(h, 23);
    ASSERT_FALSE(prompt.empty());
    std::string screen = harness_screen_text(h);
    for (const char* unknown : {"\x1b[99~", "\x1b[1;9Z", "\x1b[200;200;200z", "\x1bO\x7e"}) {
        ASSERT_TRUE(harness_send(h, unknown));
        ASSERT_TRUE(harness_wait_input_read(h));
        ASSERT_TRUE(harness_wait_quiet(h, 100));
        EXPECT_EQ(harness_screen_text(h), screen) << "after an unknown sequence";
    }
    ASSERT_TRUE(harness_send(h, "x"));
    EXPECT_TRUE(harness_wait_for_text(h, 23, prompt + "x")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_send(h, std::string("\x1b[99~") + "y"));
    EXPECT_TRUE(harness_wait_for_text(h, 23, prompt + "xy")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
    expect_terminal_given_back(h);
}

// A terminal smaller than 80x25 is laid out at its own size; F10 still ends qz.
TEST(Startup, SmallTerminalIsLaidOutAtItsSize) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    HarnessOptions options;
    options.cols = 60;
    options.rows = 20;
    ASSERT_TRUE(start_qz(h, tree, options)) << h.error;
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_cell(s, 0, 0).text == "╔" && harness_cell(s, 29, 0).text == "╗" &&
               harness_cell(s, 30, 0).text == "╔" && harness_cell(s, 59, 17).text == "╝" &&
               harness_find_text(s, "10Quit", 19);
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "alpha.txt", 3)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
    expect_terminal_given_back(h);
}

// Shrinking the terminal and growing it back repaints the whole screen.
TEST(Startup, ResizeRepaints) {
    TempTree tree;
    make_workdir(tree);
    Harness h;
    ASSERT_TRUE(start_qz(h, tree)) << h.error;
    ASSERT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_resize(h, 60, 20));
    ASSERT_TRUE(harness_wait_for_text(h, 0, "╔")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    ASSERT_TRUE(harness_resize(h, 80, 25));
    EXPECT_TRUE(wait_first_frame(h)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 3, "alpha.txt")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
    expect_terminal_given_back(h);
}

} // namespace
