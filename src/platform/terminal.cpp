// The terminal's modes, size, signals and input bytes. The user's settings are put back
// on every way out, including from signal handlers, which use only async-signal-safe calls.
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

// Signals that end the process by default without a word from us: the faults, and the
// others whose default is to end or dump core; each gives the terminal back first.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT, SIGTRAP,
                                 SIGSYS,  SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int SHUTDOWN_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
// Signals that stop the process: SIGTSTP from outside (in raw mode the suspend key is a
// key), SIGTTIN and SIGTTOU when the terminal belongs to another job.
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr size_t EXIT_STRING_MAX = 511;
// Where the cursor goes before a stop: the last row (a row past the screen is the last),
// first column.
constexpr char STOP_CURSOR[] = "\033[999;1H";

struct TerminalState {
    bool initialized = false;
    int settings_fd = -1; // the terminal whose termios we change
    bool have_original = false;
    struct termios original {};
    int wake_pipe[2] = {-1, -1};
    struct sigaction previous_crash[sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0])]{};
};

TerminalState state;
volatile sig_atomic_t raw_active = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t shutdown_pending = 0;
volatile sig_atomic_t continue_pending = 0;
char exit_string[EXIT_STRING_MAX + 1];
volatile sig_atomic_t exit_string_length = 0;

// Puts the original settings back and writes the exit string; safe in a signal handler.
void restore_from_anywhere() {
    if (!raw_active)
        return;
    raw_active = 0;
    if (state.have_original) {
        // At once, not after the output drained: a terminal that stopped reading must not
        // hang a crash handler. Unread input (late answers to our queries) is dropped so
        // that it never reaches the shell.
        system_retry([] { return tcsetattr(state.settings_fd, TCSANOW, &state.original); });
        tcflush(state.settings_fd, TCIFLUSH);
    }
    sig_atomic_t length = exit_string_length;
    if (length > 0)
        system_write_all(STDOUT_FILENO, exit_string, static_cast<size_t>(length));
}

// Wakes a poll that waits on the pipe; safe in a signal handler.
void poke_wake_pipe() {
    int saved_errno = errno;
    if (state.wake_pipe[1] >= 0) {
        char byte = 1;
        system_retry([&] { return write(state.wake_pipe[1], &byte, 1); });
    }
    errno = saved_errno;
}

void on_shutdown_signal(int) {
    shutdown_pending = 1;
    poke_wake_pipe();
}

void on_resize_signal(int) {
    resize_pending = 1;
    poke_wake_pipe();
}

// Stopped from outside and continued: whoever had the terminal meanwhile may have
// changed its modes.
void on_continue_signal(int) {
    continue_pending = 1;
    poke_wake_pipe();
}

// A stop: the terminal is given back (raw mode and our modes off, the cursor shown), then
// the signal stops the process as its default action would. When it goes on (or the
// kernel dropped the stop, as it does for a group no shell watches), the continue flag
// asks for raw mode, our modes and a repaint again. The stop signal is blocked here, so
// the terminal may be set even from the background.
void on_stop_signal(int signal_number) {
    int saved_errno = errno;
    bool was_raw = raw_active != 0;
    // The shell's words go below the screen left standing, not over its last rows.
    if (was_raw)
        system_write_all(STDOUT_FILENO, STOP_CURSOR, sizeof STOP_CURSOR - 1);
    restore_from_anywhere();
    struct sigaction stop {};
    struct sigaction ours {};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = SIG_DFL;
    sigaction(signal_number, &stop, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    // Going on. The mask comes back as the handler returns.
    sigaction(signal_number, &ours, nullptr);
    if (was_raw) {
        continue_pending = 1;
        poke_wake_pipe();
    }
    errno = saved_errno;
}

// A crash: the terminal is given back, then the signal takes its earlier action (the
// default, or a sanitizer's report). A fault re-raises itself when the handler returns;
// a sent signal is raised again here.
void on_crash_signal(int signal_number, siginfo_t* info, void*) {
    int saved_errno = errno;
    restore_from_anywhere();
    size_t count = sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]);
    for (size_t i = 0; i < count; i++) {
        if (CRASH_SIGNALS[i] == signal_number)
            sigaction(signal_number, &state.previous_crash[i], nullptr);
    }
    if (info == nullptr || info->si_code <= 0)
        raise(signal_number);
    errno = saved_errno;
}

void install_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_shutdown_signal;
    for (int signal_number : SHUTDOWN_SIGNALS)
        sigaction(signal_number, &action, nullptr);
    action.sa_handler = on_resize_signal;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_continue_signal;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = on_stop_signal;
    for (int signal_number : STOP_SIGNALS)
        sigaction(signal_number, &action, nullptr);

    struct sigaction crash {};
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO | SA_RESETHAND;
    crash.sa_sigaction = on_crash_signal;
    size_t count = sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]);
    for (size_t i = 0; i < count; i++)
        sigaction(CRASH_SIGNALS[i], &crash, &state.previous_crash[i]);
}

void restore_at_exit() {
    terminal_restore();
}

} // namespace

bool terminal_is_tty() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

int terminal_init() {
    if (state.initialized)
        return 0;
    state.initialized = true;
    if (isatty(STDIN_FILENO) == 1)
        state.settings_fd = STDIN_FILENO;
    else if (isatty(STDOUT_FILENO) == 1)
        state.settings_fd = STDOUT_FILENO;
    if (state.settings_fd >= 0) {
        state.have_original =
            system_retry([] { return tcgetattr(state.settings_fd, &state.original); }) == 0;
    }
    int rc = pipe2(state.wake_pipe, O_CLOEXEC | O_NONBLOCK);
    install_handlers();
    atexit(restore_at_exit);
    return rc == 0 ? 0 : -1;
}

int terminal_enter_raw() {
    terminal_init();
    if (!state.have_original)
        return -1;
    struct termios raw = state.original;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int rc = system_retry([&] { return tcsetattr(state.settings_fd, TCSAFLUSH, &raw); });
    if (rc == 0)
        raw_active = 1;
    return rc == 0 ? 0 : -1;
}

void terminal_restore() {
    restore_from_anywhere();
}

const struct termios* terminal_original_settings() {
    terminal_init();
    return state.have_original ? &state.original : nullptr;
}

void terminal_set_exit_string(const char* bytes, size_t length) {
    if (length > EXIT_STRING_MAX)
        length = EXIT_STRING_MAX;
    // A handler that runs meanwhile sees no string rather than half of one.
    exit_string_length = 0;
    memcpy(exit_string, bytes, length);
    exit_string_length = static_cast<sig_atomic_t>(length);
}

int terminal_get_size(int* cols, int* rows) {
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        if (terminal_size_of(fd, cols, rows) == 0)
            return 0;
    }
    *cols = 80;
    *rows = 25;
    return -1;
}

int terminal_size_of(int fd, int* cols, int* rows) {
    struct winsize size {};
    int rc = system_retry([&] { return ioctl(fd, TIOCGWINSZ, &size); });
    if (rc != 0 || size.ws_col == 0 || size.ws_row == 0)
        return -1;
    *cols = size.ws_col;
    *rows = size.ws_row;
    return 0;
}

bool terminal_take_resize() {
    if (!resize_pending)
        return false;
    resize_pending = 0;
    return true;
}

void terminal_settle_resizes(int quiet_ms, int longest_ms) {
    const auto now_ms = [] {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const long long deadline = now_ms() + longest_ms;
    long long quiet_until = now_ms() + quiet_ms;
    for (;;) {
        if (shutdown_pending || continue_pending)
            return;
        const long long now = now_ms();
        const long long until = quiet_until < deadline ? quiet_until : deadline;
        if (now >= until)
            return;
        // Only the wake pipe: typed keys wait in the terminal until the resize is followed.
        struct pollfd wake = {state.wake_pipe[0], POLLIN, 0};
        int rc = poll(&wake, state.wake_pipe[0] >= 0 ? 1 : 0, static_cast<int>(until - now));
        if (rc > 0)
            terminal_drain_wake();
        if (resize_pending) {
            resize_pending = 0;
            quiet_until = now_ms() + quiet_ms;
        }
    }
}

bool terminal_take_continue() {
    if (!continue_pending)
        return false;
    continue_pending = 0;
    return true;
}

bool terminal_shutdown_signalled() {
    return shutdown_pending != 0;
}

void terminal_request_shutdown() {
    shutdown_pending = 1;
    poke_wake_pipe();
}

int terminal_wake_fd() {
    return state.wake_pipe[0];
}

void terminal_drain_wake() {
    if (state.wake_pipe[0] < 0)
        return;
    char bytes[64];
    for (;;) {
        ssize_t n = system_retry([&] { return read(state.wake_pipe[0], bytes, sizeof bytes); });
        if (n <= 0)
            return;
    }
}

long terminal_read(char* buffer, size_t capacity, int timeout_ms, int event_fd) {
    if (capacity == 0)
        return TERMINAL_READ_ERROR;
    if (resize_pending || shutdown_pending || continue_pending)
        return TERMINAL_READ_WAKE;
    // A descriptor of -1 is left out of poll's answer, so the slots stay fixed.
    struct pollfd fds[3] = {
        {STDIN_FILENO, POLLIN, 0}, {state.wake_pipe[0], POLLIN, 0}, {event_fd, POLLIN, 0}};
    nfds_t count = 3;
    for (;;) {
        int rc = poll(fds, count, timeout_ms);
        if (rc < 0 && errno == EINTR) {
            // A signal with a flag of ours reports at once; others keep the wait (the
            // remaining time is not tracked: a longer wait is harmless here).
            if (resize_pending || shutdown_pending || continue_pending)
                return TERMINAL_READ_WAKE;
            continue;
        }
        if (rc < 0)
            return TERMINAL_READ_ERROR;
        if (fds[1].revents & POLLIN)
            terminal_drain_wake();
        // A handler that ran as poll returned has set its flag by now, even when poll
        // reported input only: the flag goes first, so a resize is seen before the key.
        if (resize_pending || shutdown_pending || continue_pending)
            return TERMINAL_READ_WAKE;
        if (rc == 0)
            return TERMINAL_READ_TIMEOUT;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = system_retry([&] { return read(STDIN_FILENO, buffer, capacity); });
            if (n > 0)
                return static_cast<long>(n);
            if (n == 0 || errno == EIO) {
                terminal_restore();
                return TERMINAL_READ_GONE;
            }
            if (errno == EAGAIN)
                continue;
            return TERMINAL_READ_ERROR;
        }
        if (fds[0].revents & POLLNVAL)
            return TERMINAL_READ_GONE;
        if (fds[2].revents & POLLIN)
            return TERMINAL_READ_EVENT;
    }
}

int terminal_console_shift_state() {
    char argument = TIOCL_GETSHIFTSTATE;
    int rc = system_retry([&] { return ioctl(STDIN_FILENO, TIOCLINUX, &argument); });
    return rc == 0 ? static_cast<unsigned char>(argument) : -1;
}

void terminal_console_numlock() {
    char flags = 0;
    if (system_retry([&] { return ioctl(STDIN_FILENO, KDGKBLED, &flags); }) != 0)
        return;
    // Bits 0 to 2 are the locks (Scroll 1, Num 2, Caps 4); the default flags above them stay.
    unsigned long value = (static_cast<unsigned char>(flags) & 0x70u) | K_NUMLOCK;
    system_retry([&] { return ioctl(STDIN_FILENO, KDSKBLED, value); });
}

long terminal_read_ready(char* buffer, size_t capacity) {
    ssize_t n = system_retry([&] { return read(STDIN_FILENO, buffer, capacity); });
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && errno == EAGAIN)
        return 0;
    return -1;
}

int terminal_date_order(const char* format) {
    if (format == nullptr)
        return 0;
    for (const char* p = format; *p != '\0'; p++) {
        if (*p != '%')
            continue;
        p++;
        // Flags and the E and O modifiers may stand between % and the conversion.
        while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || *p == 'E' ||
               *p == 'O')
            p++;
        switch (*p) {
        case '\0':
            return 0;
        case 'm':
        case 'b':
        case 'B':
        case 'h':
        case 'D': // %m/%d/%y
            return 0;
        case 'd':
        case 'e':
            return 1;
        case 'y':
        case 'Y':
        case 'C':
        case 'G':
        case 'g':
        case 'F': // %Y-%m-%d
            return 2;
        default:
            break;
        }
    }
    return 0;
}
