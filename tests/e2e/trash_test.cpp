// F8 at the default look moves to the trash, as a user meets it: the marked files go with
// "Move to trash" into the home trash with their .trashinfo; Shift-F8 still deletes for good
// with the questions it always had.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

class TrashE2e : public ::testing::Test {
  protected:
    void TearDown() override { harness_stop(h); }
    void start(std::vector<TreeEntry> entries) {
        tree.qz_ini_as_given = true;
        entries.push_back({"left", TREE_DIR});
        entries.push_back({"right", TREE_DIR});
        entries.push_back({"config/qz/qz.ini", TREE_FILE, "right=" + path("right") + "\n"});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = path("left");
        options.env = {{"XDG_CONFIG_HOME", path("config")},
                       {"XDG_STATE_HOME", path("state")},
                       {"XDG_DATA_HOME", path("data")}};
        options.env_unset = {"QZ_DRIVES"};
        options.paths = "";
        options.trash = "";
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_for_text(h, -1, "UP-DIR")) << harness_screen_dump(h);
    }
    std::string path(const std::string& relative) const { return tree_path(tree, relative); }
    // The whole of a file of the tree ("" when it cannot be read).
    std::string read(const std::string& relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool wait_text(const std::string& text) { return harness_wait_for_text(h, -1, text); }
    bool wait_gone(const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) { return !harness_find_text(s, text); });
    }

    TempTree tree;
    Harness h;
};

// Two marked files go to the trash after "Move to trash" names their count, each with its
// .trashinfo naming where it was; the unmarked one stays.
TEST_F(TrashE2e, F8MovesMarkedFilesToTheTrash) {
    start({{"left/a one", TREE_FILE, "alpha"},
           {"left/b", TREE_FILE, "beta"},
           {"left/c", TREE_FILE, "gamma"}});
    ASSERT_TRUE(harness_press(h, "Down")); // off ".."
    ASSERT_TRUE(harness_press(h, "Ins"));  // a one
    ASSERT_TRUE(harness_press(h, "Ins"));  // b
    ASSERT_TRUE(wait_text("2 selected files")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(wait_text("Move to trash")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "2 files")) << harness_screen_dump(h);
    EXPECT_FALSE(harness_find_text(h, "Read Only"));
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(wait_gone("Move to trash")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return !tree_exists(path("left/b")) && tree_exists(path("data/Trash/files/b"));
    })) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/a one")));
    EXPECT_TRUE(tree_exists(path("left/c")));
    // The files whole in files/, each .trashinfo naming its place (the blank encoded).
    EXPECT_EQ(read("data/Trash/files/a one"), "alpha");
    EXPECT_EQ(read("data/Trash/files/b"), "beta");
    std::string left = path("left");
    for (const std::string& name : {std::string("a one"), std::string("b")}) {
        SCOPED_TRACE(name);
        std::string info = read("data/Trash/info/" + name + ".trashinfo");
        std::string encoded = name == "b" ? "b" : "a%20one";
        EXPECT_EQ(info.find("[Trash Info]\nPath=" + left + "/" + encoded + "\nDeletionDate="), 0u)
            << info;
    }
}

// Shift-F8 is the delete for good with its two confirmations; nothing goes to the trash.
TEST_F(TrashE2e, ShiftF8DeletesForGood) {
    start({{"left/a", TREE_FILE, "alpha"}});
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "Shift-F8"));
    ASSERT_TRUE(wait_text("Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) { return !tree_exists(path("left/a")); }))
        << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("data/Trash/files/a")));
}

} // namespace
