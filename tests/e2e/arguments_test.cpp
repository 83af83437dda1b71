// The real qz's command line: --help and --version without a terminal, bad arguments that
// leave the terminal as it was, the two panel directories, --last-dir at exit, and the
// installed program with its manual page.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "version.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts qz on a tree mapped as drive T: and waits for the command line.
void start_on_tree(Harness& h, const TempTree& tree, const std::vector<std::string>& args) {
    HarnessOptions options;
    options.cwd = tree.root;
    options.args = args;
    options.env = {{"QZ_DRIVES", "C=/;T=" + tree.root}, {"LC_ALL", "C"}};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 23, ">")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
}

// The title of a panel (0 left, 1 right): its frame's top row without the frame.
std::string title_of(const Harness& h, int side) {
    std::string title;
    for (int col = 40 * side; col < 40 * side + 40; col++) {
        std::string cell = harness_cell(h, col, 0).text;
        if (cell != "═" && cell != "╔" && cell != "╗" && cell != "╤")
            title += cell;
    }
    return title;
}

bool title_shows(const Harness& h, int side, const std::string& path) {
    return title_of(h, side) == path;
}

// --help and --version answer on standard output with pipes for all three streams: no
// terminal is needed, and nothing but the text is written.
TEST(Arguments, HelpAndVersionWithoutATerminal) {
    struct Case {
        std::string option;
        std::string begins;
    };
    std::vector<Case> cases = {
        {"--help", "Usage: qz [OPTION]... [LEFT [RIGHT]]\n"},
        {"-h", "Usage: qz [OPTION]... [LEFT [RIGHT]]\n"},
        {"--version", "qz " QZ_VERSION "\n"},
        {"-V", "qz " QZ_VERSION "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        PipedOptions options;
        options.args = {c.option, "/no/such/directory"};
        PipedResult result = harness_run_piped(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out.starts_with(c.begins)) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no escape sequences";
    }
    PipedOptions options;
    options.args = {"--help"};
    std::string help = harness_run_piped(options).out;
    for (const char* text : {"--last-dir FILE", "-V, --version", "F10", "qz.ini", "QZ_DRIVES"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// Bad arguments, in a terminal: one line and the hint on standard error, the exit code,
// and the terminal's settings, modes and screen as they were (nothing but the message).
TEST(Arguments, BadArgumentsLeaveTheTerminalAlone) {
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"a.txt", TREE_FILE, "x"}, {"dir", TREE_DIR}}));
    const std::string hint = "Try 'qz --help' for more information.\r\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string output;
    };
    std::vector<Case> cases = {
        {{"--bogus"}, 2, "qz: unknown option --bogus\r\n" + hint},
        {{"dir", "dir", "dir"}, 2, "qz: too many directories: dir\r\n" + hint},
        {{"--last-dir"}, 2, "qz: option --last-dir needs a file name\r\n" + hint},
        {{"/nope"}, 1, "qz: /nope: No such file or directory\r\n"},
        {{"a.txt"}, 1, "qz: a.txt: Not a directory\r\n"},
        {{"dir", "a.txt"}, 1, "qz: a.txt: Not a directory\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Harness h;
        HarnessOptions options;
        options.cwd = tree.root;
        options.args = c.args;
        options.answers = HARNESS_ANSWER_XTERM;
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        EXPECT_EQ(harness_wait_for_exit(h), c.exit_code);
        EXPECT_EQ(h.output, c.output);
        struct termios after;
        ASSERT_TRUE(harness_termios(h, &after));
        EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
    }
}

// A directory that another user may not read is refused with the system's reason.
TEST(Arguments, UnreadableDirectoryForAnotherUser) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run qz as another user";
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"closed", TREE_DIR, "", 0711}, {"open", TREE_DIR, "", 0755}}));
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    PipedOptions options;
    options.program = "/usr/bin/setpriv";
    options.cwd = tree.root;
    options.env = {{"LC_ALL", "C"}};
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", harness_qz_binary(),
                    "--last-dir",    "/dev/null/x",   "open",           "closed"};
    PipedResult result = harness_run_piped(options);
    if (result.exit_code == 127 || result.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "qz cannot be run as another user here: " << result.err;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "qz: closed: Permission denied\n");
    EXPECT_EQ(result.out, "");
}

// qz LEFT RIGHT: the panels' titles show the two directories, relative or absolute;
// RIGHT goes before the right= setting, and LEFT is where commands run.
TEST(Arguments, TwoDirectoriesInTheTitles) {
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"one/inner", TREE_DIR},
                                 {"two/deeper", TREE_DIR},
                                 {"three", TREE_DIR},
                                 {"qz/qz.ini", TREE_FILE, "right=T:\\three\n"}}));
    {
        Harness h;
        start_on_tree(h, tree, {"one", tree_path(tree, "two")});
        EXPECT_TRUE(title_shows(h, 0, "T:\\one")) << harness_screen_dump(h);
        EXPECT_TRUE(title_shows(h, 1, "T:\\two")) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, "inner", -1)) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, "deeper", -1)) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, "T:\\one>", 23)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0);
    }
    // With the setting, LEFT alone: the right panel takes the setting.
    HarnessOptions options;
    options.cwd = tree.root;
    options.args = {"two/deeper/../.."};
    options.env = {
        {"QZ_DRIVES", "C=/;T=" + tree.root}, {"LC_ALL", "C"}, {"XDG_CONFIG_HOME", tree.root}};
    {
        Harness h;
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_for_text(h, 23, ">")) << harness_screen_dump(h);
        EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return title_shows(s, 0, "T:\\") && title_shows(s, 1, "T:\\three");
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0);
    }
    // Both given: RIGHT wins over the setting.
    options.args = {"one", "two"};
    Harness h;
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 23, ">")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return title_shows(s, 0, "T:\\one") && title_shows(s, 1, "T:\\two");
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// Started under a relative name, qz looks for its settings beside that name in the
// directory it was started from, never inside LEFT: a directory the user merely opens
// cannot set the commands qz runs.
TEST(Arguments, SettingsAreNotLookedForInsideLeft) {
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"bin/qz", TREE_SYMLINK, harness_qz_binary()},
                                 {"bin/qz.ini", TREE_FILE, "right=T:\\two\n"},
                                 {"two", TREE_DIR},
                                 {"trap/bin/qz.ini", TREE_FILE, "colour=blue\n"}}));
    Harness h;
    HarnessOptions options;
    options.program = "bin/qz";
    options.cwd = tree.root;
    options.args = {"trap"};
    options.env = {{"QZ_DRIVES", "C=/;T=" + tree.root}, {"LC_ALL", "C"}};
    ASSERT_TRUE(harness_start(h, options)) << h.error;
    ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\trap>")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    EXPECT_FALSE(harness_find_text(h, "Bad directive")) << harness_screen_dump(h);
    EXPECT_TRUE(title_shows(h, 0, "T:\\trap")) << harness_screen_dump(h);
    EXPECT_TRUE(title_shows(h, 1, "T:\\two")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

// A directory on no drive of the table is refused before the terminal is touched.
TEST(Arguments, DirectoryOnNoDrive) {
    TempTree tree;
    ASSERT_TRUE(tree_make(
        tree,
        {{"mapped", TREE_DIR}, {"elsewhere", TREE_DIR}, {"config/qz/qz.ini", TREE_FILE, ""}}));
    PipedOptions options;
    options.cwd = tree.root;
    options.env = {{"QZ_DRIVES", "C=" + tree_path(tree, "mapped")},
                   {"XDG_CONFIG_HOME", tree_path(tree, "config")}};
    options.args = {"mapped", "elsewhere"};
    // The settings (which choose drive letters here) are read once qz has a terminal.
    options.stdin_tty = true;
    options.stdout_tty = true;
    PipedResult result = harness_run_piped(options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "qz: " + tree_path(tree, "elsewhere") + ": on no drive of QZ_DRIVES\n");
}

// --last-dir: after entering a subdirectory and F10, the file holds its host path and a
// line end; after Tab, the right panel's.
TEST(Arguments, LastDirAtExit) {
    TempTree tree;
    ASSERT_TRUE(tree_make(
        tree, {{"one/sub", TREE_DIR}, {"two", TREE_DIR}, {"last", TREE_FILE, "old text\n"}}));
    std::string last = tree_path(tree, "last");
    {
        Harness h;
        start_on_tree(h, tree, {"--last-dir", last, "one"});
        // The bar starts on "..": one step down is "sub".
        ASSERT_TRUE(harness_press(h, "Down"));
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return title_shows(s, 0, "T:\\one\\sub");
        })) << harness_screen_dump(h);
        EXPECT_EQ(read_file(last), "old text\n") << "written at exit only";
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0);
        EXPECT_EQ(read_file(last), tree_path(tree, "one/sub") + "\n");
    }
    {
        Harness h;
        start_on_tree(h, tree, {"--last-dir=" + last, "one", "two"});
        ASSERT_TRUE(harness_press(h, "Tab"));
        ASSERT_TRUE(harness_wait_for_text(h, 23, "T:\\two>")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0);
        EXPECT_EQ(read_file(last), tree_path(tree, "two") + "\n");
    }
    // A relative name is taken from the starting directory, not the one qz ends in.
    {
        Harness h;
        start_on_tree(h, tree, {"--last-dir", "relative", "one"});
        ASSERT_TRUE(harness_press(h, "Down"));
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return title_shows(s, 0, "T:\\one\\sub");
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0);
        EXPECT_EQ(read_file(tree_path(tree, "relative")), tree_path(tree, "one/sub") + "\n");
        EXPECT_FALSE(tree_exists(tree_path(tree, "one/sub/relative")));
    }
    // A file that cannot be written: the session ends as always, then exit code 1.
    Harness h;
    start_on_tree(h, tree, {"--last-dir", tree_path(tree, "missing/last")});
    ASSERT_TRUE(harness_press(h, "F10"));
    EXPECT_EQ(harness_wait_for_exit(h), 1);
    EXPECT_NE(
        h.output.find("qz: " + tree_path(tree, "missing/last") + ": No such file or directory\r\n"),
        std::string::npos);
    struct termios after;
    ASSERT_TRUE(harness_termios(h, &after));
    EXPECT_EQ(harness_termios_diff(h.termios_before, after), "");
}

// --last-dir writes into what is there and replaces no node but a regular file: a device
// and a link to it stay a device and a link, a fifo is written for its reader, a link to
// standard output prints the directory, and a link to a regular file stays a link while
// the file gets the text. The devices lie on a tmpfs in a mount namespace of this test's
// own, so a fault harms no real /dev.
TEST(Arguments, LastDirReplacesNothingButTheFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    TempTree tree;
    ASSERT_TRUE(tree_make(tree, {{"one", TREE_DIR},
                                 {"dev", TREE_DIR},
                                 {"files/target", TREE_FILE, "old\n"},
                                 {"files/plain", TREE_FILE, "old\n"}}));
    std::string dev = tree_path(tree, "dev");
    ASSERT_EQ(mount("tmpfs", dev.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        std::string point;
        ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
    } unmount{dev};
    std::string null_device = tree_path(tree, "dev/null");
    ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(symlink(null_device.c_str(), tree_path(tree, "dev/null-link").c_str()), 0);
    ASSERT_EQ(mkfifo(tree_path(tree, "dev/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", tree_path(tree, "dev/stdout").c_str()), 0);
    ASSERT_EQ(symlink("target", tree_path(tree, "files/link").c_str()), 0);

    enum Expect { DEVICE, FIFO, STANDARD_OUTPUT, FILE_TEXT, LINK_TO_FILE };
    struct Case {
        const char* file;
        Expect expect;
    };
    const Case cases[] = {
        {"dev/null", DEVICE},         {"dev/null-link", DEVICE},
        {"dev/fifo", FIFO},           {"dev/stdout", STANDARD_OUTPUT},
        {"files/plain", FILE_TEXT},   {"files/new", FILE_TEXT},
        {"files/link", LINK_TO_FILE},
    };
    const std::string line = tree_path(tree, "one") + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = tree_path(tree, c.file);
        // The fifo's reader is there first, as a shell function reading it would be.
        int reader = -1;
        if (c.expect == FIFO) {
            reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        Harness h;
        start_on_tree(h, tree, {"--last-dir", file, "one"});
        ASSERT_TRUE(harness_press(h, "F10"));
        EXPECT_EQ(harness_wait_for_exit(h), 0) << h.output;
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        switch (c.expect) {
        case DEVICE:
            ASSERT_EQ(stat(null_device.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(st.st_rdev, makedev(1, 3));
            ASSERT_EQ(lstat(tree_path(tree, "dev/null-link").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            break;
        case FIFO: {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            char got[4096] = {};
            EXPECT_EQ(read(reader, got, sizeof got - 1), static_cast<ssize_t>(line.size()));
            EXPECT_EQ(std::string(got), line);
            close(reader);
            break;
        }
        case STANDARD_OUTPUT:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_NE(h.output.find(tree_path(tree, "one") + "\r\n"), std::string::npos);
            break;
        case FILE_TEXT:
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(file), line);
            break;
        case LINK_TO_FILE:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(read_file(tree_path(tree, "files/target")), line);
            break;
        }
    }
    // Nothing but the names made here is left in either directory: no work file.
    for (const char* directory : {"dev", "files"}) {
        int count = 0;
        DIR* listing = opendir(tree_path(tree, directory).c_str());
        ASSERT_NE(listing, nullptr);
        while (dirent* entry = readdir(listing))
            count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
        closedir(listing);
        EXPECT_EQ(count, 4) << directory;
    }
}

// cmake --install into a fresh prefix: the program, the manual page and the README; the
// page names the README where that install put it (a second prefix, a second place); the
// installed program answers --version and man shows the page without a warning.
TEST(Arguments, InstallAndManualPage) {
    TempTree other;
    ASSERT_TRUE(tree_make_root(other));
    TempTree prefix;
    ASSERT_TRUE(tree_make_root(prefix));
    for (const std::string& root : {tree_path(other, "deeper/prefix"), prefix.root}) {
        SCOPED_TRACE(root);
        PipedOptions install;
        install.program = "cmake";
        install.args = {"--install", QZ_BUILD_DIR, "--prefix", root};
        PipedResult installed = harness_run_piped(install);
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        for (const char* file : {"bin/qz", "share/man/man1/qz.1", "share/doc/qz/README.md"})
            EXPECT_TRUE(tree_exists(root + "/" + file)) << file;
        EXPECT_EQ(read_file(root + "/share/doc/qz/README.md"),
                  read_file(QZ_SOURCE_DIR "/README.md"));
        const std::string page = read_file(root + "/share/man/man1/qz.1");
        EXPECT_NE(
            page.find(".SH SEE ALSO\nThe README in\n.IR " + root + "/share/doc/qz/README.md ."),
            std::string::npos)
            << page.substr(page.find(".SH SEE ALSO"));
    }

    PipedOptions version;
    version.program = tree_path(prefix, "bin/qz");
    version.args = {"--version"};
    EXPECT_EQ(harness_run_piped(version).out, "qz " QZ_VERSION "\n");

    if (access("/usr/bin/man", X_OK) != 0)
        GTEST_SKIP() << "man is not installed: the page was not rendered";
    PipedOptions man;
    man.program = "/usr/bin/man";
    man.args = {"--warnings", "-l", tree_path(prefix, "share/man/man1/qz.1")};
    man.env = {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}};
    PipedResult page = harness_run_piped(man);
    EXPECT_EQ(page.exit_code, 0) << page.err;
    EXPECT_EQ(page.err, "") << "warnings";
    for (const char* text : {"SYNOPSIS", "qz [OPTION]... [LEFT [RIGHT]]", "--last-dir",
                             "EXIT STATUS", "qz " QZ_VERSION, "QZ_DRIVES", "Ctrl-PgUp"})
        EXPECT_NE(page.out.find(text), std::string::npos) << text << "\n" << page.out;
}

} // namespace
