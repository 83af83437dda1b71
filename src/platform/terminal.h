// The terminal the program runs on: raw mode kept for the whole run, the user's settings
// given back on every way out (exit, signals, crashes), its size, and reading its bytes.
#pragma once

#include <cstddef>

struct termios;

// terminal_read results other than a byte count.
enum {
    TERMINAL_READ_TIMEOUT = 0, // nothing arrived within the wait
    TERMINAL_READ_WAKE = -1,   // a signal flag was raised: see terminal_take_resize,
                               // terminal_take_continue and terminal_shutdown_signalled
    TERMINAL_READ_GONE = -2,   // end of file or EIO: the terminal went away
    TERMINAL_READ_ERROR = -3,  // any other failure (errno tells)
    TERMINAL_READ_EVENT = -4,  // the descriptor watched beside the terminal is readable
};

// True when standard input and standard output are both terminals.
bool terminal_is_tty();
// Saves the original settings (once), installs the signal and crash handlers and the
// wake pipe. Safe to call more than once. Returns 0, or -1 when the wake pipe fails.
int terminal_init();
// Puts the terminal into raw mode (no echo, no canonical input, no signals from keys,
// no flow control, no CR/NL translation). Calls terminal_init first. Returns 0 or -1.
int terminal_enter_raw();
// Gives the terminal back the settings it had before terminal_enter_raw.
void terminal_restore();
// The settings the user had before the program started (for a child program), or null
// when standard input is no terminal.
const struct termios* terminal_original_settings();
// Bytes the crash and exit restore paths write to the terminal after the settings are
// back (the reverse of our terminal modes). Longer texts are cut at 511 bytes.
void terminal_set_exit_string(const char* bytes, size_t length);

// The terminal's size in cells; 80x25 when it cannot be asked. Returns 0, or -1 when the
// size is the fallback.
int terminal_get_size(int* cols, int* rows);
// The size in cells of the terminal on fd alone. Returns 0, or -1 with *cols and *rows
// untouched when fd is no terminal or tells no size.
int terminal_size_of(int fd, int* cols, int* rows);
// True once after each SIGWINCH: the flag is cleared by the call.
bool terminal_take_resize();
// Waits until no SIGWINCH has come for quiet_ms, taking the resize flag each time it
// rises, and at most longest_ms in all: a burst of resizes (a window being dragged) is
// followed once, at its end. Returns at once when a shutdown or continue flag is raised.
void terminal_settle_resizes(int quiet_ms, int longest_ms);
// True once after each SIGCONT (the program was stopped from outside and continued), and
// after a stop signal that gave the terminal back (SIGTSTP, SIGTTIN, SIGTTOU: the handler
// restores the user's settings and our modes' reverse before the process stops): the
// terminal needs raw mode, our modes and a repaint again. The flag is cleared by the call.
bool terminal_take_continue();
// True once SIGTERM, SIGINT or SIGHUP arrived (stays true).
bool terminal_shutdown_signalled();
// Raises the shutdown flag by hand (the terminal went away); wakes waiting reads.
void terminal_request_shutdown();

// Reads up to capacity bytes from standard input, waiting at most timeout_ms
// milliseconds (negative: no limit). Returns the byte count or one of TERMINAL_READ_*.
// Retries on EINTR; returns TERMINAL_READ_WAKE at once while a flag is pending. Where
// event_fd is not -1 it is watched too: TERMINAL_READ_EVENT while it is readable and the
// terminal has nothing (keys come first).
long terminal_read(char* buffer, size_t capacity, int timeout_ms, int event_fd = -1);
// Reads the bytes standard input holds now, once a wait has said it is ready (the relay of
// a child's terminal). Returns the count, 0 when there were none after all, or -1 when the
// terminal is gone (end of file or a failure).
long terminal_read_ready(char* buffer, size_t capacity);
// The read end of the wake pipe (readable after a signal), for other poll loops; and
// emptying it.
int terminal_wake_fd();
void terminal_drain_wake();

// The Linux console's shift state, read right after a key: bits TERMINAL_SHIFT_* (Shift 1,
// AltGr 2, Ctrl 4, Alt 8), or -1 where standard input is no Linux console.
int terminal_console_shift_state();
constexpr int TERMINAL_SHIFT_CTRL = 4;
// Num Lock on, Caps Lock and Scroll Lock off, where the terminal allows it: only the Linux
// console lets a program set its lock states; elsewhere nothing happens.
void terminal_console_numlock();

// The date order of a strftime date format (the locale's D_FMT): 0 month first, 1 day
// first, 2 year first; 0 when the format names none of them.
int terminal_date_order(const char* format);
