// The user's shell for the whole run, driven without a screen: the scan of the hook's
// reports (ours taken out, forged ones passed on), and real bash, zsh, fish and dash keeping
// their state between lines, reporting the end, the status and the directory.
#include "platform/shell_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/quote.h"

namespace {

// Feeds the bytes to a scan with token "t0k" in pieces of `step`, gathering the output.
std::string scan_in_steps(const std::string& bytes, size_t step,
                          std::vector<ShellReport>* reports) {
    ShellReportScan scan;
    scan.token = "t0k";
    std::string shown;
    for (size_t at = 0; at < bytes.size(); at += step)
        shell_scan_feed(&scan, bytes.data() + at, std::min(step, bytes.size() - at), &shown,
                        reports);
    shell_scan_flush(&scan, &shown);
    return shown;
}

TEST(ShellScan, OursAreTakenOutAndOthersPassUnchanged) {
    struct Case {
        std::string bytes;
        std::string shown;
        int reports; // ENDED and STARTED reports found
    };
    const Case cases[] = {
        {"plain text\r\n", "plain text\r\n", 0},
        {"a\033]133;C;qz=t0k\007b", "ab", 1},
        {"out\033]7;file://localhost/tmp/a%20b;qz=t0k\007\033]133;D;3;qz=t0k\007$ ", "out$ ", 1},
        {"\033]133;D;0;qz=t0k\033\\x", "x", 1}, // ended by ST
        // Forged: another token, none, a wrong form; passed as they came.
        {"\033]133;D;0;qz=bad\007", "\033]133;D;0;qz=bad\007", 0},
        {"\033]133;D;0\007", "\033]133;D;0\007", 0},
        {"\033]7;file://h/etc;qz=t0kk\007", "\033]7;file://h/etc;qz=t0kk\007", 0},
        {"\033]0;title\007", "\033]0;title\007", 0},
        {"\033[1m\033]133;", "\033[1m\033]133;", 0}, // cut short at the end
        {"\033]133;D;\033[31mred", "\033]133;D;\033[31mred", 0},
        {"\033]133;D;0\nqz=t0k\007", "\033]133;D;0\nqz=t0k\007", 0},
        {"\033\033]133;C;qz=t0k\007", "\033", 1},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t(1), size_t(3), c.bytes.size()}) {
            SCOPED_TRACE(c.bytes + " in steps of " + std::to_string(step));
            std::vector<ShellReport> reports;
            EXPECT_EQ(scan_in_steps(c.bytes, step, &reports), c.shown);
            EXPECT_EQ(static_cast<int>(reports.size()), c.reports);
        }
    }
}

TEST(ShellScan, EndCarriesStatusDirectoryAndPlace) {
    std::vector<ShellReport> reports;
    std::string shown = scan_in_steps(
        "hi\r\n\033]7;file://localhost/tmp/a%20b%0A%24x;qz=t0k\007\033]133;D;42;qz=t0k\007> ", 2,
        &reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, ShellReportKind::ENDED);
    EXPECT_EQ(reports[0].status, 42);
    EXPECT_EQ(reports[0].directory, "/tmp/a b\n$x");
    EXPECT_EQ(reports[0].offset, 4u);
    EXPECT_EQ(shown, "hi\r\n> ");
}

// Keys typed at the shell's own prompt leave a line in its editor until a line end runs
// it: what qz sends meanwhile would be joined to that line.
TEST(ShellSessionTyping, ALineLeftAtThePromptIsKnown) {
    const struct {
        std::vector<std::string> reads;
        bool left;
    } cases[] = {
        {{}, false},         {{"echo LEFT"}, true},   {{"echo ", "LEFT"}, true}, {{"ls\r"}, false},
        {{"ls\rpwd"}, true}, {{"ec", "ho\n"}, false}, {{"a\r", "b\r"}, false},
    };
    for (const auto& c : cases) {
        ShellSession session; // no shell behind it: what is typed goes nowhere
        std::string all;
        for (const std::string& read : c.reads) {
            shell_session_type(&session, read);
            all += read;
        }
        EXPECT_EQ(session.line_typed, c.left) << all;
    }
}

TEST(ShellScan, ThePosixShellsDirectoryIsTakenRaw) {
    struct Case {
        std::string path;      // what the shell put after file://localhost
        std::string directory; // what the end reports
        std::string shown;
    };
    const Case cases[] = {
        {"/tmp/a%20b", "/tmp/a%20b", "$ "},
        {"/tmp/\xc3\xa9t\xc3\xa9", "/tmp/\xc3\xa9t\xc3\xa9", "$ "},
        {"$PWD", "", "$ "}, // a PS1 the shell did not expand
        // A control ends the sequence: it is no report of ours, and the end has no directory.
        {"/a\007b", "", "\033]7;file://localhost/a\007b;qz=t0k\007$ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ShellReportScan scan;
        scan.token = "t0k";
        scan.raw_directory = true;
        std::string bytes =
            "\033]7;file://localhost" + c.path + ";qz=t0k\007\033]133;D;$?;qz=t0k\007$ ";
        std::string shown;
        std::vector<ShellReport> reports;
        shell_scan_feed(&scan, bytes.data(), bytes.size(), &shown, &reports);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].directory, c.directory);
        EXPECT_EQ(reports[0].status, -1); // $? unexpanded
        EXPECT_EQ(shown, c.shown);
    }
}

int64_t now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The path of a shell, or empty where it is not installed.
std::string find_shell(const std::string& name) {
    for (const char* dir : {"/bin/", "/usr/bin/", "/usr/local/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return std::string();
}

class Session : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        shell = find_shell(GetParam());
        if (shell.empty()) {
            GTEST_SKIP() << GetParam() << " is not installed";
        }
        char pattern[] = "/tmp/qz-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        // The user's start-up files: an alias that runs cd, and a variable.
        write(home + "/.bashrc", "alias goto_tmp='cd /tmp'\nUSER_RC=bash\n");
        write(home + "/.zshrc", "alias goto_tmp='cd /tmp'\nUSER_RC=zsh\n");
        // The POSIX shells' $ENV, which sets a prompt of its own.
        write(home + "/.shinit", "alias goto_tmp='cd /tmp'\nUSER_RC=${0##*/}\nPS1='user-ps1 '\n");
        ASSERT_EQ(system(("mkdir -p " + home + "/.config/fish").c_str()), 0);
        write(home + "/.config/fish/config.fish",
              "alias goto_tmp 'cd /tmp'\nset -g USER_RC fish\n");
        session.child.environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                     "HISTFILE=" + home + "/history", "ENV=" + home + "/.shinit",
                                     "ZDOTDIR"};
    }
    void TearDown() override {
        shell_session_end(&session, 1000);
        if (!root.empty()) {
            EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
        }
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path);
        out << text;
    }

    // Reads the shell until an ENDED report, at most wait_ms; what it showed after the line
    // was taken (from its STARTED report on, for a shell with a hook) goes to *output.
    bool wait_for_end(std::string* output, int wait_ms = 10000) {
        int64_t deadline = now_ms() + wait_ms;
        // A shell without a hook, or a POSIX shell's prompt, reports no start.
        bool started = session.hook == ShellHook::NONE || session.hook == ShellHook::POSIX;
        while (now_ms() < deadline) {
            shell_session_flush(&session);
            struct pollfd fd = {session.child.master, POLLIN, 0};
            poll(&fd, 1, 10);
            std::string shown;
            std::vector<ShellReport> reports;
            if (!shell_session_read(&session, &shown, &reports))
                return false;
            size_t from = 0;
            for (const ShellReport& report : reports) {
                if (report.kind == ShellReportKind::STARTED) {
                    if (!started)
                        from = report.offset;
                    started = true;
                    continue;
                }
                if (output != nullptr && started)
                    output->append(shown, from, report.offset - from);
                // The prompt after the report, as qz reads it before it sends a line.
                std::string prompt;
                shell_session_drain(&session, &prompt, &reports, 50, 1000);
                return true;
            }
            if (output != nullptr && started)
                output->append(shown, from, std::string::npos);
        }
        return false;
    }

    // Starts the shell in root and waits for its first prompt.
    void start() {
        std::string error;
        ASSERT_EQ(shell_session_start(&session, shell, nullptr, 80, 24, root, &error), 0) << error;
        ASSERT_TRUE(wait_for_end(nullptr)) << "no first prompt";
        ASSERT_TRUE(session.ready);
        ASSERT_TRUE(shell_session_can_tell(&session));
        EXPECT_TRUE(session.runtime_dir.empty()) << "start-up files left behind";
    }

    // Runs one line and returns what it printed, lines joined by "\n" with the terminal's
    // CR and the shell's own controls dropped.
    std::string run(const std::string& line) {
        shell_session_send(&session, line);
        std::string output;
        EXPECT_TRUE(wait_for_end(&output)) << line;
        std::string text;
        for (size_t i = 0; i < output.size(); ++i) {
            char c = output[i];
            if (c == '\033') {
                // Skip a CSI or OSC of the shell's own.
                if (i + 1 < output.size() && output[i + 1] == '[') {
                    i += 2;
                    while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7e))
                        ++i;
                } else if (i + 1 < output.size() && output[i + 1] == ']') {
                    while (i < output.size() && output[i] != '\007')
                        ++i;
                } else {
                    ++i;
                }
                continue;
            }
            if (c != '\r')
                text += c;
        }
        return text;
    }

    std::string shell;
    std::string root;
    std::string home;
    ShellSession session;
};

TEST_P(Session, StateCarriesOverFromLineToLine) {
    start();
    bool fish = session.hook == ShellHook::FISH;
    run(fish ? "set -x QZ_X 1" : "export QZ_X=1");
    EXPECT_NE(run("echo x=$QZ_X").find("x=1\n"), std::string::npos);
    run(fish ? "function qz_f; echo from-f; end" : "qz_f() { echo from-f; }");
    EXPECT_NE(run("qz_f").find("from-f\n"), std::string::npos);
    run("false");
    EXPECT_EQ(session.status, session.hook == ShellHook::NONE ? -1 : 1);
    run("true");
    EXPECT_EQ(session.status, session.hook == ShellHook::NONE ? -1 : 0);
    if (session.hook != ShellHook::NONE) {
        EXPECT_NE(run("echo rc=$USER_RC").find(std::string("rc=") + GetParam()), std::string::npos);
    }
}

TEST_P(Session, TheDirectoryFollowsEveryKindOfCd) {
    start();
    const std::string odd = root + "/a b $x 'q' -d";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    run(shell_session_cd_line(&session, odd));
    EXPECT_TRUE(shell_same_directory(session.directory, odd)) << session.directory;
    EXPECT_NE(run("pwd").find(odd + "\n"), std::string::npos);
    run("cd /");
    EXPECT_EQ(session.directory, "/");
    run("cd -");
    EXPECT_TRUE(shell_same_directory(session.directory, odd)) << session.directory;
    if (session.hook != ShellHook::NONE) {
        run("goto_tmp"); // an alias of the user's rc file that runs cd
        EXPECT_TRUE(shell_same_directory(session.directory, "/tmp")) << session.directory;
    }
    if (session.hook == ShellHook::BASH || session.hook == ShellHook::ZSH) {
        // A name with a newline, reported through the hook as it is.
        const std::string newline = root + "/new\nline";
        ASSERT_EQ(mkdir(newline.c_str(), 0700), 0);
        run(shell_session_cd_line(&session, newline));
        EXPECT_EQ(session.directory, newline);
    }
    if (session.hook == ShellHook::POSIX) {
        // Raw in the report: a name with a percent sign is taken as it is; one that holds a
        // control cannot come whole, and the kernel's directory stands in. (The line editors
        // of mksh and ksh take a typed ESC or BEL as a key: there such a name is no test.)
        std::vector<std::string> names = {"/100%41 %", "/new\nline", "/é"};
        if (std::string(GetParam()) == "dash")
            names.insert(names.end(), {"/bell\a;qz=", "/esc\033]7;x"});
        for (const std::string& name : names) {
            const std::string odd_name = root + name;
            ASSERT_EQ(mkdir(odd_name.c_str(), 0700), 0) << name;
            run(shell_session_cd_line(&session, odd_name));
            EXPECT_EQ(session.directory, odd_name);
            run("cd /");
            EXPECT_EQ(session.directory, "/");
        }
    }
}

TEST_P(Session, AForgedReportEndsNothing) {
    start();
    std::string output = run("printf '\\033]133;D;0\\007\\033]7;file://localhost/etc\\007'; "
                             "sleep 0.3; echo after-forgery");
    EXPECT_NE(output.find("after-forgery"), std::string::npos);
    EXPECT_FALSE(shell_same_directory(session.directory, "/etc"));
}

TEST_P(Session, AMultiLineLineRunsWhole) {
    if (std::string(GetParam()) == "mksh" || std::string(GetParam()) == "ksh93")
        GTEST_SKIP() << GetParam() << " reads a pasted line line by line, with a prompt after each";
    start();
    bool fish = session.hook == ShellHook::FISH;
    std::string output = run(fish ? "for i in 1 2\necho item-$i\nend\necho last-line"
                                  : "for i in 1 2\ndo echo item-$i\ndone\necho last-line");
    EXPECT_NE(output.find("item-1\nitem-2\n"), std::string::npos) << output;
    EXPECT_NE(output.find("last-line\n"), std::string::npos) << output;
    // Nothing is left over to run after the end.
    EXPECT_NE(run("echo next").find("next\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shells, Session,
                         ::testing::Values("bash", "zsh", "fish", "dash", "mksh", "ksh93"));

} // namespace
