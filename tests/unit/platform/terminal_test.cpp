// The locale's date order, the terminal size, and the user's settings coming back when
// the program crashes or is told to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/terminal.h"

namespace {

TEST(TerminalDateOrder, FromTheLocaleFormat) {
    struct Case {
        const char* format;
        int order;
    };
    const Case cases[] = {
        {"%m/%d/%y", 0},
        {"%D", 0},
        {"%d.%m.%Y", 1},
        {"%d/%m/%Y", 1},
        {"%e.%m.%Y", 1},
        {"%-d/%-m/%Y", 1},
        {"%Y-%m-%d", 2},
        {"%F", 2},
        {"%y/%m/%d", 2},
        {"%Ey/%m/%d", 2},
        {"%Y年%m月%d日", 2},
        {"%d %b %Y", 1},
        {"%b %d, %Y", 0},
        {"%%d %m/%d/%y", 0},
        {"", 0},
        {"%x", 0},
        {"%", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_date_order(c.format), c.order) << c.format;
    EXPECT_EQ(terminal_date_order(nullptr), 0);
}

TEST(TerminalSize, FallsBackWithoutATerminal) {
    int cols = 0;
    int rows = 0;
    terminal_get_size(&cols, &rows);
    EXPECT_GT(cols, 0);
    EXPECT_GT(rows, 0);
}

// In a child process (the handlers are the process's own): resizes sent from a thread,
// `count` of them `gap_ms` apart, while the settle waits; the child's exit code is 0 when
// the burst was over when the wait ended (and the flag taken), 1 when it was not, 2 when
// a flag was left.
int settle_in_child(int count, int gap_ms, int quiet_ms, int longest_ms) {
    pid_t pid = fork();
    if (pid == 0) {
        terminal_init();
        std::atomic<bool> over{false};
        std::thread burst([&] {
            for (int i = 0; i < count; i++) {
                kill(getpid(), SIGWINCH);
                std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            }
            over = true;
        });
        while (!terminal_take_resize()) // the first resize begins the burst
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        terminal_settle_resizes(quiet_ms, longest_ms);
        const bool was_over = over;
        burst.join();
        if (was_over && terminal_take_resize())
            _exit(2);
        _exit(was_over ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A burst of resizes is waited out whole, its flag taken; one that never ends is followed
// all the same once the longest wait has passed.
TEST(TerminalResize, SettleWaitsForTheEndOfABurst) {
    EXPECT_EQ(settle_in_child(10, 5, 200, 10000), 0);
    EXPECT_EQ(settle_in_child(200, 5, 200, 300), 1);
}

// Runs body in a child whose terminal is a new pseudo-terminal in raw mode; returns what
// the child wrote to the terminal and its wait status; *canonical tells whether the
// terminal was canonical again afterwards.
std::string run_in_terminal(void (*body)(), int* status, bool* canonical) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        // A sanitizer reports the deliberate crash; keep that out of the test's log.
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0)
            dup2(null_fd, STDERR_FILENO);
        if (terminal_enter_raw() != 0)
            _exit(3);
        const char exit_text[] = "<bye>";
        terminal_set_exit_string(exit_text, sizeof exit_text - 1);
        body();
        _exit(0);
    }
    close(slave);
    std::string output;
    for (;;) {
        struct pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0)
            break;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    waitpid(pid, status, 0);
    struct termios after {};
    *canonical = tcgetattr(master, &after) == 0 && (after.c_lflag & ICANON) != 0 &&
                 (after.c_lflag & ECHO) != 0;
    close(master);
    return output;
}

void crash_by_abort() {
    abort();
}

void crash_by_segv() {
    raise(SIGSEGV);
}

void crash_by_bus() {
    raise(SIGBUS);
}

void end_by_sigquit() {
    raise(SIGQUIT);
}

void end_by_sigusr1() {
    raise(SIGUSR1);
}

// SIGTERM only raises the flag; the program ends by its own way out.
void end_by_sigterm() {
    raise(SIGTERM);
    char byte = 0;
    if (terminal_shutdown_signalled() && terminal_read(&byte, 1, 5000) == TERMINAL_READ_WAKE)
        terminal_restore();
}

TEST(TerminalRestore, OnEveryWayOut) {
    struct Case {
        const char* name;
        void (*body)();
        bool by_signal;
    };
    const Case cases[] = {
        {"abort", crash_by_abort, true},   {"segv", crash_by_segv, true},
        {"bus", crash_by_bus, true},       {"sigquit", end_by_sigquit, true},
        {"sigusr1", end_by_sigusr1, true}, {"sigterm", end_by_sigterm, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        bool canonical = false;
        std::string output = run_in_terminal(c.body, &status, &canonical);
        EXPECT_NE(output.find("<bye>"), std::string::npos) << output;
        EXPECT_TRUE(canonical);
        if (c.by_signal) {
            // The default action, or a sanitizer's report that ends the process.
            EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

} // namespace
