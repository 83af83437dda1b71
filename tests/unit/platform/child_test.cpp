// Child programs on a pseudo-terminal: start, failures told apart, session and terminal,
// size, line settings, signals, descriptors, and waiting.
#include "platform/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads the master until the output holds `wanted`, the slave side is gone, or a generous
// wait runs out. Returns everything read.
std::string read_until(int master, const std::string& wanted, int wait_ms = 10000) {
    std::string out;
    int waited = 0;
    while (wanted.empty() || out.find(wanted) == std::string::npos) {
        struct pollfd fd = {master, POLLIN, 0};
        int ready = poll(&fd, 1, 50);
        if (ready == 0) {
            waited += 50;
            if (waited >= wait_ms)
                break;
            continue;
        }
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // EIO: every slave descriptor is closed
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Starts `sh -c script` on a fresh terminal of 80 x 24.
ChildProcess start_shell(const std::string& script, const std::string& directory = "",
                         const struct termios* settings = nullptr) {
    ChildProcess child;
    EXPECT_EQ(child_open(&child, settings, 80, 24), 0) << strerror(child.error);
    EXPECT_EQ(child_start(&child, {"/bin/sh", "-c", script}, directory), 0)
        << child_failure_name(child.failure) << ": " << strerror(child.error);
    return child;
}

void write_all(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(ChildStart, OutputExitStatusAndDescriptors) {
    ChildProcess child = start_shell("echo hello; exit 3");
    int flags = fcntl(child.master, F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(child.master, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(child.slave, -1);
    // The terminal's own output processing turns the line feed into CR LF.
    EXPECT_NE(read_until(child.master, "hello\r\n").find("hello\r\n"), std::string::npos);
    int status = child_wait(&child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3); // a program that ran and failed is not a start failure
    EXPECT_EQ(child.pid, -1);
    child_close(&child);
    EXPECT_EQ(child.master, -1);
}

TEST(ChildStart, FailuresAreToldApart) {
    struct Case {
        std::vector<std::string> argv;
        std::string directory;
        int failure;
        int error;
    };
    const Case cases[] = {
        {{"/nonexistent/program"}, "", CHILD_NO_EXEC, ENOENT},
        {{"no-such-program-on-path-qz"}, "", CHILD_NO_EXEC, ENOENT},
        {{"/etc/passwd"}, "", CHILD_NO_EXEC, EACCES},
        {{"/bin/true"}, "/nonexistent/directory", CHILD_NO_DIRECTORY, ENOENT},
        {{}, "", CHILD_NO_EXEC, EINVAL},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_EQ(child_open(&child, nullptr, 80, 24), 0);
        EXPECT_EQ(child_start(&child, c.argv, c.directory), -1);
        EXPECT_EQ(child.failure, c.failure) << child_failure_name(child.failure);
        EXPECT_EQ(child.error, c.error) << strerror(child.error);
        EXPECT_EQ(child.pid, -1);
        EXPECT_EQ(child.slave, -1);
        child_close(&child);
    }
}

TEST(ChildStart, NoPseudoTerminalWhenDescriptorsRunOut) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ChildProcess child;
    int result = child_open(&child, nullptr, 80, 24);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(child.failure, CHILD_NO_PTY);
    EXPECT_EQ(child.error, EMFILE);
    EXPECT_EQ(child.master, -1);
    EXPECT_EQ(child.slave, -1);
}

TEST(ChildStart, OwnSessionWithTheTerminalAsControllingTerminal) {
    ChildProcess child = start_shell("echo ready; read line");
    read_until(child.master, "ready");
    EXPECT_EQ(getsid(child.pid), child.pid);
    EXPECT_EQ(getpgid(child.pid), child.pid);
    EXPECT_EQ(tcgetpgrp(child.master), child.pid); // the child is the terminal's foreground
    write_all(child.master, "\n");
    int status = child_wait(&child);
    EXPECT_TRUE(WIFEXITED(status));
    child_close(&child);
}

TEST(ChildStart, WorkingDirectory) {
    char pattern[] = "/tmp/qz-child-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ChildProcess child = start_shell("pwd -P", pattern);
    char* real = realpath(pattern, nullptr);
    ASSERT_NE(real, nullptr);
    std::string wanted = std::string(real) + "\r\n";
    free(real);
    EXPECT_NE(read_until(child.master, wanted).find(wanted), std::string::npos);
    child_wait(&child);
    child_close(&child);
    rmdir(pattern);
}

TEST(ChildStart, SizeAndResize) {
    ChildProcess child;
    ASSERT_EQ(child_open(&child, nullptr, 100, 30), 0);
    ASSERT_EQ(child_start(&child, {"/bin/sh", "-c", "stty size; read x; stty size"}, ""), 0);
    EXPECT_NE(read_until(child.master, "30 100").find("30 100"), std::string::npos);
    child_resize(&child, 52, 21);
    write_all(child.master, "\r");
    EXPECT_NE(read_until(child.master, "21 52").find("21 52"), std::string::npos);
    child_wait(&child);
    child_close(&child);
}

TEST(ChildStart, LineSettingsAreApplied) {
    // Settings of a terminal whose user turned echo off: typed text must not come back.
    ChildProcess probe;
    ASSERT_EQ(child_open(&probe, nullptr, 80, 24), 0);
    struct termios settings;
    ASSERT_EQ(tcgetattr(probe.slave, &settings), 0);
    child_close(&probe);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);

    ChildProcess child = start_shell("echo ready; read x; echo \"got:$x\"", "", &settings);
    read_until(child.master, "ready\r\n");
    write_all(child.master, "abc\r");
    std::string out = read_until(child.master, "got:abc");
    EXPECT_NE(out.find("got:abc"), std::string::npos);
    EXPECT_EQ(out.find("abc\r\ngot"), std::string::npos) << out;
    child_wait(&child);
    child_close(&child);
}

TEST(ChildStart, SignalsAndDescriptorsDoNotLeakIn) {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved;
    sigaction(SIGINT, &ignore, &saved);
    sigset_t block, saved_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &saved_mask);
    int leaked = open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);

    std::string script = "test -e /dev/fd/" + std::to_string(leaked) +
                         " && echo leaked || echo clean; kill -INT $$; echo survived";
    ChildProcess child = start_shell(script);
    close(leaked);
    sigaction(SIGINT, &saved, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);

    std::string out = read_until(child.master, "");
    EXPECT_NE(out.find("clean"), std::string::npos) << out;
    EXPECT_EQ(out.find("survived"), std::string::npos) << out;
    int status = child_wait(&child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    child_close(&child);
}

TEST(ChildWait, StoppedChildIsContinued) {
    ChildProcess child = start_shell("kill -STOP $$; exit 4");
    int status = child_wait(&child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    child_close(&child);
}

TEST(ChildWait, PollReportsStopAndExit) {
    ChildProcess child = start_shell("kill -STOP $$; exit 5");
    int status = 0;
    int state = CHILD_RUNNING;
    for (int i = 0; i < 2000 && state == CHILD_RUNNING; ++i) {
        state = child_poll_exit(&child, &status);
        if (state == CHILD_RUNNING)
            usleep(5000);
    }
    ASSERT_EQ(state, CHILD_STOPPED);
    child_signal(&child, SIGCONT);
    for (int i = 0; i < 2000 && state != CHILD_EXITED; ++i) {
        state = child_poll_exit(&child, &status);
        if (state != CHILD_EXITED)
            usleep(5000);
    }
    ASSERT_EQ(state, CHILD_EXITED);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child_poll_exit(&child, &status), CHILD_EXITED);
    child_close(&child);
}

TEST(ChildWait, BackgroundProgramKeepsTheTerminalAfterTheShellEnds) {
    // The shell ends while a program it started in the background still holds the
    // terminal (immune to the hang-up the kernel sends when the session leader ends): the
    // wait is on the shell, and a signal to the group still reaches the rest.
    ChildProcess child = start_shell("trap '' HUP; sleep 60 & echo started");
    read_until(child.master, "started");
    int status = child_wait(&child);
    EXPECT_TRUE(WIFEXITED(status));
    char buffer[64];
    ssize_t n = read(child.master, buffer, sizeof buffer);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EAGAIN); // still held open by the sleeping program
    child_signal(&child, SIGTERM);
    read_until(child.master, ""); // ends on EIO once the last holder is gone
    n = read(child.master, buffer, sizeof buffer);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EIO);
    child_close(&child);
}

TEST(ChildWait, IgnoredHangupKeepsWhatTheShellLeftBehind) {
    // When the shell, the terminal's controlling process, ends, the kernel hangs up its
    // foreground: a program it left there dies, unless the shell was started with SIGHUP
    // ignored. (A program on its way to a session of its own is there in that moment.)
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        ChildProcess child;
        ASSERT_EQ(child_open(&child, nullptr, 80, 24), 0);
        child.ignore_hangup = ignore;
        ASSERT_EQ(child_start(&child, {"/bin/sh", "-c", "sleep 60 & echo started"}, ""), 0);
        read_until(child.master, "started");
        int status = child_wait(&child);
        EXPECT_TRUE(WIFEXITED(status));
        if (ignore) {
            char buffer[64];
            usleep(100000);
            ssize_t n = read(child.master, buffer, sizeof buffer);
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, EAGAIN); // the sleep still holds the terminal
            child_signal(&child, SIGKILL);
        }
        // Ends on EIO once the last holder of the terminal is gone.
        read_until(child.master, "");
        char buffer[64];
        EXPECT_EQ(read(child.master, buffer, sizeof buffer), -1);
        EXPECT_EQ(errno, EIO);
        child_close(&child);
    }
}

} // namespace
