// POSIX paths, the default, as a user meets them: titles, the prompt and the echo line show
// the directory with ~ for the home directory; F5, F6 and F7 take ~, relative paths and
// backslashes in names; F7 makes the directories on the way; Ctrl-\ goes to the mount point
// of the panel's file system; --last-dir writes the directory the panel shows.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

// The title of a panel (0 left, 1 right) of a screen cols wide: its frame's top row
// without the frame.
std::string title_of(const Harness& h, int side) {
    const int half = h.cols / 2;
    std::string title;
    for (int col = half * side; col < half * side + half; col++) {
        std::string cell = harness_cell(h, col, 0).text;
        if (cell != "═" && cell != "╔" && cell != "╗" && cell != "╤")
            title += cell;
    }
    return title;
}

// The mount point of the file system that holds a directory, found apart from qz: the
// highest directory above it on the same device.
std::string mount_point_of(std::string path) {
    struct stat here;
    if (stat(path.c_str(), &here) != 0)
        return std::string();
    while (path != "/") {
        size_t slash = path.rfind('/');
        std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        struct stat above;
        if (stat(parent.c_str(), &above) != 0 || above.st_dev != here.st_dev)
            break;
        path = parent;
    }
    return path;
}

// Unmounts what a test mounted, whatever way the test ends.
struct MountGuard {
    std::string point;
    ~MountGuard() {
        if (!point.empty())
            umount2(point.c_str(), MNT_DETACH);
    }
};

class PosixPaths : public ::testing::Test {
  protected:
    // Starts qz in `dir` of the tree at the default paths setting, with HOME the tree's
    // home/ann and the settings text given (written as it stands).
    void start(std::vector<TreeEntry> entries, const std::string& dir, const std::string& ini = "",
               std::vector<std::string> args = {}) {
        tree.qz_ini_as_given = true;
        entries.push_back({"home/ann", TREE_DIR});
        entries.push_back({"config/qz/qz.ini", TREE_FILE, ini});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = path(dir);
        options.args = std::move(args);
        options.paths.clear(); // the default, as a user starts it
        options.env = {{"HOME", path("home/ann")},
                       {"XDG_CONFIG_HOME", path("config")},
                       {"XDG_STATE_HOME", path("state")},
                       {"SHELL", "/bin/sh"},
                       {"LC_ALL", "C"}};
        options.env_unset = {"QZ_DRIVES"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "10Quit", s.rows - 1) &&
                   harness_row_text(s, s.rows - 2).ends_with(">");
        })) << harness_screen_dump(h);
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // Waits until the active left panel stands in `shown`: its title and the prompt.
    bool wait_left_in(const std::string& shown) {
        return harness_wait_until(h, [&](const Harness& s) {
            return title_of(s, 0) == shown && harness_row_text(s, s.rows - 2) == shown + ">";
        });
    }

    // The list row (1 to 19) of the left panel whose name field shows exactly the name.
    int left_row(const std::string& name) const {
        std::string field = name + std::string(13 - name.size(), ' ');
        for (int row = 1; row <= 19; row++) {
            if (harness_text_at(h, 1, row, 13) == field)
                return row;
        }
        return -1;
    }

    // Moves the left panel's bar onto the name.
    // The listing may still be read again after an operation (an entry coming in above the
    // name): the bar is moved again until the status row names the entry under it.
    void bar_to(const std::string& name) {
        for (int tries = 0; tries < 5; tries++) {
            ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return left_row(name) >= 1; }))
                << harness_screen_dump(h);
            const int row = left_row(name);
            ASSERT_TRUE(harness_press(h, "Home"));
            for (int at = 1; at < row; at++)
                ASSERT_TRUE(harness_press(h, "Down"));
            ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) {
                return harness_attr(s, 1, row) == 48 || harness_attr(s, 1, row) == 62;
            })) << harness_screen_dump(h);
            ASSERT_TRUE(harness_wait_quiet(h, 50));
            if (harness_text_at(h, 2, 21, static_cast<int>(name.size()) + 1) == name + " ")
                return;
        }
        FAIL() << "the bar never stayed on " << name << "\n" << harness_screen_dump(h);
    }

    // F7 with the text typed and Enter.
    void make_directory(const std::string& typed) {
        ASSERT_TRUE(harness_press(h, "F7"));
        ASSERT_TRUE(harness_wait_for_text(h, -1, "Create the directory")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_type(h, typed));
        ASSERT_TRUE(harness_press(h, "Enter"));
    }

    // F5 or F6 on the entry under the bar, the destination typed over the one offered.
    void copy_or_move(const std::string& key, const std::string& name, const std::string& typed) {
        bar_to(name);
        ASSERT_TRUE(harness_press(h, key));
        ASSERT_TRUE(harness_wait_for_text(h, -1, "\"" + name + "\" to")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_type(h, typed));
        ASSERT_TRUE(harness_press(h, "Enter"));
    }

    bool wait_exists(const std::string& relative) {
        return harness_wait_until(h, [&](const Harness&) { return tree_exists(path(relative)); });
    }

    TempTree tree;
    Harness h;
};

// The titles, the prompt and the echo line show the directory as it is, the home directory
// as ~ (a directory named with a backslash too); right= takes ~; above the home the whole
// path shows; --last-dir gets the directory itself.
TEST_F(PosixPaths, TitlesPromptAndEchoLineShowThePathWithTilde) {
    ASSERT_TRUE(tree_make_root(tree));
    start({{"home/ann/src/file.txt", TREE_FILE, "x"},
           {"home/ann/other", TREE_DIR},
           {"home/ann/weird\\dir", TREE_DIR}},
          "home/ann/src", "right=~/other\n", {"--last-dir", path("last")});
    ASSERT_TRUE(wait_left_in("~/src")) << harness_screen_dump(h);
    EXPECT_EQ(title_of(h, 1), "~/other") << harness_screen_dump(h);

    // The echo line above the command's output, seen with Ctrl-O.
    ASSERT_TRUE(harness_type(h, "echo hi"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "~/src>echo hi")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_row_text(s, 23) == "~/src>" && harness_find_text(s, "10Quit", 24) &&
               harness_text_at(s, 0, 0, 1) == "╔";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 200));
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "~/src>echo hi")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-O"));

    ASSERT_TRUE(harness_press(h, "Ctrl-PgUp"));
    ASSERT_TRUE(wait_left_in("~")) << harness_screen_dump(h);
    bar_to("weird\\dir");
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_left_in("~/weird\\dir")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-PgUp"));
    ASSERT_TRUE(harness_press(h, "Ctrl-PgUp"));
    ASSERT_TRUE(wait_left_in(path("home"))) << harness_screen_dump(h);
    bar_to("ann");
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_left_in("~")) << harness_screen_dump(h);
    bar_to("weird\\dir");
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_left_in("~/weird\\dir")) << harness_screen_dump(h);

    ASSERT_TRUE(harness_press(h, "F10"));
    ASSERT_EQ(harness_wait_for_exit(h), 0);
    FILE* last = fopen(path("last").c_str(), "r");
    ASSERT_NE(last, nullptr);
    char line[4096] = {};
    ASSERT_NE(fgets(line, sizeof line, last), nullptr);
    fclose(last);
    EXPECT_EQ(std::string(line), path("home/ann/weird\\dir") + "\n");
}

// F7 makes every directory on the way, as mkdir -p does, below the panel's directory, from
// ~ or from "..", and a name may hold a backslash; one that cannot be made is named.
TEST_F(PosixPaths, F7MakesTheMissingDirectoriesAndNamesTheOneThatFailed) {
    start({{"home/ann/src/p/q", TREE_FILE, "a file"}}, "home/ann/src");
    ASSERT_TRUE(wait_left_in("~/src")) << harness_screen_dump(h);

    make_directory("x/y/z");
    ASSERT_TRUE(wait_exists("home/ann/src/x/y/z")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return left_row("x") >= 1; }))
        << harness_screen_dump(h);

    // The middle one is a file: the message names it, nothing below it is made.
    make_directory("p/q/r");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Couldn't make directory p/q: it exists already"))
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(harness_wait_until(
        h, [](const Harness& s) { return !harness_find_text(s, "Couldn't make directory"); }));
    EXPECT_FALSE(tree_exists(path("home/ann/src/p/q/r")));

    make_directory("~/made/deep");
    ASSERT_TRUE(wait_exists("home/ann/made/deep")) << harness_screen_dump(h);
    make_directory("../sibling/inner");
    ASSERT_TRUE(wait_exists("home/ann/sibling/inner")) << harness_screen_dump(h);
    make_directory("back\\slash");
    ASSERT_TRUE(wait_exists("home/ann/src/back\\slash")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return left_row("back\\slash") >= 1; }))
        << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 23), "~/src>");
}

// F5 and F6 offer the other panel's directory as it is shown (with ~) and take what is
// typed from the panel's own directory: a relative path goes below it, ".." above it, ~ to
// the home directory, a backslash is part of the name.
TEST_F(PosixPaths, F5AndF6TakeRelativePathsFromThePanelsDirectory) {
    start({{"home/ann/src/file.txt", TREE_FILE, "data"},
           {"home/ann/src/sub", TREE_DIR},
           {"home/ann/other", TREE_DIR}},
          "home/ann/src", "right=~/other\n");
    ASSERT_TRUE(wait_left_in("~/src")) << harness_screen_dump(h);

    bar_to("file.txt");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Copy \"file.txt\" to")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " ~/other ")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_exists("home/ann/other/file.txt")) << harness_screen_dump(h);

    copy_or_move("F5", "file.txt", "sub");
    ASSERT_TRUE(wait_exists("home/ann/src/sub/file.txt")) << harness_screen_dump(h);
    copy_or_move("F5", "file.txt", "sub/renamed.txt");
    ASSERT_TRUE(wait_exists("home/ann/src/sub/renamed.txt")) << harness_screen_dump(h);
    copy_or_move("F5", "file.txt", "back\\slash.txt");
    ASSERT_TRUE(wait_exists("home/ann/src/back\\slash.txt")) << harness_screen_dump(h);
    copy_or_move("F5", "file.txt", "~/home.txt");
    ASSERT_TRUE(wait_exists("home/ann/home.txt")) << harness_screen_dump(h);
    copy_or_move("F6", "file.txt", "../moved.txt");
    ASSERT_TRUE(wait_exists("home/ann/moved.txt")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return !tree_exists(path("home/ann/src/file.txt")) && left_row("file.txt") < 0;
    })) << harness_screen_dump(h);
}

// Ctrl-\ goes to the top of the panel's file system: its mount point, "/" on the root;
// there it stays.
TEST_F(PosixPaths, CtrlBackslashGoesToTheMountPoint) {
    start({{"home/ann/src/deep", TREE_DIR}}, "home/ann/src/deep");
    ASSERT_TRUE(wait_left_in("~/src/deep")) << harness_screen_dump(h);
    const std::string top = mount_point_of(path("home/ann/src/deep"));
    ASSERT_FALSE(top.empty());
    ASSERT_TRUE(harness_press(h, "Ctrl-\\"));
    ASSERT_TRUE(wait_left_in(top)) << top << "\n" << harness_screen_dump(h);
    if (top == "/") {
        EXPECT_TRUE(harness_wait_quiet(h, 100));
        EXPECT_LT(left_row(".."), 0) << "the root lists no parent\n" << harness_screen_dump(h);
    }
    ASSERT_TRUE(harness_press(h, "F10"));
    ASSERT_EQ(harness_wait_for_exit(h), 0);
    harness_stop(h);

    MountGuard guard;
    ASSERT_EQ(mkdir(path("mnt").c_str(), 0755), 0);
    if (mount("tmpfs", path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (not root?): the mount point is left out";
    guard.point = path("mnt");
    ASSERT_EQ(mkdir(path("mnt/in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("mnt/in/side").c_str(), 0755), 0);
    Harness again;
    HarnessOptions options;
    options.cwd = path("mnt/in/side");
    options.paths.clear();
    options.env = {{"HOME", path("home/ann")},
                   {"XDG_CONFIG_HOME", path("config")},
                   {"XDG_STATE_HOME", path("state")},
                   {"LC_ALL", "C"}};
    options.env_unset = {"QZ_DRIVES"};
    ASSERT_TRUE(harness_start(again, options)) << again.error;
    auto in = [&](const std::string& shown) {
        return harness_wait_until(again, [&](const Harness& s) {
            return title_of(s, 0) == shown && harness_row_text(s, 23) == shown + ">";
        });
    };
    ASSERT_TRUE(in(path("mnt/in/side"))) << harness_screen_dump(again);
    ASSERT_TRUE(harness_press(again, "Ctrl-\\"));
    ASSERT_TRUE(in(path("mnt"))) << harness_screen_dump(again);
    // At the top it stays; Ctrl-PgUp still leaves the file system.
    ASSERT_TRUE(harness_press(again, "Ctrl-\\"));
    ASSERT_TRUE(harness_wait_quiet(again, 200));
    EXPECT_EQ(title_of(again, 0), path("mnt")) << harness_screen_dump(again);
    ASSERT_TRUE(harness_press(again, "Ctrl-PgUp"));
    ASSERT_TRUE(in(tree.root)) << harness_screen_dump(again);
    ASSERT_TRUE(harness_press(again, "F10"));
    ASSERT_EQ(harness_wait_for_exit(again), 0);
}

// Ctrl-L at the default look says how the last command line ended, in the kept shell ($?)
// and in a shell of its own (its wait status); an open window is filled again after a command.
class LastCommand : public PosixPaths, public ::testing::WithParamInterface<const char*> {
  protected:
    // Runs a typed line and waits until the panels are back.
    void run(const std::string& line) {
        ASSERT_TRUE(harness_type(h, line));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return harness_row_text(s, s.rows - 2).ends_with(">" + line);
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_row_text(s, s.rows - 2).ends_with(">") &&
                   harness_find_text(s, "10Quit", s.rows - 1) && harness_text_at(s, 0, 0, 1) == "╔";
        })) << harness_screen_dump(h);
    }
};

TEST_P(LastCommand, TheInformationWindowShowsTheExitStatus) {
    start({{"work", TREE_DIR}}, "work", std::string("shell=") + GetParam() + "\n");
    run("false");
    ASSERT_TRUE(harness_press(h, "Ctrl-L"));
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Last command: exit status 1"))
        << harness_screen_dump(h);
    run("true");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "Last command: exit status 0"))
        << harness_screen_dump(h);
    // A shell of its own killed by a signal says so; the kept one gives its $? for a program
    // killed so, 128 and the signal.
    const bool fresh = std::string(GetParam()) == "fresh";
    run(fresh ? "kill -9 $$" : "sh -c 'kill -9 $$'");
    const std::string killed =
        fresh ? "Last command: killed by signal 9" : "Last command: exit status 137";
    ASSERT_TRUE(harness_wait_for_text(h, -1, killed)) << harness_screen_dump(h);
}

INSTANTIATE_TEST_SUITE_P(Shells, LastCommand, ::testing::Values("kept", "fresh"));

} // namespace
