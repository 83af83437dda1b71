// Child programs on a pseudo-terminal of their own: opening the terminal pair, starting a
// program in a new session with the slave as its controlling terminal, and the calls the
// relay needs on it (size, signals to its session, waiting).
#pragma once

#include <string>
#include <vector>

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
