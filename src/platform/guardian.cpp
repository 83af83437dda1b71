// The parent that stands in for qz towards the shell (see guardian.h).
#include "platform/guardian.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

// In the program: where its exit code goes when it leaves with calls that hang.
int leaving_fd = -1;

// Takes a signal at its default action now: it is sent to the parent itself and let
// through the mask that holds every other signal. Returns with it still let through.
void take_by_default(int signal_number) {
    if (signal_number != SIGSTOP && signal_number != SIGKILL)
        signal(signal_number, SIG_DFL);
    kill(getpid(), signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the parent as the program ended: by the same signal (without a core of its own).
[[noreturn]] void end_by_signal(int signal_number) {
    struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    take_by_default(signal_number);
    _exit(128 + signal_number); // a signal whose default does not end a process
}

// True when the program has been continued and its parent has not yet been told.
bool program_continued(pid_t program) {
    siginfo_t info {};
    if (waitid(P_PID, program, &info, WCONTINUED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == program && info.si_code == CLD_CONTINUED;
}

// The program stopped: the parent stops by the same signal, so that the shell sees its
// job stopped; once continued, it continues the program too where nothing else did (a
// shell may continue the parent alone). Where the kernel drops the stop (a group that no
// shell watches), the program is continued at once. The program is continued once only:
// each continue takes the terminal again, and input typed in between would be lost.
void stop_like(int signal_number, pid_t program) {
    take_by_default(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_BLOCK, &only, nullptr);
    // The SIGCONT that continued the parent is its own, not one to pass on.
    sigset_t cont;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    struct timespec now {};
    while (sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
    }
    if (!program_continued(program))
        kill(program, SIGCONT);
}

// Takes what the program's state changes say; ends the parent when the program ended.
// With WNOHANG in wait_flags it returns once no change is left to take; without, it
// waits for them until the program ends.
void follow_program(pid_t program, int wait_flags) {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(program, &status, wait_flags | WUNTRACED | WCONTINUED);
        if (pid == 0)
            return;
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            _exit(1); // no program to wait for
        }
        if (WIFEXITED(status))
            _exit(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            end_by_signal(WTERMSIG(status));
        if (WIFSTOPPED(status))
            stop_like(WSTOPSIG(status), program);
    }
}

[[noreturn]] void stand_in(pid_t program, int told_fd) {
    // Nothing of the program's is held here: no terminal, and no working directory that
    // would keep a file system from being unmounted.
    for (int fd = 0; fd <= 2; fd++)
        close(fd);
    if (chdir("/") != 0) {
        // Stays where it started; nothing here depends on it.
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    int signals = signalfd(-1, &all, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        // Without a way to hear signals the parent can still follow the program to its end.
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        follow_program(program, 0); // returns only by ending the parent
    }
    // The program may have changed state before the signals were blocked.
    follow_program(program, WNOHANG);
    struct pollfd watched[2] = {{signals, POLLIN, 0}, {told_fd, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0)
            continue;
        if (watched[1].revents != 0) {
            unsigned char code = 0;
            ssize_t got = system_retry([&] { return read(told_fd, &code, 1); });
            if (got == 1)
                _exit(code);
            // The program's end closed its side: its end comes as SIGCHLD.
            watched[1].fd = -1;
        }
        if ((watched[0].revents & POLLIN) == 0)
            continue;
        struct signalfd_siginfo info {};
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            int signal_number = static_cast<int>(info.ssi_signo);
            if (signal_number == SIGCHLD) {
                follow_program(program, WNOHANG);
                continue;
            }
            // What the terminal sends goes to its whole foreground group, the program
            // included; what a process sent to this one is passed on.
            if (info.ssi_code == SI_KERNEL)
                continue;
            kill(program, signal_number);
        }
    }
}

} // namespace

void guardian_start() {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0)
        return;
    pid_t parent = getpid();
    pid_t program = fork();
    if (program < 0) {
        close(told[0]);
        close(told[1]);
        return;
    }
    if (program > 0) {
        close(told[1]);
        stand_in(program, told[0]);
    }
    close(told[0]);
    leaving_fd = told[1];
    // Killed outright, the parent takes the program with it, as a SIGKILL to the program
    // itself would.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        kill(getpid(), SIGKILL);
}

void guardian_leaving(int exit_code, bool hung) {
    if (leaving_fd < 0 || !hung)
        return;
    unsigned char code = static_cast<unsigned char>(exit_code);
    system_write_all(leaving_fd, &code, 1);
}
