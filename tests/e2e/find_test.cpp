// Alt-F7 as a user meets it, over a tree of 20,000 files: a search by name and one by text
// fill the results box, Esc in the middle of a search stops it and the box stays,
// and Enter on a result takes the panel to its directory with the bar on it, in the
// default look and at paths=drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

constexpr int DIRECTORIES = 100;
constexpr int FILES_EACH = 200; // 20,000 files in all

class Find : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree_make(tree, {{"d042/target.log", TREE_FILE, "first\nthe needle is here\n"},
                                     {"d077/image.bin", TREE_FILE, std::string("\0needle", 7)},
                                     {"d013/deep/notes.txt", TREE_FILE, "a Needle too\n"}}));
        for (int d = 0; d < DIRECTORIES; d++) {
            char name[16];
            snprintf(name, sizeof name, "d%03d", d);
            ASSERT_TRUE(tree_make_files(tree, name, "file", FILES_EACH));
        }
    }

    void start(const std::string& paths) {
        HarnessOptions options;
        options.cwd = tree.root;
        options.paths = paths;
        options.env = {{"LC_ALL", "C"}, {"SHELL", "/bin/sh"}};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "10Qu", s.rows - 1) &&
                   harness_find_text(s, ">", s.rows - 2);
        })) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_quiet(h, 100));
    }

    void press(const std::string& key) {
        ASSERT_TRUE(harness_press(h, key)) << key;
        ASSERT_TRUE(harness_wait_input_read(h));
    }

    // Alt-F7, the name patterns typed over "*", then the text in its field, and Enter.
    void find(const std::string& names, const std::string& text) {
        press("Alt-F7");
        ASSERT_TRUE(harness_wait_for_text(h, -1, "File names")) << harness_screen_dump(h);
        if (!names.empty()) {
            ASSERT_TRUE(harness_type(h, names));
        }
        if (!text.empty()) {
            press("Tab");
            ASSERT_TRUE(harness_type(h, text));
        }
        press("Enter");
    }

    // Waits for the search to end and returns its figures row.
    std::string wait_done() {
        EXPECT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_find_text(s, "Done: ") || harness_find_text(s, "Stopped: ");
        })) << harness_screen_dump(h);
        for (int row = 0; row < h.rows; row++) {
            std::string text = harness_row_text(h, row);
            if (text.find("Done: ") != std::string::npos ||
                text.find("Stopped: ") != std::string::npos)
                return text;
        }
        return "";
    }

    TempTree tree;
    Harness h;
};

TEST_F(Find, ByNameThenEnterGoesToTheFile) {
    start("");
    find("target.*", "");
    const std::string figures = wait_done();
    EXPECT_NE(figures.find("20,003 files looked at, 1 found"), std::string::npos) << figures;
    EXPECT_NE(figures.find("102 directories"), std::string::npos) << figures;
    EXPECT_TRUE(harness_find_text(h, "d042/target.log")) << harness_screen_dump(h);

    // Enter: the panel goes to d042, the bar on target.log (the status row names it).
    press("Enter");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Done: ") && harness_find_text(s, "/d042");
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    int col = 0;
    const int status_row = h.rows - 4;
    EXPECT_TRUE(harness_find_text(h, "target.log", status_row, &col)) << harness_screen_dump(h);
    int list_col = 0;
    int list_row = -1;
    for (int row = 1; row < status_row && list_row < 0; row++) {
        if (harness_find_text(h, "target.log", row, &list_col))
            list_row = row;
    }
    ASSERT_GE(list_row, 0) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, list_col, list_row), 0x30) << "the bar is on target.log";
}

TEST_F(Find, ByTextShowsTheLineAndBinaryFiles) {
    start("");
    find("", "needle");
    const std::string figures = wait_done();
    EXPECT_NE(figures.find(" 3 found"), std::string::npos) << figures; // letters without case
    EXPECT_TRUE(harness_find_text(h, "d042/target.log: the needle is here"))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "d077/image.bin: binary file matches"))
        << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "d013/deep/notes.txt: a Needle too"))
        << harness_screen_dump(h);
    press("Esc");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Done: ");
    })) << harness_screen_dump(h);

    // With case (F7 in the box) the one written otherwise is left out; the box offers what
    // was asked the last time.
    press("Alt-F7");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "File names")) << harness_screen_dump(h);
    press("F7");
    press("Enter");
    const std::string with_case = wait_done();
    EXPECT_NE(with_case.find(" 2 found"), std::string::npos) << with_case;
    EXPECT_FALSE(harness_find_text(h, "notes.txt")) << harness_screen_dump(h);
}

TEST_F(Find, EscInTheMiddleStopsTheSearchAndTheBoxStays) {
    start("");
    // Esc goes with Enter: the box reads it while the search has 20,000 files still to read.
    press("Alt-F7");
    ASSERT_TRUE(harness_wait_for_text(h, -1, "File names")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Tab"));
    ASSERT_TRUE(harness_type(h, "nowhere to be found"));
    ASSERT_TRUE(harness_send(h, "\r\033"));
    const std::string figures = wait_done();
    EXPECT_NE(figures.find("Stopped: "), std::string::npos) << figures;
    EXPECT_EQ(figures.find("20,003 files"), std::string::npos) << figures;
    EXPECT_TRUE(harness_find_text(h, "Esc closes")) << harness_screen_dump(h);
    // The keys went on being read: Esc again closes the box, and qz answers as ever.
    press("Esc");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Stopped: ");
    })) << harness_screen_dump(h);
    press("F10");
    EXPECT_EQ(harness_wait_for_exit(h), 0);
}

TEST_F(Find, AtPathsDrivesToo) {
    start("drives");
    find("notes.txt", "");
    const std::string figures = wait_done();
    EXPECT_NE(figures.find(" 1 found"), std::string::npos) << figures;
    EXPECT_TRUE(harness_find_text(h, "d013\\deep\\notes.txt")) << harness_screen_dump(h);
    press("Enter");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return !harness_find_text(s, "Done: ") && harness_find_text(s, "d013\\deep>");
    })) << harness_screen_dump(h);
}

} // namespace
