// Quoting of names for each kind of shell: the text made for a name, and what the shells
// installed here read back from it, run for real.
#include "platform/quote.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

TEST(ShellQuote, KindOfAShellByItsName) {
    const std::pair<const char*, ShellKind> cases[] = {
        {"/bin/sh", ShellKind::POSIX},
        {"/bin/bash", ShellKind::POSIX},
        {"/usr/bin/dash", ShellKind::POSIX},
        {"/usr/bin/zsh", ShellKind::POSIX},
        {"mksh", ShellKind::POSIX},
        {"/usr/bin/fish", ShellKind::FISH},
        {"fish", ShellKind::FISH},
        {"/opt/fish/bin/elvish", ShellKind::POSIX},
        {"/usr/bin/fishy", ShellKind::POSIX}, // unknown: POSIX
        {"", ShellKind::POSIX},
    };
    for (const auto& [shell, kind] : cases)
        EXPECT_EQ(shell_kind_of(shell), kind) << shell;
}

TEST(ShellQuote, UserShellFromTheEnvironment) {
    const char* saved = getenv("SHELL");
    std::string kept = saved != nullptr ? saved : "";
    setenv("SHELL", "/usr/bin/fish", 1);
    EXPECT_EQ(shell_user(), "/usr/bin/fish");
    setenv("SHELL", "", 1);
    EXPECT_EQ(shell_user(), "/bin/sh");
    unsetenv("SHELL");
    EXPECT_EQ(shell_user(), "/bin/sh");
    if (saved != nullptr)
        setenv("SHELL", kept.c_str(), 1);
}

// What each kind of shell is given for a name, as an argument of the current directory.
TEST(ShellQuote, TextForEachKind) {
    struct Case {
        const char* what;
        std::string name;
        std::string posix;
        std::string fish;
    };
    const Case cases[] = {
        {"plain", "notes.txt", "notes.txt", "notes.txt"},
        {"plain punctuation", "a_b-c+d,e:f@g=h", "a_b-c+d,e:f@g=h", "a_b-c+d,e:f@g=h"},
        {"a path", "dir/file", "dir/file", "dir/file"},
        {"empty", "", "''", "''"},
        {"a blank", "a b", "'a b'", "'a b'"},
        {"a quote", "it's", "'it'\\''s'", "'it'\\''s'"},
        {"a backslash", "a\\b", "'a\\b'", "'a'\\\\'b'"},
        {"backslash and quote", "\\'", "'\\'\\'''", "''\\\\''\\'''"},
        {"double quotes", "\"x\"", "'\"x\"'", "'\"x\"'"},
        {"command substitution", "$(touch pwned)", "'$(touch pwned)'", "'$(touch pwned)'"},
        {"backquotes", "`touch pwned`", "'`touch pwned`'", "'`touch pwned`'"},
        {"a semicolon", "x;touch pwned", "'x;touch pwned'", "'x;touch pwned'"},
        {"a newline", "a\nb", "'a\nb'", "'a\nb'"},
        {"a leading dash", "-rf", "./-rf", "./-rf"},
        {"a leading plus", "+x", "./+x", "./+x"},
        {"a dash and a blank", "-r f", "'./-r f'", "'./-r f'"},
        // zsh reads =NAME as the path of the program NAME; older fish read %NAME as a
        // process.
        {"a leading equals sign", "=ls", "'=ls'", "'=ls'"},
        {"a percent sign", "%self", "%self", "'%self'"},
        {"fish's substitution", "(touch pwned)", "'(touch pwned)'", "'(touch pwned)'"},
        {"braces", "{a,b}", "'{a,b}'", "'{a,b}'"},
        {"a tilde", "~", "'~'", "'~'"},
        {"bytes that are no UTF-8", "\xff\xfe", "'\xff\xfe'", "'\xff\xfe'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shell_quote_name(c.name, ShellKind::POSIX), c.posix);
        EXPECT_EQ(shell_quote_name(c.name, ShellKind::FISH), c.fish);
    }
    // Without the name rule a leading dash is only quoted where something else asks for it.
    EXPECT_EQ(shell_quote("-rf", ShellKind::POSIX), "-rf");
    EXPECT_EQ(shell_quote("-r f", ShellKind::FISH), "'-r f'");
}

// Names that a shell would read as more than themselves, or as code.
const std::string NASTY_NAMES[] = {
    "it's",
    "a\\b",
    "\\'",
    "\\",
    "end\\",
    "a\\'$(touch pwned)\\'b",
    "x\\'; touch pwned; echo \\'",
    "\"$(touch pwned)\"",
    "$(touch pwned)",
    "`touch pwned`",
    "(touch pwned)",
    "x;touch pwned",
    "x&touch pwned",
    "x|touch pwned",
    ">pwned",
    "<pwned",
    "new\nline",
    "new\ntouch pwned\n",
    "tab\there",
    "-rf",
    "+x",
    "=ls",
    "%self",
    "$HOME",
    "${HOME}",
    "~",
    "~root",
    "*",
    "?",
    "[a]",
    "{a,b}",
    "#comment",
    "!!",
    "a^b",
    "",
    " ",
    "''",
    "\xff\xfe",
    "\xe6\x97\xa5\xe6\x9c\xac",
};

// One shell, given as its program's name.
class ShellReadsBack : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        for (const char* dir : {"/bin", "/usr/bin", "/usr/local/bin"}) {
            std::string candidate = std::string(dir) + "/" + GetParam();
            if (access(candidate.c_str(), X_OK) == 0) {
                shell = candidate;
                break;
            }
        }
        if (shell.empty())
            GTEST_SKIP() << GetParam() << " is not installed";
        char pattern[] = "/tmp/qz-quote-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code error;
        if (!dir.empty())
            std::filesystem::remove_all(dir, error);
    }

    // Runs `shell -c line` in the test's directory; its standard output, or a note of how
    // it failed.
    std::string run(const std::string& line) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return "<no pipe>";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> argv = {shell.data(), const_cast<char*>("-c"),
                                   const_cast<char*>(line.c_str()), nullptr};
        pid_t pid;
        int rc = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        if (rc == 0) {
            char chunk[4096];
            ssize_t n;
            while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    text.append(chunk, static_cast<size_t>(n));
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        close(out[0]);
        return rc == 0 ? text : "<not started>";
    }

    std::string shell;
    std::string dir;
};

// The quoted name reaches a program as one argument, byte for byte, and nothing else runs:
// the directory the shell runs in stays empty. A POSIX shell reads fish's quoting the same
// way too (a line quoted for a fish that is not there runs in /bin/sh instead).
TEST_P(ShellReadsBack, NameArrivesWholeAndNothingRuns) {
    std::vector<ShellKind> kinds = {shell_kind_of(shell)};
    if (kinds[0] == ShellKind::POSIX)
        kinds.push_back(ShellKind::FISH);
    for (ShellKind kind : kinds) {
        for (const std::string& name : NASTY_NAMES) {
            std::string line = "printf '[%s]' " + shell_quote_name(name, kind);
            SCOPED_TRACE(line);
            bool option_like = !name.empty() && (name[0] == '-' || name[0] == '+');
            EXPECT_EQ(run(line), "[" + std::string(option_like ? "./" : "") + name + "]");
            EXPECT_TRUE(std::filesystem::is_empty(dir));
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(dir, error))
                std::filesystem::remove_all(entry.path(), error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellReadsBack, ::testing::Values("bash", "dash", "zsh", "fish"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
