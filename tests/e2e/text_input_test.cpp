// Text typed and pasted as a user does it: characters beyond ASCII in the fields and on
// the command line, fields that scroll sideways past their box, and pastes that go in
// whole or not at all.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

const std::string NEW_FOLDER = "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f "
                               "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0 \xe2\x9c\xa8";
const std::string HELLO = "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac";
const std::string LINE_FULL = "Too long: the command line holds 4096 bytes";

class TextInput : public ::testing::Test {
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
        prompt = tree_user_path(path("left")) + ">";
        ASSERT_TRUE(harness_wait_for_text(h, 23, prompt)) << harness_screen_dump(h);
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) { return s.bracketed_paste; }));
    }

    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    bool wait_text(const std::string& text) { return harness_wait_for_text(h, -1, text); }

    bool wait_gone(const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) { return !harness_find_text(s, text); });
    }

    // Waits until the command line row ends with text (the row scrolls a long line).
    bool wait_line_ends(const std::string& text) {
        return harness_wait_until(h, [&](const Harness& s) {
            std::string row = harness_row_text(s, 23);
            return row.size() >= text.size() &&
                   row.compare(row.size() - text.size(), text.size(), text) == 0;
        });
    }

    // Waits until the output since `from` holds text.
    bool wait_output(const std::string& text, size_t from) {
        return harness_wait_until(
            h, [&](const Harness& s) { return s.output.find(text, from) != std::string::npos; });
    }

    static bool is_directory(const std::string& host) {
        struct stat st;
        return lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    TempTree tree;
    Harness h;
    std::string prompt;
};

TEST_F(TextInput, MakeDirectoryWithCyrillicAndEmojiName) {
    start({});
    ASSERT_TRUE(harness_press(h, "F7"));
    ASSERT_TRUE(wait_text("Create the directory")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_type(h, NEW_FOLDER));
    // The field shows the name as typed, the cursor behind it (the emoji is two cells).
    ASSERT_TRUE(harness_wait_for_text(h, 7, NEW_FOLDER)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        int col = -1, row = -1;
        harness_cursor(s, &col, &row);
        return col == 4 + 14 && row == 7;
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_gone("Create the directory")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return is_directory(path("left/" + NEW_FOLDER));
    })) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/  "))) << "the letters were dropped";
}

TEST_F(TextInput, CommandWithAccentsAndWideCharactersRunsAsTyped) {
    start({});
    ASSERT_TRUE(harness_type(h, "echo " + HELLO));
    ASSERT_TRUE(harness_wait_for_text(h, 23, prompt + "echo " + HELLO)) << harness_screen_dump(h);
    // The two wide characters take two cells each: the cursor stands behind them.
    int col = -1, row = -1;
    harness_cursor(h, &col, &row);
    EXPECT_EQ(col, static_cast<int>(prompt.size()) + 5 + 6 + 4);
    size_t before = h.output.size();
    ASSERT_TRUE(harness_press(h, "Enter"));
    // The echo line, then what echo printed.
    ASSERT_TRUE(wait_output("echo " + HELLO + "\r\n" + HELLO + "\r\n", before))
        << harness_screen_dump(h);
}

// The directory to clear out lies behind a long path, so that the command is 517 bytes:
// cut at 511 it would name the parent directory.
std::string long_rm_command(const std::string& parent) {
    std::string command = "rm -rf " + parent + "/";
    size_t room = 517 - 5 - command.size();
    if (room % 2 != 0)
        command += "/";
    for (size_t i = 0; i < room / 2; i++)
        command += "./";
    return command + "trash";
}

TEST_F(TextInput, LongPasteGoesInWholeAndRunsAsPasted) {
    start({{"keep/trash/junk", TREE_FILE, "x"}, {"keep/precious", TREE_FILE, "y"}});
    std::string command = long_rm_command(path("keep"));
    ASSERT_EQ(command.size(), 517u);
    ASSERT_TRUE(harness_paste(h, command));
    ASSERT_TRUE(wait_line_ends("/./trash")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return !tree_exists(path("keep/trash"));
    })) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(path("keep/precious")));
}

TEST_F(TextInput, PasteThatDoesNotFitIsRefusedAndTheLineStays) {
    start({{"keep/trash/junk", TREE_FILE, "x"}, {"keep/precious", TREE_FILE, "y"}});
    // A line already long: 3600 bytes, then the 517-byte command would pass 4096.
    std::string held = "echo first-kept #" + std::string(3600 - 17, 'p');
    ASSERT_TRUE(harness_paste(h, held));
    ASSERT_TRUE(wait_line_ends("ppp")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_paste(h, long_rm_command(path("keep"))));
    ASSERT_TRUE(wait_text(LINE_FULL)) << harness_screen_dump(h);
    // The line under the notice is unchanged.
    EXPECT_TRUE(wait_line_ends("ppp")) << harness_screen_dump(h);
    // A paste is no answer to the notice, and none of it reaches the line afterwards.
    ASSERT_TRUE(harness_paste(h, "leaked"));
    ASSERT_TRUE(harness_wait_input_read(h));
    ASSERT_TRUE(harness_wait_quiet(h, 100));
    EXPECT_TRUE(harness_find_text(h, LINE_FULL)) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(wait_gone(LINE_FULL)) << harness_screen_dump(h);
    // The key that took the notice away went nowhere; the line is still the first paste.
    ASSERT_TRUE(wait_line_ends("ppp")) << harness_screen_dump(h);
    size_t before = h.output.size();
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(wait_output("\r\nfirst-kept\r\n", before)) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(path("keep/trash/junk")));
    EXPECT_TRUE(tree_exists(path("keep/precious")));
}

TEST_F(TextInput, FieldRefusesAPasteThatDoesNotFitAndTakesOneThatDoes) {
    start({});
    ASSERT_TRUE(harness_press(h, "F7"));
    ASSERT_TRUE(wait_text("Create the directory")) << harness_screen_dump(h);
    // A name is at most 255 bytes: 300 are refused whole, not cut to a shorter name.
    ASSERT_TRUE(harness_paste(h, std::string(300, 'n')));
    ASSERT_TRUE(wait_text("Too long: the field holds 255 bytes")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Space"));
    ASSERT_TRUE(wait_gone("Too long")) << harness_screen_dump(h);
    EXPECT_EQ(harness_text_at(h, 4, 7, 72), std::string(72, ' ')) << harness_screen_dump(h);
    ASSERT_TRUE(harness_paste(h, "pasted-\xc3\xa9"));
    ASSERT_TRUE(harness_wait_for_text(h, 7, "pasted-\xc3\xa9")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return is_directory(path("left/pasted-\xc3\xa9"));
    })) << harness_screen_dump(h);
    EXPECT_FALSE(tree_exists(path("left/" + std::string(255, 'n'))));
}

TEST_F(TextInput, LongCopyDestinationScrollsAndIsUsedWhole) {
    const std::string deep = "right/" + std::string(60, 'd') + "/" + std::string(40, 'e');
    start({{"left/a.txt", TREE_FILE, "alpha"}, {deep, TREE_DIR}});
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "F5"));
    ASSERT_TRUE(wait_text("Copy \"a.txt\" to")) << harness_screen_dump(h);
    std::string destination = tree_user_path(path(deep)) + "\\copied.txt";
    ASSERT_GT(destination.size(), 72u);
    ASSERT_TRUE(harness_type(h, destination));
    // The field on row 8 from column 4 shows the last 72 characters, the cursor behind.
    std::string tail = destination.substr(destination.size() - 72);
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        int col = -1, row = -1;
        harness_cursor(s, &col, &row);
        return harness_text_at(s, 4, 8, 72) == tail && col == 76 && row == 8;
    })) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, 4, 8), 48);
    EXPECT_EQ(harness_attr(h, 75, 8), 48);
    // Home shows the beginning of the destination.
    ASSERT_TRUE(harness_press(h, "Home"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
        return harness_text_at(s, 4, 8, 72) == destination.substr(0, 72);
    })) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Enter"));
    ASSERT_TRUE(harness_wait_until(h, [&](const Harness&) {
        return tree_exists(path(deep + "/copied.txt"));
    })) << harness_screen_dump(h);
    EXPECT_TRUE(tree_exists(path("left/a.txt")));
}

} // namespace
