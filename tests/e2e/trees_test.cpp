// Directories marked and deleted whole, as a user meets them at the default look: Ins and a
// right click on a directory, F5 of marked directories with their trees, F8 of a tree with
// its question, its progress box and Esc; and at paths=drives the original refusal.
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"
#include "support/stall_fs.h"

namespace {

class Trees : public ::testing::Test {
  protected:
    void TearDown() override {
        harness_stop(h); // qz and any call it has on the mount go before the mount does
        mount.end();
    }
    // Starts qz in `dir` (a directory of the tree) with the right panel on right/, at the
    // default look unless settings say otherwise; F8 deletes for good there (trash=off).
    void start(std::vector<TreeEntry> entries, const std::string& dir = "left",
               const std::string& settings = "") {
        tree.qz_ini_as_given = true;
        entries.push_back({"left", TREE_DIR});
        entries.push_back({"right", TREE_DIR});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        ASSERT_TRUE(tree_make(
            tree,
            {{"config/qz/qz.ini", TREE_FILE,
              settings + (settings.find("trash=") == std::string::npos ? "trash=off\n" : "") +
                  "right=" + path("right") + "\n"}},
            &error))
            << error;
        begin(dir);
    }
    void begin(const std::string& dir) {
        HarnessOptions options;
        options.cwd = path(dir);
        options.env = {{"XDG_CONFIG_HOME", path("config")},
                       {"XDG_STATE_HOME", path("state")},
                       {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
        options.env_unset = {"QZ_DRIVES"};
        options.paths = "";
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "UP-DIR", -1) && bar_row(s) >= 0 &&
                   !harness_row_text(s, 23).empty();
        })) << harness_screen_dump(h);
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    static int bar_row(const Harness& s) {
        for (int r = 1; r <= 19; r++)
            if (harness_attr(s, 1, r) == 48 || harness_attr(s, 1, r) == 62)
                return r;
        return -1;
    }
    // The list row of the left panel whose name field shows exactly the name, or -1.
    static int row_of(const Harness& s, const std::string& name) {
        std::string field = name + std::string(13 - name.size(), ' ');
        for (int row = 1; row <= 19; row++)
            if (harness_text_at(s, 1, row, 13) == field)
                return row;
        return -1;
    }
    void bar_to(const std::string& name) {
        int row = row_of(h, name);
        ASSERT_GE(row, 1) << name << "\n" << harness_screen_dump(h);
        for (int bar = bar_row(h); bar < row; bar++)
            ASSERT_TRUE(harness_press(h, "Down"));
        for (int bar = bar_row(h); bar > row; bar--)
            ASSERT_TRUE(harness_press(h, "Up"));
        ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) { return bar_row(s) == row; }))
            << harness_screen_dump(h);
    }
    bool wait_text(const std::string& text, int row = -1) {
        return harness_wait_for_text(h, row, text);
    }
    bool wait_gone(const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) { return !harness_find_text(s, text); });
    }
    // Entries in a directory of the host, or -1 where it cannot be read.
    static int count_entries(const std::string& dir) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            return -1;
        int n = 0;
        while (dirent* e = readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
        return n;
    }

    TempTree tree;
    stall_fs::Mount mount;
    Harness h;
};

// Ins marks a directory (yellow, counted on the status row), a right click another, and F5
// copies both with their trees into the other panel.
TEST_F(Trees, MarkedDirectoriesAreCopiedWithTheirTrees) {
    start({{"left/doc/a.txt", TREE_FILE, "alpha"},
           {"left/doc/sub/b.txt", TREE_FILE, "beta"},
           {"left/src/main.c", TREE_FILE, "int main;"},
           {"left/file", TREE_FILE, "12345"}});
    bar_to("doc");
    ASSERT_TRUE(harness_press(h, "Ins"));
    ASSERT_TRUE(wait_text("1 selected directory", 21)) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, row_of(h, "doc")), 30) << harness_screen_dump(h);
    ASSERT_TRUE(harness_click(h, "right", 3, row_of(h, "src")));
    ASSERT_TRUE(wait_text("2 selected directories", 21)) << harness_screen_dump(h);
    bar_to("file");
    ASSERT_TRUE(harness_press(h, "Ins"));
    ASSERT_TRUE(wait_text("5 bytes in 1 file and 2 directories", 21)) << harness_screen_dump(h);
    bar_to("file");
    ASSERT_TRUE(harness_press(h, "Ins")); // the file unmarked again
    ASSERT_TRUE(wait_text("2 selected directories", 21)) << harness_screen_dump(h);

    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy 2 directories to")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return tree_exists(path("right/doc/sub/b.txt")) && tree_exists(path("right/src/main.c"));
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_for_text(h, -1, "src")) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(path("left/doc/sub/b.txt")));
    EXPECT_FALSE(tree_exists(path("right/file")));
}

// F8 on a tree of 1,000 entries asks once more with the count, and yes removes it.
TEST_F(Trees, DeletingATreeAsksWithItsCount) {
    std::vector<TreeEntry> entries;
    for (int i = 0; i < 999; i++)
        entries.push_back({"left/doc/sub/f" + std::to_string(i), TREE_FILE, "x"});
    entries.push_back({"left/keep", TREE_FILE, "k"});
    start(entries);
    bar_to("doc");
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    const std::string question = "Delete doc and its 1,000 entries? (y/n)";
    ASSERT_TRUE(wait_text(question)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "n"));
    ASSERT_TRUE(wait_gone(question));
    EXPECT_EQ(count_entries(path("left/doc/sub")), 999);

    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_text(question)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return row_of(s, "doc") < 0; }))
        << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/doc")));
    EXPECT_TRUE(tree_exists(path("left/keep")));
}

// On a mount that holds the removals: the progress box names the tree and counts, Esc asks
// whether to stop, and a stop leaves what was not reached.
TEST_F(Trees, TheProgressBoxCountsAndEscStops) {
    std::vector<TreeEntry> entries = {{"mount", TREE_DIR}};
    for (int i = 0; i < 1000; i++)
        entries.push_back({"source/doc/f" + std::to_string(i), TREE_FILE, ""});
    tree.qz_ini_as_given = true;
    ASSERT_TRUE(tree_make(tree, entries));
    mount.hold_only = "unlink";
    std::string why = mount.start(path("source"), path("mount"), true);
    if (!why.empty())
        GTEST_SKIP() << "FUSE tests skipped: " << why;
    start({}, "mount");
    bar_to("doc");
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_text("Delete doc and its 1,000 entries? (y/n)")) << harness_screen_dump(h);
    mount.hold();
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_text("Deleting the directory")) << harness_screen_dump(h);
    ASSERT_TRUE(wait_text("0 of 1,001 entries")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return mount.holding(); }));
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(wait_text("Stop deleting? (y/n)")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_text("Stopping once the disk answers")) << harness_screen_dump(h);
    mount.release();
    ASSERT_TRUE(wait_gone("Deleting the directory")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    int left = count_entries(path("source/doc"));
    EXPECT_GT(left, 0) << "the stop came before the end";
    EXPECT_LT(left, 1000) << "what the step under way removed is gone";
    EXPECT_GE(row_of(h, "doc"), 1) << harness_screen_dump(h);
}

// At paths=drives a directory is never marked and one that is not empty is refused.
TEST_F(Trees, DrivesKeepTheRefusal) {
    start({{"left/doc/a", TREE_FILE, "a"}, {"left/zz", TREE_FILE, "z"}}, "left", "paths=drives\n");
    bar_to("doc");
    ASSERT_TRUE(harness_press(h, "Ins"));
    // The bar moves down past it, as Ins always moves it.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return bar_row(s) == 3; }))
        << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 1, row_of(h, "doc")), 27) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "selected", 21));
    bar_to("doc");
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_text("Directory doc is not empty")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(wait_gone("Directory doc is not empty"));
    EXPECT_TRUE(tree_exists(path("left/doc/a")));
}

} // namespace
