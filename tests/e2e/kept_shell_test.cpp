// The user's shell kept for the run, as a user meets it with bash, zsh, fish and dash: cd
// moves the panel, the shell keeps its state, the panel's own moves reach the shell, forged
// reports end nothing, a shell that exits comes back, Ctrl-O gives the live shell, and a
// slow start-up file never holds the panels up.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

// The path of a shell, or empty where it is not installed.
std::string find_shell(const std::string& name) {
    for (const char* dir : {"/bin/", "/usr/bin/", "/usr/local/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return std::string();
}

// Each shell's start-up file in the test's home, with the same alias that runs cd; extra
// lines go at its end.
std::vector<TreeEntry> start_up_files(const std::string& extra) {
    return {{"home/.bashrc", TREE_FILE, "alias up_two='cd ../..'\n" + extra},
            {"home/.zshrc", TREE_FILE, "alias up_two='cd ../..'\n" + extra},
            {"config/fish/config.fish", TREE_FILE, "alias up_two 'cd ../..'\n" + extra},
            {"home/.shinit", TREE_FILE, "alias up_two='cd ../..'\n" + extra}};
}

class KeptShell : public ::testing::TestWithParam<const char*> {
  protected:
    // Starts qz in work/ with the user's shell of the test, and waits for the panels.
    void start(const std::string& extra_rc = "", bool wait = true) {
        shell = find_shell(GetParam());
        if (shell.empty())
            GTEST_SKIP() << GetParam() << " is not installed";
        std::vector<TreeEntry> entries = start_up_files(extra_rc);
        entries.push_back({"work/a b $x", TREE_DIR});
        entries.push_back({"work/a b $x/deeper", TREE_DIR});
        entries.push_back({"config/qz/qz.ini", TREE_FILE, "shell=kept\n"});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = path("work");
        options.env = {{"XDG_CONFIG_HOME", path("config")},
                       {"HOME", path("home")},
                       {"ENV", path("home/.shinit")},
                       {"SHELL", shell},
                       {"HISTFILE", path("home/history")}};
        options.env_unset = {"QZ_DRIVES", "ZDOTDIR"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        if (wait)
            wait_for_prompt("work");
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // Waits until the panels are back with the command line's prompt on the directory.
    void wait_for_prompt(const std::string& relative, int timeout_ms = HARNESS_TIMEOUT_MS) {
        prompt = tree_user_path(path(relative)) + ">";
        ASSERT_TRUE(harness_wait_until(
            h,
            [this](const Harness& s) {
                return harness_row_text(s, 23) == prompt && harness_text_at(s, 0, 0, 1) == "╔" &&
                       harness_find_text(s, "10Quit", 24);
            },
            timeout_ms))
            << prompt << "\n"
            << harness_screen_dump(h);
    }

    // Types a line and runs it; waits until its marker has come out (when given), then for
    // the panels on the directory named.
    void run(const std::string& line, const std::string& then_in, const std::string& marker = "") {
        ASSERT_TRUE(harness_type(h, line));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + line)) << harness_screen_dump(h);
        size_t before = h.output.size();
        ASSERT_TRUE(harness_press(h, "Enter"));
        if (!marker.empty()) {
            ASSERT_TRUE(harness_wait_until(h,
                                           [&](const Harness& s) {
                                               return s.output.find(marker, before) !=
                                                      std::string::npos;
                                           }))
                << marker << "\n"
                << harness_screen_dump(h);
        }
        wait_for_prompt(then_in);
    }

    bool fish() const { return std::string(GetParam()) == "fish"; }
    bool hooked() const { return std::string(GetParam()) != "dash"; }

    TempTree tree;
    Harness h;
    std::string shell;
    std::string prompt;
};

TEST_P(KeptShell, CdMovesThePanelAndTheShellKeepsItsState) {
    start();
    run("cd 'a b $x'", "work/a b $x");
    run(fish() ? "set -x QZ_X kept-value" : "export QZ_X=kept-value", "work/a b $x");
    run("echo got-$QZ_X", "work/a b $x", "got-kept-value");
    run(fish() ? "function qz_f; echo from-function; end" : "qz_f() { echo from-function; }",
        "work/a b $x");
    run("qz_f", "work/a b $x", "from-function");
    run("cd deeper", "work/a b $x/deeper");
    // An alias of the user's start-up file that runs cd (dash reads $ENV).
    run("up_two", "work");
}

TEST_P(KeptShell, ThePanelsMovesReachTheShell) {
    start();
    // Enter on the directory in the panel, then the shell's pwd says it.
    std::string field = std::string("a b $x") + std::string(13 - 6, ' ');
    int row = -1;
    for (int r = 1; r <= 19 && row < 0; r++)
        if (harness_text_at(h, 1, r, 13) == field)
            row = r;
    ASSERT_GE(row, 1) << harness_screen_dump(h);
    for (int r = 1; r < row; r++)
        ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_prompt("work/a b $x");
    std::string real = path("work/a b $x");
    run("pwd", "work/a b $x", real + "\r\n");
    // Ctrl-PgUp to the parent: the next command runs there too.
    ASSERT_TRUE(harness_press(h, "Ctrl-PgUp"));
    wait_for_prompt("work");
    run("pwd", "work", path("work") + "\r\n");
}

TEST_P(KeptShell, AForgedReportEndsNothingAndMovesNothing) {
    // Were the forgery taken for the end, the screen would be qz's again before the last
    // line came out, and that line would never reach it.
    start();
    ASSERT_TRUE(tree_make(tree, {{"work/forge.sh", TREE_FILE,
                                  "printf '\\033]133;D;0\\007\\033]7;file://localhost/etc\\007'\n"
                                  "sleep 1\necho forged-done\n"}}));
    run("sh forge.sh", "work", "forged-done");
}

TEST_P(KeptShell, ExitThenTheNextCommandWorks) {
    start();
    ASSERT_TRUE(harness_type(h, "exit"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "The shell ended")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_prompt("work");
    run("cd 'a b $x'", "work/a b $x");
    run("echo after-exit", "work/a b $x", "after-exit");
}

TEST_P(KeptShell, CtrlOGivesTheLiveShell) {
    start();
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 0, 0, 1) != "╔" && !harness_find_text(s, "10Quit");
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 200));
    size_t before = h.output.size();
    ASSERT_TRUE(harness_type(h, "cd /tmp"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return s.output.find("/tmp", before) != std::string::npos;
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_quiet(h, 300));
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    prompt = "C:\\tmp>";
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt)) << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 23), prompt);
}

// A start-up file that waits never holds the panels up; a command waits for the shell with
// a box that Esc closes.
TEST_P(KeptShell, AStartUpFileThatSleepsNeverHoldsThePanels) {
    start("sleep 10\n", false);
    if (shell.empty())
        return;
    wait_for_prompt("work", 3000);
    ASSERT_TRUE(harness_type(h, "echo never"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Starting the shell...")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Starting the shell...");
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST_P(KeptShell, AStartUpFileThatReadsTheTerminalNeverHoldsThePanels) {
    // fish reads its configuration for a line of its own too: there the read is made only
    // where the shell is interactive.
    start(fish() ? "status is-interactive; and read qz_answer\n" : "read qz_answer\n", false);
    if (shell.empty())
        return;
    wait_for_prompt("work", 3000);
    // Not ready in 5 s: said so, and the line runs in a shell of its own.
    ASSERT_TRUE(harness_type(h, "echo ran-anyway"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "not ready within 5 s", 10000))
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return s.output.find("ran-anyway\r\n") != std::string::npos;
    })) << harness_screen_dump(h);
    wait_for_prompt("work");
}

INSTANTIATE_TEST_SUITE_P(Shells, KeptShell,
                         ::testing::Values("bash", "zsh", "fish", "dash", "mksh", "ksh93"));

} // namespace
