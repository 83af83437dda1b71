// Running programs over a screen model without a terminal: the command lines that Enter,
// Alt-Enter, F1, F3 and F4 build, quoting of names, associations, the echo and output
// left under the panels, the working directory, and the panels read again afterwards.
#include "fileops/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include "file_tree.h"
#include "fileops/delete.h"
#include "platform/system.h"
#include "platform/worker.h"
#include "support/open_descriptors.h"
#include "textwin/text.h"

namespace {

class Run : public FileTree {
  protected:
    void SetUp() override {
        FileTree::SetUp();
        settings.background = "echo prefix >> log; ";
        saved_shell = getenv("SHELL") != nullptr ? getenv("SHELL") : "";
        setenv("SHELL", "/bin/sh", 1);
    }
    void TearDown() override {
        if (saved_shell.empty())
            unsetenv("SHELL");
        else
            setenv("SHELL", saved_shell.c_str(), 1);
        FileTree::TearDown();
    }

    std::string left(const std::string& name) const { return root + "/left/" + name; }

    // The screen model as lines, trailing blanks cut.
    static std::vector<std::string> screen_lines() {
        int cols, rows;
        screen_size(&cols, &rows);
        std::vector<std::string> lines;
        std::vector<Cell> cells(static_cast<size_t>(cols));
        for (int row = 0; row < rows; row++) {
            screen_read_cells(cells.data(), 0, row, cols);
            std::string line;
            for (const Cell& cell : cells)
                if (cell.ch != CELL_WIDE_TAIL)
                    text_append_utf8(cell.ch, line);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    static int row_of(const std::vector<std::string>& lines, const std::string& text) {
        for (size_t row = 0; row < lines.size(); row++)
            if (lines[row] == text)
                return static_cast<int>(row);
        return -1;
    }

    // Enter or Alt-Enter with the fixture's settings; what it hands back for the command
    // history is kept, newest first.
    void execute(const std::string& typed, int background) {
        std::string line = execute_command_line(&pair, typed, background, settings.background,
                                                settings.associations);
        if (!line.empty())
            kept.insert(kept.begin(), line);
    }

    // The settings the running of programs is given.
    struct {
        std::string viewer;
        std::string editor;
        std::string help;
        std::string background;
        std::vector<Association> associations;
    } settings;
    std::vector<std::string> kept; // the lines handed back for the history, newest first
    std::string saved_shell;
};

TEST_F(Run, FindAssociation) {
    open_panels(); // the left panel's directory becomes the working directory
    write_file(left("tool"), "#!/bin/sh\n");
    chmod(left("tool").c_str(), 0755);
    write_file(left("x;touch P"), "#!/bin/sh\n");
    chmod(left("x;touch P").c_str(), 0700);
    write_file(left("plain"), "");
    write_file(left("-opt.txt"), "");
    std::filesystem::create_directory(left("dir.exe"));
    settings.associations = {{"*.txt", "less -R"}, {"*.log", "tail"}, {"r?adme", "more"}};
    struct Case {
        const char* name;
        int result;
        const char* command;
    };
    const Case cases[] = {
        {"notes.txt", 0, "less -R notes.txt"},
        {"NOTES.TXT", 0, "less -R NOTES.TXT"}, // patterns ignore case
        {"my notes.txt", 0, "less -R 'my notes.txt'"},
        {"$(touch P).txt", 0, "less -R '$(touch P).txt'"},
        {"-opt.txt", 0, "less -R ./-opt.txt"}, // never taken for an option
        {"README", 0, "more README"},
        {"x.log", 0, "tail x.log"},
        {"SETUP.EXE", 0, "SETUP.EXE"}, // program extensions run by name
        {"run.cmd", 0, "run.cmd"},
        {"a b.com", 0, "'a b.com'"},
        {"tool", 0, "./tool"}, // an executable file runs from here
        {"x;touch P", 0, "'./x;touch P'"},
        {"plain", -1, ""},
        {"missing", -1, ""},
        {"dir.exe", 0, "dir.exe"},
    };
    for (const Case& c : cases) {
        std::string command = "unchanged";
        EXPECT_EQ(find_association(settings.associations, c.name, &command), c.result) << c.name;
        if (c.result == 0)
            EXPECT_EQ(command, c.command) << c.name;
        else
            EXPECT_EQ(command, "unchanged") << c.name;
    }
    // The first matching pair wins, and an association replaces running a program.
    settings.associations = {{"*.exe", "wine"}, {"setup.*", "never"}};
    std::string command;
    EXPECT_EQ(find_association(settings.associations, "setup.exe", &command), 0);
    EXPECT_EQ(command, "wine setup.exe");
}

TEST_F(Run, EchoAndOutputStayUnderThePanels) {
    open_panels();
    std::string echo = panels[0].path + ">echo one; echo two";
    run_command("echo one; echo two", &pair, echo);
    // The panels are back on the screen.
    std::vector<std::string> shown = screen_lines();
    EXPECT_EQ(row_of(shown, "one"), -1);
    // Beneath them lie the echo line, the output and the two line breaks.
    window_close_all();
    std::vector<std::string> under = screen_lines();
    int echo_row = row_of(under, echo);
    ASSERT_GE(echo_row, 0) << ::testing::PrintToString(under);
    EXPECT_EQ(row_of(under, "one"), echo_row + 1);
    EXPECT_EQ(row_of(under, "two"), echo_row + 2);
    int col, row;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, std::min(echo_row + 5, 24));
}

TEST_F(Run, WorkingDirectoryAndPanelsReadAgain) {
    open_panels();
    write_file(left("old"), "x");
    read_directory(&panels[0]);
    mark("old");
    ASSERT_EQ(panels[0].marked_count, 1);
    run_command("pwd -P > where; touch made ../right/made-too", &pair, "");
    EXPECT_EQ(read_file(left("where")), root + "/left\n");
    EXPECT_GE(index_of(panels[0], "made"), 0);
    EXPECT_GE(index_of(panels[1], "made-too"), 0);
    EXPECT_EQ(panels[0].marked_count, 1) << "a name still there keeps its mark";
    EXPECT_TRUE(panels[0].entries[index_of(panels[0], "old")].marked);
    EXPECT_TRUE(panels[0].frame_window->open && panels[0].list_window->open);
    EXPECT_TRUE(panels[1].frame_window->open && panels[1].list_window->open);
}

TEST_F(Run, HiddenPanelStaysClosed) {
    open_panels();
    window_close(panels[1].list_window);
    window_close(panels[1].frame_window);
    panels[1].visible = false;
    run_command("true", &pair, "");
    EXPECT_TRUE(panels[0].frame_window->open);
    EXPECT_FALSE(panels[1].frame_window->open);
    EXPECT_FALSE(panels[1].list_window->open);
}

TEST_F(Run, NamesReachTheProgramWhole) {
    // F3 and F4 put the name after the configured command; whatever it holds, the
    // program receives exactly that name as one argument and nothing else runs.
    const char* names[] = {"x;touch P", "$(touch P)", "`touch P`", "a  b", "it's",
                           "-rf",       "new\nline",  "tab\there", "*",    "\xff\xfe"};
    settings.viewer = "sh -c 'printf %s \"$1\" > \"$0\"' ../seen";
    settings.editor = settings.viewer;
    open_panels();
    for (const char* name : names) {
        write_file(root + "/left/" + name, "");
        read_directory(&panels[0]);
        cursor_on(name);
        view_file(&pair, settings.viewer);
        EXPECT_EQ(read_file(root + "/seen"), std::string(name[0] == '-' ? "./" : "") + name);
        std::filesystem::remove(root + "/seen");
        edit_file(&pair, settings.editor);
        EXPECT_EQ(read_file(root + "/seen"), std::string(name[0] == '-' ? "./" : "") + name);
        EXPECT_FALSE(exists(left("P"))) << name;
        std::filesystem::remove(root + "/left/" + name);
        std::filesystem::remove(root + "/seen");
    }
}

// The lines built here hold names quoted for a POSIX shell and run in /bin/sh, whatever the
// user's shell is; only what the user typed goes to the user's shell, in the background too.
TEST_F(Run, LinesBuiltHereRunInTheSystemShell) {
    std::filesystem::create_directory(root + "/bin");
    write_file(root + "/bin/usershell", "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " + root +
                                            "/user-lines\nexec /bin/sh \"$@\"\n");
    chmod((root + "/bin/usershell").c_str(), 0755);
    setenv("SHELL", (root + "/bin/usershell").c_str(), 1);
    write_file(left("page.htm"), "");
    write_file(left("go"), "#!/bin/sh\n");
    chmod(left("go").c_str(), 0755);
    settings.associations = {{"*.htm", "true"}};
    open_panels();
    cursor_on("page.htm");
    view_file(&pair, "true");
    edit_file(&pair, "true");
    show_help(&pair, "true", "help.txt");
    execute("", 0); // the association
    execute("", 1); // the association in the background
    cursor_on("go");
    execute("", 0); // a program
    EXPECT_FALSE(exists(root + "/user-lines")) << read_file(root + "/user-lines");
    execute("true typed", 0);
    execute("true typed", 1);
    EXPECT_EQ(read_file(root + "/user-lines"), "true typed\ntrue typed\n");
}

// The path of a shell installed here, or empty.
std::string installed_shell(const std::string& name) {
    for (const char* dir : {"/bin/", "/usr/bin/", "/usr/local/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return "";
}

// With fish as the user's shell, names that fish would read as code in POSIX quoting
// reach the viewer, the editor, the help viewer and an association whole, and nothing else
// runs; a line typed in fish's language runs in fish, in the background too.
TEST_F(Run, UserShellFishTakesNoNameForCode) {
    std::string fish = installed_shell("fish");
    if (fish.empty())
        GTEST_SKIP() << "fish is not installed";
    setenv("SHELL", fish.c_str(), 1);
    const std::string recorder = "sh -c 'printf %s \"$1\" > \"$0\"' ../seen";
    settings.associations = {{"*", recorder}};
    const char* names[] = {"\\'", "a\\'$(touch P)\\'b", "x\\'; touch P; echo \\'", "back\\slash"};
    open_panels();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        write_file(left(name), "");
        read_directory(&panels[0]);
        cursor_on(name);
        view_file(&pair, recorder);
        EXPECT_EQ(read_file(root + "/seen"), name);
        std::filesystem::remove(root + "/seen");
        edit_file(&pair, recorder);
        EXPECT_EQ(read_file(root + "/seen"), name);
        std::filesystem::remove(root + "/seen");
        show_help(&pair, recorder, name);
        EXPECT_EQ(read_file(root + "/seen"), name);
        std::filesystem::remove(root + "/seen");
        execute("", 0);
        EXPECT_EQ(read_file(root + "/seen"), name);
        std::filesystem::remove(root + "/seen");
        EXPECT_FALSE(exists(left("P")));
        std::filesystem::remove(left(name));
    }
    execute("echo 'it\\'s fish' > out", 1);
    EXPECT_EQ(read_file(left("out")), "it's fish\n");
    EXPECT_EQ(read_file(left("log")), "prefix\n");
}

TEST_F(Run, EnterWithTypedTextAndInTheBackground) {
    open_panels();
    execute("echo typed >> log", 0);
    EXPECT_EQ(read_file(left("log")), "typed\n");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "echo typed >> log");

    execute("echo typed >> log", 1);
    EXPECT_EQ(read_file(left("log")), "typed\nprefix\ntyped\n"); // the prefix ran first
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "echo typed >> log"); // without the prefix
    window_close_all();
    std::vector<std::string> under = screen_lines();
    EXPECT_GE(row_of(under, panels[0].path + ">echo prefix >> log; /bin/sh -c 'echo typed >> log'"),
              0)
        << ::testing::PrintToString(under);
}

TEST_F(Run, BackgroundTakesTheWholeLine) {
    // The prefix is a program that writes down its arguments and then runs them: the
    // whole line must reach it as one argument of a shell of its own, however it is
    // made up, and run there whole.
    std::filesystem::create_directory(root + "/bin");
    write_file(root + "/bin/record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args\nexec \"$@\"\n");
    chmod((root + "/bin/record").c_str(), 0755);
    settings.background = root + "/bin/record ";
    open_panels();
    const char* lines[] = {
        "echo a > out && echo b >> out",
        "echo a > out; echo b >> out",
        "echo a > out || true; echo b >> out",
        "(echo a; echo b) > out",
        "echo 'a' > out && echo \"b\" >> out # it's done",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::filesystem::remove(left("out"));
        execute(line, 1);
        EXPECT_EQ(read_file(left("args")), std::string("/bin/sh\n-c\n") + line + "\n");
        EXPECT_EQ(read_file(left("out")), "a\nb\n");
        EXPECT_EQ(kept[0], line);
    }
    // Echoed as it ran (the echo wraps at the screen's edge).
    window_close_all();
    std::string under;
    for (const std::string& row : screen_lines())
        under += row;
    EXPECT_NE(under.find(panels[0].path + ">" + root +
                         "/bin/record /bin/sh -c 'echo a > out && echo b >> out'"),
              std::string::npos)
        << under;
}

TEST_F(Run, EnterOnEntries) {
    std::filesystem::create_directory(root + "/left/sub");
    write_file(left("plain.dat"), "");
    write_file(left("go"), "#!/bin/sh\necho ran > ran-by-enter\n");
    chmod(left("go").c_str(), 0755);
    write_file(left("page.htm"), "");
    open_panels();

    cursor_on("plain.dat");
    execute("", 0);
    EXPECT_EQ(kept.size(), 0u); // nothing runs, nothing is reported

    cursor_on("go");
    execute("", 0);
    EXPECT_EQ(read_file(left("ran-by-enter")), "ran\n");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "go"); // the bare name, not the command

    settings.associations = {{"*.htm", "sh -c 'echo \"$0\" > opened'"}};
    cursor_on("page.htm");
    execute("", 1);
    EXPECT_EQ(read_file(left("opened")), "page.htm\n");
    EXPECT_EQ(kept[0], "page.htm");

    cursor_on("sub");
    execute("", 0);
    EXPECT_EQ(panels[0].host_path, root + "/left/sub");
    EXPECT_EQ(kept.size(), 2u);

    // With the panel hidden, an empty command line does nothing.
    panels[0].visible = false;
    execute("", 0);
    EXPECT_EQ(panels[0].host_path, root + "/left/sub");
}

TEST_F(Run, HelpRunsTheViewerWithTheHelpSetting) {
    std::filesystem::create_directory(root + "/bin");
    write_file(root + "/bin/view", "#!/bin/sh\necho \"$@\" > " + root + "/viewed\n");
    chmod((root + "/bin/view").c_str(), 0755);
    std::string saved_path = getenv("PATH");
    setenv("PATH", (root + "/bin:" + saved_path).c_str(), 1);
    settings.viewer = "view";
    open_panels();
    show_help(&pair, settings.viewer, settings.help);
    EXPECT_FALSE(exists(root + "/viewed")); // no help setting: nothing
    // The name is quoted as file names are: it reaches the viewer as one argument.
    settings.help = "/usr/share/doc/qz help;touch P.txt";
    show_help(&pair, settings.viewer, settings.help);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(read_file(root + "/viewed"), "/usr/share/doc/qz help;touch P.txt\n");
    EXPECT_FALSE(exists(left("P.txt")));
    EXPECT_EQ(kept.size(), 0u);
}

TEST_F(Run, ShellFromTheEnvironmentWithAFallback) {
    open_panels();
    setenv("SHELL", "/bin/bash", 1);
    run_command("echo \"$BASH_VERSION\" > which", &pair, "");
    EXPECT_NE(read_file(left("which")), "\n");
    setenv("SHELL", "/nonexistent/shell", 1);
    run_command("echo fallback > which", &pair, "");
    EXPECT_EQ(read_file(left("which")), "fallback\n");
    unsetenv("SHELL");
    run_command("echo unset > which", &pair, "");
    EXPECT_EQ(read_file(left("which")), "unset\n");
}

TEST_F(Run, NoPseudoTerminalIsReportedAndNothingRuns) {
    open_panels();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    key(KEY_ENTER); // for the message box
    queue_sentinel();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    run_command("touch ran", &pair, panels[0].path + ">touch ran");
    setrlimit(RLIMIT_NOFILE, &saved);
    expect_sentinel();
    EXPECT_FALSE(exists(left("ran")));
    EXPECT_TRUE(panels[0].frame_window->open); // the panels never left
}

// The worker held at its limit: calls that wait on a pipe fill it until it refuses a new
// job, as it does once that many calls of a dead mount have not returned.
struct WorkerHeldFull {
    int held[2] = {-1, -1};
    int baseline = worker_running();
    bool fill() {
        if (pipe2(held, O_CLOEXEC) != 0)
            return false;
        int read_end = held[0];
        for (int started = 0; started < 10000; started++) {
            WorkHandle job = worker_call([read_end](WorkJob&) {
                char byte;
                ssize_t n = read(read_end, &byte, 1);
                (void)n;
            });
            if (worker_done(job) && job->error == EAGAIN)
                return true;
        }
        return false;
    }
    // The calls return; true once every one of them has ended.
    bool release() {
        system_close(&held[1]);
        for (int waited = 0; waited < 10000 && worker_running() > baseline; waited += 10)
            usleep(10 * 1000);
        system_close(&held[0]);
        return worker_running() <= baseline;
    }
    ~WorkerHeldFull() { release(); }
};

// The looks at the panel's directory before a command and before a deletion (and F7), with
// the worker refusing new jobs: the directory cannot be accessed, and the look's descriptor
// is closed all the same (it was closed by the call alone, which never ran).
TEST_F(Run, ALookTheWorkerRefusesKeepsNoDescriptor) {
    open_panels();
    int before = open_descriptors();
    {
        WorkerHeldFull full;
        ASSERT_TRUE(full.fill());
        forget_output();
        key(' ');
        queue_sentinel();
        execute("touch ran", 0);
        expect_sentinel();
        EXPECT_TRUE(shown("Cannot access directory"));

        forget_output();
        key(' '); // "Cannot access directory"
        key(' '); // the re-read that the worker refuses too
        queue_sentinel();
        EXPECT_FALSE(fileops_directory_ready(&panels[0]));
        expect_sentinel();
        EXPECT_TRUE(shown("Cannot access directory"));
        ASSERT_TRUE(full.release());
    }
    EXPECT_FALSE(exists(left("ran")));
    reread(); // the refused re-read left the left panel without its directory
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
