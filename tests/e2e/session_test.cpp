// What a user meets around the panels: a settings file full of bad lines, F1's help, the
// drive box's letters, and the command history kept from one run to the next.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree_make_root(tree));
        // The configuration directory is there for the harness to choose drive letters in,
        // where a test writes no qz.ini of its own.
        ASSERT_TRUE(
            tree_make(tree, {{"work", TREE_DIR}, {"home", TREE_DIR}, {"config", TREE_DIR}}));
        prompt = tree_user_path(path("work")) + ">";
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // Writes qz.ini into the configuration directory the runs use.
    void settings_file(const std::string& text) {
        std::string error;
        ASSERT_TRUE(tree_make(tree, {{"config/qz/qz.ini", TREE_FILE, text}}, &error)) << error;
    }

    // Starts qz in work/ with HOME and the state directory of the tree (state_home
    // empty: the variable is set empty, so the default under HOME counts).
    void start(Harness& h, const std::string& state_home = "state",
               std::vector<std::pair<std::string, std::string>> env = {}) {
        HarnessOptions options;
        options.cwd = path("work");
        options.env = {{"HOME", path("home")},
                       {"XDG_CONFIG_HOME", path("config")},
                       {"XDG_STATE_HOME", state_home.empty() ? "" : path(state_home)},
                       {"SHELL", "/bin/sh"}};
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.env_unset = {"QZ_DRIVES", "PAGER", "VISUAL", "EDITOR"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
    }

    // Waits for the panels and an empty command line.
    void wait_for_panels(Harness& h) {
        ASSERT_TRUE(harness_wait_until(h, [this](const Harness& s) {
            return harness_text_at(s, 0, 0, 1) == "╔" && harness_text_at(s, 79, 22, 1) == "╝" &&
                   harness_row_text(s, 24) == KEY_BAR && harness_row_text(s, 23) == prompt;
        })) << harness_screen_dump(h);
    }

    void run(Harness& h, const std::string& command) {
        ASSERT_TRUE(harness_type(h, command));
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + command)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Enter"));
        wait_for_panels(h);
    }

    void quit(Harness& h) {
        ASSERT_TRUE(harness_press(h, "F10"));
        ASSERT_EQ(harness_wait_for_exit(h), 0) << harness_screen_dump(h);
    }

    // Ctrl-E shows the entries, newest first; then Esc.
    void expect_history(Harness& h, const std::vector<std::string>& newest_first) {
        for (const std::string& entry : newest_first) {
            ASSERT_TRUE(harness_press(h, "Ctrl-E"));
            ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + entry)) << harness_screen_dump(h);
        }
        ASSERT_TRUE(harness_press(h, "Esc"));
        wait_for_panels(h);
    }

    TempTree tree;
    std::string prompt;
};

TEST_F(Session, ThousandsOfBadLinesGiveFourBoxes) {
    std::string garbage;
    unsigned state = 2024;
    for (int i = 0; i < 300000; i++) {
        state = state * 1103515245u + 12345u;
        garbage += static_cast<char>(state >> 16);
    }
    std::string bad_lines;
    for (int i = 1; i <= 1000; i++)
        bad_lines += "key" + std::to_string(i) + "=x\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> first_boxes; // texts of the first three, when known
    };
    const std::string file = path("config/qz/qz.ini");
    const Case cases[] = {
        {"1000 bad lines",
         bad_lines,
         {"Bad directive (key1) in " + file + ", line 1",
          "Bad directive (key2) in " + file + ", line 2",
          "Bad directive (key3) in " + file + ", line 3"}},
        {"a binary file", garbage, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_file(c.text);
        Harness h;
        start(h);
        // One key per box: a fourth box of its own would take the fourth key. (The first
        // key waits for the first box: keys typed before qz takes the terminal are gone.)
        ASSERT_TRUE(harness_wait_for_text(h, 8, "Bad directive (")) << harness_screen_dump(h);
        for (int box = 0; box < 3; box++) {
            if (!c.first_boxes.empty()) {
                ASSERT_TRUE(harness_wait_for_text(h, 8, c.first_boxes[box]))
                    << box << harness_screen_dump(h);
            }
            ASSERT_TRUE(harness_press(h, "Space"));
        }
        ASSERT_TRUE(harness_wait_for_text(h, 8, " more bad lines in " + file))
            << harness_screen_dump(h);
        if (!c.first_boxes.empty()) {
            EXPECT_TRUE(harness_find_text(h, "997 more bad lines in " + file, 8));
        }
        EXPECT_NE(harness_row_text(h, 24), KEY_BAR); // the panels come after the boxes
        ASSERT_TRUE(harness_press(h, "Space"));
        wait_for_panels(h);
        EXPECT_FALSE(harness_find_text(h, "Bad directive")) << harness_screen_dump(h);
        quit(h);
    }
}

// Each report of a bad line names the file and the line, and the key that closes it does
// nothing else: F10 does not end qz, Enter runs nothing, a letter is not typed.
TEST_F(Session, BadLinesAreReportedWithTheirFileAndTheKeyOnlyClosesTheBox) {
    settings_file("hidden=on\ncolour=blue\nsize=big\n\nfont=x\n");
    const std::string file = path("config/qz/qz.ini");
    Harness h;
    start(h);
    const std::pair<const char*, std::string> boxes[] = {
        {"F10", "Bad directive (colour) in " + file + ", line 2"},
        {"Enter", "Bad directive (size) in " + file + ", line 3"},
        {"x", "Bad directive (font) in " + file + ", line 5"},
    };
    for (const auto& [key, text] : boxes) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(harness_wait_for_text(h, 8, text)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, key));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return !harness_find_text(s, text) || s.exited;
        })) << harness_screen_dump(h);
        ASSERT_FALSE(h.exited);
    }
    wait_for_panels(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    EXPECT_EQ(harness_row_text(h, 23), prompt) << harness_screen_dump(h);
    EXPECT_FALSE(h.exited);
    EXPECT_FALSE(harness_find_text(h, "Bad directive"));
    quit(h);
}

TEST_F(Session, F1ShowsTheHelpAndScrolls) {
    Harness h;
    start(h);
    wait_for_panels(h);
    ASSERT_TRUE(harness_press(h, "F1"));
    ASSERT_TRUE(harness_wait_for_text(h, 2, "qz help")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Keys", 3));
    EXPECT_TRUE(harness_find_text(h, "Esc: close", 21));
    EXPECT_FALSE(harness_find_text(h, "history=off")); // further down
    // Down by one line, then to the end and back to the top.
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Keys", 3);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "End"));
    // The end: the last paragraph, on the drive letters.
    ASSERT_TRUE(harness_wait_for_text(h, -1, "QZ_DRIVES")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "PgUp"));
    ASSERT_TRUE(harness_press(h, "Home"));
    ASSERT_TRUE(harness_wait_for_text(h, 3, "Keys")) << harness_screen_dump(h);
    // Esc, F1 and F10 close it; F10 does not end qz here.
    for (const char* key : {"Esc", "F1", "F10"}) {
        SCOPED_TRACE(key);
        if (!harness_find_text(h, "qz help", 2)) {
            ASSERT_TRUE(harness_press(h, "F1"));
            ASSERT_TRUE(harness_wait_for_text(h, 2, "qz help")) << harness_screen_dump(h);
        }
        ASSERT_TRUE(harness_press(h, key));
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return !harness_find_text(s, "qz help");
        })) << harness_screen_dump(h);
        wait_for_panels(h);
        EXPECT_FALSE(h.exited);
    }
    quit(h);
}

// The help's text fills its box at the terminal's width, and again when it is resized.
TEST_F(Session, F1HelpFillsTheWidthOfItsBox) {
    const std::string gray = "gray + / gray -";
    const std::string does =
        "mark / unmark files by a pattern (also + / - on an empty command line)";
    Harness h;
    start(h);
    wait_for_panels(h);
    ASSERT_TRUE(harness_press(h, "F1"));
    ASSERT_TRUE(harness_wait_for_text(h, 2, "qz help")) << harness_screen_dump(h);
    // At 80 columns the text beside the key takes two rows.
    int col = 0;
    int row = 0;
    ASSERT_TRUE(harness_find_text(h, gray + "     mark / unmark files", -1, &col, &row))
        << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, does)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, " empty command line)", row + 1)) << harness_screen_dump(h);

    ASSERT_TRUE(harness_resize(h, 120, 30));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_find_text(s, gray + "     " + does);
    })) << harness_screen_dump(h);

    // Too narrow for the text beside the keys: it goes under them.
    ASSERT_TRUE(harness_resize(h, 40, 25));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_find_text(s, gray, -1, &col, &row) &&
               harness_find_text(s, "    mark / unmark files", row + 1);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "qz help");
    })) << harness_screen_dump(h);
    quit(h);
}

TEST_F(Session, F1ShowsTheHelpFileThroughTheViewer) {
    std::string error;
    ASSERT_TRUE(tree_make(tree, {{"doc/my help;x.txt", TREE_FILE, "help-file-content\n"}}, &error))
        << error;
    settings_file("viewer=cat\nhelp=" + path("doc/my help;x.txt") + "\n");
    Harness h;
    start(h);
    wait_for_panels(h);
    size_t before = h.output.size();
    ASSERT_TRUE(harness_press(h, "F1"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return s.output.find("help-file-content", before) != std::string::npos;
    })) << harness_screen_dump(h);
    wait_for_panels(h);
    EXPECT_FALSE(harness_find_text(h, "qz help"));
    quit(h);
}

TEST_F(Session, DriveBoxListsTheMappedLetters) {
    std::string error;
    ASSERT_TRUE(tree_make(tree, {{"d/inside", TREE_FILE, ""}}, &error)) << error;
    settings_file("paths=drives\n"); // the letter box
    Harness h;
    start(h, "state", {{"QZ_DRIVES", "C=/;D=" + path("d") + ";H=" + path("home")}});
    wait_for_panels(h);
    struct Case {
        const char* key;
        int x; // the box's interior starts 9 cells into the panel's half
    };
    for (const Case& c : {Case{"Alt-F1", 9}, Case{"Alt-F2", 49}}) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(harness_press(h, c.key));
        ASSERT_TRUE(harness_wait_for_text(h, 7, "drive:")) << harness_screen_dump(h);
        EXPECT_EQ(harness_text_at(h, c.x, 8, 23), "         C D H         ")
            << harness_screen_dump(h);
        // The box's own keys stay: a letter chooses the drive.
        ASSERT_TRUE(harness_press(h, "d"));
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return !harness_find_text(s, "drive:", 7) && harness_find_text(s, "D:\\", 0);
        })) << harness_screen_dump(h);
    }
    quit(h);
}

TEST_F(Session, HistorySurvivesARestart) {
    struct Case {
        const char* what;
        std::string state_home; // "": XDG_STATE_HOME empty, the default under HOME
        std::string file;
    };
    const Case cases[] = {
        {"in XDG_STATE_HOME", "state", "state/qz/history"},
        {"under HOME by default", "", "home/.local/state/qz/history"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Harness h;
            start(h, c.state_home);
            wait_for_panels(h);
            run(h, "echo first");
            run(h, "echo 'hello' second");
            quit(h);
        }
        std::string file = path(c.file);
        EXPECT_EQ(read_file(file), "echo first\necho 'hello' second\n");
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::string directory = file.substr(0, file.rfind('/'));
        ASSERT_EQ(stat(directory.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        {
            Harness h;
            start(h, c.state_home);
            wait_for_panels(h);
            expect_history(h, {"echo 'hello' second", "echo first", "echo 'hello' second"});
            run(h, "echo third");
            quit(h);
        }
        EXPECT_EQ(read_file(file), "echo first\necho 'hello' second\necho third\n");
    }
}

// Two qz on the same history end at the same moment: the lines of both runs are kept,
// each run's in its order after the file's, and no more than 500 in all.
TEST_F(Session, TwoRunsEndingTogetherKeepBothHistories) {
    std::string old_lines;
    for (int i = 0; i < 600; i++)
        old_lines += "echo old " + std::to_string(i) + "\n";
    std::string error;
    ASSERT_TRUE(tree_make(tree, {{"state/qz/history", TREE_FILE, old_lines}}, &error)) << error;
    Harness first;
    Harness second;
    start(first);
    start(second);
    wait_for_panels(first);
    wait_for_panels(second);
    run(first, "echo first one");
    run(second, "echo second one");
    run(first, "echo first two");
    run(second, "echo second two");
    ASSERT_TRUE(harness_press(first, "F10"));
    ASSERT_TRUE(harness_press(second, "F10"));
    EXPECT_EQ(harness_wait_for_exit(first), 0) << harness_screen_dump(first);
    EXPECT_EQ(harness_wait_for_exit(second), 0) << harness_screen_dump(second);

    std::vector<std::string> lines;
    std::istringstream text(read_file(path("state/qz/history")));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 500u);
    // The file's newest lines first, then the four new ones, which run ended first
    // deciding whose come first.
    for (size_t i = 0; i < 496; i++)
        EXPECT_EQ(lines[i], "echo old " + std::to_string(104 + i));
    std::vector<std::string> news(lines.end() - 4, lines.end());
    std::vector<std::string> first_then_second = {"echo first one", "echo first two",
                                                  "echo second one", "echo second two"};
    std::vector<std::string> second_then_first = {"echo second one", "echo second two",
                                                  "echo first one", "echo first two"};
    EXPECT_TRUE(news == first_then_second || news == second_then_first)
        << lines[496] << " | " << lines[497] << " | " << lines[498] << " | " << lines[499];
}

// A HOME that does not exist is never made, nor the parents of a state directory outside
// it: the history is then not kept, and the run ends as always.
TEST_F(Session, HistoryMakesNoMissingHome) {
    std::string missing_home = "/nonexistent-qz-" + std::to_string(getpid()) + "-" +
                               std::to_string(std::random_device{}());
    struct Case {
        const char* what;
        std::string home;
        std::string state_home; // "": the default under HOME
        std::string not_made;
    };
    const Case cases[] = {
        {"a missing HOME", missing_home, "", missing_home},
        {"a missing HOME named by XDG_STATE_HOME", missing_home, missing_home + "/.local/state",
         missing_home},
        {"a state directory whose parent is missing", path("home"), path("missing/parent/state"),
         path("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        start(h, "", {{"HOME", c.home}, {"XDG_STATE_HOME", c.state_home}});
        wait_for_panels(h);
        run(h, "echo kept nowhere");
        quit(h);
        EXPECT_FALSE(tree_exists(c.not_made));
        tree_remove(c.not_made); // what a fault made is not left behind
    }
    EXPECT_FALSE(tree_exists(path("home/.local")));
}

TEST_F(Session, HistoryOffWritesAndReadsNothing) {
    settings_file("history=off\n");
    std::string error;
    ASSERT_TRUE(tree_make(tree, {{"old/qz/history", TREE_FILE, "echo old\n"}}, &error)) << error;
    Harness h;
    start(h, "old");
    wait_for_panels(h);
    ASSERT_TRUE(harness_press(h, "Ctrl-E")); // nothing to recall
    run(h, "echo new");
    expect_history(h, {"echo new", "echo new"});
    quit(h);
    EXPECT_EQ(read_file(path("old/qz/history")), "echo old\n");
    // Nor is a state directory made where there is none.
    Harness second;
    start(second, "state");
    // (a second run with the same settings file)
    wait_for_panels(second);
    run(second, "echo again");
    quit(second);
    EXPECT_FALSE(tree_exists(path("state")));
    EXPECT_FALSE(tree_exists(path("home/.local")));
}

} // namespace
