// The file operations as a user meets them: qz in a pseudo-terminal over a temporary tree,
// F8, F5, F6, F7 and gray plus typed as a terminal sends them, the boxes read off the screen.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

constexpr int QUESTION_ATTR = 112; // black on light grey
constexpr int WARNING_ATTR = 79;   // white on red

class FileOps : public ::testing::Test {
  protected:
    bool default_look = false;
    // Starts qz in left/ with the right panel on right/, over the given entries; as_nobody
    // runs it as user and group 65534 where the test runs as root, so that permission bits
    // count (the tree is given to that user); settings are further lines of qz.ini. With
    // default_look set the panels show POSIX paths, else drive letters.
    void start(std::vector<TreeEntry> entries, bool as_nobody = false,
               const std::string& settings = "") {
        ASSERT_TRUE(tree_make_root(tree));
        entries.push_back({"left", TREE_DIR});
        entries.push_back({"right", TREE_DIR});
        // The drive letters' look unless the test asks for the default one.
        tree.qz_ini_as_given = default_look;
        std::string right = default_look ? path("right") : tree_user_path(path("right"));
        entries.push_back({"config/qz/qz.ini", TREE_FILE, "right=" + right + "\n" + settings});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = path("left");
        options.env = {{"XDG_CONFIG_HOME", path("config")}, {"XDG_STATE_HOME", path("state")}};
        if (as_nobody && geteuid() == 0) {
            std::string give =
                "chown -R 65534:65534 '" + tree.root + "' && chmod 755 '" + tree.root + "'";
            ASSERT_EQ(system(give.c_str()), 0);
            options.program = "/usr/bin/setpriv";
            options.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                            harness_qz_binary()};
        }
        options.env_unset = {"QZ_DRIVES"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        // The first frame is whole once the cursor bar and the prompt are drawn too.
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            bool bar = false;
            for (int row = 1; row <= 19 && !bar; row++)
                bar = harness_attr(s, 1, row) == 48 || harness_attr(s, 1, row) == 62;
            return harness_find_text(s, "UP-DIR", -1) && panel_row(s, 1, "..") >= 0 && bar &&
                   !harness_row_text(s, 23).empty();
        })) << harness_screen_dump(h);
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // The list row (1 to 19) of side 0 or 1 whose name field shows exactly the name.
    static int panel_row(const Harness& s, int side, const std::string& name) {
        std::string field = name + std::string(13 - name.size(), ' ');
        for (int row = 1; row <= 19; row++) {
            if (harness_text_at(s, 40 * side + 1, row, 13) == field)
                return row;
        }
        return -1;
    }

    // Moves the left panel's bar onto the name, from wherever it stands.
    void bar_to(const std::string& name) {
        int row = panel_row(h, 0, name);
        ASSERT_GE(row, 1) << harness_screen_dump(h);
        int bar = -1;
        for (int r = 1; r <= 19 && bar < 0; r++) {
            if (harness_attr(h, 1, r) == 48 || harness_attr(h, 1, r) == 62)
                bar = r;
        }
        ASSERT_GE(bar, 1) << harness_screen_dump(h);
        for (; bar < row; bar++)
            ASSERT_TRUE(harness_press(h, "Down"));
        for (; bar > row; bar--)
            ASSERT_TRUE(harness_press(h, "Up"));
        ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) {
            return harness_attr(s, 1, row) == 48 || harness_attr(s, 1, row) == 62;
        })) << harness_screen_dump(h);
    }

    static std::string read_file(const std::string& host) {
        std::ifstream in(host, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool wait_text(const std::string& text) { return harness_wait_for_text(h, -1, text); }

    bool wait_gone(const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) { return !harness_find_text(s, text); });
    }

    bool wait_panel(int side, const std::string& name, bool shown) {
        return harness_wait_until(
            h, [&](const Harness& s) { return (panel_row(s, side, name) >= 0) == shown; });
    }

    // Where a text stands on the screen; -1, -1 when it is not shown.
    std::pair<int, int> where(const std::string& text) {
        int col = -1, row = -1;
        harness_find_text(h, text, -1, &col, &row);
        return {col, row};
    }

    TempTree tree;
    Harness h;
};

TEST_F(FileOps, DeleteFileUnderCursor) {
    start({{"left/a.txt", TREE_FILE, "alpha"}, {"left/b.txt", TREE_FILE, "beta"}});
    bar_to("a.txt");
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    // A name of 5 gives a box 24 wide: interior 28 to 51 from row 6, question from column 1,
    // the name centred below.
    EXPECT_EQ(where("Do you wish to delete"), std::make_pair(29, 6));
    EXPECT_EQ(harness_text_at(h, 37, 7, 5), "a.txt");
    EXPECT_EQ(harness_text_at(h, 27, 5, 1), "\u2554");
    EXPECT_EQ(harness_attr(h, 29, 6), QUESTION_ATTR);

    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(wait_gone("Do you wish to delete"));
    EXPECT_TRUE(tree_exists(path("left/a.txt")));

    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(0, "a.txt", false)) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/a.txt")));
    EXPECT_TRUE(tree_exists(path("left/b.txt")));
}

TEST_F(FileOps, DeleteMarkedFiles) {
    start({{"left/a", TREE_FILE, "1"}, {"left/b", TREE_FILE, "2"}, {"left/c", TREE_FILE, "3"}});
    bar_to("a");
    ASSERT_TRUE(harness_keys(h, {"Ins", "Ins"}));
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("You have selected 2 files")) << harness_screen_dump(h);
    EXPECT_EQ(where("You have selected 2 files"), std::make_pair(27, 6));
    EXPECT_EQ(where("Delete?"), std::make_pair(27, 8));
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_text("You are deleting 2 selected files from")) << harness_screen_dump(h);
    auto [col, row] = where("You are deleting 2 selected files from");
    EXPECT_EQ(row, 6);
    EXPECT_EQ(harness_attr(h, col, row), WARNING_ATTR);
    EXPECT_TRUE(harness_find_text(h, "OK?", 8));
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_panel(0, "b", false)) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/a")));
    EXPECT_FALSE(tree_exists(path("left/b")));
    EXPECT_TRUE(tree_exists(path("left/c")));
}

TEST_F(FileOps, CopyFileIntoOtherPanel) {
    start({{"left/a.txt", TREE_FILE, "alpha"}});
    bar_to("a.txt");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"a.txt\" to")) << harness_screen_dump(h);
    EXPECT_EQ(where("Copy \"a.txt\" to"), std::make_pair(4, 6));
    // The field on row 8, pre-filled with the other panel's path, black on cyan.
    std::string right = tree_user_path(path("right"));
    EXPECT_EQ(harness_text_at(h, 4, 8, static_cast<int>(right.size())), right);
    EXPECT_EQ(harness_attr(h, 4, 8), 48);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(1, "a.txt", true)) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(path("right/a.txt")));
    EXPECT_TRUE(tree_exists(path("left/a.txt")));
}

TEST_F(FileOps, MoveRenamesInPlace) {
    start({{"left/a.txt", TREE_FILE, "alpha"}});
    bar_to("a.txt");
    ASSERT_TRUE(harness_press(h, "F6"));
    ASSERT_TRUE(wait_text("Move/Rename \"a.txt\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, "b.txt"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(0, "b.txt", true)) << harness_screen_dump(h);
    EXPECT_EQ(panel_row(h, 0, "a.txt"), -1);
    EXPECT_FALSE(tree_exists(path("left/a.txt")));
    EXPECT_TRUE(tree_exists(path("left/b.txt")));
}

// F6 and F5 of a file onto another hard link of itself in the other panel: each says that
// it is the file itself, and both names stay.
TEST_F(FileOps, MoveOrCopyOntoAHardLinkOfItselfSaysItIsTheFileItself) {
    start({{"left/a.txt", TREE_FILE, "alpha"}});
    ASSERT_EQ(link(path("left/a.txt").c_str(), path("right/a.txt").c_str()), 0);
    bar_to("a.txt");
    for (const char* key : {"F6", "F5"}) {
        bool move = std::string(key) == "F6";
        ASSERT_TRUE(harness_press(h, key));
        ASSERT_TRUE(wait_text(move ? "Move/Rename \"a.txt\" to" : "Copy \"a.txt\" to"))
            << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        std::string message = std::string("Error 32 ") + (move ? "moving" : "copying") +
                              " file a.txt: it is the file itself";
        ASSERT_TRUE(wait_text(message)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_gone(message)) << harness_screen_dump(h);
        EXPECT_EQ(read_file(path("left/a.txt")), "alpha");
        EXPECT_EQ(read_file(path("right/a.txt")), "alpha");
    }
}

// Three marked files, two of them already in the destination: No keeps the first, All
// replaces the other without a second question; then a single file answered Yes.
TEST_F(FileOps, OverwriteQuestionNoYesAll) {
    start({{"left/a", TREE_FILE, "new a"},
           {"left/b", TREE_FILE, "new b"},
           {"left/c", TREE_FILE, "new c"},
           {"right/a", TREE_FILE, "old a"},
           {"right/c", TREE_FILE, "old c"}});
    bar_to("a");
    ASSERT_TRUE(harness_keys(h, {"Ins", "Ins", "Ins"}));
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy 3 files to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    const std::string question = " already exists, Overwrite? (Yes/No/All)";
    ASSERT_TRUE(wait_text(question)) << harness_screen_dump(h);
    // The progress box stays under the question: its title above, its counter below.
    EXPECT_TRUE(harness_find_text(h, "Copying", 6)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "(1 of 3)", 10)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "right\\a" + question, 8));
    ASSERT_TRUE(harness_press(h, "n"));
    ASSERT_TRUE(harness_wait_for_text(h, 8, "right\\c" + question)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "(3 of 3)", 10));
    ASSERT_TRUE(harness_press(h, "a"));
    ASSERT_TRUE(wait_gone(question));
    ASSERT_TRUE(wait_panel(1, "b", true)) << harness_screen_dump(h);
    auto content = [&](const std::string& relative) { return read_file(path(relative)); };
    EXPECT_EQ(content("right/a"), "old a");
    EXPECT_EQ(content("right/b"), "new b");
    EXPECT_EQ(content("right/c"), "new c");
    // The re-read keeps the mark of a, answered No and so not copied; b and c were
    // unmarked as each was copied.
    EXPECT_EQ(harness_attr(h, 1, panel_row(h, 0, "a")), 30) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, panel_row(h, 0, "b")), 27);
    EXPECT_TRUE(harness_find_text(h, "bytes in 1 selected file", 21)) << harness_screen_dump(h);

    bar_to("a");
    ASSERT_TRUE(harness_press(h, "Ins")); // a unmarked; the bar goes down to b
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return harness_attr(s, 1, 2) == 27; }))
        << harness_screen_dump(h);
    bar_to("a");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"a\" to"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_text("right\\a" + question)) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "(1 of 1)")) << "no counter for a single file";
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_gone(question));
    ASSERT_TRUE(
        harness_wait_until(h, [&](const Harness&) { return content("right/a") == "new a"; }));
}

// "2017-07-14 04:40:00": a modification time as the question shows it, local.
std::string shown_time(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A copy onto an existing directory holding a newer file asks about that file, with both
// sizes and dates, after the directory's own question; No keeps it and the rest is copied.
// Older only keeps the newer file and replaces the older without another question; All
// replaces every file there without another question.
TEST_F(FileOps, ACopyOntoAnExistingDirectoryHoldingANewerFileAsksAboutThatFile) {
    const time_t when = 1500000000;
    default_look = true;
    start({{"left/docs/newer", TREE_FILE, "new newer", -1, when},
           {"left/docs/fresh", TREE_FILE, "fresh", -1, when},
           {"right/docs/newer", TREE_FILE, "old newer, longer", -1, when + 3600},
           {"right/docs/kept", TREE_FILE, "kept"},
           {"left/both/newer", TREE_FILE, "new newer", -1, when},
           {"left/both/sub/older", TREE_FILE, "new older", -1, when},
           {"right/both/newer", TREE_FILE, "old newer", -1, when + 3600},
           {"right/both/sub/older", TREE_FILE, "old older", -1, when - 3600},
           {"left/all/a", TREE_FILE, "new a", -1, when},
           {"left/all/sub/b", TREE_FILE, "new b", -1, when},
           {"right/all/a", TREE_FILE, "old a", -1, when + 3600},
           {"right/all/sub/b", TREE_FILE, "old b", -1, when + 3600}});
    const std::string tail = " already exists, Overwrite? (Yes/No/All/Older only)";
    auto copy_onto = [&](const std::string& name) {
        bar_to(name);
        ASSERT_TRUE(harness_press(h, "F5"));
        ASSERT_TRUE(wait_text("Copy \"" + name + "\" to")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_for_text(h, 8, name + tail)) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, "Existing: directory, ")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "y"));
    };
    auto content = [&](const std::string& relative) { return read_file(path(relative)); };

    copy_onto("docs");
    ASSERT_TRUE(harness_wait_for_text(h, 8, "docs/newer" + tail)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Existing: 17 bytes, " + shown_time(when + 3600)))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "New:      9 bytes, " + shown_time(when)))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Copying", 6)) << harness_screen_dump(h);
    EXPECT_EQ(content("right/docs/newer"), "old newer, longer") << "nothing replaced yet";
    ASSERT_TRUE(harness_press(h, "n"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return content("right/docs/fresh") == "fresh";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("already exists")) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("Copying")) << harness_screen_dump(h);
    EXPECT_EQ(content("right/docs/newer"), "old newer, longer");
    EXPECT_EQ(content("right/docs/kept"), "kept");

    // Older only, answered at the first file inside, whichever it is.
    copy_onto("both");
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_find_text(s, "both/newer" + tail, 8) ||
               harness_find_text(s, "both/sub/older" + tail, 8);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "o"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return content("right/both/sub/older") == "new older";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("already exists")) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("Copying")) << harness_screen_dump(h);
    EXPECT_EQ(content("right/both/newer"), "old newer");

    // All, answered at the first file inside: the other is replaced without a question.
    copy_onto("all");
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_find_text(s, "all/a" + tail, 8) ||
               harness_find_text(s, "all/sub/b" + tail, 8);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "a"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return content("right/all/a") == "new a" && content("right/all/sub/b") == "new b";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("already exists")) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("Copying")) << harness_screen_dump(h);
}

// At paths=drives the question keeps its three answers, and Yes for a directory replaces
// every file in it without a question, newer ones too.
TEST_F(FileOps, ACopyOntoAnExistingDirectoryAtPathsDrivesReplacesAllInside) {
    const time_t when = 1500000000;
    start({{"left/docs/newer", TREE_FILE, "new newer", -1, when},
           {"right/docs/newer", TREE_FILE, "old newer", -1, when + 3600}},
          false, "paths=drives\n");
    bar_to("docs");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"docs\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    const std::string question = "docs already exists, Overwrite? (Yes/No/All)";
    ASSERT_TRUE(harness_wait_for_text(h, 8, question)) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Older only"));
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return read_file(path("right/docs/newer")) == "new newer";
    })) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("already exists")) << harness_screen_dump(h);
    ASSERT_TRUE(wait_gone("Copying")) << harness_screen_dump(h);
}

TEST_F(FileOps, MakeDirectoryWithExistingName) {
    start({{"left/old", TREE_DIR}});
    ASSERT_TRUE(harness_press(h, "F7"));
    ASSERT_TRUE(wait_text("Create the directory")) << harness_screen_dump(h);
    EXPECT_EQ(where("Create the directory"), std::make_pair(4, 6));
    ASSERT_TRUE(harness_type(h, "old"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_text("Couldn't make directory old")) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, where("Couldn't make directory old").first, 8), WARNING_ATTR);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(wait_gone("Couldn't make directory"));

    ASSERT_TRUE(harness_press(h, "F7"));
    ASSERT_TRUE(wait_text("Create the directory"));
    ASSERT_TRUE(harness_type(h, "fresh"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(0, "fresh", true)) << harness_screen_dump(h);
    struct stat st;
    ASSERT_EQ(stat(path("left/fresh").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Ctrl-R after files were made and removed from outside: the marked names still there stay
// marked (the gone one takes its mark with it), and the bar stays on its entry.
TEST_F(FileOps, CtrlRKeepsMarksAndTheBar) {
    start({{"left/b", TREE_FILE, "bb"},
           {"left/c", TREE_FILE, "c"},
           {"left/d", TREE_FILE, "dddd"},
           {"left/e", TREE_FILE, "e"}});
    bar_to("b");
    ASSERT_TRUE(harness_press(h, "Ins")); // b; the bar goes to c
    ASSERT_TRUE(harness_wait_for_text(h, 21, "2 bytes in 1 selected file"));
    bar_to("d");
    ASSERT_TRUE(harness_press(h, "Ins")); // d; the bar goes to e
    ASSERT_TRUE(harness_wait_for_text(h, 21, "6 bytes in 2 selected files"));
    ASSERT_TRUE(harness_press(h, "Ins")); // e; the bar stays on the last entry
    ASSERT_TRUE(harness_wait_for_text(h, 21, "7 bytes in 3 selected files"))
        << harness_screen_dump(h);
    bar_to("c");
    ASSERT_TRUE(tree_make(tree, {{"left/a", TREE_FILE, "new"}}));
    ASSERT_TRUE(tree_remove(path("left/e")));
    ASSERT_TRUE(harness_press(h, "Ctrl-R"));
    ASSERT_TRUE(wait_panel(0, "a", true)) << harness_screen_dump(h);
    ASSERT_TRUE(wait_panel(0, "e", false)) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, panel_row(h, 0, "a")), 27) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, panel_row(h, 0, "b")), 30);
    EXPECT_EQ(harness_attr(h, 1, panel_row(h, 0, "c")), 48) << "the bar on c";
    EXPECT_EQ(harness_attr(h, 1, panel_row(h, 0, "d")), 30);
    EXPECT_TRUE(harness_wait_for_text(h, 21, "6 bytes in 2 selected files"))
        << harness_screen_dump(h);
}

TEST_F(FileOps, GrayPlusMarksByPattern) {
    start({{"left/a.txt", TREE_FILE, "1"},
           {"left/B.TXT", TREE_FILE, "22"},
           {"left/c.doc", TREE_FILE, "333"},
           {"left/d.txt", TREE_DIR}});
    ASSERT_TRUE(harness_press(h, "KP+"));
    ASSERT_TRUE(wait_text("Select the files")) << harness_screen_dump(h);
    EXPECT_EQ(where("Select the files"), std::make_pair(32, 6));
    EXPECT_EQ(harness_text_at(h, 31, 7, 1), "*") << "the pattern offered at first";
    ASSERT_TRUE(harness_type(h, "*.txt"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_gone("Select the files"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_attr(s, 1, panel_row(s, 0, "a.txt")) == 30 &&
               harness_attr(s, 1, panel_row(s, 0, "B.TXT")) == 30;
    })) << harness_screen_dump(h);
    EXPECT_NE(harness_attr(h, 1, panel_row(h, 0, "c.doc")), 30);
    EXPECT_NE(harness_attr(h, 1, panel_row(h, 0, "d.txt")), 30) << "directories are never marked";
    // The sizes come off the main thread; the status row shows their total once they have.
    EXPECT_TRUE(harness_wait_for_text(h, 21, "3 bytes in 2 selected files"))
        << harness_screen_dump(h);

    // The pattern is offered again, and F8 sees the two marked files.
    ASSERT_TRUE(harness_press(h, "KP-"));
    ASSERT_TRUE(wait_text("Unselect the files"));
    EXPECT_EQ(where("Unselect the files"), std::make_pair(31, 6));
    EXPECT_EQ(harness_text_at(h, 31, 7, 5), "*.txt");
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(wait_gone("Unselect the files"));
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("You have selected 2 files")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "n"));
    ASSERT_TRUE(wait_gone("You have selected"));
}

// Unmounts what a test mounted, whatever way the test ends.
struct MountGuard {
    std::string point;
    ~MountGuard() {
        if (!point.empty())
            umount2(point.c_str(), MNT_DETACH);
    }
};

// F5 of a tree with hard links, an extended attribute and an ACL into the other panel keeps
// them all; F6 of the copy to another file system (a tmpfs) keeps them too, and its source
// goes.
TEST_F(FileOps, CopyAndMoveKeepHardLinksAttributesAndAcls) {
    start({{"left/tree/a", TREE_FILE, "shared"}, {"left/tree/sub/plain", TREE_FILE, "plain"}});
    ASSERT_EQ(link(path("left/tree/a").c_str(), path("left/tree/sub/b").c_str()), 0);
    ASSERT_EQ(setxattr(path("left/tree/a").c_str(), "user.origin", "scanner", 7, 0), 0);
    bool acl =
        system(
            ("setfacl -m u:65534:r '" + path("left/tree/sub/plain") + "' 2>/dev/null").c_str()) ==
        0;
    if (!acl)
        std::cout << "setfacl is missing: the ACL is left out\n";
    auto expect_kept = [&](const std::string& top) {
        struct stat a, b;
        ASSERT_EQ(lstat((top + "/a").c_str(), &a), 0) << top;
        ASSERT_EQ(lstat((top + "/sub/b").c_str(), &b), 0) << top;
        EXPECT_EQ(a.st_ino, b.st_ino) << top << ": the two names stay one file";
        EXPECT_EQ(a.st_nlink, 2u) << top;
        char value[64] = {};
        EXPECT_EQ(getxattr((top + "/a").c_str(), "user.origin", value, sizeof value), 7) << top;
        EXPECT_STREQ(value, "scanner");
        if (acl) {
            EXPECT_GT(getxattr((top + "/sub/plain").c_str(), "system.posix_acl_access", nullptr, 0),
                      0)
                << top;
        }
        EXPECT_EQ(read_file(top + "/sub/plain"), "plain");
    };

    bar_to("tree");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"tree\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(1, "tree", true)) << harness_screen_dump(h);
    expect_kept(path("right/tree"));
    EXPECT_FALSE(harness_find_text(h, "not kept")) << harness_screen_dump(h);

    MountGuard other;
    ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
    if (mount("tmpfs", path("other").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: the move is left out";
    other.point = path("other");
    ASSERT_TRUE(harness_press(h, "F6"));
    ASSERT_TRUE(wait_text("Move/Rename \"tree\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, tree_user_path(path("other"))));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(0, "tree", false)) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/tree")));
    expect_kept(path("other/tree"));
    EXPECT_FALSE(harness_find_text(h, "not kept")) << harness_screen_dump(h);
}

// F5 to a file system that refuses modes and times (a FUSE server made to refuse them):
// the file is copied, and each kind that could not be kept is told at the end with its
// reason.
TEST_F(FileOps, CopyTellsOfModesAndTimesTheDestinationRefused) {
    start({{"left/a.txt", TREE_FILE, "alpha", 0644}, {"backing", TREE_DIR}, {"other", TREE_DIR}});
    stall_fs::Mount mount;
    mount.refuse = "chmod,utimens";
    std::string why = mount.start(path("backing"), path("other"));
    if (!why.empty())
        GTEST_SKIP() << why;
    bar_to("a.txt");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"a.txt\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, tree_user_path(path("other"))));
    ASSERT_TRUE(harness_press(h, "Enter"));
    for (const char* kind : {"Permissions", "Times"}) {
        std::string told = std::string(kind) + " not kept for 1 file (first: a.txt):";
        ASSERT_TRUE(wait_text(told)) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, "the destination does not support them"));
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_gone(told)) << harness_screen_dump(h);
    }
    EXPECT_EQ(read_file(path("other/a.txt")), "alpha");
}

// The right panel's directory removed from outside, then Tab and F8 or F6 on a name it
// still lists: the operation says so and touches nothing, above all not the left panel's
// file of the same name; the right panel then goes up to the directory that holds it.
TEST_F(FileOps, OperationsInARemovedDirectoryTouchNothing) {
    for (const char* key : {"F8", "F6", "F5", "F7"}) {
        SCOPED_TRACE(key);
        harness_stop(h);
        tree_remove(tree.root);
        tree.root.clear();
        start({{"left/a.txt", TREE_FILE, "left's own"}, {"right/a.txt", TREE_FILE, "right"}});
        ASSERT_TRUE(wait_panel(1, "a.txt", true)) << harness_screen_dump(h);
        ASSERT_TRUE(tree_remove(path("right")));
        ASSERT_TRUE(harness_press(h, "Tab"));
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_attr(s, 41, 1) == 48 || harness_attr(s, 41, 1) == 62;
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Down")); // from ".." onto a.txt
        ASSERT_TRUE(harness_press(h, key));
        ASSERT_TRUE(wait_text("Cannot access directory")) << harness_screen_dump(h);
        EXPECT_FALSE(harness_find_text(h, "Do you wish to delete"));
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_gone("Cannot access directory")) << harness_screen_dump(h);
        // Up to the tree's root, which lists left/ and no a.txt.
        ASSERT_TRUE(wait_panel(1, "left", true)) << harness_screen_dump(h);
        EXPECT_TRUE(harness_wait_for_text(h, 23, tree_user_path(tree.root) + ">"))
            << harness_screen_dump(h);
        EXPECT_EQ(read_file(path("left/a.txt")), "left's own");
        EXPECT_FALSE(tree_exists(path("a.txt")));
        EXPECT_FALSE(tree_exists(path("right")));
    }
}

// Directories the user may not enter, as a normal user: readable but not searchable (r--),
// and not readable at all. Entering fails with the message and leaves the panel, its title
// and the prompt where they were; F8 then and a command act on the directory shown.
TEST_F(FileOps, DirectoriesThatCannotBeEnteredLeaveThePanelWhereItWas) {
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {{"listable", 0444}, {"closed", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness_stop(h);
        tree_remove(tree.root);
        tree.root.clear();
        std::string inner = std::string("left/") + c.name + "/same.txt";
        start({{inner, TREE_FILE, "inside"},
               {"left/same.txt", TREE_FILE, "outside"},
               {std::string("left/") + c.name, TREE_DIR, "", c.mode}},
              true);
        std::string shown = tree_user_path(path("left"));
        ASSERT_TRUE(harness_wait_for_text(h, 23, shown + ">")) << harness_screen_dump(h);
        bar_to(c.name);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_text("Cannot access directory")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_gone("Cannot access directory")) << harness_screen_dump(h);
        EXPECT_EQ(panel_row(h, 0, c.name), 2) << harness_screen_dump(h);
        EXPECT_TRUE(harness_find_text(h, shown + ">", 23)) << harness_screen_dump(h);
        // A command runs in the directory the prompt shows.
        ASSERT_TRUE(harness_type(h, "touch made-here"));
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_panel(0, "made-here", true)) << harness_screen_dump(h);
        EXPECT_TRUE(tree_exists(path("left/made-here")));
        // F8 on the shown name deletes the shown file, and the one inside stays.
        bar_to("same.txt");
        ASSERT_TRUE(harness_press(h, "F8"));
        ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_panel(0, "same.txt", false)) << harness_screen_dump(h);
        EXPECT_FALSE(tree_exists(path("left/same.txt")));
        chmod(path(std::string("left/") + c.name).c_str(), 0755);
        EXPECT_EQ(read_file(path(inner)), "inside");
    }
}

// F8 in a directory the user cannot write: a file that is not read-only is not asked about
// as one; the failure is reported with its reason.
TEST_F(FileOps, DeleteInADirectoryThatCannotBeWritten) {
    start({{"left/locked/a.txt", TREE_FILE, "alpha"}, {"left/locked", TREE_DIR, "", 0555}}, true);
    bar_to("locked");
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(0, "a.txt", true)) << harness_screen_dump(h);
    bar_to("a.txt");
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_text("Error 5:Cannot delete file a.txt: permission denied"))
        << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Read Only"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_gone("Cannot delete")) << harness_screen_dump(h);
    EXPECT_EQ(read_file(path("left/locked/a.txt")), "alpha");
}

// "Delete anyway" on a read-only file removes the name the user chose and changes no mode:
// a second name of the file stays read-only, and a file that a link took the place of
// while the question waited keeps its mode (the link goes, its target stays).
TEST_F(FileOps, DeleteAnywayChangesNoMode) {
    start({{"left/linked.txt", TREE_FILE, "one file", 0444},
           {"left/swapped.txt", TREE_FILE, "swapped", 0444},
           {"secret", TREE_FILE, "secret", 0444}});
    ASSERT_EQ(link(path("left/linked.txt").c_str(), path("other-name").c_str()), 0);
    for (const char* name : {"linked.txt", "swapped.txt"}) {
        SCOPED_TRACE(name);
        bar_to(name);
        ASSERT_TRUE(harness_press(h, "F8"));
        ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(wait_text("Delete anyway? (y/n)")) << harness_screen_dump(h);
        if (std::string(name) == "swapped.txt") {
            ASSERT_EQ(symlink(path("secret").c_str(), path("left/swapping").c_str()), 0);
            ASSERT_EQ(rename(path("left/swapping").c_str(), path("left/swapped.txt").c_str()), 0);
        }
        ASSERT_TRUE(harness_type(h, "y"));
        ASSERT_TRUE(wait_panel(0, name, false)) << harness_screen_dump(h);
        EXPECT_FALSE(tree_exists(path(std::string("left/") + name)));
    }
    for (const char* kept : {"other-name", "secret"}) {
        struct stat st;
        ASSERT_EQ(stat(path(kept).c_str(), &st), 0) << kept;
        EXPECT_EQ(st.st_mode & 07777, 0444u) << kept;
    }
    EXPECT_EQ(read_file(path("secret")), "secret");
}

} // namespace

namespace {

constexpr uint64_t LARGE_BYTES = 1ull << 30; // a file that takes seconds to copy
constexpr int FILE_BAR_ROW = 11;             // the progress box's rows under its counter
constexpr int JOB_BAR_ROW = 12;

// The percentage a bar row of the progress box shows, or -1 when it shows none.
int bar_percent(const Harness& s, int row) {
    std::string text = harness_row_text(s, row);
    size_t sign = text.find('%');
    if (sign == std::string::npos)
        return -1;
    size_t start = sign;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        start--;
    return start == sign ? -1 : std::stoi(text.substr(start, sign - start));
}

// Whether two files hold the same bytes.
bool same_content(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LongOps : public FileOps {
  protected:
    // A source that reads slowly, for the tests that must see a copy under way whatever the
    // speed of the disk; taken down before the tree goes.
    stall_fs::Mount slow;
    static constexpr uint64_t SLOW_BYTES = 256ull << 20;

    // Waits for the job's bar to show more than `above` percent while the box is up.
    bool wait_past(int above) {
        return harness_wait_until(h, [&](const Harness& s) {
            return bar_percent(s, JOB_BAR_ROW) > above && !harness_find_text(s, "Stop ");
        });
    }

    // Esc while the work runs, then the answer to the stop question that it brings; gives
    // the job's percentage at the question.
    int stop_with(const char* question, const char* answer) {
        EXPECT_TRUE(harness_press(h, "Esc"));
        EXPECT_TRUE(harness_wait_for_text(h, 8, question)) << harness_screen_dump(h);
        int percent = bar_percent(h, JOB_BAR_ROW);
        EXPECT_TRUE(harness_press(h, answer));
        return percent;
    }

    // F5 and Enter on big, a file that takes seconds: returns once its progress box is up.
    void begin_large_copy() {
        bar_to("big");
        ASSERT_TRUE(harness_press(h, "F5"));
        ASSERT_TRUE(wait_text("Copy \"big\" to")) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        ASSERT_TRUE(harness_wait_for_text(h, 6, "Copying")) << harness_screen_dump(h);
    }

    // The box of a copy or move that was stopped is gone and the panels are back.
    void expect_stopped(const char* verb) {
        ASSERT_TRUE(wait_gone(verb)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "UP-DIR", 1) && !harness_find_text(s, "Stop ");
        })) << harness_screen_dump(h);
    }
};

// A file that takes seconds: the box is there at once and its percentage grows; Esc asks,
// No goes on, Yes stops and leaves nothing of it; keys typed meanwhile run nowhere. The
// same for a copy that replaces a file (the old one stays whole, after the overwrite
// question told the two apart) and for a move to another file system (a tmpfs; its
// source stays whole).
TEST_F(LongOps, LargeFileStopsLeavingNothingPartial) {
    ASSERT_TRUE(tree_make_data_file(tree, "left/big", LARGE_BYTES));
    struct stat source;
    ASSERT_EQ(stat(path("left/big").c_str(), &source), 0);
    start({});
    begin_large_copy();
    ASSERT_TRUE(harness_type(h, "xyz")); // dropped, never put on the command line
    int asked = stop_with("Stop copying?", "n");
    ASSERT_GE(asked, 0) << "the bars stay under the question";
    ASSERT_TRUE(wait_past(asked)) << harness_screen_dump(h);
    EXPECT_GE(bar_percent(h, FILE_BAR_ROW), 0);
    EXPECT_TRUE(harness_find_text(h, " of 1.00 GiB", 13)) << harness_screen_dump(h);
    stop_with("Stop copying?", "y");
    expect_stopped("Copying");
    EXPECT_EQ(names_in(path("right")), std::vector<std::string>{}) << "nothing partial is left";
    EXPECT_TRUE(harness_find_text(h, tree_user_path(path("left")) + ">", 23));
    EXPECT_FALSE(harness_find_text(h, "xyz", 23)) << harness_screen_dump(h);

    // Replacing: the question shows both files; the old one stays whole.
    { std::ofstream(path("right/big")) << "old"; }
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"big\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_text(" already exists, Overwrite? (Yes/No/All)")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Existing: 3 bytes, ", FILE_BAR_ROW))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "New:      1,073,741,824 bytes, ", JOB_BAR_ROW));
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_past(-1)) << harness_screen_dump(h);
    stop_with("Stop copying?", "y");
    expect_stopped("Copying");
    EXPECT_EQ(names_in(path("right")), std::vector<std::string>{"big"}) << "no temporary left";
    EXPECT_EQ(read_file(path("right/big")), "old");

    // A move to another file system.
    MountGuard other;
    ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
    if (mount("tmpfs", path("other").c_str(), "tmpfs", 0, "size=1100m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (not root?): the move is left out";
    other.point = path("other");
    ASSERT_TRUE(harness_press(h, "F6"));
    ASSERT_TRUE(wait_text("Move/Rename \"big\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, tree_user_path(path("other"))));
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Moving")) << harness_screen_dump(h);
    ASSERT_TRUE(wait_past(-1)) << harness_screen_dump(h);
    stop_with("Stop moving?", "Enter");
    expect_stopped("Moving");
    EXPECT_EQ(names_in(path("other")), std::vector<std::string>{});
    struct stat after;
    ASSERT_EQ(stat(path("left/big").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, source.st_ino);
    EXPECT_EQ(after.st_size, source.st_size);
    EXPECT_TRUE(wait_panel(0, "big", true));
}

// The stop question shows its answers: a click on n goes on, a click on y stops.
TEST_F(LongOps, StopQuestionTakesAClickOnAnAnswer) {
    ASSERT_TRUE(tree_make_data_file(tree, "left/big", LARGE_BYTES));
    start({});
    begin_large_copy();
    const std::string question = "Stop copying? (y/n)";
    const int y_cell = static_cast<int>(question.find('(')) + 1;
    int col = 0;
    int row = 0;
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, 8, question)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_find_text(h, question, 8, &col, &row));
    const int asked = bar_percent(h, JOB_BAR_ROW);
    ASSERT_TRUE(harness_click(h, "left", col + y_cell + 2, row)); // n
    ASSERT_TRUE(wait_past(asked)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, 8, question)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_click(h, "left", col + y_cell, row)); // y
    expect_stopped("Copying");
    EXPECT_EQ(names_in(path("right")), std::vector<std::string>{}) << "nothing partial is left";
}

// A resize while a copy runs: the progress box is centred again on the new screen and
// goes on counting there, the panels beneath laid out for the size; Esc's question comes
// on the new message row.
TEST_F(LongOps, ProgressBoxFollowsAResize) {
    // The file comes from a mount whose reads each wait a moment, so that the copy still runs
    // while the test looks at the box (from a local disk it may be over between two looks).
    ASSERT_TRUE(tree_make_data_file(tree, "slow/big", SLOW_BYTES));
    std::string error;
    ASSERT_TRUE(tree_make(tree, {{"left", TREE_DIR}}, &error)) << error;
    slow.read_delay_ms = 3;
    std::string why = slow.start(path("slow"), path("left"));
    if (!why.empty())
        GTEST_SKIP() << why;
    start({});
    begin_large_copy();
    int copying_col = -1;
    ASSERT_TRUE(harness_find_text(h, "Copying", 6, &copying_col));
    ASSERT_TRUE(harness_resize(h, 120, 40));
    // From row 9 (6 of 25) and 20 columns to the right (centred on 60, not 40).
    const int job_bar_row = JOB_BAR_ROW + 3;
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        int col = -1;
        return harness_find_text(s, "Copying", 9, &col) && col == copying_col + 20 &&
               bar_percent(s, job_bar_row) >= 0 && harness_text_at(s, 119, 0, 1) == "╗" &&
               harness_find_text(s, "10Quit", 39);
    })) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Copying", 6)) << harness_screen_dump(h);
    const int before = bar_percent(h, job_bar_row);
    ASSERT_TRUE(harness_wait_until(
        h, [&](const Harness& s) { return bar_percent(s, job_bar_row) > before; }))
        << "the box goes on counting where it stands now\n"
        << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, 12, "Stop copying?")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_gone("Copying")) << harness_screen_dump(h);
    EXPECT_EQ(names_in(path("right")), std::vector<std::string>{}) << "nothing partial is left";
    harness_stop(h); // qz leaves the mount before it goes
    slow.end();
}

// A tree stopped part-way: the files finished before the stop stay whole, the one under
// way goes, nothing else is there.
TEST_F(LongOps, TreeStopLeavesOnlyWholeFiles) {
    const char* names[] = {"a", "b", "c", "d"};
    for (const char* name : names)
        ASSERT_TRUE(tree_make_data_file(tree, std::string("left/tree/") + name, LARGE_BYTES / 4));
    start({});
    bar_to("tree");
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"tree\" to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_past(25)) << harness_screen_dump(h); // past the first file
    stop_with("Stop copying?", "Y");
    expect_stopped("Copying");
    std::vector<std::string> left_there = names_in(path("right/tree"));
    EXPECT_GE(left_there.size(), 1u);
    EXPECT_LT(left_there.size(), 4u);
    for (const std::string& name : left_there)
        EXPECT_TRUE(same_content(path("left/tree/" + name), path("right/tree/" + name))) << name;
    EXPECT_EQ(names_in(path("right")), std::vector<std::string>{"tree"});
}

} // namespace

// Ctrl-F filters the panel as the name is typed: the lower border shows the filter with
// the count shown of the count in the directory, Ins marks only entries shown, F5 copies
// only the marked ones shown (a file marked before the filter stays behind), and Esc in
// the field shows everything again.
TEST_F(FileOps, FilterTypedMarksAndCopiesOnlyTheEntriesShown) {
    start({{"left/a.log", TREE_FILE, "1"},
           {"left/b.txt", TREE_FILE, "2"},
           {"left/c.LOG", TREE_FILE, "3"},
           {"left/d.txt", TREE_FILE, "4"},
           {"left/e.log", TREE_FILE, "5"}});
    bar_to("b.txt");
    ASSERT_TRUE(harness_press(h, "Ins")); // marked, then hidden by the filter
    ASSERT_TRUE(harness_press(h, "Ctrl-F"));
    ASSERT_TRUE(harness_type(h, "log"));
    ASSERT_TRUE(harness_wait_for_text(h, 22, "Filter: log (3 of 5)")) << harness_screen_dump(h);
    EXPECT_TRUE(wait_panel(0, "b.txt", false));
    EXPECT_GE(panel_row(h, 0, "c.LOG"), 1);
    EXPECT_EQ(panel_row(h, 0, "d.txt"), -1);
    // Enter leaves the field; the keys are the panel's again.
    ASSERT_TRUE(harness_press(h, "Enter"));
    bar_to("a.log");
    ASSERT_TRUE(harness_keys(h, {"Ins", "Down", "Ins"})); // a.log and e.log
    ASSERT_TRUE(wait_text("in 2 selected files")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy 2 files to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_panel(1, "e.log", true)) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(path("right/a.log")));
    EXPECT_TRUE(tree_exists(path("right/e.log")));
    EXPECT_FALSE(tree_exists(path("right/b.txt")));
    EXPECT_FALSE(tree_exists(path("right/c.LOG")));
    // The copy re-read the panel: the filter is still on.
    EXPECT_TRUE(harness_find_text(h, "Filter: log (3 of 5)", 22)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_keys(h, {"Ctrl-F", "Esc"}));
    ASSERT_TRUE(wait_panel(0, "b.txt", true)) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Filter:", 22));
}
