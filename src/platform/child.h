// Child programs on a pseudo-terminal of their own: opening the terminal pair, starting a
// program in a new session with the slave as its controlling terminal, and the calls the
// relay needs on it (size, signals to its session, waiting).
#pragma once

#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

// Where a start failed; the errno of the failure is kept beside it.
enum ChildFailure {
    CHILD_OK = 0,
    CHILD_NO_PTY,       // no pseudo-terminal could be had (posix_openpt, grantpt, the slave)
    CHILD_NO_PIPE,      // the status pipe could not be made
    CHILD_NO_FORK,      // fork failed
    CHILD_NO_SESSION,   // setsid or TIOCSCTTY failed in the child
    CHILD_NO_DIRECTORY, // the working directory could not be entered
    CHILD_NO_EXEC,      // the program could not be executed
};

// One child and its pseudo-terminal. The master is close-on-exec and non-blocking.
struct ChildProcess {
    int master = -1;  // pseudo-terminal master, -1 when closed
    int slave = -1;   // slave, held by us only between child_open and child_start
    pid_t pid = -1;   // the child, leader of its own session and process group; -1 when none
    pid_t group = -1; // its process group, kept after the leader is reaped
    int failure = CHILD_OK;
    int error = 0; // errno of the failure
    // Set by the caller before child_start: the program starts with SIGHUP ignored (and
    // what it starts inherits that), so that a program it leaves behind in a session of
    // its own is not hung up in the moment before it got there, when the program, the
    // terminal's controlling process, ends.
    bool ignore_hangup = false;
    // Set by the caller before child_start: NAME=VALUE entries put into the program's
    // environment over the ones this process has (a NAME alone removes it).
    std::vector<std::string> environment;
};

// Opens a pseudo-terminal pair of cols x rows (at least 1 each) whose line settings are
// *settings when given, else the system's defaults. Returns 0, or -1 with failure
// CHILD_NO_PTY and error set.
int child_open(ChildProcess* child, const struct termios* settings, int cols, int rows);

// Starts argv (argv[0] searched in PATH when it holds no '/') on the opened terminal: a
// new session, the slave as controlling terminal and as fds 0 to 2, signals at their
// defaults (SIGHUP ignored where ignore_hangup is set) and unblocked, in directory when
// it is not empty. A close-on-exec pipe tells
// an exec that failed from a program that started and then failed. Returns 0 with pid
// set, or -1 with failure and error set (the failed child is already reaped). The slave
// is closed in this process either way.
int child_start(ChildProcess* child, const std::vector<std::string>& argv,
                const std::string& directory);

// Passes a new size on to the terminal (the kernel signals SIGWINCH to its foreground).
void child_resize(const ChildProcess* child, int cols, int rows);

// Sends a signal to the child's process group, also after the leader was reaped (no job
// control runs there, so the group is all the session's foreground).
void child_signal(const ChildProcess* child, int signal_number);

// Result of child_poll_exit.
enum ChildState {
    CHILD_RUNNING = 0,
    CHILD_EXITED,  // *status holds the wait status; pid is -1 again
    CHILD_STOPPED, // it stopped; the caller decides whether to continue it
};
// Looks whether the child ended or stopped, without waiting.
int child_poll_exit(ChildProcess* child, int* status);
// Waits until the child ends; returns its wait status. Continues it when it stops.
int child_wait(ChildProcess* child);

// Closes the master (and a slave still held) and forgets the group. The child is not
// signalled or waited for.
void child_close(ChildProcess* child);

// The text of a failure for messages and tests ("fork", "exec", ...).
const char* child_failure_name(int failure);

// The pieces of a relay between the user's terminal and a child: waiting for whichever side
// has something, moving the bytes, and noticing the child's end.

// SIGCHLD taken through a descriptor, so that a relay's wait wakes when the child ends.
struct ChildExitWatch {
    int fd = -1;         // the signal descriptor, -1 when none could be made
    sigset_t saved_mask; // the signal mask before child_watch_exits
};
// Blocks SIGCHLD and opens the descriptor that reports it.
void child_watch_exits(ChildExitWatch* watch);
// Reads away the reports the descriptor holds.
void child_watch_drain(ChildExitWatch* watch);
// Closes the descriptor and puts the signal mask back as it was.
void child_watch_end(ChildExitWatch* watch);

// One wait of a relay: what to wait for (set by the caller) and what was ready.
struct ChildRelayStep {
    bool watch_input = false; // standard input, the user's typing
    int master = -1;          // the child's terminal; -1 when it is not watched
    bool want_write = false;  // wait too until the child's terminal takes bytes
    int wake_fd = -1;         // the terminal's wake pipe; -1 when none
    int exit_fd = -1;         // an exit watch's descriptor; -1 when none

    bool input_ready = false;     // standard input is readable, hung up or failed
    bool input_invalid = false;   // standard input is no open descriptor
    bool output_ready = false;    // the child's terminal is readable, hung up or failed
    bool output_writable = false; // it takes bytes now (asked with want_write)
    bool woken = false;           // the wake pipe is readable
    bool exited = false;          // the exit watch reports
};
// Waits at most timeout_ms milliseconds for what step names and records what is ready.
// Returns the count of descriptors ready, 0 when the time ran out or a signal came, -1
// when the wait itself failed.
int child_relay_wait(ChildRelayStep* step, int timeout_ms);

// Reads what the child wrote, as much as is there up to capacity bytes. Returns the count
// read; *open becomes false once the child's terminal has nothing more to give ever (no
// process holds its other side any more).
size_t child_read_output(const ChildProcess* child, char* buffer, size_t capacity, bool* open);
// Passes as much of pending on to the child as its terminal takes now, removing it from
// pending; pending is emptied when the terminal is gone.
void child_write_input(const ChildProcess* child, std::string* pending);
// The character that suspends the foreground of the child's terminal, or -1 when its line
// has none (signals from characters off, or the character disabled).
int child_suspend_char(const ChildProcess* child);
