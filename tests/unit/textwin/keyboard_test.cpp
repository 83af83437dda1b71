// read_key and the keyboard's terminal modes: queued keys, and a child process whose
// standard input and output are a pseudo-terminal that the test types into.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "textwin/keyboard.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

TEST(Keyboard, QueuedKeysComeFirstInOrder) {
    window_init_detached(20, 80, 25);
    keyboard_queue_key(0, 0x48);
    keyboard_queue_key('x', 0x2D);
    int scan = -1;
    EXPECT_EQ(read_key(&scan), 0);
    EXPECT_EQ(scan, 0x48);
    EXPECT_EQ(read_key(nullptr), 'x');
    EXPECT_FALSE(keyboard_last_key_pasted());
    window_exit();
}

// A child that runs read_key on a pseudo-terminal and reports each step as one line.
struct KeyboardChild {
    pid_t pid = -1;
    int master = -1;
    int reports = -1;
    std::string pending;
};

void report(int fd, const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

int count_of(const std::string& haystack, const char* needle) {
    int count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        count++;
    return count;
}

// The child's side: raw mode and modes reported, then every key until shutdown. With
// escape_prefix every Esc read is passed on as a prefix, as the main loop does; with mouse
// the mouse reports are asked for and every mouse event is reported too.
[[noreturn]] void child_main(int slave, int out, const char* esc_delay, bool escape_prefix,
                             bool mouse) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    setenv("ESCDELAY", esc_delay, 1);
    setenv("TERM", "xterm-256color", 1);
    window_init_detached(20, 80, 25);
    open_keyboard();
    struct termios now {};
    tcgetattr(STDIN_FILENO, &now);
    report(out, "raw " + std::to_string((now.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                                        (now.c_iflag & (ICRNL | IXON)) == 0));
    const std::string& output = screen_pending_output();
    // The modes the user had are asked before any changes; Alt and Num Lock wait for them.
    report(out, "modes " + std::to_string(count_of(output, "\033[?66;1000;1006;2004s\033[?66$p"
                                                           "\033[?1000$p\033[?1006$p\033[?1035$p"
                                                           "\033[?1036$p\033[?2004$p\033[?4m"
                                                           "\033[?u\033=\033[>4;1m\033[?2004h"
                                                           "\033[c")));
    keyboard_use_mouse(mouse);
    if (mouse)
        report(out, "mouse on " + std::to_string(count_of(output, "\033[?1000h\033[?1006h")));
    // Closing the terminal may raise SIGHUP before the read sees it: read_key then answers
    // Esc at once, so the last key line is the same either way.
    for (bool done = false; !done;) {
        int scan = 0;
        MouseEvent event;
        int ch = read_key_or_mouse(&scan, mouse ? &event : nullptr);
        if (mouse && event.button != MOUSE_BUTTON_NONE) {
            report(out, "mouse " + std::to_string(event.button) + " " + std::to_string(event.x) +
                            " " + std::to_string(event.y) + " " + std::to_string(event.mods));
            continue;
        }
        if (escape_prefix && ch == 27 && scan == 1)
            keyboard_allow_escape_prefix();
        int cols = 0;
        int rows = 0;
        screen_size(&cols, &rows);
        report(out, "key " + std::to_string(ch) + " " + std::to_string(scan) + " " +
                        std::to_string(keyboard_last_key_pasted()) + " " +
                        std::to_string(keyboard_shutdown_requested()) + " " + std::to_string(cols) +
                        "x" + std::to_string(rows));
        done = ch == 27 && keyboard_shutdown_requested();
    }
    report(out, "pushed " + std::to_string(count_of(screen_pending_output(), "\033[>1u")));
    release_keyboard();
    const std::string& after = screen_pending_output();
    // Nothing answered: the usual defaults, then what the terminal saved, if it did.
    bool left =
        after.find("\033[?2004l\033>\033[?66;2004r\033[>4m") != std::string::npos &&
        after.find("\033[?1036h") == std::string::npos &&
        after.find("\033[?1036l") == std::string::npos &&
        (after.find("\033[?1006l\033[?1000l\033[?1000;1006r") != std::string::npos) == mouse;
    report(out, "left " + std::to_string(count_of(after, "\033[<u")) + " " + std::to_string(left));
    keyboard_restore_terminal();
    _exit(0);
}

KeyboardChild start_child(const char* esc_delay = "1000", bool escape_prefix = false,
                          bool mouse = false) {
    KeyboardChild child;
    int slave = -1;
    struct winsize size = {25, 80, 0, 0};
    if (openpty(&child.master, &slave, nullptr, nullptr, &size) != 0)
        return child;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return child;
    child.pid = fork();
    if (child.pid == 0) {
        close(child.master);
        close(pipe_fds[0]);
        child_main(slave, pipe_fds[1], esc_delay, escape_prefix, mouse);
    }
    close(slave);
    close(pipe_fds[1]);
    child.reports = pipe_fds[0];
    return child;
}

// The next report line, waiting generously; empty when none came.
std::string next_report(KeyboardChild& child) {
    for (;;) {
        size_t newline = child.pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = child.pending.substr(0, newline);
            child.pending.erase(0, newline + 1);
            return line;
        }
        struct pollfd fd = {child.reports, POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0)
            return "";
        char buffer[256];
        ssize_t n = read(child.reports, buffer, sizeof buffer);
        if (n <= 0)
            return "";
        child.pending.append(buffer, static_cast<size_t>(n));
    }
}

void type(KeyboardChild& child, const std::string& bytes) {
    ssize_t n = write(child.master, bytes.data(), bytes.size());
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

void finish(KeyboardChild& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.reports);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The terminal goes away: the child reads it as Esc with the shutdown asked for (at the
// size it has then), reports the kitty pushes and how it left the modes, and ends well.
void hang_up(KeyboardChild& child, const std::string& size, const std::string& pushed,
             const std::string& left) {
    close(child.master);
    EXPECT_EQ(next_report(child), "key 27 1 0 1 " + size);
    EXPECT_EQ(next_report(child), pushed);
    EXPECT_EQ(next_report(child), left);
    finish(child);
}

TEST(Keyboard, ReadsKeysFromATerminal) {
    KeyboardChild child = start_child();
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");

    type(child, "a");
    EXPECT_EQ(next_report(child), "key 97 30 0 0 80x25");

    // Replies are read among the keys; kitty's answer makes us push its flags.
    type(child, "\033[?0u\033[?62;cb");
    EXPECT_EQ(next_report(child), "key 98 48 0 0 80x25");

    // A paste gives its printable characters only, marked as pasted.
    type(child, "\033[200~x\r\n\ty\033[201~z");
    EXPECT_EQ(next_report(child), "key 120 45 1 0 80x25");
    EXPECT_EQ(next_report(child), "key 121 21 1 0 80x25");
    EXPECT_EQ(next_report(child), "key 122 44 0 0 80x25");

    // A sequence cut in two within the Esc wait is one key.
    type(child, "\033[");
    usleep(50 * 1000);
    type(child, "A");
    EXPECT_EQ(next_report(child), "key 0 72 0 0 80x25");

    // Esc alone is Esc once the wait is over; Esc then a key is Alt with it.
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    type(child, "\033s");
    EXPECT_EQ(next_report(child), "key 0 31 0 0 80x25");

    type(child, "\xc3\xa9\033[1;5F\n");
    EXPECT_EQ(next_report(child), "key -23 0 0 0 80x25");
    EXPECT_EQ(next_report(child), "key 0 117 0 0 80x25");
    EXPECT_EQ(next_report(child), "key 10 36 0 0 80x25");

    // A resize reaches the screen while read_key waits.
    struct winsize size = {30, 100, 0, 0};
    ASSERT_EQ(ioctl(child.master, TIOCSWINSZ, &size), 0);
    type(child, "c");
    EXPECT_EQ(next_report(child), "key 99 46 0 0 100x30");

    // The terminal going away ends the program as Esc.
    hang_up(child, "100x30", "pushed 1", "left 1 1");
}

// Mouse reports come whole, also cut over several reads far apart beyond the Esc wait; a
// release, a report off the screen and a Shift-click are read and dropped; none of their
// bytes is ever a typed key.
TEST(Keyboard, MouseReportsComeWholeAndNeverAsKeys) {
    KeyboardChild child = start_child("10", false, true);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    EXPECT_EQ(next_report(child), "mouse on 1");
    type(child, "\033[<0;5;3M\033[<0;5;3mq");
    EXPECT_EQ(next_report(child), "mouse 1 4 2 0");
    EXPECT_EQ(next_report(child), "key 113 16 0 0 80x25");
    // Cut in pieces, each arriving well after the Esc wait.
    for (const char* piece : {"\033[<", "65;80", ";25", "M"}) {
        type(child, piece);
        usleep(60 * 1000);
    }
    EXPECT_EQ(next_report(child), "mouse 5 79 24 0");
    type(child, "\033[M\"");
    usleep(60 * 1000);
    type(child, "+&w");
    EXPECT_EQ(next_report(child), "mouse 3 10 5 0");
    EXPECT_EQ(next_report(child), "key 119 17 0 0 80x25");
    type(child, "\033[<0;81;3M\033[<0;5;26M\033[<4;5;3M\033[<35;5;3M\033[M#!!\033[<16;1;1Mz");
    EXPECT_EQ(next_report(child), "mouse 1 0 0 4");
    EXPECT_EQ(next_report(child), "key 122 44 0 0 80x25");
    hang_up(child, "80x25", "pushed 0", "left 0 1");
}

// Without the mouse asked for, reports that come all the same are dropped whole.
TEST(Keyboard, MouseReportsWithoutTheMouseAreDropped) {
    KeyboardChild child = start_child("10");
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    type(child, "\033[<0;5;3M\033[<0;5;3m\033[M !!k");
    EXPECT_EQ(next_report(child), "key 107 37 0 0 80x25");
    hang_up(child, "80x25", "pushed 0", "left 0 1");
}

TEST(Keyboard, SigtermEndsTheWaitAsEsc) {
    KeyboardChild child = start_child();
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    type(child, "q");
    EXPECT_EQ(next_report(child), "key 113 16 0 0 80x25");
    kill(child.pid, SIGTERM);
    EXPECT_EQ(next_report(child), "key 27 1 0 1 80x25");
    EXPECT_EQ(next_report(child), "pushed 0");
    EXPECT_EQ(next_report(child), "left 0 1");
    finish(child);
    // The user's settings are back: the pseudo-terminal is canonical again.
    struct termios after {};
    ASSERT_EQ(tcgetattr(child.master, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    close(child.master);
}

TEST(Keyboard, PasteEndCutInTwoStillEndsThePaste) {
    // A short Esc wait: only the longer wait inside a paste joins the two halves.
    KeyboardChild child = start_child("10");
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    type(child, "\033[200~ab\033[20");
    EXPECT_EQ(next_report(child), "key 97 30 1 0 80x25");
    EXPECT_EQ(next_report(child), "key 98 48 1 0 80x25");
    usleep(200 * 1000);
    type(child, "1~\r");
    EXPECT_EQ(next_report(child), "key 13 28 0 0 80x25");
    type(child, "\033q");
    EXPECT_EQ(next_report(child), "key 0 16 0 0 80x25"); // Alt-Q
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    type(child, "q");
    EXPECT_EQ(next_report(child), "key 113 16 0 0 80x25");
    hang_up(child, "80x25", "pushed 0", "left 0 1");
}

TEST(Keyboard, EscThenF1OrF2WithinASecondIsAltF1OrAltF2) {
    KeyboardChild child = start_child("10", true);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    // Far beyond the Esc wait, as a hand presses the two keys.
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    usleep(300 * 1000);
    type(child, "\033OP");
    EXPECT_EQ(next_report(child), "key 0 104 0 0 80x25"); // Alt-F1
    // The prefix serves one key only.
    type(child, "\033OP");
    EXPECT_EQ(next_report(child), "key 0 59 0 0 80x25");
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    usleep(300 * 1000);
    type(child, "\033OQ");
    EXPECT_EQ(next_report(child), "key 0 105 0 0 80x25"); // Alt-F2
    // Another key between them: F2 is F2; other keys after Esc are themselves.
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    type(child, "a\033OQ");
    EXPECT_EQ(next_report(child), "key 97 30 0 0 80x25");
    EXPECT_EQ(next_report(child), "key 0 60 0 0 80x25");
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    type(child, "\033[21~");
    EXPECT_EQ(next_report(child), "key 0 68 0 0 80x25");
    hang_up(child, "80x25", "pushed 0", "left 0 1");
}

TEST(Keyboard, EscNotTakenAsAPrefixLeavesF1AsF1) {
    // The Esc that closes a box is not passed on: the F1 after it is the F1 pressed.
    KeyboardChild child = start_child("10", false);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    type(child, "\033");
    EXPECT_EQ(next_report(child), "key 27 1 0 0 80x25");
    usleep(100 * 1000);
    type(child, "\033OP");
    EXPECT_EQ(next_report(child), "key 0 59 0 0 80x25");
    hang_up(child, "80x25", "pushed 0", "left 0 1");
}

TEST(Keyboard, PasteWithoutEndMarkerEndsAfterASecondOfSilence) {
    KeyboardChild child = start_child("10");
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "raw 1");
    EXPECT_EQ(next_report(child), "modes 1");
    type(child, "\033[200~ab\033[20");
    EXPECT_EQ(next_report(child), "key 97 30 1 0 80x25");
    EXPECT_EQ(next_report(child), "key 98 48 1 0 80x25");
    // A key typed once the paste has been silent for a second is a key again. On a
    // loaded machine the wait may not have begun when the pause was measured: typed
    // again after another pause, it comes out unpasted at last.
    std::string line;
    for (int attempt = 0; attempt < 5; attempt++) {
        usleep(1500 * 1000);
        type(child, "q");
        line = next_report(child);
        if (line != "key 113 16 1 0 80x25")
            break;
    }
    EXPECT_EQ(line, "key 113 16 0 0 80x25");
    type(child, "\033[21~\r");
    EXPECT_EQ(next_report(child), "key 0 68 0 0 80x25");
    EXPECT_EQ(next_report(child), "key 13 28 0 0 80x25");
    hang_up(child, "80x25", "pushed 0", "left 0 1");
}

TEST(Keyboard, AFailedReadIsHandedToTheCaller) {
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Every read of a directory fails with an error that is not the terminal going away.
        int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dup2(directory, STDIN_FILENO);
        window_init_detached(20, 80, 25);
        int scan = 7;
        int ch = read_key(&scan);
        bool failed = keyboard_take_read_failure();
        bool again = keyboard_take_read_failure();
        report(reports[1],
               std::to_string(ch) + " " + std::to_string(scan) + " " + std::to_string(failed) +
                   " " + std::to_string(again) + " " +
                   std::to_string(keyboard_shutdown_requested()) + " " +
                   std::to_string(count_of(screen_pending_output(), "Error reading keyboard")));
        _exit(0);
    }
    close(reports[1]);
    KeyboardChild child;
    child.pid = pid;
    child.reports = reports[0];
    // No key, the failure told once, the program going on, and no box of its own.
    EXPECT_EQ(next_report(child), "0 0 1 0 0 0");
    finish(child);
}

// A child that reads keys on a pseudo-terminal and reports each one's text; after the
// first key of a paste it reads the rest of the paste and reports that too.
[[noreturn]] void paste_child_main(int slave, int out) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    setenv("ESCDELAY", "1000", 1);
    setenv("TERM", "xterm-256color", 1);
    window_init_detached(20, 80, 25);
    open_keyboard();
    report(out, "ready");
    for (;;) {
        int ch = read_key(nullptr);
        if (keyboard_shutdown_requested())
            break;
        std::string line = std::to_string(ch) + " [" + keyboard_last_key_text() + "]";
        if (keyboard_last_key_pasted()) {
            std::string rest = keyboard_read_paste_rest();
            line += " pasted [" + rest + "] " + std::to_string(keyboard_last_key_pasted());
        }
        report(out, line);
    }
    release_keyboard();
    keyboard_restore_terminal();
    _exit(0);
}

TEST(Keyboard, TypedCharactersAndWholePastesComeWithTheirText) {
    KeyboardChild child;
    int slave = -1;
    struct winsize size = {25, 80, 0, 0};
    ASSERT_EQ(openpty(&child.master, &slave, nullptr, nullptr, &size), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    child.pid = fork();
    if (child.pid == 0) {
        close(child.master);
        close(pipe_fds[0]);
        paste_child_main(slave, pipe_fds[1]);
    }
    close(slave);
    close(pipe_fds[1]);
    child.reports = pipe_fds[0];
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(next_report(child), "ready");

    // A typed character above ASCII: a negative code, and the character itself.
    type(child, "\xc3\xa9");
    EXPECT_EQ(next_report(child), "-23 [\xc3\xa9]");
    type(child, "\xe2\x9c\xa8");
    EXPECT_EQ(next_report(child), "-88 [\xe2\x9c\xa8]");
    // Keys that are no characters have no text.
    type(child, "\033[A\r");
    EXPECT_EQ(next_report(child), "0 []");
    EXPECT_EQ(next_report(child), "13 []");

    // A paste: its first key, then the rest up to its end (controls left out); the key
    // after the paste is typed again.
    type(child, "\033[200~ab\r\nc\xe6\x97\xa5\td\033[201~z");
    EXPECT_EQ(next_report(child), "97 [a] pasted [bc\xe6\x97\xa5"
                                  "d] 0");
    EXPECT_EQ(next_report(child), "122 [z]");
    // A paste of one character has nothing more; one that arrives in pieces is read whole.
    type(child, "\033[200~x\033[201~");
    EXPECT_EQ(next_report(child), "120 [x] pasted [] 0");
    type(child, "\033[200~\xc3\xa9p");
    usleep(50 * 1000);
    type(child, "q\033[201~");
    EXPECT_EQ(next_report(child), "-23 [\xc3\xa9] pasted [pq] 0");

    close(child.master);
    finish(child);
}

} // namespace

namespace {

// Bytes given back to the keyboard come before anything on the terminal, whole sequences
// included, and without waiting for the terminal.
[[noreturn]] void unread_child_main(int slave, int out) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    setenv("TERM", "xterm-256color", 1);
    window_init_detached(20, 80, 25);
    open_keyboard();
    keyboard_unread("\033[5;5~x");
    for (int keys = 0; keys < 3; keys++) {
        int scan = 0;
        int ch = read_key(&scan);
        report(out, "key " + std::to_string(ch) + " " + std::to_string(scan));
    }
    release_keyboard();
    keyboard_restore_terminal();
    _exit(0);
}

TEST(Keyboard, BytesGivenBackComeFirst) {
    KeyboardChild child;
    int slave = -1;
    struct winsize size = {25, 80, 0, 0};
    ASSERT_EQ(openpty(&child.master, &slave, nullptr, nullptr, &size), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    child.pid = fork();
    if (child.pid == 0) {
        close(child.master);
        close(pipe_fds[0]);
        unread_child_main(slave, pipe_fds[1]);
    }
    close(slave);
    close(pipe_fds[1]);
    child.reports = pipe_fds[0];
    EXPECT_EQ(next_report(child), "key 0 132"); // Ctrl-PgUp
    EXPECT_EQ(next_report(child), "key 120 45");
    type(child, "y");
    EXPECT_EQ(next_report(child), "key 121 21");
    close(child.master);
    finish(child);
}

} // namespace
