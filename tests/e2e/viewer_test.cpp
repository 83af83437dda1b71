// qz's own viewer as a user meets it: F3 with no viewer set (and $PAGER set all the same)
// on a 2 GB file that is on the screen at once, End and a search near its end; a file full
// of escape sequences whose bytes never reach the terminal as themselves; F6 opening the
// editor at the line shown; Esc giving the panels back.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/support/harness.h"
#include "e2e/support/tree.h"

namespace {

std::string read_file(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Viewer : public ::testing::Test {
  protected:
    // Starts qz in work/, which holds the entries given, with the settings lines given.
    void start(std::vector<TreeEntry> entries, const std::string& ini = "") {
        if (tree.root.empty()) {
            ASSERT_TRUE(tree_make_root(tree));
        }
        entries.push_back({"work", TREE_DIR});
        entries.push_back({"config/qz/qz.ini", TREE_FILE, ini});
        std::string error;
        ASSERT_TRUE(tree_make(tree, entries, &error)) << error;
    }
    void run_qz() {
        HarnessOptions options;
        options.cwd = path("work");
        // A pager in the environment is not what F3 starts.
        options.env = {{"XDG_CONFIG_HOME", path("config")}, {"PAGER", "cat"}};
        options.env_unset = {"QZ_DRIVES", "VISUAL", "EDITOR"};
        ASSERT_TRUE(harness_start(h, options)) << h.error;
        ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
            return harness_text_at(s, 0, 0, 1) == "╔" && harness_find_text(s, "1Help", 24);
        })) << harness_screen_dump(h);
    }
    std::string path(const std::string& relative) const { return tree_path(tree, relative); }

    // Down from ".." to the first file, then F3; waits for the viewer's title.
    void view_first_file(const std::string& name) {
        ASSERT_TRUE(harness_press(h, "Down"));
        ASSERT_TRUE(harness_press(h, "F3"));
        ASSERT_TRUE(harness_wait_until(h, [&](const Harness& s) {
            return harness_row_text(s, 0).rfind(" " + name, 0) == 0 &&
                   harness_find_text(s, "7Search", 24);
        })) << harness_screen_dump(h);
    }

    // Waits until some row shows the text.
    void wait_for(const std::string& text) {
        ASSERT_TRUE(harness_wait_for_text(h, -1, text)) << text << "\n" << harness_screen_dump(h);
    }

    TempTree tree;
    Harness h;
};

TEST_F(Viewer, ALargeFileIsShownAtOnceItsEndAndASearchNearIt) {
    start({});
    // 2 GB: lines of text in its first blocks, a hole, and two lines at its very end.
    std::string head;
    for (int i = 0; head.size() < 200000; i++)
        head += "line " + std::to_string(i) + " of the head\n";
    const std::string big = path("work/big.txt");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    const std::string tail = "\nthe needle near the end\nthe very last line\n";
    const off_t size = off_t(2) << 30;
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())),
              ssize_t(tail.size()));
    close(fd);
    run_qz();
    view_first_file("big.txt");
    wait_for("line 0 of the head");
    EXPECT_TRUE(harness_find_text(h, "2,147,483,648 bytes", 0)) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "1Help", 24));

    ASSERT_TRUE(harness_press(h, "End"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "the very last line")) << harness_screen_dump(h);
    EXPECT_TRUE(harness_find_text(h, "100%", 0)) << harness_screen_dump(h);

    // Back to the start, then a search that crosses the 2 GB to its match.
    ASSERT_TRUE(harness_press(h, "Home"));
    wait_for("line 0 of the head");
    ASSERT_TRUE(harness_press(h, "F7"));
    wait_for("Search for:");
    ASSERT_TRUE(harness_type(h, "NEEDLE near"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    int col = -1, row = -1;
    ASSERT_TRUE(harness_wait_until(
        h,
        [&](const Harness& s) {
            return harness_find_text(s, "the needle near the end", -1, &col, &row) &&
                   !harness_find_text(s, "Searching");
        },
        60000))
        << harness_screen_dump(h);
    // The match (found without case) is marked: black on cyan.
    EXPECT_EQ(harness_attr(h, col + 4, row), 0x30) << harness_screen_dump(h);
    EXPECT_EQ(harness_attr(h, col, row), 0x17) << harness_screen_dump(h);

    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_text_at(s, 0, 0, 1) == "╔" && harness_find_text(s, "3View", 24);
    })) << harness_screen_dump(h);
    unlink(big.c_str());
}

TEST_F(Viewer, EscapeSequencesInAFileNeverReachTheTerminal) {
    // A clipboard write (OSC 52) and a clear of the screen, in a binary file and a text one.
    const std::string hostile = "\x1b]52;c;aGVsbG8=\x07\x1b[2J\x1b[?1049h\x9b"
                                "2J";
    start({{"work/a.bin", TREE_FILE, std::string("\0\1\2", 3) + hostile + "end\n"},
           {"work/b.txt", TREE_FILE, "before " + hostile + " after\n"}});
    run_qz();
    size_t before = h.output.size();
    view_first_file("a.bin");
    // A file with NUL bytes opens in hex.
    wait_for("00000000  00 01 02 1b 5d 35 32 3b");
    ASSERT_TRUE(harness_press(h, "F4"));
    wait_for("\u2190]52;c;aGVsbG8=");
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, 24, "3View")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "F3"));
    // Text: each escape as its glyph, the lone byte 0x9b (no UTF-8) as \x9b, in the warning
    // colour.
    wait_for("before \u2190]52;c;aGVsbG8=\u2022\u2190[2J\u2190[?1049h\\x9b2J after");
    int col = -1, row = -1;
    ASSERT_TRUE(harness_find_text(h, "\u2190]52", -1, &col, &row));
    EXPECT_EQ(harness_attr(h, col, row), 0x1C);
    EXPECT_EQ(harness_attr(h, col + 1, row), 0x17);
    std::string written = h.output.substr(before);
    EXPECT_EQ(written.find("\x1b]52"), std::string::npos);
    EXPECT_EQ(written.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(written.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(written.find("\x9b"), std::string::npos);
    EXPECT_EQ(written.find('\x07'), std::string::npos);
}

// A compressed file shows decoded as its text arrives, with no key pressed, and a tar
// archive its members.
TEST_F(Viewer, CompressedFilesAndArchivesShowDecoded) {
    if (system("command -v gzip >/dev/null 2>&1 && command -v tar >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gzip and tar are needed to make the files";
    std::string text;
    for (int i = 1; i <= 5000; i++)
        text += "decoded line " + std::to_string(i) + "\n";
    start({{"work/a.gz.src", TREE_FILE, text}, {"tree/member.txt", TREE_FILE, "12345"}});
    std::string work = path("work");
    ASSERT_EQ(
        system(("cd '" + work +
                "' && gzip -c a.gz.src > a.gz && rm a.gz.src && tar cf b.tar -C ../tree member.txt")
                   .c_str()),
        0);
    run_qz();
    view_first_file("a.gz");
    wait_for("decoded line 1");
    ASSERT_TRUE(harness_press(h, "End"));
    ASSERT_TRUE(harness_wait_for_text(h, 23, "decoded line 5000")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Esc"));
    ASSERT_TRUE(harness_wait_for_text(h, 24, "3View")) << harness_screen_dump(h);
    ASSERT_TRUE(harness_press(h, "Down"));
    ASSERT_TRUE(harness_press(h, "F3"));
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "member.txt") && harness_find_text(s, "1 member");
    })) << harness_screen_dump(h);
}

TEST_F(Viewer, F6OpensTheEditorAtTheLineShown) {
    std::string text;
    for (int i = 1; i <= 200; i++)
        text += "row " + std::to_string(i) + "\n";
    // A stand-in for vi that writes down what it was given.
    ASSERT_TRUE(tree_make_root(tree));
    start({{"work/notes.txt", TREE_FILE, text},
           {"bin/vi", TREE_FILE, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n",
            0755}},
          "editor=" + path("bin/vi") + "\n");
    run_qz();
    view_first_file("notes.txt");
    wait_for("row 1");
    ASSERT_TRUE(harness_press(h, "F5"));
    wait_for("Go to the line:");
    ASSERT_TRUE(harness_type(h, "40"));
    ASSERT_TRUE(harness_press(h, "Enter"));
    wait_for("row 40");
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_find_text(s, "Line 40", 0);
    })) << harness_screen_dump(h);
    int row = -1;
    harness_find_text(h, "row 40", -1, nullptr, &row);
    ASSERT_TRUE(harness_press(h, "F6"));
    ASSERT_TRUE(harness_wait_until(
        h, [&](const Harness&) { return read_file(path("bin/args")) == "+40\nnotes.txt\n"; }))
        << read_file(path("bin/args")) << harness_screen_dump(h);
    // The viewer again, where it was.
    ASSERT_TRUE(harness_wait_until(h, [](const Harness& s) {
        return harness_row_text(s, 0).rfind(" notes.txt", 0) == 0 &&
               harness_find_text(s, "row 40", 1) && harness_find_text(s, "7Search", 24);
    })) << harness_screen_dump(h);
}

} // namespace
