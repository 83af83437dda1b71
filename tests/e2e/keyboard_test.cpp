// The keyboard of the real qz as a user meets it: Esc then F1 or F2 pressed by hand, a
// paste whose end never comes, and being stopped and continued from outside.
#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

class Keyboard : public ::testing::Test {
  protected:
    void start(bool as_job = false) {
        ASSERT_TRUE(tree_make(tree, {{"docs", TREE_DIR}, {"alpha.txt", TREE_FILE, "alpha"}}));
        HarnessOptions options;
        options.cwd = tree.root;
        options.as_job = as_job;
        options.env = {{"SHELL", "/bin/sh"}};
        if (!settings.empty()) {
            ASSERT_TRUE(tree_make(config, {{"qz/qz.ini", TREE_FILE, settings}}));
            options.env.push_back({"XDG_CONFIG_HOME", config.root});
        }
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_cell(s, 0, 0).text == "╔" && harness_cell(s, 79, 0).text == "╗" &&
                   harness_find_text(s, "10Quit", 24) && harness_find_text(s, ">", 23);
        })) << harness_screen_dump(h);
        prompt = harness_row_text(h, 23);
    }

    // Presses a key and waits until qz has read it and drawn what it does.
    void press(const std::string& key) {
        ASSERT_TRUE(harness_press(h, key)) << key;
        ASSERT_TRUE(harness_wait_input_read(h));
        ASSERT_TRUE(harness_wait_quiet(h, 100));
    }

    // Esc, a pause as a hand makes between two keys, then the key.
    void esc_then(const std::string& key) {
        ASSERT_TRUE(harness_press(h, "Esc"));
        usleep(300 * 1000);
        press(key);
    }

    bool drive_box_shown() const { return harness_find_text(h, "drive:", 7); }

    void quit() {
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
    }

    TempTree tree;
    TempTree config;
    std::string settings; // qz.ini, where not empty
    Harness h;
    std::string prompt;
};

// Esc then F1 or F2 a moment later chooses the left or right panel's drive, as Alt-F1 and
// Alt-F2 do (the Linux console keeps those two for itself).
TEST_F(Keyboard, EscThenF1OrF2ByHandChoosesADrive) {
    settings = "paths=drives\n"; // the letter box stands for the drive box
    start();
    esc_then("F1");
    EXPECT_TRUE(harness_wait_for_text(h, 7, "Choose left drive:")) << harness_screen_dump(h);
    press("Esc");
    EXPECT_FALSE(drive_box_shown()) << harness_screen_dump(h);
    esc_then("F2");
    EXPECT_TRUE(harness_wait_for_text(h, 7, "Choose right drive:")) << harness_screen_dump(h);
    press("Esc");
    EXPECT_FALSE(drive_box_shown()) << harness_screen_dump(h);
    quit();
}

// An Esc that closed a box or cleared the typed line did what it was pressed for: the F2
// pressed after it is F2 (which does nothing), not a drive box the user never asked for.
TEST_F(Keyboard, EscThatDidSomethingIsNoPrefix) {
    settings = "paths=drives\n"; // the letter box stands for the drive box
    start();
    press("Alt-F1");
    ASSERT_TRUE(harness_wait_for_text(h, 7, "Choose left drive:")) << harness_screen_dump(h);
    esc_then("F2");
    EXPECT_FALSE(drive_box_shown()) << harness_screen_dump(h);

    ASSERT_TRUE(harness_type(h, "echo x"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "echo x")) << harness_screen_dump(h);
    esc_then("F2");
    EXPECT_EQ(harness_row_text(h, 23), prompt);
    EXPECT_FALSE(drive_box_shown()) << harness_screen_dump(h);
    quit();
}

// A paste whose end marker never comes ends once it has been silent for a second: F10
// pressed after that pause ends qz. (Under load the pause may not have counted yet when
// F10 arrived; the user presses it again after another pause.)
TEST_F(Keyboard, PasteWithoutEndThenF10AfterAPauseEndsQz) {
    start();
    ASSERT_TRUE(h.bracketed_paste);
    ASSERT_TRUE(harness_send(h, "\x1b[200~ls"));
    ASSERT_TRUE(harness_wait_input_read(h));
    int code = -1;
    for (int attempt = 0; attempt < 5 && code == -1; attempt++) {
        usleep(1500 * 1000);
        ASSERT_TRUE(harness_send(h, harness_key_bytes(h, "F10")));
        code = harness_wait_for_exit(h, 2000);
    }
    EXPECT_EQ(code, 0) << harness_screen_dump(h);
    struct termios after;
    ASSERT_TRUE(harness_termios(h, &after));
    EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
}

// Stopped from outside (in raw mode Ctrl-Z is a key, so the stop comes as a signal):
// the terminal is the user's while qz is stopped; continued, qz takes it again and shows
// its whole screen over whatever the shell drew meanwhile.
TEST_F(Keyboard, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    start(true);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    std::string screen = harness_screen_text(h);
    int col = -1, row = -1;
    harness_cursor(h, &col, &row);
    ASSERT_TRUE(h.cursor_visible);

    ASSERT_TRUE(harness_signal(h, SIGTSTP));
    ASSERT_TRUE(harness_wait_until(h, harness_stopped)) << "qz did not stop";
    harness_pump(h, 100);
    struct termios stopped;
    ASSERT_TRUE(harness_termios(h, &stopped));
    EXPECT_EQ(harness_termios_diff(h.termios_before, stopped), "");
    EXPECT_FALSE(h.bracketed_paste);
    EXPECT_FALSE(h.keypad_application);
    EXPECT_TRUE(h.cursor_visible);

    // The shell draws on the terminal while qz is stopped.
    const char shell[] = "\x1b[0m\x1b[2J\x1b[H$ jobs\r\n[1]+ Stopped qz\r\n$ fg\r\n";
    ASSERT_EQ(write(h.slave_fd, shell, sizeof shell - 1), static_cast<ssize_t>(sizeof shell - 1));
    ASSERT_TRUE(harness_wait_for_text(h, 1, "Stopped qz"));

    ASSERT_TRUE(harness_signal(h, SIGCONT));
    EXPECT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_screen_text(s) == screen;
    })) << harness_screen_dump(h);
    struct termios running;
    ASSERT_TRUE(harness_termios(h, &running));
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw again";
    EXPECT_TRUE(h.bracketed_paste);
    EXPECT_TRUE(h.keypad_application);
    int col_after = -1, row_after = -1;
    harness_cursor(h, &col_after, &row_after);
    EXPECT_EQ(col_after, col);
    EXPECT_EQ(row_after, row);
    EXPECT_TRUE(h.cursor_visible);

    // And it works on: keys reach the command line.
    ASSERT_TRUE(harness_type(h, "x"));
    EXPECT_TRUE(harness_wait_for_text(h, 23, prompt + "x")) << harness_screen_dump(h);
    press("Esc");
    quit();
    struct termios after;
    ASSERT_TRUE(harness_termios(h, &after));
    EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
}

// Stopped and continued while a command runs: the relay takes raw mode again, and typed
// keys still reach the command.
TEST_F(Keyboard, StopAndContinueWhileACommandRuns) {
    start(true);
    ASSERT_TRUE(harness_type(h, "read line; echo got-$line"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "read line")) << harness_screen_dump(h);
    size_t before = h.output.size();
    press("Enter");
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return s.output.find("read line; echo got-$line\r\n", before) != std::string::npos;
    })) << harness_screen_dump(h);

    ASSERT_TRUE(harness_signal(h, SIGTSTP));
    ASSERT_TRUE(harness_wait_until(h, harness_stopped)) << "qz did not stop";
    struct termios stopped;
    ASSERT_TRUE(harness_termios(h, &stopped));
    EXPECT_EQ(harness_termios_diff(h.termios_before, stopped), "");

    ASSERT_TRUE(harness_signal(h, SIGCONT));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        struct termios now;
        return !harness_stopped(s) && harness_termios(s, &now) && (now.c_lflag & ICANON) == 0;
    })) << "not raw again";
    ASSERT_TRUE(harness_type(h, "abc"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    EXPECT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return s.output.find("got-abc", before) != std::string::npos;
    })) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_for_text(h, 23, prompt)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    quit();
}

} // namespace
