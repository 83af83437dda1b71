// Boxes that show a name as a user meets them with the longest names: every question's
// own words, its frame and its field stay on the screen, the name shortened with the
// pointer; and names that differ only by invisible characters look different.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

const std::string POINTER = "\u25BA";

std::string repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; i++)
        out += text;
    return out;
}

class LongNames : public ::testing::Test {
  protected:
    // Starts qz in left/ with the right panel on right/, over the given entries.
    void start(std::vector<TreeEntry> entries) {
        ASSERT_TRUE(tree_make_root(tree));
        entries.push_back({"left", TREE_DIR});
        entries.push_back({"right", TREE_DIR});
        entries.push_back(
            {"config/qz/qz.ini", TREE_FILE, "right=" + tree_user_path(path("right")) + "\n"});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
        HarnessOptions options;
        options.cwd = path("left");
        options.env = {{"XDG_CONFIG_HOME", path("config")}};
        options.env_unset = {"QZ_DRIVES"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "UP-DIR", -1) && bar_row(s) >= 0;
        })) << harness_screen_dump(h);
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    static int bar_row(const Harness& s) {
        for (int r = 1; r <= 19; r++)
            if (harness_attr(s, 1, r) == 48 || harness_attr(s, 1, r) == 62)
                return r;
        return -1;
    }

    // Moves the left panel's bar onto the row whose name field begins with the text.
    void bar_to(const std::string& field_start, int cells) {
        int row = -1;
        for (int r = 1; r <= 19 && row < 0; r++)
            if (harness_text_at(h, 1, r, cells) == field_start)
                row = r;
        ASSERT_GE(row, 1) << field_start << "\n" << harness_screen_dump(h);
        for (int bar = bar_row(h); bar < row; bar++)
            ASSERT_TRUE(harness_press(h, "Down"));
        for (int bar = bar_row(h); bar > row; bar--)
            ASSERT_TRUE(harness_press(h, "Up"));
        ASSERT_TRUE(harness_wait_until(h, [row](const Harness& s) { return bar_row(s) == row; }))
            << harness_screen_dump(h);
    }

    bool wait_gone(const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) { return !harness_find_text(s, text); });
    }

    TempTree tree;
    Harness h;
};

// A box whose frame lies whole on the screen: row `top` is its top edge, row `bottom` its
// bottom edge, both from the same columns.
bool framed(const Harness& s, int top, int bottom) {
    std::string upper = harness_row_text(s, top);
    std::string lower = harness_row_text(s, bottom);
    size_t left = upper.find("\u2554");
    size_t under = lower.find("\u255A");
    return left != std::string::npos && under != std::string::npos && upper.size() >= 3 &&
           upper.compare(upper.size() - 3, 3, "\u2557") == 0 &&
           lower.compare(lower.size() - 3, 3, "\u255D") == 0 && left == under;
}

// Every box that shows a 208-byte name: the words and the frame on the screen, the name
// cut with the pointer to what the room leaves it.
TEST_F(LongNames, QuestionsKeepTheirWordsOnTheScreen) {
    const std::string name = repeat("a", 199) + "-tail.txt"; // 208 bytes
    const std::string dir = repeat("d", 200);
    start({{"left/" + name, TREE_FILE, "new"},
           {"right/" + name, TREE_FILE, "old"},
           {"left/" + dir + "/inside", TREE_FILE, "x"},
           {"left/" + repeat("e", 72), TREE_DIR}});
    const std::string question = " already exists, Overwrite? (Yes/No/All)";

    // F8: the name on its row of a box of the widest interior, 78 cells.
    bar_to(repeat("a", 12) + POINTER, 13);
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Do you wish to delete")) << harness_screen_dump(h);
    EXPECT_EQ(harness_row_text(h, 7), "\u2551 " + repeat("a", 75) + POINTER + " \u2551")
        << harness_screen_dump(h);
    EXPECT_TRUE(framed(h, 5, 9)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "n"));
    ASSERT_TRUE(wait_gone("Do you wish to delete"));

    // F5 and F6: the prompt keeps to its row, the field under it shows the destination.
    const std::string right = tree_user_path(path("right"));
    const char* prompts[] = {"Copy \"", "Move/Rename \""};
    for (const char* before : prompts) {
        ASSERT_TRUE(harness_press(h, before[0] == 'C' ? "F5" : "F6"));
        ASSERT_TRUE(harness_wait_for_text(h, 6, before)) << harness_screen_dump(h);
        const int name_cells = 73 - static_cast<int>(std::string(before).size()) - 4;
        EXPECT_EQ(harness_text_at(h, 2, 6, 76), "\u2551 " + std::string(before) +
                                                    repeat("a", name_cells - 1) + POINTER +
                                                    "\" to\u2551")
            << harness_screen_dump(h);
        EXPECT_EQ(harness_text_at(h, 2, 7, 76), "\u2551" + std::string(74, ' ') + "\u2551");
        EXPECT_EQ(harness_text_at(h, 4, 8, static_cast<int>(right.size())), right)
            << harness_screen_dump(h);
        ASSERT_TRUE(harness_press(h, "Esc"));
        ASSERT_TRUE(wait_gone(before));
    }

    // The overwrite question over the progress box: both whole on the screen.
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Copy \"")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_for_text(h, 8, question)) << harness_screen_dump(h);
    std::string asked = harness_row_text(h, 8);
    EXPECT_EQ(asked.substr(0, 4), "\u2551 ") << harness_screen_dump(h);
    EXPECT_EQ(asked.substr(asked.size() - question.size() - 6), question + "   \u2551")
        << harness_screen_dump(h);
    EXPECT_NE(asked.find(POINTER + question), std::string::npos) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "Copying", 6)) << harness_screen_dump(h);
    // Below the counter the box tells the two files apart.
    EXPECT_TRUE(framed(h, 5, 14)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "n"));
    ASSERT_TRUE(wait_gone(question));

    // A message about a directory: its words whole after the shortened name.
    bar_to(repeat("d", 12) + POINTER, 13);
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Do you wish to delete")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "y"));
    const std::string not_empty = "Directory " + repeat("d", 50) + POINTER + " is not empty";
    ASSERT_TRUE(harness_wait_for_text(h, 8, not_empty)) << harness_screen_dump(h);
    EXPECT_TRUE(framed(h, 7, 9)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(wait_gone(not_empty));

    // F7 with the longest name the field takes, which exists already: the name gives way
    // to the message's words and its reason.
    ASSERT_TRUE(harness_press(h, "F7"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Create the directory")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, repeat("e", 72)));
    ASSERT_TRUE(harness_wait_for_text(h, 7, repeat("e", 72))) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    const std::string cannot =
        "Couldn't make directory " + repeat("e", 30) + POINTER + ": it exists already";
    ASSERT_TRUE(harness_wait_for_text(h, 8, cannot)) << harness_screen_dump(h);
    EXPECT_TRUE(framed(h, 7, 9)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(wait_gone(cannot));
}

// a.txt, a<ZWSP>.txt and <RLO>a.txt: three names that looked alike show differently, in
// the panel and in the boxes, each still one cell per character.
TEST_F(LongNames, InvisibleCharactersShowAsAGlyph) {
    const std::string zwsp = "\xE2\x80\x8B";
    const std::string rlo = "\xE2\x80\xAE";
    const std::string glyph = "\uFFFD";
    start({{"left/a.txt", TREE_FILE, "1"},
           {"left/a" + zwsp + ".txt", TREE_FILE, "2"},
           {"left/" + rlo + "a.txt", TREE_FILE, "3"}});
    const std::string fields[] = {"a.txt        ", "a" + glyph + ".txt       ",
                                  glyph + "a.txt       "};
    for (const std::string& field : fields) {
        int found = -1;
        for (int r = 1; r <= 19 && found < 0; r++)
            if (harness_text_at(h, 1, r, 13) == field)
                found = r;
        EXPECT_GE(found, 1) << field << "\n" << harness_screen_dump(h);
    }
    // The size column stays where it is on every row.
    EXPECT_EQ(harness_text_at(h, 14, 2, 1), "\u2502") << harness_screen_dump(h);
    bar_to(glyph + "a.txt", 6);
    ASSERT_TRUE(harness_press(h, "F8"));
    ASSERT_TRUE(harness_wait_for_text(h, 6, "Do you wish to delete")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, glyph + "a.txt", 7)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(wait_gone("Do you wish to delete"));
}

} // namespace
