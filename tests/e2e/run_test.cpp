// Running programs as a user meets it: qz in a pseudo-terminal, commands typed and run,
// Enter on entries, F3 and F4, the child's terminal (input, Ctrl-C, full-screen programs,
// resizes, floods, garbage), and what the command left under the panels after Ctrl-O.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

constexpr const char* KEY_BAR =
    "1Help   2Menu   3View   4Edit   5Copy   6RenMov 7Mkdir  8Delete 9PullDn 10Quit";

std::string read_file(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both panel frames and the bottom rows are on the screen, whole.
bool panels_whole(const Harness& s) {
    for (int side = 0; side < 2; side++) {
        int x = 40 * side;
        if (harness_text_at(s, x, 0, 1) != "╔" || harness_text_at(s, x + 39, 0, 1) != "╗" ||
            harness_text_at(s, x, 22, 1) != "╚" || harness_text_at(s, x + 39, 22, 1) != "╝")
            return false;
        for (int row = 1; row <= 21; row++) {
            std::string edge = row == 20 ? "╟" : "║";
            if (harness_text_at(s, x, row, 1) != edge)
                return false;
        }
    }
    return harness_row_text(s, 24) == KEY_BAR;
}

class Running : public ::testing::Test {
  protected:
    // Starts qz in work/ over the given entries, with the settings lines given.
    void start(std::vector<TreeEntry> entries, const std::string& ini = "", int cols = 80,
               int rows = 25, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        ASSERT_TRUE(tree_make_root(tree));
        entries.push_back({"work", TREE_DIR});
        entries.push_back({"config/qz/qz.ini", TREE_FILE, ini});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = path("work");
        options.cols = cols;
        options.rows = rows;
        options.env = {{"XDG_CONFIG_HOME", path("config")}, {"SHELL", shell}};
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.env_unset = {"QZ_DRIVES", "PAGER", "VISUAL", "EDITOR"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        prompt = tree_user_path(path("work")) + ">";
        ASSERT_TRUE(harness_wait_until(h, [this](const Harness& s) {
            return panels_whole(s) && harness_row_text(s, 23) == prompt;
        })) << harness_screen_dump(h);
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // Waits until the panels are back whole with an empty command line and the bar.
    void wait_for_panels() {
        ASSERT_TRUE(harness_wait_until(h, [this](const Harness& s) {
            return panels_whole(s) && harness_row_text(s, 23) == prompt && bar_row(s) > 0;
        })) << harness_screen_dump(h);
    }

    // The list row of the left panel's cursor bar, or -1.
    static int bar_row(const Harness& s) {
        for (int row = 1; row <= 19; row++)
            if (harness_attr(s, 1, row) == 48 || harness_attr(s, 1, row) == 62)
                return row;
        return -1;
    }

    // Presses a key that runs a program, waits until the program's marker text has come
    // out (so the panels seen next are the ones drawn after it), then for the panels.
    void press_and_wait(const std::string& key, const std::string& marker) {
        size_t before = h.output.size();
        ASSERT_TRUE(harness_press(h, key));
        ASSERT_TRUE(harness_wait_until(
            h,
            [&](const Harness& s) { return s.output.find(marker, before) != std::string::npos; }))
            << marker << "\n"
            << harness_screen_dump(h);
        wait_for_panels();
    }

    // Types a command line, runs it with Enter (or Alt-Enter) and waits for the panels.
    void run(const std::string& command, const std::string& key = "Enter") {
        ASSERT_TRUE(harness_type(h, command));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + command)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, key));
        wait_for_panels();
    }

    // Types a command line and starts it; returns once the echo line has been written.
    void start_command(const std::string& command) {
        ASSERT_TRUE(harness_type(h, command));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + command)) << harness_screen_dump(h);
        size_t before = h.output.size();
        ASSERT_TRUE(harness_press(h, "Enter"));
        std::string echo = "\r" + prompt + command + "\r\n";
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return s.output.find(echo, before) != std::string::npos;
        })) << harness_screen_dump(h);
    }

    // Ctrl-O: hides the panels (or shows them again) and waits for it.
    void hide_panels() {
        ASSERT_TRUE(harness_press(h, "Ctrl-O"));
        // The right panel's bottom corner is the last cell the hiding gives back.
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_text_at(s, 0, 0, 1) != "╔" && harness_text_at(s, 79, 22, 1) != "╝";
        })) << harness_screen_dump(h);
    }

    // The row showing exactly the text, or -1.
    int row_showing(const std::string& text) const {
        for (int row = 0; row < h.rows; row++)
            if (harness_row_text(h, row) == text)
                return row;
        return -1;
    }

    // Moves the left panel's bar onto the name (shown whole in the name field).
    void bar_to(const std::string& name) {
        std::string field = name + std::string(13 - name.size(), ' ');
        int row = -1;
        for (int r = 1; r <= 19 && row < 0; r++)
            if (harness_text_at(h, 1, r, 13) == field)
                row = r;
        ASSERT_GE(row, 1) << name << "\n" << harness_screen_dump(h);
        int bar = bar_row(h);
        ASSERT_GE(bar, 1) << harness_screen_dump(h);
        for (; bar < row; bar++)
            ASSERT_TRUE(harness_press(h, "Down"));
        for (; bar > row; bar--)
            ASSERT_TRUE(harness_press(h, "Up"));
        ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) {
            return harness_attr(s, 1, row) == 48 || harness_attr(s, 1, row) == 62;
        })) << harness_screen_dump(h);
    }

    // Ctrl-E until the command line shows the entries, newest first.
    void expect_history(const std::vector<std::string>& newest_first) {
        for (const std::string& entry : newest_first) {
            ASSERT_TRUE(harness_press(h, "Ctrl-E"));
            ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + entry)) << harness_screen_dump(h);
        }
        ASSERT_TRUE(harness_press(h, "Esc"));
        wait_for_panels();
    }

    // Runs a line that prints two lines, hides the panels and finds the echo line, the
    // output and the two line breaks beneath it on the console.
    void expect_echo_and_output_under_the_panels() {
        run("pwd -P; echo second-line");
        hide_panels();
        char* real = realpath(path("work").c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        std::string cwd = real;
        free(real);
        int echo_row = row_showing(prompt + "pwd -P; echo second-line");
        ASSERT_GE(echo_row, 0) << harness_screen_dump(h);
        EXPECT_EQ(harness_row_text(h, echo_row + 1), cwd) << harness_screen_dump(h);
        EXPECT_EQ(harness_row_text(h, echo_row + 2), "second-line");
        EXPECT_EQ(harness_row_text(h, echo_row + 3), ""); // the two line breaks
    }

    TempTree tree;
    Harness h;
    std::string shell = "/bin/sh"; // the user's shell qz is started with
    std::string prompt;
};

TEST_F(Running, TypedCommandLeavesEchoAndOutputUnderThePanels) {
    start({});
    expect_echo_and_output_under_the_panels();
}

// The same with the shell kept for the run (dash, with qz's prompt hook through $ENV): the
// shell's prompt after the command never reaches the console beneath. Ctrl-O gives the live
// shell there, which shows its prompt once, on the command line's row.
TEST_F(Running, TypedCommandInTheKeptShellLeavesNoPromptUnderThePanels) {
    ASSERT_TRUE(tree_make_root(tree));
    start({{"home/.shinit", TREE_FILE, "PS1='dash-prompt$ '\n"}}, "shell=kept\n", 80, 25,
          {{"ENV", path("home/.shinit")}});
    expect_echo_and_output_under_the_panels();
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    wait_for_panels();
    EXPECT_EQ(h.output.find("dash-prompt$ "), h.output.rfind("dash-prompt$ "))
        << "the prompt was shown other than by the live shell";
}

TEST_F(Running, HistoryAfterEnterAndAltEnter) {
    start({});
    run("echo one");
    run("echo two", "Alt-Enter");
    expect_history({"echo two", "echo one"}); // typed text only, no background prefix
    hide_panels();
    EXPECT_GE(row_showing(prompt + "setsid -f /bin/sh -c 'echo two'"), 0) << harness_screen_dump(h);
}

TEST_F(Running, AltEnterPutsTheWholeLineInTheBackground) {
    // The line waits for a file the test makes only once qz is back: run in the
    // foreground it would hold qz for ever; with only its first command in the
    // background its second would run at once.
    start({});
    const std::string line = "while [ ! -e go ]; do sleep 0.1; done && touch done";
    run(line, "Alt-Enter");
    EXPECT_FALSE(tree_exists(path("work/done")));
    run("echo still-here");
    EXPECT_FALSE(tree_exists(path("work/done")));
    { std::ofstream go(path("work/go")); }
    ASSERT_TRUE(
        harness_wait_until(h, [this](const Harness&) { return tree_exists(path("work/done")); }));
    // Echoed as it ran; the history keeps the line as typed.
    hide_panels();
    std::string shown;
    for (int row = 0; row < h.rows; row++)
        shown += harness_text_at(h, 0, row, h.cols);
    EXPECT_NE(shown.find(prompt + "setsid -f /bin/sh -c '" + line + "'"), std::string::npos)
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    wait_for_panels();
    expect_history({"echo still-here", line});
}

TEST_F(Running, AltEnterWithASleepThenACommand) {
    start({});
    run("sleep 1 && touch done", "Alt-Enter");
    ASSERT_TRUE(
        harness_wait_until(h, [this](const Harness&) { return tree_exists(path("work/done")); }));
}

TEST_F(Running, AltEnterReturnsAtOnce) {
    // cat would wait for input for ever; in the background it does not hold qz.
    start({});
    run("cat", "Alt-Enter");
    run("echo still-here");
    hide_panels();
    EXPECT_GE(row_showing("still-here"), 0) << harness_screen_dump(h);
}

TEST_F(Running, EnterOnEntries) {
    start({{"work/sub", TREE_DIR},
           {"work/plain.dat", TREE_FILE, "data"},
           {"work/page.qzt", TREE_FILE, "page"},
           {"work/go", TREE_FILE, "#!/bin/sh\necho ran >> ../log\n", 0755}},
          "*.qzt:sh -c 'echo \"opened $0\" >> ../log'\n");
    bar_to("plain.dat");
    ASSERT_TRUE(harness_press(h, "Enter")); // no association, no program: nothing
    bar_to("go");
    press_and_wait("Enter", "\r" + prompt + "./go\r\n");
    EXPECT_EQ(read_file(path("log")), "ran\n");
    bar_to("page.qzt");
    press_and_wait("Enter", prompt + "sh -c 'echo \"opened $0\" >> ../log' page.qzt\r\n");
    EXPECT_EQ(read_file(path("log")), "ran\nopened page.qzt\n");
    expect_history({"page.qzt", "go"}); // the bare names, not the commands
    hide_panels();
    EXPECT_GE(row_showing(prompt + "./go"), 0) << harness_screen_dump(h);
    EXPECT_GE(row_showing(prompt + "sh -c 'echo \"opened $0\" >> ../log' page.qzt"), 0)
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    wait_for_panels();

    bar_to("sub");
    ASSERT_TRUE(harness_press(h, "Enter"));
    prompt = tree_user_path(path("work/sub")) + ">";
    wait_for_panels();
}

TEST_F(Running, ViewAndEditWithConfiguredPrograms) {
    start({{"work/notes.txt", TREE_FILE, "note-content\n"}},
          "viewer=cat\neditor=sh -c 'echo edited >> \"$0\"; echo edit-done'\n");
    bar_to("notes.txt");
    press_and_wait("F3", "note-content\r\n");
    press_and_wait("F4", "edit-done\r\n");
    EXPECT_EQ(read_file(path("work/notes.txt")), "note-content\nedited\n");
    hide_panels();
    EXPECT_EQ(row_showing(prompt + "cat notes.txt"), -1); // F3 and F4 echo nothing
}

// F3 on a directory runs no viewer: a box says what it is, and the key that closes the box
// does nothing more.
TEST_F(Running, ViewOnADirectorySaysSoInABox) {
    start({{"work/sub", TREE_DIR}}, "viewer=sh -c 'echo \"viewed $0\" >> ../log'\n");
    for (const char* name : {"sub", ".."}) {
        SCOPED_TRACE(name);
        bar_to(name);
        ASSERT_TRUE(harness_press(h, "F3"));
        const std::string text = std::string(name) + " is a directory";
        ASSERT_TRUE(harness_wait_for_text(h, -1, text)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "x"));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return !harness_find_text(s, text);
        })) << harness_screen_dump(h);
        wait_for_panels();
    }
    EXPECT_FALSE(tree_exists(path("log")));
}

TEST_F(Running, HostileNamesRunNothing) {
    start({{"work/x;touch PW", TREE_FILE, "semicolon\n"},
           {"work/$(touch PW)", TREE_FILE, "dollar\n"},
           {"work/`touch PW`", TREE_FILE, "backquote\n"},
           {"work/a b;touch PW", TREE_FILE, "#!/bin/sh\necho ran-hostile >> ../log\n", 0755}},
          "viewer=cat\n");
    // The viewer shows each file's own text: it received the whole name as one word.
    const char* names[][2] = {
        {"x;touch PW", "semicolon"}, {"$(touch PW)", "dollar"}, {"`touch PW`", "backquote"}};
    for (const auto& name : names) {
        bar_to(name[0]);
        press_and_wait("F3", std::string(name[1]) + "\r\n");
    }
    bar_to("a b;touch PW");
    press_and_wait("Enter", "\r" + prompt + "'./a b;touch PW'\r\n");
    EXPECT_EQ(read_file(path("log")), "ran-hostile\n");
    EXPECT_FALSE(tree_exists(path("work/PW")));
}

// With fish as the user's shell, a name that fish reads as code in a POSIX shell's quoting
// reaches the viewer whole from F3, and a program through Ctrl-J on a typed line, and
// nothing else runs.
TEST_F(Running, UserShellFishRunsNoCodeFromAName) {
    for (const char* dir : {"/bin/", "/usr/bin/", "/usr/local/bin/"})
        if (shell == "/bin/sh" && access((std::string(dir) + "fish").c_str(), X_OK) == 0)
            shell = std::string(dir) + "fish";
    if (shell == "/bin/sh")
        GTEST_SKIP() << "fish is not installed";
    const std::string name = "\\'$(touch PW)\\'";
    start({{"work/" + name, TREE_FILE, "x"}},
          "viewer=sh -c 'printf %s \"$1\" > ../args; echo viewed' x\n");
    int row = -1;
    for (int r = 1; r <= 19 && row < 0; r++)
        if (harness_text_at(h, 1, r, 2) == "\\'")
            row = r;
    ASSERT_GE(row, 1) << harness_screen_dump(h);
    for (int bar = bar_row(h); bar < row; bar++)
        ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) { return bar_row(s) == row; }))
        << harness_screen_dump(h);
    press_and_wait("F3", "viewed\r\n");
    EXPECT_EQ(read_file(path("args")), name);
    EXPECT_FALSE(tree_exists(path("work/PW")));

    std::remove(path("args").c_str());
    const std::string typed = "sh -c 'printf %s \"$1\" > ../args' x ";
    ASSERT_TRUE(harness_type(h, typed));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + typed)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-J"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_panels();
    EXPECT_EQ(read_file(path("args")), name);
    EXPECT_FALSE(tree_exists(path("work/PW")));
}

// What a terminal shows for the controls in these names: ESC as a left arrow, BEL as a
// bullet, the glyphs of code page 437.
std::string shown_as_glyphs(std::string text) {
    const std::pair<std::string, std::string> glyphs[] = {{"\x1b", "\u2190"}, {"\x07", "\u2022"}};
    for (const auto& [control, glyph] : glyphs) {
        for (size_t at = text.find(control); at != std::string::npos;
             at = text.find(control, at + glyph.size()))
            text.replace(at, control.size(), glyph);
    }
    return text;
}

// Names that hold terminal controls reach the echo line of a command as glyphs, however
// they get there: neither the window title nor the clipboard sequence ever reaches the
// terminal, and the echo shows the names as the panels do.
TEST_F(Running, HostileNamesInTheEchoLineAreGlyphs) {
    const std::string title = "\x1b]0;owned\x07";
    const std::string clipboard = "\x1b]52;c;b3duZWQ=\x07";
    start({{"work/e1" + clipboard, TREE_FILE, "#!/bin/sh\necho ran-e1 >> ../log\n", 0755},
           {"work/e2" + title, TREE_FILE, "x"},
           {"work/e3" + title, TREE_DIR}});
    enum How { ENTER_ON_PROGRAM, CTRL_J_INTO_COMMAND, COMMAND_IN_DIRECTORY };
    struct Case {
        const char* prefix; // the name's first cells in the panel
        How how;
        std::string echo; // the echo line as the terminal must show it, after the prompt
    };
    const Case cases[] = {
        {"e1", ENTER_ON_PROGRAM, "'./e1" + clipboard + "'"},
        {"e2", CTRL_J_INTO_COMMAND, ": 'e2" + title + "'"},
        {"e3", COMMAND_IN_DIRECTORY, "true"},
    };
    std::vector<std::string> echo_rows;
    for (const Case& c : cases) {
        int row = -1;
        for (int r = 1; r <= 19 && row < 0; r++)
            if (harness_text_at(h, 1, r, 2) == c.prefix)
                row = r;
        ASSERT_GE(row, 1) << c.prefix << "\n" << harness_screen_dump(h);
        for (int bar = bar_row(h); bar < row; bar++)
            ASSERT_TRUE(harness_press(h, "Down"));
        for (int bar = bar_row(h); bar > row; bar--)
            ASSERT_TRUE(harness_press(h, "Up"));
        ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) { return bar_row(s) == row; }))
            << harness_screen_dump(h);
        if (c.how == ENTER_ON_PROGRAM) {
            press_and_wait("Enter", "\r\n");
        } else if (c.how == CTRL_J_INTO_COMMAND) {
            ASSERT_TRUE(harness_type(h, ": "));
            ASSERT_TRUE(harness_press(h, "Ctrl-J"));
            ASSERT_TRUE(harness_wait_for_text(h, 23, shown_as_glyphs(prompt + c.echo)))
                << harness_screen_dump(h);
            ASSERT_TRUE(harness_press(h, "Enter"));
            wait_for_panels();
        } else {
            ASSERT_TRUE(harness_press(h, "Enter"));
            prompt = shown_as_glyphs(tree_user_path(path("work/e3" + title)) + ">");
            wait_for_panels();
            run(c.echo);
        }
        echo_rows.push_back(shown_as_glyphs(prompt + c.echo));
    }
    EXPECT_EQ(read_file(path("log")), "ran-e1\n");
    EXPECT_EQ(h.output.find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(h.output.find("\x1b]52;"), std::string::npos);
    EXPECT_EQ(h.output.find("\x07"), std::string::npos);
    hide_panels();
    for (const std::string& echo : echo_rows)
        EXPECT_GE(row_showing(echo), 0) << echo << "\n" << harness_screen_dump(h);
}

TEST_F(Running, ChildReadsATypedLine) {
    start({});
    start_command("read line; echo got-$line");
    ASSERT_TRUE(harness_type(h, "abc"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_panels();
    hide_panels();
    EXPECT_GE(row_showing("abc"), 0) << harness_screen_dump(h); // echoed by the child's tty
    EXPECT_GE(row_showing("got-abc"), 0) << harness_screen_dump(h);
}

TEST_F(Running, CtrlCEndsAChild) {
    start({});
    start_command("echo now-sleeping | tr - _; sleep 600");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "now_sleeping")) << harness_screen_dump(h);
    // A shell that takes the interrupt between two of its commands goes on with the next
    // one, as it would in any terminal; the user presses Ctrl-C again.
    bool back = false;
    for (int attempt = 0; attempt < 5 && !back; attempt++) {
        ASSERT_TRUE(harness_send(h, "\x03"));
        back = harness_wait_until(
            h,
            [this](const Harness& s) {
                return panels_whole(s) && harness_row_text(s, 23) == prompt && bar_row(s) > 0;
            },
            3000);
    }
    ASSERT_TRUE(back) << harness_screen_dump(h);
    ASSERT_TRUE(harness_send(h, "\x1a")); // Ctrl-Z is qz's again, and does nothing there
    run("echo alive");
}

TEST_F(Running, StoppedChildIsContinued) {
    // Ctrl-Z stops the child's process group; without job control (a shell of its own for
    // the line) it is continued.
    start({}, "shell=fresh\n");
    start_command("head -n 1; echo woke-up");
    ASSERT_TRUE(harness_send(h, "\x1a"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "^Z")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, "line"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_panels();
    hide_panels();
    EXPECT_GE(row_showing("woke-up"), 0) << harness_screen_dump(h);
}

TEST_F(Running, UnknownCommandShowsTheShellsMessage) {
    start({});
    run("no-such-command-qz");
    hide_panels();
    int echo_row = row_showing(prompt + "no-such-command-qz");
    ASSERT_GE(echo_row, 0) << harness_screen_dump(h);
    EXPECT_NE(harness_row_text(h, echo_row + 1).find("not found"), std::string::npos)
        << harness_screen_dump(h);
}

TEST_F(Running, FullScreenChildAndThePanelsComeBackWhole) {
    start({{"work/full.sh", TREE_FILE,
            "printf '\\033[?1049h\\033[2J\\033[HFULL-SCREEN\\033[25;1Hbottom'\n"
            "read x\n"
            "printf '\\033[?1049l'\n"}});
    run("echo before");
    start_command("sh full.sh");
    ASSERT_TRUE(harness_wait_for_text(h, 0, "FULL-SCREEN")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_for_text(h, 24, "bottom"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_panels();
    hide_panels();
    // The main screen is back as it was, with the command under the last one.
    EXPECT_GE(row_showing("before"), 0) << harness_screen_dump(h);
    EXPECT_GE(row_showing(prompt + "sh full.sh"), 0) << harness_screen_dump(h);
    EXPECT_EQ(row_showing("FULL-SCREEN"), -1) << harness_screen_dump(h);
}

TEST_F(Running, EditorOnTheChildsTerminal) {
    if (access("/usr/bin/vi", X_OK) != 0)
        GTEST_SKIP() << "no vi";
    start({{"work/text.txt", TREE_FILE, "first\n"}}, "editor=vi -u NONE -i NONE -n\n");
    bar_to("text.txt");
    size_t before = h.output.size();
    ASSERT_TRUE(harness_press(h, "F4"));
    ASSERT_TRUE(harness_wait_until(h, [before](const Harness& s) {
        return s.output.find("first", before) != std::string::npos &&
               harness_row_text(s, 0) == "first";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, "Osecond"));
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_type(h, ":wq"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for_panels();
    EXPECT_EQ(read_file(path("work/text.txt")), "second\nfirst\n");
}

TEST_F(Running, BinaryGarbageCannotBreakTheScreen) {
    // Random bytes with the sequences that change a terminal's state for good mixed in:
    // character sets, scroll region, origin, wrap, insert, reverse video, double width,
    // alternate screen, mouse reports, and an unterminated string at the end.
    std::string garbage;
    uint32_t seed = 12345;
    const char* nasty[] = {"\033(0",      "\016",      "\033)0",       "\033[5;10r", "\033[?6h",
                           "\033[?7l",    "\033[4h",   "\033[?5h",     "\033#6",     "\033[?1049h",
                           "\033[?1000h", "\033[?25l", "\033[1;31;42m"};
    for (int i = 0; i < 40000; i++) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>((seed >> 16) & 0xff);
        if (i % 1000 == 0)
            garbage += nasty[(i / 1000) % (sizeof nasty / sizeof nasty[0])];
    }
    for (const char* sequence : nasty)
        garbage += sequence;
    garbage += "\033]0;unterminated title \xe2\x95";
    start({{"work/garbage.bin", TREE_FILE, garbage}});
    run("cat garbage.bin");
    EXPECT_TRUE(panels_whole(h)) << harness_screen_dump(h);
    run("echo plain-text-after");
    hide_panels();
    EXPECT_GE(row_showing("plain-text-after"), 0) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    wait_for_panels();
}

// A program's output in every colour form and style: the SGR it sends and the pen a
// terminal then shows, kept through Ctrl-O, a box, resizes and the end.
struct ShownPen {
    const char* sgr;
    const char* shown;
};
constexpr ShownPen SHOWN_PENS[] = {
    {"0", "fg=default bg=default"},
    {"31", "fg=idx1 bg=default"},
    {"44", "fg=default bg=idx4"},
    {"97;41", "fg=idx15 bg=idx1"},
    {"38;5;208", "fg=idx208 bg=default"},
    {"38;2;0;200;80;48;5;17", "fg=rgb0,200,80 bg=idx17"},
    {"1;33", "fg=idx3 bg=default bold"},
    {"2;32", "fg=idx2 bg=default dim"},
    {"3", "fg=default bg=default italic"},
    {"4", "fg=default bg=default underline1"},
    {"4:3", "fg=default bg=default underline3"},
    {"5", "fg=default bg=default blink"},
    {"7", "fg=default bg=default reverse"},
    {"8", "fg=default bg=default invisible"},
    {"9", "fg=default bg=default strike"},
};

TEST_F(Running, AProgramsColoursAndStylesStayUnderThePanels) {
    std::string script;
    for (const ShownPen& pen : SHOWN_PENS)
        script +=
            std::string("printf '\\033[") + pen.sgr + "m%s\\033[0m\\n' 'pen " + pen.sgr + "'\n";
    // A paste into qz's command line with the panels hidden: Ctrl-O keeps that line, as
    // with no kept shell.
    start({{"work/pens.sh", TREE_FILE, script}}, "shell=fresh\n");
    run("sh pens.sh");
    // Every pen as the program sent it, wherever its row is now.
    const auto expect_pens = [this](const char* after) {
        for (const ShownPen& pen : SHOWN_PENS) {
            const std::string text = std::string("pen ") + pen.sgr;
            const int row = row_showing(text);
            ASSERT_GE(row, 0) << after << ": " << text << "\n" << harness_screen_dump(h);
            for (int col = 0; col < static_cast<int>(text.size()); col++)
                EXPECT_EQ(harness_cell(h, col, row).pen, pen.shown)
                    << after << ": SGR " << pen.sgr << ", column " << col;
            // The rest of the row is the terminal's own background, not a block of black.
            EXPECT_EQ(harness_cell(h, 60, row).pen, "fg=default bg=default") << after;
        }
    };
    hide_panels();
    expect_pens("Ctrl-O");
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    wait_for_panels();
    hide_panels();
    expect_pens("Ctrl-O twice more");
    // A box over them, closed again: the notice of a paste too long for the command line.
    ASSERT_TRUE(harness_paste(h, std::string(5000, 'p')));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Too long")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Too long");
    })) << harness_screen_dump(h);
    expect_pens("a box closed");
    // Resizes, larger and back: every cell that still fits is sent again as it was (the
    // key bar comes last of them).
    for (const auto& [cols, rows] : {std::pair{100, 30}, std::pair{80, 25}}) {
        const size_t before = h.output.size();
        ASSERT_TRUE(harness_resize(h, cols, rows));
        ASSERT_TRUE(harness_wait_until(h, [before](const Harness& s) {
            return s.output.find("RenMov", before) != std::string::npos;
        })) << harness_screen_dump(h);
        expect_pens(cols == 100 ? "a resize to 100 x 30" : "a resize back");
    }
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    wait_for_panels();
    ASSERT_TRUE(harness_press(h, "F10"));
    ASSERT_EQ(harness_wait_for_exit(h), 0);
    expect_pens("the end");
}

TEST_F(Running, FloodIsRelayedWholeAndInOrder) {
    start({});
    size_t before = h.output.size();
    run("seq 1 150000");
    std::string expected;
    for (int i = 1; i <= 150000; i++)
        expected += std::to_string(i) + "\r\n";
    EXPECT_NE(h.output.find(expected, before), std::string::npos);
    hide_panels();
    EXPECT_GE(row_showing("150000"), 0) << harness_screen_dump(h);
}

TEST_F(Running, ResizeWhileAChildRuns) {
    start({});
    start_command("stty size; read x; stty size");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "25 80")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_resize(h, 100, 30));
    const size_t sent = h.output.size();
    // qz sends the screen again at the new size as it passes the size on; the key is typed
    // once that has come, so the test does not hang on when the signal is taken.
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) { return s.output.size() > sent; }))
        << harness_screen_dump(h);
    const size_t before = h.output.size();
    ASSERT_TRUE(harness_press(h, "Enter"));
    // The child tells the new size; the panels that come back at once cover it.
    ASSERT_TRUE(harness_wait_until(
        h, [&](const Harness& s) { return s.output.find("30 100", before) != std::string::npos; }))
        << harness_screen_dump(h) << "after the resize: " << h.output.substr(before);
    // The panels come back at the size the terminal has now.
    ASSERT_TRUE(harness_wait_until(h, [this](const Harness& s) {
        return harness_text_at(s, 0, 0, 1) == "╔" && harness_text_at(s, 49, 0, 1) == "╗" &&
               harness_text_at(s, 50, 0, 1) == "╔" && harness_text_at(s, 99, 27, 1) == "╝" &&
               harness_row_text(s, 28) == prompt && harness_find_text(s, "10Quit", 29);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_resize(h, 80, 25));
    wait_for_panels();
    run("echo after-resize");
}

TEST_F(Running, BackgroundProgramHoldingTheTerminalDoesNotHoldQz) {
    start({});
    // Immune to the hang-up the kernel sends its group when the shell ends.
    run("trap '' HUP; cat /dev/tty & echo started");
    run("echo next");
    hide_panels();
    EXPECT_GE(row_showing("next"), 0) << harness_screen_dump(h);
}

TEST_F(Running, ShutdownSignalWhileAChildRuns) {
    start({});
    start_command("sleep 600");
    ASSERT_TRUE(harness_signal(h, SIGTERM));
    EXPECT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
    struct termios now;
    ASSERT_TRUE(harness_termios(h, &now));
    EXPECT_EQ(harness_termios_diff(h.termios_before, now), "");
}

TEST_F(Running, TerminalGoneWhileAChildRuns) {
    start({});
    start_command("sleep 600");
    harness_hangup(h);
    EXPECT_NE(harness_wait_for_exit(h), -1);
}

} // namespace
