// The scrolling text box: paragraphs wrapped to its width, where each key moves the first
// shown line, and that the box closes on its keys and leaves the screen as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/text_box.h"
#include "textwin/keyboard.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

// Checks a scrolling text box in three stages: two functions called directly with tables of cases,
// then the whole box on a detached screen. The wrapping and scrolling tests need no window, since
// rows and first-line numbers come back as plain values. The last test queues its keys before the
// box opens, then compares the screen with a snapshot taken earlier. The scan codes here serve
// both the scrolling table and the queued keys.
constexpr int SCAN_ESC = 0x01, SCAN_F1 = 0x3B, SCAN_F10 = 0x44;
constexpr int SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49;
constexpr int SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;

TEST(TextBox, ParagraphsWrapToTheWidth) {
    using Rows = std::vector<std::string>;
    struct Case {
        const char* what;
        // Filled as term, text, the column of the term, the column of the text. With columns 2 and
        // 8, "Ins" ends at 5 and the text starts beside it; "Ctrl-PgDn" ends at 11, past 8, so the
        // text takes the next row.
        TextBoxParagraph paragraph;
        int width;
        Rows rows;
    };
    const Case cases[] = {
        {"a blank row", {"", "", 2, 2}, 30, {""}},
        {"a heading that fits", {"", "Keys", 0, 0}, 30, {"Keys"}},
        {"prose wraps at its indent",
         {"", "one two three four five", 2, 2},
         12,
         {"  one two", "  three four", "  five"}},
        {"a term and its text beside it",
         {"Ins", "mark the file under the bar", 2, 8},
         32,
         {"  Ins   mark the file under the", "        bar"}},
        {"a term that reaches the text's column puts the text under it",
         {"Ctrl-PgDn", "enter it", 2, 8},
         40,
         {"  Ctrl-PgDn", "        enter it"}},
        {"too narrow beside the term: the text goes under it, indented",
         {"Ins", "mark the file", 2, 22},
         30,
         {"  Ins", "      mark the file"}},
        {"a word wider than the row is cut", {"", "abcdefghij", 0, 0}, 4, {"abcd", "efgh", "ij"}},
        {"blanks in a row count once", {"", "a   b", 0, 0}, 10, {"a b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_box_wrap({c.paragraph}, c.width), c.rows);
    }
}

TEST(TextBox, KeysMoveTheFirstLine) {
    struct Case {
        const char* what;
        // With 18 rows shown of 50 lines, the last first line is 50 - 18 = 32: page down from 25
        // would reach 43 and stops at 32. With 10 lines the limit is 0, not -8.
        int first, count, ch, scan;
        int want;
        bool close = false;
    };
    const Case cases[] = {
        {"down", 0, 50, 0, SCAN_DOWN, 1},
        {"up at the top stays", 0, 50, 0, SCAN_UP, 0},
        {"up", 5, 50, 0, SCAN_UP, 4},
        {"page down", 0, 50, 0, SCAN_PGDN, 18},
        {"page down stops at the last page", 25, 50, 0, SCAN_PGDN, 32},
        {"down at the last page stays", 32, 50, 0, SCAN_DOWN, 32},
        {"page up", 30, 50, 0, SCAN_PGUP, 12},
        {"page up stops at the top", 10, 50, 0, SCAN_PGUP, 0},
        {"home", 30, 50, 0, SCAN_HOME, 0},
        {"end", 0, 50, 0, SCAN_END, 32},
        {"a text shorter than the box never moves", 0, 10, 0, SCAN_END, 0},
        {"nor down", 0, 10, 0, SCAN_DOWN, 0},
        {"a letter does nothing", 7, 50, 'j', 0x24, 7},
        {"esc closes", 7, 50, 27, SCAN_ESC, 7, true},
        {"F1 closes", 7, 50, 0, SCAN_F1, 7, true},
        {"F10 closes", 7, 50, 0, SCAN_F10, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of what is expected, so a call that leaves the flag unwritten
        // fails whether the key closes or not.
        bool close = !c.close;
        EXPECT_EQ(text_box_scroll(c.first, c.count, 18, c.ch, c.scan, &close), c.want);
        EXPECT_EQ(close, c.close);
    }
}

TEST(TextBox, ClosesAndLeavesNoTrace) {
    ASSERT_EQ(window_init_detached(20, 80, 25), 1);
    Window* under = window_create(0, 0, 79, 24, 0, 27, 27);
    window_puts_at(under, 0, 3, "underneath");
    window_open(under);
    // Taken after the window is opened and once for all passes, so a cell left wrong by one
    // closing key also shows in the next.
    std::vector<Cell> before(80 * 25);
    for (int row = 0; row < 25; row++)
        screen_read_cells(before.data() + row * 80, 0, row, 80);
    std::vector<std::string> lines;
    for (int i = 0; i < 100; i++)
        lines.push_back("line " + std::to_string(i));
    const std::pair<int, int> closing[] = {{27, SCAN_ESC}, {0, SCAN_F1}, {0, SCAN_F10}};
    for (auto [ch, scan] : closing) {
        // Scrolls first, so that the box is closed from its last page rather than as it opened.
        keyboard_queue_key(0, SCAN_PGDN);
        keyboard_queue_key(0, SCAN_END);
        keyboard_queue_key(ch, scan);
        keyboard_queue_key('x', 0x2D); // must still be there afterwards
        show_text_box("title", lines);
        EXPECT_EQ(read_key(nullptr), 'x');
        std::vector<Cell> after(80 * 25);
        for (int row = 0; row < 25; row++)
            screen_read_cells(after.data() + row * 80, 0, row, 80);
        // Colours are compared as well as characters; a failing index of 165 means row 2, column
        // 5.
        for (size_t i = 0; i < after.size(); i++) {
            ASSERT_EQ(after[i].ch, before[i].ch) << i;
            ASSERT_EQ(after[i].attr, before[i].attr) << i;
        }
    }
    window_close_all();
    window_exit();
}

} // namespace
