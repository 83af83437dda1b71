// Starting a child program on a pseudo-terminal of its own, in a new session, and the
// small calls around it: resizing, signalling its process group, reaping it.
#include "platform/child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

// What a child that could not reach its program writes into the status pipe.
struct StartReport {
    // A ChildFailure value; child_start copies it into the ChildProcess when the report arrives
    // complete.
    int failure;
    int error;
};

// Sets the close-on-exec flag; some paths (the fallback slave open) may not have it.
void set_cloexec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Opens the slave of a master: TIOCGPTPEER where the kernel has it (no name lookup that
// another process could race), else by its name.
int open_slave(int master) {
    // O_NOCTTY keeps this open from giving the calling process a controlling terminal; the child
    // claims the slave itself, with TIOCSCTTY in run_child.
    int fd = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        return -1;
    fd = system_retry([&] { return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); });
    if (fd >= 0)
        set_cloexec(fd);
    return fd;
}

// Writes the whole report or gives up; only async-signal-safe calls (runs after fork).
void report_failure(int fd, int failure, int error) {
    StartReport report{failure, error};
    const char* bytes = reinterpret_cast<const char*>(&report);
    size_t done = 0;
    // A pipe may take fewer bytes than asked, so the loop goes on from done. If it gives up early,
    // child_start sees a short report and falls back to CHILD_NO_EXEC with EIO.
    while (done < sizeof report) {
        ssize_t n = system_retry([&] { return write(fd, bytes + done, sizeof report - done); });
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Makes fd the descriptor target, which must survive exec.
bool move_to(int fd, int target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the program
    // would lose this descriptor at exec. That happens when the slave was opened as 0 because
    // standard input was closed. In the other case the copy dup2 makes starts without the flag.
    if (fd == target) {
        int flags = fcntl(fd, F_GETFD);
        return flags >= 0 && fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return system_retry([&] { return dup2(fd, target); }) >= 0;
}

// The child's side after fork: session, controlling terminal, standard descriptors,
// signals, directory, program. Never returns.
[[noreturn]] void run_child(int slave, int status_fd, char* const* argv, char* const* envp,
                            const char* directory, bool ignore_hangup) {
    // Handlers do not survive exec, but ignored signals and the mask would.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &action, nullptr);
    }
    // This has to follow the loop above, which would put SIGHUP back to its default.
    if (ignore_hangup) {
        action.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &action, nullptr);
    }
    // The mask is inherited through fork, so after child_watch_exits the program would start with
    // SIGCHLD blocked. It is emptied after the handlers are reset, so that no handler of the
    // parent runs in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // setsid comes first because a process can take a controlling terminal only as a session
    // leader that has none. It also makes the child's pid its process group number, which
    // child_start relies on when it sets group.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) {
        report_failure(status_fd, CHILD_NO_SESSION, errno);
        _exit(127);
    }
    if (!move_to(slave, 0) || !move_to(slave, 1) || !move_to(slave, 2)) {
        report_failure(status_fd, CHILD_NO_SESSION, errno);
        _exit(127);
    }
    // A slave numbered 0, 1 or 2 is itself one of the standard descriptors and must stay open.
    // With slave 5, the three copies are made and 5 is surplus.
    if (slave > 2)
        system_close(&slave);
    // Descriptors someone opened without close-on-exec must not reach the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // close_range marked the descriptors without closing them, so status_fd can still carry a
    // failure from here on. The directory is changed before exec, so a relative argv[0] holding a
    // '/' is resolved from the new directory.
    if (directory[0] != '\0' && chdir(directory) < 0) {
        report_failure(status_fd, CHILD_NO_DIRECTORY, errno);
        _exit(127);
    }
    // Returns only on failure. The PATH searched is that of this process's environment, not the
    // one in envp, so a changed PATH reaches the program but does not affect how it is found.
    execvpe(argv[0], argv, envp);
    report_failure(status_fd, CHILD_NO_EXEC, errno);
    // _exit skips exit handlers and the flushing of stdio buffers, both of which are copies of the
    // parent's.
    _exit(127);
}

// This process's environment with the changes laid over it: NAME=VALUE replaces or adds,
// a NAME alone removes.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
        result.emplace_back(*entry);
    // Changes apply in order, so the last one for a name wins. The '=' after the name is compared
    // too: "LANG=C" drops "LANG=en" but keeps "LANGUAGE=en". Without a '=', substr takes the whole
    // change as the name and nothing is added back.
    for (const std::string& change : changes) {
        size_t equal = change.find('=');
        std::string name = change.substr(0, equal);
        std::erase_if(result, [&name](const std::string& entry) {
            return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() &&
                   entry[name.size()] == '=';
        });
        if (equal != std::string::npos)
            result.push_back(change);
    }
    return result;
}

} // namespace

// master and slave are assigned only on success; a failed call leaves both fields as they were.
int child_open(ChildProcess* child, const struct termios* settings, int cols, int rows) {
    child->failure = CHILD_OK;
    child->error = 0;
    child->pid = -1;
    child->group = -1;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        child->failure = CHILD_NO_PTY;
        // errno is saved before the close, which could overwrite it.
        child->error = errno;
        system_close(&master);
        return -1;
    }
    set_cloexec(master);
    int slave = open_slave(master);
    if (slave < 0) {
        child->failure = CHILD_NO_PTY;
        child->error = errno;
        system_close(&master);
        return -1;
    }
    // Settings and size are in place before any child exists, so the program finds them from its
    // first look at the terminal.
    if (settings != nullptr)
        system_retry([&] { return tcsetattr(slave, TCSANOW, settings); });
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = static_cast<unsigned short>(cols < 1 ? 1 : cols);
    size.ws_row = static_cast<unsigned short>(rows < 1 ? 1 : rows);
    ioctl(master, TIOCSWINSZ, &size);
    // child_read_output and child_write_input loop until EAGAIN; on a blocking master they would
    // hang instead of returning to the relay.
    int flags = fcntl(master, F_GETFL);
    if (flags >= 0)
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
    child->master = master;
    child->slave = slave;
    return 0;
}

// Blocks until the child has reached its program or failed. The slave is used up, so another start
// needs a new child_open; the master stays open even after a failure, until child_close.
int child_start(ChildProcess* child, const std::vector<std::string>& argv,
                const std::string& directory) {
    child->failure = CHILD_OK;
    child->error = 0;
    child->pid = -1;
    if (child->slave < 0 || argv.empty()) {
        child->failure = child->slave < 0 ? CHILD_NO_PTY : CHILD_NO_EXEC;
        child->error = child->slave < 0 ? EBADF : EINVAL;
        system_close(&child->slave);
        return -1;
    }
    // Everything the child needs is made before fork, so the child allocates nothing.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    // envp points into these strings, so the vector must stay alive and unchanged until after
    // fork.
    std::vector<std::string> environment = child_environment(child->environment);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        child->failure = CHILD_NO_PIPE;
        child->error = errno;
        system_close(&child->slave);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        child->failure = CHILD_NO_FORK;
        child->error = errno;
        system_close(&status_pipe[0]);
        system_close(&status_pipe[1]);
        system_close(&child->slave);
        return -1;
    }
    if (pid == 0)
        run_child(child->slave, status_pipe[1], arguments.data(), envp.data(), directory.c_str(),
                  child->ignore_hangup);

    // The parent's own write end has to go before the read below, or the pipe would never report
    // its end and a successful start would block here.
    system_close(&status_pipe[1]);
    // While this process held the slave, the master would not report that the child's side is
    // gone.
    system_close(&child->slave);
    // The pipe closes at a successful exec with nothing written; a report means the
    // program never ran.
    StartReport report{CHILD_OK, 0};
    size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&report);
    while (got < sizeof report) {
        ssize_t n =
            system_retry([&] { return read(status_pipe[0], bytes + got, sizeof report - got); });
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    system_close(&status_pipe[0]);
    // A child killed before it could write a report also ends up here; its wait status tells of it
    // later.
    if (got == 0) {
        child->pid = pid;
        child->group = pid;
        return 0;
    }
    int status;
    system_retry([&] { return waitpid(pid, &status, 0); });
    // A report cut short, say 4 of its 8 bytes, gives no reliable pair of values, so neither field
    // is used.
    child->failure = got == sizeof report ? report.failure : CHILD_NO_EXEC;
    child->error = got == sizeof report ? report.error : EIO;
    return -1;
}

void child_resize(const ChildProcess* child, int cols, int rows) {
    if (child->master < 0)
        return;
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_col = static_cast<unsigned short>(cols < 1 ? 1 : cols);
    size.ws_row = static_cast<unsigned short>(rows < 1 ? 1 : rows);
    ioctl(child->master, TIOCSWINSZ, &size);
}

void child_signal(const ChildProcess* child, int signal_number) {
    // A negative pid addresses a group: group 4200 becomes kill(-4200). Without the check, a group
    // of -1 would signal process 1, and 0 would signal this process's own group.
    if (child->group > 0)
        kill(-child->group, signal_number);
}

int child_poll_exit(ChildProcess* child, int* status) {
    // The real status is handed out once, by the call that reaps the child; later calls report
    // CHILD_EXITED with status 0.
    if (child->pid <= 0) {
        *status = 0;
        return CHILD_EXITED;
    }
    pid_t result = system_retry([&] { return waitpid(child->pid, status, WNOHANG | WUNTRACED); });
    if (result == 0)
        return CHILD_RUNNING;
    if (result < 0) {
        // Reaped elsewhere: it is gone all the same.
        *status = 0;
        child->pid = -1;
        return CHILD_EXITED;
    }
    // A stopped child is not reaped, so pid stays. The kernel reports each stop once: the next
    // call gives CHILD_RUNNING even if the child has not been continued.
    if (WIFSTOPPED(*status))
        return CHILD_STOPPED;
    // Once reaped, the number may be given to another process, so it must not be waited for again.
    child->pid = -1;
    return CHILD_EXITED;
}

int child_wait(ChildProcess* child) {
    while (child->pid > 0) {
        int status = 0;
        pid_t result = system_retry([&] { return waitpid(child->pid, &status, WUNTRACED); });
        // Without WUNTRACED and this SIGCONT, a child that stopped itself would keep the wait from
        // ending. The signal goes to the whole group, then the wait starts over.
        if (result > 0 && WIFSTOPPED(status)) {
            child_signal(child, SIGCONT);
            continue;
        }
        child->pid = -1;
        // 0 also stands for a child reaped elsewhere, so it cannot be told from a normal exit with
        // code 0.
        return result > 0 ? status : 0;
    }
    return 0;
}

// pid is kept, so the child can still be reaped, but child_signal does nothing from here on.
// Closing the last descriptor of the master hangs up the terminal, for which the kernel sends
// SIGHUP to the session leader.
void child_close(ChildProcess* child) {
    system_close(&child->slave);
    system_close(&child->master);
    child->group = -1;
}

const char* child_failure_name(int failure) {
    switch (failure) {
    case CHILD_OK:
        return "none";
    case CHILD_NO_PTY:
        return "pseudo-terminal";
    case CHILD_NO_PIPE:
        return "pipe";
    case CHILD_NO_FORK:
        return "fork";
    case CHILD_NO_SESSION:
        return "session";
    case CHILD_NO_DIRECTORY:
        return "directory";
    case CHILD_NO_EXEC:
        return "exec";
    }
    return "unknown";
}

void child_watch_exits(ChildExitWatch* watch) {
    sigset_t child_set;
    sigemptyset(&child_set);
    sigaddset(&child_set, SIGCHLD);
    // Blocking comes first: an unblocked SIGCHLD would be delivered in the usual way instead of
    // waiting for the descriptor. If signalfd fails, fd is -1, which child_watch_drain and
    // child_relay_wait both accept.
    sigprocmask(SIG_BLOCK, &child_set, &watch->saved_mask);
    watch->fd = signalfd(-1, &child_set, SFD_NONBLOCK | SFD_CLOEXEC);
}

void child_watch_drain(ChildExitWatch* watch) {
    if (watch->fd < 0)
        return;
    struct signalfd_siginfo info;
    // Pending SIGCHLDs merge, so one report may stand for several children and the count means
    // nothing. Drain first, then call child_poll_exit: in the other order, a child ending between
    // the two would have its report thrown away.
    while (read(watch->fd, &info, sizeof info) > 0) {
    }
}

// saved_mask is filled by child_watch_exits, so that call must have come before.
void child_watch_end(ChildExitWatch* watch) {
    system_close(&watch->fd);
    sigprocmask(SIG_SETMASK, &watch->saved_mask, nullptr);
}

int child_relay_wait(ChildRelayStep* step, int timeout_ms) {
    struct pollfd fds[4];
    nfds_t count = 0;
    // Entries are packed, so each source remembers its index, or -1 when it is not watched. With
    // only master and exit_fd set, they get slots 0 and 1 and count is 2.
    int input_slot = -1, output_slot = -1, wake_slot = -1, exit_slot = -1;
    if (step->watch_input) {
        input_slot = static_cast<int>(count);
        fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (step->master >= 0) {
        output_slot = static_cast<int>(count);
        short events = POLLIN;
        // Asked for only when bytes are pending: a terminal with room is writable nearly all the
        // time, and poll would return at once on every step.
        if (step->want_write)
            events |= POLLOUT;
        fds[count++] = {step->master, events, 0};
    }
    if (step->wake_fd >= 0) {
        wake_slot = static_cast<int>(count);
        fds[count++] = {step->wake_fd, POLLIN, 0};
    }
    if (step->exit_fd >= 0) {
        exit_slot = static_cast<int>(count);
        fds[count++] = {step->exit_fd, POLLIN, 0};
    }
    // Cleared before poll, so the early returns below leave no results of an earlier step behind.
    step->input_ready = step->input_invalid = false;
    step->output_ready = step->output_writable = false;
    step->woken = step->exited = false;
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    if (input_slot >= 0) {
        short revents = fds[input_slot].revents;
        // Hang-ups and errors count as readable so that the caller reads and finds the end;
        // otherwise poll would keep returning at once with no flag set.
        step->input_ready = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        step->input_invalid = (revents & POLLNVAL) != 0;
    }
    if (output_slot >= 0) {
        short revents = fds[output_slot].revents;
        step->output_ready = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        step->output_writable = (revents & POLLOUT) != 0;
    }
    step->woken = wake_slot >= 0 && (fds[wake_slot].revents & POLLIN);
    step->exited = exit_slot >= 0 && (fds[exit_slot].revents & POLLIN);
    return ready;
}

size_t child_read_output(const ChildProcess* child, char* buffer, size_t capacity, bool* open) {
    size_t got = 0;
    *open = true;
    // Stops at a full buffer, with *open still true as more may be waiting, or at the first read
    // that gives nothing. If 1000 bytes arrive and the next read fails with EIO, the result is
    // 1000 and *open is false, so the bytes must be used before acting on *open.
    while (got < capacity) {
        ssize_t n = system_retry([&] { return read(child->master, buffer + got, capacity - got); });
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (!(n < 0 && errno == EAGAIN))
            *open = false; // EIO: no process holds the slave any more
        break;
    }
    return got;
}

void child_write_input(const ChildProcess* child, std::string* pending) {
    while (!pending->empty()) {
        ssize_t n =
            system_retry([&] { return write(child->master, pending->data(), pending->size()); });
        // The rest stays in pending; the caller can set want_write and try again once
        // output_writable is set. If 4 of 10 bytes were taken, 6 remain.
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            pending->clear(); // the terminal is gone; nothing will read them
            return;
        }
        pending->erase(0, static_cast<size_t>(n));
    }
}

int child_suspend_char(const ChildProcess* child) {
    struct termios line;
    // The master answers with the line settings the program sees on the slave. With ISIG off, as
    // in raw mode, the character is ordinary input.
    if (tcgetattr(child->master, &line) != 0 || !(line.c_lflag & ISIG))
        return -1;
    cc_t suspend = line.c_cc[VSUSP];
    if (suspend == _POSIX_VDISABLE)
        return -1;
    // cc_t is unsigned, so a real character, such as 26 for Ctrl-Z, cannot be mistaken for -1.
    return suspend;
}
